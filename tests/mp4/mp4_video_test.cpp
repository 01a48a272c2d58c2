// Video intake: the first frame's rules, the file head and sample layout, start code forms,
// partly bad frames, the sample timing and the moov size, checked byte by byte and by the tools.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "media/annexb.h"
#include "mp4/mp4_internal.h"
#include "mp4/mp4_muxer.h"
#include "mp4_test_util.h"

using namespace mp4test;
using testing_support::ReadFileBytes;

namespace {

// Units of the H.264 fixture by kind, each with a 4-byte start code.
struct H264Units {
    Bytes sps, pps, idr, pSlice;
    std::vector<MediaPacket> frames;
};

const H264Units& Units() {
    // Built once per process on first use. The units of frame 0 are sorted by ClassifyNal, and a
    // later unit of a kind replaces an earlier one; other kinds, such as an SEI, are dropped. The
    // P slice is the last unit of frame 1.
    static const H264Units units = [] {
        H264Units u;
        u.frames = VideoFrames(H264AacFixture());
        for (const Bytes& unit : NalPayloads(u.frames[0].data)) {
            switch (ClassifyNal(NalCodec::H264, unit[0])) {
                case NalKind::Sps:
                    u.sps = unit;
                    break;
                case NalKind::Pps:
                    u.pps = unit;
                    break;
                case NalKind::KeyPicture:
                    u.idr = unit;
                    break;
                default:
                    break;
            }
        }
        u.pSlice = NalPayloads(u.frames[1].data).back();
        return u;
    }();
    return units;
}

Bytes Sc(const Bytes& payload, int startCode = 4) {
    return WithStartCode(payload, startCode);
}

// Size of a frame as a sample: every unit with a 4-byte length instead of its start code.
size_t SampleSize(const Bytes& annexB) {
    size_t size = 0;
    // A frame with units of 20 and 5 bytes gives 24 + 9 = 33.
    for (const Bytes& unit : NalPayloads(annexB)) size += 4 + unit.size();
    return size;
}

TEST(Mp4VideoTest, FirstFrameWritesTheHeadAndOneSample) {
    const H264Units& u = Units();
    TempDir dir("mp4-video");
    fs::path out = dir / "first.mp4";
    uint32_t id = NewTask(out);
    int32_t written = InputUnits(id, {Sc(u.sps), Sc(u.pps, 3), Sc(u.idr)}, 0);
    // 32 is the 24-byte ftyp plus the 8-byte mdat header. Every unit is stored behind a 4-byte
    // length, so the PPS fed with a 3-byte start code still counts 4.
    EXPECT_EQ(written, int32_t(32 + 4 + u.sps.size() + 4 + u.pps.size() + 4 + u.idr.size()));
    // Close's second argument is the frame rate, and a successful close returns the size of the
    // moov it wrote.
    int32_t moovSize = Mp4Muxer_Close(id, 25);
    // moov = 596 + s + p + 4k + 8N with one sample, a key frame.
    EXPECT_EQ(moovSize, int32_t(596 + u.sps.size() + u.pps.size() + 4 + 8));

    Bytes file = ReadFileBytes(out);
    const uint8_t head[] = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                            0, 0, 0, 1,  'i', 's', 'o', 'm', 'a', 'v', 'c', '1'};
    EXPECT_TRUE(std::equal(head, head + 24, file.begin()));
    EXPECT_EQ(U32At(file, 24), uint32_t(written - 24));  // mdat: header and the one sample
    EXPECT_EQ(U32At(file, 28), 0x6D646174u);             // "mdat"
    EXPECT_EQ(U32At(file, 32), u.sps.size());
    EXPECT_TRUE(std::equal(u.sps.begin(), u.sps.end(), file.begin() + 36));
    const std::string stbl = "moov/trak#0/mdia/minf/stbl/";
    EXPECT_EQ(Entries32(file, stbl + "stss"), std::vector<uint32_t>{1});
    // The one chunk begins right after ftyp and the mdat header, at 24 + 8 = 32, and the sample is
    // everything after that: written - 32 bytes.
    EXPECT_EQ(Entries32(file, stbl + "stco"), std::vector<uint32_t>{32});
    EXPECT_EQ(Entries32(file, stbl + "stsz"), std::vector<uint32_t>{uint32_t(written - 32)});
    // avcC: profile, compatibility and level from the SPS, then SPS and PPS.
    auto avcC = FindBox(file, stbl + "stsd/avc1/avcC");
    ASSERT_TRUE(avcC);
    // The 19 bytes besides the sets are 8 of header, 6 of fixed fields, 2 for the SPS length, 1
    // for the PPS count and 2 for the PPS length.
    EXPECT_EQ(avcC->size, 19 + u.sps.size() + u.pps.size());
    // Byte 8 is the configuration version, so bytes 9 and 11 hold profile and level, taken from
    // SPS bytes 1 and 3 after its one-byte NAL header. 0xFFE1 packs a length size of 4 and a count
    // of one SPS, with their reserved bits set.
    EXPECT_EQ(file[avcC->offset + 9], u.sps[1]);
    EXPECT_EQ(file[avcC->offset + 11], u.sps[3]);
    EXPECT_EQ(U16At(file, avcC->offset + 12), 0xFFE1);
    EXPECT_EQ(FindBox(file, "moov/trak#1"), std::nullopt);  // no audio, no audio track
    EXPECT_EQ(U32At(file, FindBox(file, "moov/mvhd")->offset + 104), 0u);  // next_track_ID
    EXPECT_EQ(Probe(out, "v:0")["nb_read_packets"], "1");
    EXPECT_EQ(DecodeErrors(out), "");
}

