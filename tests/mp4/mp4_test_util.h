// Helpers of the MP4 writer tests: fixtures split into frames, feeding frames to a task, reading
// boxes back out of a written file, and the outside tools (ffprobe, ffmpeg) that judge a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "media/media_source.h"
#include "mp4/mp4_muxer.h"

namespace mp4test {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// ---- fixtures (made once per build tree with the ffmpeg CLI) --------------------------------
// 3 s of 320x240 25 fps video, GOP 25, no B-frames, with 48 kHz stereo AAC.
fs::path H264AacFixture();
fs::path H265AacFixture();
// 3 s of 320x240 H.264 with 8 kHz mono G.711 (A-law or µ-law).
fs::path H264AlawFixture();
fs::path H264UlawFixture();
// 4 s of tiny 64x64 H.264 with 48 kHz mono AAC, for long recordings.
fs::path TinyH264AacFixture();
// 1 s of 88200 Hz AAC.
fs::path Aac88200Fixture();

std::vector<MediaPacket> VideoFrames(const fs::path& file);
std::vector<MediaPacket> AudioFrames(const fs::path& file);

// ---- units and frames ------------------------------------------------------------------------
// The NAL units of an Annex B frame, each without its start code.
std::vector<Bytes> NalPayloads(const Bytes& annexB);
// A unit as the writer takes it: a start code of 3 or 4 bytes, then the unit.
Bytes WithStartCode(const Bytes& payload, int startCodeLength = 4);

// Feeds one frame given as whole units (start codes included).
int32_t InputUnits(uint32_t taskId, const std::vector<Bytes>& units, int32_t timeMs);
// Feeds an Annex B frame cut into its units.
int32_t InputFrame(uint32_t taskId, const Bytes& annexB, int32_t timeMs);

// A new task writing `out`, with its video codec and picture size set.
uint32_t NewTask(const fs::path& out, uint32_t codec = MP4_CODEC_H264, uint16_t width = 320,
                 uint16_t height = 240);

// ---- the writer's log ------------------------------------------------------------------------
// Runs `action` and returns what the writer logged meanwhile.
std::string CaptureLog(const std::function<void()>& action);
// A task record's address as the log prints it ("%p").
std::string Address(const void* task);

// ---- boxes -----------------------------------------------------------------------------------
struct Box {
    size_t offset = 0;  // of the box in the file
    size_t size = 0;
};
// Finds a box by path, e.g. "moov/trak#1/mdia/minf/stbl/stsd/mp4a/esds" (#n: the n-th of that
// type among its siblings, from 0).
std::optional<Box> FindBox(const Bytes& file, const std::string& path);
uint32_t U32At(const Bytes& file, size_t offset);
uint16_t U16At(const Bytes& file, size_t offset);
// The 32-bit entries of an stss / stsz / stco box, the pairs of an stts box.
std::vector<uint32_t> Entries32(const Bytes& file, const std::string& path);
std::vector<std::pair<uint32_t, uint32_t>> SttsRuns(const Bytes& file, const std::string& path);

// ---- outside tools ---------------------------------------------------------------------------
// ffprobe's stream entries (codec_name, width, height, nb_read_packets, sample_rate, channels,
// duration, ...) for a stream selector such as "v:0" or "a:0".
std::map<std::string, std::string> Probe(const fs::path& file, const std::string& stream);
// What `ffmpeg -v error -i file -f null -` prints (empty for a clean decode).
std::string DecodeErrors(const fs::path& file);
// The video samples copied back out as Annex B, cut into units (without start codes).
std::vector<Bytes> VideoUnitsBack(const fs::path& file, bool hevc);
// The audio samples copied back out, back to back.
Bytes AudioBack(const fs::path& file);

// What the copy back out should give: the units of the frames, and the audio payloads (ADTS
// header stripped for AAC), back to back. For H.265 the copy puts the parameter sets of the
// sample entry in front of every random-access picture as well (the in-band ones stay).
std::vector<Bytes> ExpectedUnits(const std::vector<MediaPacket>& frames, bool hevc);
Bytes ExpectedAudio(const std::vector<MediaPacket>& frames, bool adts);

// Equality without printing megabytes: counts and the first difference.
testing::AssertionResult SameUnits(const std::vector<Bytes>& got, const std::vector<Bytes>& want);
testing::AssertionResult SameBytes(const Bytes& got, const Bytes& want);

using testing_support::TempDir;

}  // namespace mp4test
