// The fixture half of the MP4 test helpers: fixtures made with the ffmpeg CLI, their frames read
// with libavformat, and the outside tools that judge a written file (Linux build only).
#include <gtest/gtest.h>

#include <sstream>

#include "fixtures.h"
#include "media/annexb.h"
#include "mp4_test_util.h"

namespace mp4test {

using testing_support::Fixture;
using testing_support::Quote;
using testing_support::RunCommand;

namespace {
// A key frame every 25 frames, with no scene cuts and no B-frames, so the key frames fall at
// frames 1, 26 and 51 and decode order equals display order.
const std::string kX264 =
    "-c:v libx264 -g 25 -bf 0 -threads 1 -x264-params keyint=25:min-keyint=25:scenecut=0";
// The same GOP rules for x265, which has no separate B-frame option, so bframes=0 goes in its
// parameter string.
const std::string kX265 =
    "-c:v libx265 -x265-params "
    "keyint=25:min-keyint=25:scenecut=0:bframes=0:pools=1:frame-threads=1:log-level=error";
// Over "-t 3" this 25 fps source gives the 75 frames the file test expects.
const std::string kVideo320 = "-f lavfi -i testsrc2=size=320x240:rate=25 ";
const std::string kSine48k = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
// An 8 kHz tone for the A-law and mu-law fixtures.
const std::string kSine8k = "-f lavfi -i sine=frequency=440:sample_rate=8000 ";
}  // namespace

fs::path H264AacFixture() {
    return Fixture("mp4_h264_aac.mp4", kVideo320 + kSine48k + "-t 3 -map 0:v -map 1:a " + kX264 +
                                           " -c:a aac -ac 2 -b:a 96k");
}
fs::path H265AacFixture() {
    return Fixture("mp4_h265_aac.mp4", kVideo320 + kSine48k + "-t 3 -map 0:v -map 1:a " + kX265 +
                                           " -c:a aac -ac 2 -b:a 96k");
}
fs::path H264AlawFixture() {
    return Fixture("mp4_h264_alaw.mkv",
                   kVideo320 + kSine8k + "-t 3 -map 0:v -map 1:a " + kX264 + " -c:a pcm_alaw");
}
fs::path H264UlawFixture() {
    return Fixture("mp4_h264_ulaw.mkv",
                   kVideo320 + kSine8k + "-t 3 -map 0:v -map 1:a " + kX264 + " -c:a pcm_mulaw");
}
// 64x64 video over 4 s gives the 100 frames the long test loops, with mono AAC.
fs::path TinyH264AacFixture() {
    return Fixture("mp4_tiny_h264_aac.mp4", "-f lavfi -i testsrc2=size=64x64:rate=25 " + kSine48k +
                                                "-t 4 -map 0:v -map 1:a " + kX264 +
                                                " -c:a aac -ac 1 -b:a 32k");
}
// Audio only: the stereo AAC track for the 88200 Hz test.
fs::path Aac88200Fixture() {
    return Fixture("mp4_aac_88200.m4a",
                   "-f lavfi -i sine=frequency=440:sample_rate=88200 -t 1 -c:a aac -ac 2");
}

std::vector<MediaPacket> VideoFrames(const fs::path& file) {
    // EXPECT rather than ASSERT: an empty read is recorded as a failure, but the empty vector is
    // still returned.
    auto frames = ReadAllPackets(file, MediaKind::Video);
    EXPECT_FALSE(frames.empty()) << file;
    return frames;
}
std::vector<MediaPacket> AudioFrames(const fs::path& file) {
    auto frames = ReadAllPackets(file, MediaKind::Audio);
    EXPECT_FALSE(frames.empty()) << file;
    return frames;
}

// Returns one stream's ffprobe fields as a map. With nw=1 each line is key=value, and
// -count_packets adds nb_read_packets. Lines without '=' are skipped, and a repeated key keeps its
// last value.
std::map<std::string, std::string> Probe(const fs::path& file, const std::string& stream) {
    auto result = RunCommand("ffprobe -v error -count_packets -select_streams " + stream +
                             " -show_entries stream -of default=nw=1 " + Quote(file));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::map<std::string, std::string> entries;
    std::stringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line))
        if (auto eq = line.find('='); eq != std::string::npos)
            entries[line.substr(0, eq)] = line.substr(eq + 1);
    return entries;
}

std::string DecodeErrors(const fs::path& file) {
    // The error-level output of a decode to the null muxer; an empty string means nothing was
    // reported.
    return RunCommand("ffmpeg -nostdin -v error -i " + Quote(file) + " -f null -").output;
}

// Copies the video stream out as raw Annex B through the mp4toannexb filter, then splits it into
// unit payloads for comparison with ExpectedUnits.
std::vector<Bytes> VideoUnitsBack(const fs::path& file, bool hevc) {
    fs::path out = file;
    out += ".annexb";
    auto result = RunCommand(
        "ffmpeg -nostdin -v error -y -i " + Quote(file) + " -map 0:v:0 -c:v copy -bsf:v " +
        (hevc ? "hevc_mp4toannexb -f hevc " : "h264_mp4toannexb -f h264 ") + Quote(out));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return NalPayloads(testing_support::ReadFileBytes(out));
}

// "-f data" writes the audio packets' payloads back to back, with no container.
Bytes AudioBack(const fs::path& file) {
    fs::path out = file;
    out += ".audio";
    auto result = RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(file) +
                             " -map 0:a:0 -c:a copy -f data " + Quote(out));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return testing_support::ReadFileBytes(out);
}

// Every frame's units in order. For HEVC the parameter sets found in the first frame are put
// before the first key picture of each frame, so a first frame of VPS, SPS, PPS, IDR gives VPS,
// SPS, PPS, VPS, SPS, PPS, IDR.
std::vector<Bytes> ExpectedUnits(const std::vector<MediaPacket>& frames, bool hevc) {
    // Always classifies as H.265; it is only called when hevc is true, because of the &&
    // short-circuit.
    auto kindOf = [](const Bytes& unit) { return ClassifyNal(NalCodec::H265, unit[0]); };
    std::vector<Bytes> parameterSets;
    if (hevc && !frames.empty())
        for (const Bytes& unit : NalPayloads(frames.front().data))
            if (IsParameterSet(kindOf(unit))) parameterSets.push_back(unit);
    std::vector<Bytes> units;
    for (const MediaPacket& frame : frames) {
        bool inserted = false;
        for (Bytes& unit : NalPayloads(frame.data)) {
            if (hevc && !inserted && kindOf(unit) == NalKind::KeyPicture) {
                units.insert(units.end(), parameterSets.begin(), parameterSets.end());
                inserted = true;
            }
            units.push_back(std::move(unit));
        }
    }
    return units;
}

Bytes ExpectedAudio(const std::vector<MediaPacket>& frames, bool adts) {
    Bytes all;
    for (const MediaPacket& frame : frames)
        all.insert(all.end(), frame.data.begin() + (adts ? 7 : 0), frame.data.end());
    return all;
}

}  // namespace mp4test