// units is a function, so each case builds its frame only when it runs. A null log means only the
// result is checked; the oversized case's log is checked after the loop, with its lengths.
struct FirstFrameCase {
    const char* name;
    std::function<std::vector<Bytes>()> units;
    uint32_t codec;
    int32_t result;
    const char* log;  // after "task[<task>] "
};

TEST(Mp4VideoTest, FirstFramesThatCannotStartAFile) {
    const H264Units& u = Units();
    Bytes noStartCode = Sc(u.pps);
    // Overwriting the last two bytes of 00 00 00 01 leaves a prefix that is no start code of
    // either length.
    noStartCode[2] = 2;
    noStartCode[3] = 2;
    const FirstFrameCase cases[] = {
        {"no SPS",
         [&] {
             return std::vector<Bytes>{Sc(u.pps), Sc(u.idr)};
         },
         MP4_CODEC_H264, 0, "the first frame is not a iframeMp4Muxer_GetParm is error\n"},
        {"no PPS",
         [&] {
             return std::vector<Bytes>{Sc(u.sps), Sc(u.idr)};
         },
         MP4_CODEC_H264, 0, "the first frame is not a iframeMp4Muxer_GetParm is error\n"},
        {"IDR before SPS",
         [&] {
             return std::vector<Bytes>{Sc(u.idr), Sc(u.sps), Sc(u.pps)};
         },
         MP4_CODEC_H264, 0, "the first frame is not a iframeMp4Muxer_GetParm is error\n"},
        {"no IDR",
         [&] {
             return std::vector<Bytes>{Sc(u.sps), Sc(u.pps), Sc(u.pSlice)};
         },
         MP4_CODEC_H264, 0, "the first frame is not a iframeMp4Muxer_GetParm is error\n"},
        {"codec not set",
         [&] {
             return std::vector<Bytes>{Sc(u.sps), Sc(u.pps), Sc(u.idr)};
         },
         MP4_CODEC_NONE, 0, "the first frame is not a iframeMp4Muxer_GetParm is error\n"},
        {"H.265 frame without VPS",
         [&] {
             return std::vector<Bytes>{Sc({0x42, 0x01, 0x01}), Sc({0x44, 0x01, 0xC1}),
                                       Sc({0x26, 0x01, 0xAF})};
         },
         MP4_CODEC_H265, 0, "the first frame is not a iframeMp4Muxer_GetParm is error\n"},
        {"unit without start code",
         [&] {
             return std::vector<Bytes>{Sc(u.sps), noStartCode, Sc(u.idr)};
         },
         MP4_CODEC_H264, -3, "nal errMp4Muxer_GetParm is error\n"},
        {"3-byte unit",
         [&] {
             return std::vector<Bytes>{Sc(u.sps), {0, 0, 1}, Sc(u.idr)};
         },
         MP4_CODEC_H264, -3, "have empty nalMp4Muxer_GetParm is error\n"},
        {"start code only",
         [&] {
             return std::vector<Bytes>{Sc(u.sps), {0, 0, 0, 1}, Sc(u.idr)};
         },
         MP4_CODEC_H264, -3, "have empty nalMp4Muxer_GetParm is error\n"},
        {"empty unit after the IDR",
         [&] {
             // Unlike the cases before it, this log has no GetParm suffix, so a trailing empty
             // unit is refused outside the step that logs that error.
             return std::vector<Bytes>{Sc(u.sps), Sc(u.pps), Sc(u.idr), {0, 0, 1}};
         },
         MP4_CODEC_H264, -3, "have empty nal"},
        {"parameter sets over 1024 bytes",
         [&] {
             Bytes pps = u.pps;
             // The PPS is padded with zero bytes until SPS and PPS together come to 1025, one over
             // the 1024 that ParameterSetsOf1024BytesAreTaken shows is accepted.
             pps.resize(1025 - u.sps.size(), 0);
             return std::vector<Bytes>{Sc(u.sps), Sc(pps), Sc(u.idr)};
         },
         MP4_CODEC_H264, 0, nullptr},
    };
    TempDir dir("mp4-video");
    fs::path out = dir / "later.mp4";
    uint32_t id = NewTask(out);
    Mp4MuxerTask* task = GetMp4MuxerById(id);
    const std::string self = "task[" + Address(task) + "] ";
    for (const FirstFrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The codec is set on the task record directly, so a case can put MP4_CODEC_NONE back.
        // Since no case may leave a file or a frame, each one starts from the state of a new task.
        task->uiCodec = c.codec;
        std::vector<Bytes> units = c.units();
        int32_t result = 1;
        std::string log = CaptureLog([&] { result = InputUnits(id, units, 0); });
        EXPECT_EQ(result, c.result);
        if (c.log) {
            EXPECT_EQ(log, self + c.log);
        }
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(task->uiVideoFrameNum, 0u);
    }
    {
        std::vector<Bytes> units = cases[10].units();
        // The PPS length is the padded unit less its 4-byte start code, as the log prints it.
        uint32_t ppsLength = uint32_t(units[1].size() - 4);
        EXPECT_EQ(CaptureLog([&] { InputUnits(id, units, 0); }),
                  self + "parm too len " + std::to_string(ppsLength) + " " +
                      std::to_string(u.sps.size()) + " 0Mp4Muxer_GetParm is error\n");
    }
    EXPECT_EQ(CaptureLog([&] { EXPECT_EQ(InputUnits(id, {}, 0), -3); }), self + "have no nalu ");
    // A good frame afterwards starts the file as if it were the first.
    task->uiCodec = MP4_CODEC_H264;
    // After all the refusals, this frame still gets the 32-byte head in front of its sample, which
    // shows that none of them wrote anything.
    EXPECT_EQ(InputFrame(id, u.frames[0].data, 0), int32_t(32 + SampleSize(u.frames[0].data)));
    EXPECT_EQ(InputFrame(id, u.frames[1].data, 40), int32_t(SampleSize(u.frames[1].data)));
    Mp4Muxer_Close(id, 25);
    EXPECT_EQ(Probe(out, "v:0")["nb_read_packets"], "2");
    EXPECT_EQ(DecodeErrors(out), "");
}

