// Downloads on the download connection: the reply with the size, the frames byte for byte, the
// end marker, pictures, stopping and names that are not in the list.
#include <gtest/gtest.h>

#include <thread>

#include "devicesim/frames.h"
#include "sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Quote;
using testing_support::ReadFileBytes;
using testing_support::RunCommand;

// What an independent tool makes of a file: ffmpeg's own Annex B and audio stream copies.
std::vector<uint8_t> FfmpegCopy(const fs::path& file, const std::string& args,
                                const fs::path& out) {
    auto result =
        RunCommand("ffmpeg -nostdin -y -v error -i " + Quote(file) + " " + args + " " + Quote(out));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return ReadFileBytes(out);
}

class Download : public ConnectedSimTest {
protected:
    // Sends a download request on the command connection and waits up to 5000 ms for the reply.
    // The reply is header-only (length 12), and its value is what the tests compare: the size in
    // KiB, or -1 for a name that is not in the list.
    int32_t Request(const std::string& name) {
        EXPECT_TRUE(SendMessage(client_.command, BuildDownloadRequest(name)));
        ReceivedMessage reply = client_.ReadCommand(5000);
        EXPECT_EQ(reply.status, ReceiveStatus::Message);
        EXPECT_EQ(reply.header.type, MSG_DOWNLOAD_REPLY);
        EXPECT_EQ(reply.header.length, 12);
        // The value is returned even after a failed expectation, so the caller's own comparison
        // still runs and reports too.
        return reply.header.value;
    }

    // Frames up to (not including) the header-only end marker.
    std::vector<ReceivedFrame> FramesUntilEnd() {
        std::vector<ReceivedFrame> frames;
        // DownloadFrame yields nothing on a timeout or a close, which ends the loop and falls
        // through to the failure below.
        while (auto frame = client_.DownloadFrame()) {
            EXPECT_EQ(frame->header.type, MSG_DOWNLOAD_DATA);
            // A length of 12 means no body, so this is the end marker, and it is left out of the
            // result. For example, 40 data messages followed by a 12-byte one give 40 frames.
            if (frame->header.length == 12) return frames;
            frames.push_back(std::move(*frame));
        }
        ADD_FAILURE() << "no end marker";
        return frames;
    }
};

}  // namespace

