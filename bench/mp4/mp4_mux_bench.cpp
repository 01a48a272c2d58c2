// Muxes an H.264 elementary stream (Annex B, 25 fps) and an ADTS AAC stream into an MP4 file
// through our writer, the way a download does: frames cut into NAL units, audio and video
// interleaved by time, one call per frame. Run as a whole process by bench/mp4/run.sh next to
// the ffmpeg CLI doing the same.
//
//   mp4_mux_bench VIDEO.h264 AUDIO.aac OUT.mp4            mux, print frame counts and times
//   mp4_mux_bench --flush-cost VIDEO.h264 AUDIO.aac OUT   replay the writer's writes with and
//                                                         without a flush after each one
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/aac.h"
#include "media/annexb.h"
#include "mp4/mp4_muxer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const char* path) {
    Bytes bytes;
    FILE* file = std::fopen(path, "rb");
    if (!file) return bytes;
    std::fseek(file, 0, SEEK_END);
    bytes.resize(size_t(std::ftell(file)));
    std::fseek(file, 0, SEEK_SET);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    return bytes;
}

// One access unit: its NAL units, each given from its start code (as the writer takes them).
struct VideoFrame {
    std::vector<const uint8_t*> units;
    std::vector<uint32_t> lengths;
};

bool IsVcl(int type) {
    return type >= 1 && type <= 5;
}

// Cuts the stream into access units: a new one begins at an AUD, SPS, PPS or SEI that follows a
// picture, or at a slice whose first_mb_in_slice is 0 (the first bit after its header is 1).
std::vector<VideoFrame> SplitAccessUnits(const Bytes& stream) {
    std::vector<VideoFrame> frames;
    bool pictureSeen = false;
    ForEachNalUnit(stream, [&](const NalUnit& nal) {
        if (!nal.startCodeLength || nal.bytes.empty()) return;
        int type = NalType(NalCodec::H264, nal.bytes[0]);
        bool firstSlice = IsVcl(type) && nal.bytes.size() > 1 && (nal.bytes[1] & 0x80);
        bool startsUnit = (type == 9 || type == 7 || type == 8 || type == 6) || firstSlice;
        if (frames.empty() || (pictureSeen && startsUnit)) {
            frames.emplace_back();
            pictureSeen = false;
        }
        if (IsVcl(type)) pictureSeen = true;
        frames.back().units.push_back(nal.bytes.data() - nal.startCodeLength);
        frames.back().lengths.push_back(uint32_t(nal.bytes.size() + nal.startCodeLength));
    });
    return frames;
}

struct AudioFrame {
    const uint8_t* data;
    uint32_t length;
};

// ADTS frames by their frame_length field.
std::vector<AudioFrame> SplitAdts(const Bytes& stream, uint32_t& sampleRate) {
    std::vector<AudioFrame> frames;
    size_t at = 0;
    sampleRate = 48000;
    while (at + 7 <= stream.size() && stream[at] == 0xFF && (stream[at + 1] & 0xF0) == 0xF0) {
        uint32_t length =
            ((stream[at + 3] & 3) << 11) | (stream[at + 4] << 3) | (stream[at + 5] >> 5);
        if (length < 7 || at + length > stream.size()) break;
        if (frames.empty() && AacSampleRate((stream[at + 2] >> 2) & 0xF) != 0)
            sampleRate = AacSampleRate((stream[at + 2] >> 2) & 0xF);
        frames.push_back({stream.data() + at, length});
        at += length;
    }
    return frames;
}

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

