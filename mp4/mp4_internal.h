// Pieces shared by the writer's source files: big-endian helpers, the file head, NAL unit
// classification by the task's codec and the sample bookkeeping common to both tracks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "media/aac.h"
#include "media/annexb.h"
#include "mp4/mp4_muxer.h"

namespace mp4 {

inline void put_u16be(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put_u32be(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void put_u64be(uint8_t* p, uint64_t v) {
    put_u32be(p, static_cast<uint32_t>(v >> 32));
    put_u32be(p + 4, static_cast<uint32_t>(v));
}
inline uint32_t get_u32be(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The file head: `ftyp` (24 bytes) and the `mdat` header whose size is patched at close.
inline constexpr uint32_t kFtypSize = 24;
inline constexpr uint32_t kFileHeadSize = 32;
inline constexpr uint32_t kMdatSizeOffset = 24;
void WriteFileHead(uint8_t* head);

inline constexpr uint32_t kVideoTimeScale = 600;
inline constexpr uint32_t kDefaultFrameRate = 15;
inline constexpr uint32_t kAacSamplesPerFrame = 1024;

// Start code of a unit of at least 4 bytes: 3 when bytes 1-2 are 00 01, else 4 when bytes 2-3
// are 00 01, else 0 (no start code).
inline uint32_t StartCodeLength(const uint8_t* unit) {
    if (unit[1] == 0 && unit[2] == 1) return 3;
    if (unit[2] == 0 && unit[3] == 1) return 4;
    return 0;
}

// Classifies a unit of a task's codec (MP4_CODEC_*) by the NAL header byte after its start code;
// Other for a task without a video codec.
inline NalKind UnitKind(uint32_t codec, uint8_t header) {
    if (codec == MP4_CODEC_H264) return ClassifyNal(NalCodec::H264, header);
    if (codec == MP4_CODEC_H265) return ClassifyNal(NalCodec::H265, header);
    return NalKind::Other;
}

// Adds a sample of `duration` to a time-to-sample table: grows the open (last) run when the
// duration matches it, else opens a new run.
void AddSttsSample(std::vector<Mp4SttsRun>& runs, uint32_t duration);

// The 12 bytes general_profile_space .. general_level_idc of `hvcC` from an H.265 SPS (given
// from its NAL header): SPS bytes 3 and 4, then the bytes from 5 on without emulation-prevention
// bytes; zeros stand in for what a short SPS lacks.
void HevcProfileBytes(std::span<const uint8_t> sps, uint8_t out[12]);

}  // namespace mp4