// Each case downloads a recording and checks every frame against the packets read from the same
// file. It then compares the concatenated payloads with ffmpeg's stream copies of that file.
TEST_F(Download, FramesEqualTheSourcesAccessUnitsAndAudioPayloads) {
    testing_support::TempDir work{"sim-download"};
    // videoCopy and audioCopy are ffmpeg arguments. The video ones rewrite to Annex B and emit raw
    // h264 or hevc, and the audio ones emit ADTS or raw A-law, the layouts the payloads are
    // compared against.
    struct Case {
        const char* name;
        fs::path file;
        uint16_t videoCodec, audioCodec;
        uint32_t sampleRate;
        std::string videoCopy, audioCopy;
    } cases[] = {
        {kH264Name, H264Fixture(), CODEC_H264, kCodecAac, 48000,
         "-map 0:v -c copy -bsf:v h264_mp4toannexb -f h264", "-map 0:a -c copy -f adts"},
        {kH265Name, H265Fixture(), CODEC_H265, CODEC_G711A, 8000,
         "-map 0:v -c copy -bsf:v hevc_mp4toannexb -f hevc", "-map 0:a -c copy -f alaw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t kib = Request(c.name);
        std::vector<ReceivedFrame> frames = FramesUntilEnd();
        std::vector<MediaPacket> video = ReadAllPackets(c.file, MediaKind::Video);
        std::vector<MediaPacket> audio = ReadAllPackets(c.file, MediaKind::Audio);
        // There must be exactly one download frame per packet. ASSERT stops the case here, since
        // the per-stream indexing below assumes the counts match.
        ASSERT_EQ(frames.size(), video.size() + audio.size());

        std::vector<uint8_t> videoBytes, audioBytes;
        // bodyBytes adds each frame's media header to its payload, which is what the reply's KiB
        // figure covers. v and a point at the next expected video and audio packet, so each
        // stream's order is checked however the two are interleaved.
        size_t bodyBytes = 0, v = 0, a = 0;
        for (const ReceivedFrame& f : frames) {
            bodyBytes += kMediaFrameHeaderSize + f.payload.size();
            // at() throws if one kind has more frames than packets, and gtest reports that as a
            // failure of this test.
            const MediaPacket& expected = f.IsVideo() ? video.at(v++) : audio.at(a++);
            EXPECT_EQ(f.payload, expected.data);
            // Timestamps are offset by kTimestampBaseMs. A packet at 2000 ms must arrive stamped
            // kTimestampBaseMs + 2000.
            EXPECT_EQ(f.info.timestamp, kTimestampBaseMs + expected.timestampMs);
            // frameLength counts the media info plus the payload, not the media frame header that
            // bodyBytes adds.
            EXPECT_EQ(f.info.frameLength, kMediaInfoSize + f.payload.size());
            if (f.IsVideo()) {
                EXPECT_EQ(f.info.frameKind, expected.keyFrame ? FRAME_VIDEO_KEY : FRAME_VIDEO);
                EXPECT_EQ(f.info.codec, c.videoCodec);
                EXPECT_EQ(f.info.width, 320);
                EXPECT_EQ(f.info.height, 240);
                videoBytes.insert(videoBytes.end(), f.payload.begin(), f.payload.end());
            } else {
                EXPECT_EQ(f.info.frameKind, FRAME_AUDIO);
                EXPECT_EQ(f.info.codec, c.audioCodec);
                EXPECT_EQ(f.info.sampleRate, c.sampleRate);
                audioBytes.insert(audioBytes.end(), f.payload.begin(), f.payload.end());
            }
        }
        // The size is rounded up to whole KiB. A body of 1025 bytes gives (1025 + 1023) / 1024 =
        // 2, and one of exactly 1024 bytes gives 1.
        EXPECT_EQ(kib, static_cast<int32_t>((bodyBytes + 1023) / 1024));
        // The first video frame of a download must be a key frame, even if audio frames come
        // before it.
        auto firstVideo = std::find_if(frames.begin(), frames.end(),
                                       [](const ReceivedFrame& f) { return f.IsVideo(); });
        ASSERT_NE(firstVideo, frames.end());
        EXPECT_EQ(firstVideo->info.frameKind, FRAME_VIDEO_KEY);
        // Both cases write to the same output paths, which -y lets ffmpeg overwrite.
        EXPECT_EQ(videoBytes, FfmpegCopy(c.file, c.videoCopy, work / "video.out"));
        EXPECT_EQ(audioBytes, FfmpegCopy(c.file, c.audioCopy, work / "audio.out"));
    }
}

TEST_F(Download, APictureIsOneMessageHoldingTheFile) {
    std::vector<uint8_t> file = ReadFileBytes(JpegFixture());
    // A picture's reported size uses the same round-up, applied to the JPEG file's size.
    EXPECT_EQ(Request(kJpegName), static_cast<int32_t>((file.size() + 1023) / 1024));
    auto picture = client_.DownloadFrame();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->header.type, MSG_DOWNLOAD_PICTURE);
    // The length is the 12-byte header plus the file itself, so no media info comes before the
    // picture bytes.
    EXPECT_EQ(picture->header.length, static_cast<int32_t>(12 + file.size()));
    EXPECT_EQ(picture->payload, file);
    EXPECT_FALSE(client_.DownloadFrame(500));  // no end marker after a picture
}

// A picture that can no longer be read (gone since the folder was scanned) still ends its file.
TEST_F(Download, APictureThatCannotBeReadEndsWithTheEndMarker) {
    testing_support::TempDir dir{"sim-gone"};
    // A file with a dated name is put in a fresh folder so that the sim started below lists it.
    fs::copy_file(JpegFixture(), dir / "2030-05-06 12-00-00 still.jpg");
    // The fixture's sim is shut down first and replaced by one that serves dir.
    sim_.reset();
    sim_ = StartSim(DefaultOptions(), log_, dir);
    // Deleting the file after the sim has started leaves its name listed while reading it fails.
    fs::remove(dir / "2030-05-06 12-00-00 still.jpg");
    // A new client is needed because client_ was connected to the sim that was just replaced.
    SimClient client;
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(SendMessage(client.command, BuildDownloadRequest(kJpegName)));
    ASSERT_EQ(client.ReadCommand(5000).header.type, MSG_DOWNLOAD_REPLY);
    auto end = client.DownloadFrame();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->header.type, MSG_DOWNLOAD_DATA);
    // The end marker is a header-only data message, not a picture message.
    EXPECT_EQ(end->header.length, 12);
}