int Mux(const std::vector<VideoFrame>& video, const std::vector<AudioFrame>& audio,
        uint32_t sampleRate, const char* out) {
    auto start = Clock::now();
    uint32_t id = Mp4Muxer_Create(out);
    Mp4Muxer_SetVideoInfo(id, MP4_CODEC_H264, 1920, 1080);
    size_t nextAudio = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        int64_t videoMs = int64_t(i) * 40;
        Mp4Muxer_InputVideo(id, uint32_t(video[i].units.size()), video[i].units.data(),
                            video[i].lengths.data(), int32_t(videoMs));
        // Audio up to this frame's time follows it, as the device interleaves them.
        while (nextAudio < audio.size() &&
               int64_t(nextAudio) * 1024 * 1000 / sampleRate <= videoMs + 40) {
            Mp4Muxer_InputAudio(id, audio[nextAudio].data, audio[nextAudio].length);
            ++nextAudio;
        }
    }
    for (; nextAudio < audio.size(); ++nextAudio)  // audio that ends the recording
        Mp4Muxer_InputAudio(id, audio[nextAudio].data, audio[nextAudio].length);
    int32_t moov = Mp4Muxer_Close(id, 25);
    std::printf("muxed %zu video frames, %zu audio frames, moov %d bytes, writer %.3f s\n",
                video.size(), nextAudio, moov, Seconds(start));
    return moov > 0 ? 0 : 1;
}

// The sizes of every write the writer makes for these streams, in order.
std::vector<uint32_t> WritePattern(const std::vector<VideoFrame>& video,
                                   const std::vector<AudioFrame>& audio, uint32_t sampleRate) {
    std::vector<uint32_t> writes = {24, 8};
    size_t nextAudio = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        for (size_t u = 0; u < video[i].units.size(); ++u) {
            const uint8_t* unit = video[i].units[u];
            uint32_t startCode = unit[1] == 0 && unit[2] == 1 ? 3 : 4;
            writes.push_back(4);
            writes.push_back(video[i].lengths[u] - startCode);
        }
        while (nextAudio < audio.size() &&
               int64_t(nextAudio) * 1024 * 1000 / sampleRate <= int64_t(i) * 40 + 40)
            writes.push_back(audio[nextAudio++].length - 7);
    }
    for (; nextAudio < audio.size(); ++nextAudio) writes.push_back(audio[nextAudio].length - 7);
    writes.push_back(40000);  // moov, about
    writes.push_back(4);      // mdat size
    return writes;
}

double Replay(const std::vector<uint32_t>& writes, const Bytes& source, const char* out,
              bool flushEach) {
    auto start = Clock::now();
    FILE* file = std::fopen(out, "wb");
    if (!file) return -1;
    size_t at = 0;
    for (uint32_t size : writes) {
        if (at + size > source.size()) at = 0;
        std::fwrite(source.data() + at, 1, size, file);
        if (flushEach) std::fflush(file);
        at += size;
    }
    std::fclose(file);
    return Seconds(start);
}

int FlushCost(const std::vector<VideoFrame>& video, const std::vector<AudioFrame>& audio,
              uint32_t sampleRate, const Bytes& source, const char* out) {
    std::vector<uint32_t> writes = WritePattern(video, audio, sampleRate);
    uint64_t bytes = 0;
    for (uint32_t size : writes) bytes += size;
    double best[2] = {1e9, 1e9};
    for (int round = 0; round < 5; ++round)
        for (int flush = 0; flush < 2; ++flush)
            best[flush] = std::min(best[flush], Replay(writes, source, out, flush == 1));
    std::remove(out);
    std::printf(
        "writes %zu (%.1f MB): buffered %.3f s, flushed after each %.3f s, "
        "flush cost %.2f us per write (%.3f s in all)\n",
        writes.size(), double(bytes) / 1e6, best[0], best[1],
        (best[1] - best[0]) * 1e6 / double(writes.size()), best[1] - best[0]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool flushCost = argc == 5 && std::strcmp(argv[1], "--flush-cost") == 0;
    if (argc != 4 && !flushCost) {
        std::fprintf(stderr, "usage: %s [--flush-cost] VIDEO.h264 AUDIO.aac OUT.mp4\n", argv[0]);
        return 2;
    }
    char** files = argv + (flushCost ? 2 : 1);
    Bytes videoStream = ReadFile(files[0]);
    Bytes audioStream = ReadFile(files[1]);
    uint32_t sampleRate = 0;
    std::vector<VideoFrame> video = SplitAccessUnits(videoStream);
    std::vector<AudioFrame> audio = SplitAdts(audioStream, sampleRate);
    if (video.empty()) {
        std::fprintf(stderr, "no video frames in %s\n", files[0]);
        return 1;
    }
    if (flushCost) return FlushCost(video, audio, sampleRate, videoStream, files[2]);
    return Mux(video, audio, sampleRate, files[2]);
}