TEST(Mp4VideoTest, ParameterSetsOf1024BytesAreTaken) {
    const H264Units& u = Units();
    TempDir dir("mp4-video");
    fs::path out = dir / "parm.mp4";
    uint32_t id = NewTask(out);
    Bytes pps = u.pps;
    // Exactly 1024 bytes of SPS and PPS together, the largest amount taken.
    pps.resize(1024 - u.sps.size(), 0);  // trailing zero bytes: decoders ignore them
    EXPECT_GT(InputUnits(id, {Sc(u.sps), Sc(pps), Sc(u.idr)}, 0), 0);
    EXPECT_GT(Mp4Muxer_Close(id, 25), 0);
    Bytes file = ReadFileBytes(out);
    auto avcC = FindBox(file, "moov/trak#0/mdia/minf/stbl/stsd/avc1/avcC");
    ASSERT_TRUE(avcC);
    EXPECT_EQ(avcC->size, 19u + 1024u);
    EXPECT_EQ(DecodeErrors(out), "");
}

TEST(Mp4VideoTest, BothStartCodeFormsAreWrittenAlike) {
    const H264Units& u = Units();
    TempDir dir("mp4-video");
    std::vector<Bytes> files;
    for (int startCode : {3, 4}) {
        fs::path out = dir / ("sc" + std::to_string(startCode) + ".mp4");
        uint32_t id = NewTask(out);
        EXPECT_GT(
            InputUnits(id, {Sc(u.sps, startCode), Sc(u.pps, startCode), Sc(u.idr, startCode)}, 0),
            0);
        // Both start code forms come out as a 4-byte length before the payload, which is why the
        // two files must match byte for byte.
        EXPECT_EQ(InputUnits(id, {Sc(u.pSlice, startCode)}, 40), int32_t(4 + u.pSlice.size()));
        EXPECT_GT(Mp4Muxer_Close(id, 25), 0);
        EXPECT_EQ(DecodeErrors(out), "");
        files.push_back(ReadFileBytes(out));
    }
    EXPECT_EQ(files[0], files[1]);
}