TEST_F(Download, StopEndsTheFileEarlyWithTheEndMarker) {
    // Messages split into pieces with pauses make the download slow enough to stop midway.
    sim_.reset();
    sim_ = StartSim(OptionsFrom({"--split", "100"}), log_);
    SimClient client;
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(SendMessage(client.command, BuildDownloadRequest(kH264Name)));
    ASSERT_EQ(client.ReadCommand(5000).header.type, MSG_DOWNLOAD_REPLY);
    // The 300 ms lets some frames go out before the stop arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(SendMessage(client.command, BuildDownloadStop()));
    size_t frames = 0;
    bool ended = false;
    while (auto frame = client.DownloadFrame()) {
        if (frame->header.length == 12) {
            ended = true;
            break;
        }
        ++frames;
    }
    EXPECT_TRUE(ended);
    // Fewer frames than the video packets alone shows the file was cut short rather than sent
    // whole.
    EXPECT_LT(frames, ReadAllPackets(H264Fixture(), MediaKind::Video).size());
    // Nothing may follow the end marker of a stopped file.
    EXPECT_FALSE(client.DownloadFrame(500));
    // The next request is served.
    ASSERT_TRUE(SendMessage(client.command, BuildDownloadRequest(kJpegName)));
    ASSERT_EQ(client.ReadCommand(5000).header.type, MSG_DOWNLOAD_REPLY);
    auto picture = client.DownloadFrame();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->header.type, MSG_DOWNLOAD_PICTURE);
}

// A client waits for the end marker of every file it was answered for. A stop that reaches the
// device while a request still waits its turn must end that file too, not drop it silently. The
// download connection binds late, so the first request is held and the second one queued.
TEST_F(Download, EveryAnsweredRequestEndsWithTheEndMarkerEvenAfterAStop) {
    SimClient client;
    // Only the handshake is done here: the download connection is not bound yet, so neither file
    // can start sending.
    ASSERT_TRUE(client.Handshake());
    for (const char* name : {kH264Name, kH265Name}) {
        ASSERT_TRUE(SendMessage(client.command, BuildDownloadRequest(name)));
        ASSERT_EQ(client.ReadCommand(5000).header.type, MSG_DOWNLOAD_REPLY);
    }
    ASSERT_TRUE(SendMessage(client.command, BuildDownloadStop()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the stop is handled first
    // Binding with the session id only now lets the held and queued files both run their course
    // after the stop.
    ASSERT_TRUE(client.Bind(client.download, 1103, BuildDownloadBind(client.sessionId)));
    // One end marker is expected for each of the two answered requests.
    for (int file = 0; file < 2; ++file) {
        auto end = client.DownloadFrame();
        ASSERT_TRUE(end) << "file " << file << " never ended";
        EXPECT_EQ(end->header.type, MSG_DOWNLOAD_DATA);
        EXPECT_EQ(end->header.length, 12) << "a stopped file sends no frames";
    }
    // After the two end markers, 500 ms of silence shows no frames follow.
    EXPECT_FALSE(client.DownloadFrame(500));
}

TEST_F(Download, NamesNotInTheListGetSizeMinusOneAndAnEmptyFile) {
    std::string listed = kH264Name;
    // Each name is close to a listed one but not equal to it: a path climbing out, the listed name
    // with a suffix, the listed name without its first character, and a well-formed name of a
    // recording that does not exist.
    for (std::string name : {std::string("../../etc/passwd"), listed + "/x", listed.substr(1),
                             std::string("2030-05-06 10-00-00 clip.mp4")}) {
        // Each refusal still gets a reply of -1 followed by an end marker, so a client waiting for
        // its file is not left hanging.
        EXPECT_EQ(Request(name), -1) << name;
        auto end = client_.DownloadFrame();
        ASSERT_TRUE(end) << name;
        EXPECT_EQ(end->header.type, MSG_DOWNLOAD_DATA);
        EXPECT_EQ(end->header.length, 12);
    }
}