TEST(Mp4VideoTest, LaterFramesTakeGoodUnitsOnlyAndBadFramesLeaveNoTrace) {
    const H264Units& u = Units();
    TempDir dir("mp4-video");
    fs::path out = dir / "later.mp4";
    uint32_t id = NewTask(out);
    Mp4MuxerTask* task = GetMp4MuxerById(id);
    ASSERT_GT(InputFrame(id, u.frames[0].data, 0), 0);
    // A unit without a start code is left out; a 4-byte unit (filler data) is taken.
    Bytes junk = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    Bytes filler = {0, 0, 1, 0x0C};
    // The junk unit adds nothing; the filler adds a 4-byte length and its 1-byte payload, and the
    // P slice adds its length and payload.
    EXPECT_EQ(InputUnits(id, {junk, filler, Sc(u.pSlice)}, 40),
              int32_t(4 + 1 + 4 + u.pSlice.size()));
    // A frame with a unit too short to be one is refused whole: nothing of it reaches the file.
    uint64_t fileSize = task->ullFileOffset;
    const std::string self = "task[" + Address(task) + "] ";
    EXPECT_EQ(CaptureLog([&] {
                  EXPECT_EQ(InputUnits(id, {Sc(u.pSlice), {0, 0, 1}}, 80), -3);
              }),
              self + "have empty nal");
    Bytes slice = Sc(u.pSlice);
    // A null unit pointer refuses the frame with -3, just as a too-short unit does, and nothing of
    // its good unit is written.
    const uint8_t* nullUnit[] = {slice.data(), nullptr};
    const uint32_t nullLengths[] = {uint32_t(u.pSlice.size() + 4), 10};
    EXPECT_EQ(Mp4Muxer_InputVideo(id, 2, nullUnit, nullLengths, 80), -3);
    // The frame count of 2 and the offset taken before the bad frames show that neither refused
    // frame added anything.
    EXPECT_EQ(task->uiVideoFrameNum, 2u);
    EXPECT_EQ(task->ullFileOffset, fileSize);
    // Flushed so that the size on disk includes what the stream still buffers and can be compared
    // with ullFileOffset.
    std::fflush(task->hFileHandle);
    EXPECT_EQ(fs::file_size(out), fileSize);
    EXPECT_GT(InputFrame(id, u.frames[2].data, 80), 0);
    EXPECT_GT(Mp4Muxer_Close(id, 25), 0);

    EXPECT_EQ(Probe(out, "v:0")["nb_read_packets"], "3");
    EXPECT_EQ(DecodeErrors(out), "");
    // What the file should give back: frame 0, the filler payload 0x0C, the P slice and frame 2,
    // with neither the junk nor the refused frames.
    std::vector<Bytes> want = NalPayloads(u.frames[0].data);
    want.push_back({0x0C});
    want.push_back(u.pSlice);
    for (Bytes& unit : NalPayloads(u.frames[2].data)) want.push_back(unit);
    EXPECT_TRUE(SameUnits(VideoUnitsBack(out, false), want));
}

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

// runs are the expected stts pairs of sample count and delta; duration is the single value
// expected in mvhd, tkhd and mdhd alike.
struct TimingCase {
    const char* name;
    std::vector<int32_t> timesMs;
    uint32_t frameRate;
    Runs runs;
    uint32_t duration;
};

// The time-to-sample table and the durations of the movie and the video track, from the frame
// times (rate 0) or rebuilt from a rate.
TEST(Mp4VideoTest, SampleTiming) {
    auto times = [](int count, int stepMs) {
        std::vector<int32_t> t;
        for (int i = 0; i < count; ++i) t.push_back(i * stepMs);
        return t;
    };
    // The table fits 600 ticks a second: a 40 ms gap is 24 ticks, 30 fps gives 600 / 30 = 20, and
    // 7 fps alternates 86 and 85 so that 5 * 86 + 2 * 85 = 600 per second. With changing gaps,
    // gaps of 40, 60 and 40 ms give 24, 36 and 24, and the last sample repeats 24, for a duration
    // of 84. Backward and hour-long gaps come out as 24, while a lone frame or equal times get 40
    // each.
    const TimingCase cases[] = {
        {"40 ms apart", times(10, 40), 0, {{10, 24}}, 9 * 24},
        {"backward jump", {0, 40, 80, 40, 80}, 0, {{5, 24}}, 4 * 24},
        {"changing gaps", {0, 40, 100, 140}, 0, {{1, 24}, {1, 36}, {2, 24}}, 84},
        {"second frame an hour later", {0, 3600000, 3600040}, 0, {{3, 24}}, 48},
        {"one frame", {0}, 0, {{1, 40}}, 40},
        {"same time throughout", {500, 500, 500}, 0, {{3, 40}}, 120},
        {"25 fps", times(16, 40), 25, {{16, 24}}, 384},
        {"30 fps", times(10, 33), 30, {{10, 20}}, 200},
        {"7 fps, 16 frames",
         times(16, 143),
         7,
         {{5, 86}, {2, 85}, {5, 86}, {2, 85}, {2, 86}},
         1372},
        {"7 fps, one second", times(7, 143), 7, {{5, 86}, {2, 85}}, 600},
        {"7 fps, under a second", times(3, 143), 7, {{3, 86}}, 258},
    };
    const H264Units& u = Units();
    TempDir dir("mp4-video");
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path out = dir / "timing.mp4";
        uint32_t id = NewTask(out);
        // Frames are fed in fixture order, so frame 0 is the key frame that can start the file,
        // while the times come from the case.
        for (size_t i = 0; i < c.timesMs.size(); ++i)
            ASSERT_GT(InputFrame(id, u.frames[i].data, c.timesMs[i]), 0);
        ASSERT_GT(Mp4Muxer_Close(id, c.frameRate), 0);
        Bytes file = ReadFileBytes(out);
        EXPECT_EQ(SttsRuns(file, "moov/trak#0/mdia/minf/stbl/stts"), c.runs);
        // In version-0 boxes, the duration sits at 24 in mvhd and mdhd, after header, version,
        // flags, two times and the timescale. It sits at 28 in tkhd, which has a track ID and a
        // reserved word where mvhd has only the timescale.
        EXPECT_EQ(U32At(file, FindBox(file, "moov/mvhd")->offset + 24), c.duration);
        EXPECT_EQ(U32At(file, FindBox(file, "moov/trak#0/tkhd")->offset + 28), c.duration);
        EXPECT_EQ(U32At(file, FindBox(file, "moov/trak#0/mdia/mdhd")->offset + 24), c.duration);
        EXPECT_EQ(DecodeErrors(out), "");
    }
}

// moov = 596 + s + p + 4k + 8N for H.264 at 25 fps, and 430 + 8M more with M AAC samples.
TEST(Mp4VideoTest, MoovSizeFollowsTheTables) {
    const H264Units& u = Units();
    auto audio = AudioFrames(H264AacFixture());
    TempDir dir("mp4-video");
    // With 40 audio frames asked for and 30 video frames fed, audio goes in with every video
    // frame, two AAC frames each (i and i + 30). So audioSamples is 30 * 2 = 60, and the moov
    // grows by 430 + 480.
    for (uint32_t audioFrames : {0u, 40u}) {
        SCOPED_TRACE(audioFrames);
        fs::path out = dir / "size.mp4";
        uint32_t id = NewTask(out);
        const uint32_t frames = 30;
        for (uint32_t i = 0; i < frames; ++i) {
            ASSERT_GT(InputFrame(id, u.frames[i].data, int32_t(40 * i)), 0);
            if (i < audioFrames) {
                Mp4Muxer_InputAudio(id, audio[i].data.data(), uint32_t(audio[i].data.size()));
                Mp4Muxer_InputAudio(id, audio[i + frames].data.data(),
                                    uint32_t(audio[i + frames].data.size()));
            }
        }
        uint32_t audioSamples = std::min(audioFrames, frames) * 2;
        // Counted from 1; the fixture's GOP of 25 puts the second key frame at 26.
        const uint32_t keyFrames = 2;  // frames 1 and 26
        int32_t moov = Mp4Muxer_Close(id, 25);
        // For the video-only run this is 596 + s + p + 8 + 240.
        uint32_t want = 596 + uint32_t(u.sps.size() + u.pps.size()) + 4 * keyFrames + 8 * frames;
        if (audioSamples) want += 430 + 8 * audioSamples;
        EXPECT_EQ(moov, int32_t(want));
        Bytes file = ReadFileBytes(out);
        EXPECT_EQ(FindBox(file, "moov")->size, want);
        EXPECT_EQ(DecodeErrors(out), "");
    }
}

// The expected bytes show the 12 profile bytes taken from the fourth SPS byte on, with each 03
// that follows two zero bytes dropped (00 00 03 00 90 gives 00 00 00 90). Zeros fill in when the
// SPS ends early, down to 12 zeros for a bare two-byte header.
TEST(Mp4VideoTest, HevcProfileBytesSkipEmulationPrevention) {
    struct Case {
        const char* name;
        Bytes sps;
        Bytes profile;
    } cases[] = {
        {"x265 main profile",
         {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90,
          0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x3C, 0xA0, 0x0A},
         {0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3C}},
        {"zeros in bytes 3 and 4",
         {0x42, 0x01, 0x01, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09},
         {0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x00}},
        {"short SPS", {0x42, 0x01, 0x01, 0x01, 0x60}, {0x01, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"header only", {0x42, 0x01}, Bytes(12, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[12];
        mp4::HevcProfileBytes(c.sps, out);
        EXPECT_EQ(Bytes(out, out + 12), c.profile);
    }
}

// The hvcC of an x265 stream matches what ffmpeg's own MP4 writer put in the fixture.
TEST(Mp4VideoTest, HevcConfigurationMatchesTheReferenceWriter) {
    auto frames = VideoFrames(H265AacFixture());
    TempDir dir("mp4-video");
    fs::path out = dir / "hevc.mp4";
    uint32_t id = NewTask(out, MP4_CODEC_H265);
    for (size_t i = 0; i < 5; ++i) ASSERT_GT(InputFrame(id, frames[i].data, int32_t(40 * i)), 0);
    ASSERT_GT(Mp4Muxer_Close(id, 25), 0);
    Bytes ours = ReadFileBytes(out);
    Bytes reference = ReadFileBytes(H265AacFixture());
    const std::string path = "moov/trak#0/mdia/minf/stbl/stsd/hev1/hvcC";
    auto ourBox = FindBox(ours, path);
    auto referenceBox = FindBox(reference, "moov/trak#0/mdia/minf/stbl/stsd/hev1/hvcC");
    ASSERT_TRUE(ourBox);
    ASSERT_TRUE(referenceBox);
    // After the 8-byte header and the configuration version, hvcC bytes 9 to 20 are the 12
    // profile, tier and level bytes, compared here with the reference writer's.
    EXPECT_TRUE(std::equal(ours.begin() + ourBox->offset + 9, ours.begin() + ourBox->offset + 21,
                           reference.begin() + referenceBox->offset + 9));
    EXPECT_EQ(ours[ourBox->offset + 30], 3);  // numOfArrays
    EXPECT_EQ(Probe(out, "v:0")["codec_tag_string"], "hev1");
    EXPECT_EQ(DecodeErrors(out), "");
}

}  // namespace
