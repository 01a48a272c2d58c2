// The catalogue (names, start times, query ranges, key frames), the option parser and the demo
// maker, without any connection.
#include <gtest/gtest.h>
#include <utime.h>

#include <cstdio>
#include <fstream>

#include "devicesim/catalogue.h"
#include "devicesim/demo_maker.h"
#include "devicesim/options.h"
#include "link/calendar.h"
#include "sim_fixture.h"

namespace fs = std::filesystem;

namespace {

// Converts calendar fields to seconds in local time; a time that LocalCalendarSeconds cannot
// produce comes back as -1.
std::time_t Local(int y, int mo, int d, int h, int mi, int s) {
    return LocalCalendarSeconds(CalendarTime{y, mo, d, h, mi, s}).value_or(-1);
}

// Scans TestRecordings once, on first call, and every test below shares that catalogue; the scan's
// error text and warnings are discarded.
const Catalogue& TestCatalogue() {
    static const Catalogue catalogue = [] {
        std::string error;
        std::vector<std::string> warnings;
        return *Catalogue::Scan(TestRecordings(), error, warnings);
    }();
    return catalogue;
}

// The length the client derives from a name, the way it reads it.
int NameLength(const std::string& name) {
    // Twelve fields, start date and time then end date and time, read the way the names are
    // written: "2030-01-01 08:00:00 - 2030-01-01 08:00:00 JPEG" fills all twelve and gives a
    // length of 0.
    int f[12] = {};
    std::sscanf(name.c_str(), "%d-%d-%d %d:%d:%d - %d-%d-%d %d:%d:%d", &f[0], &f[1], &f[2], &f[3],
                &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &f[11]);
    // End minus start in whole seconds: a recording listed from 10:00:00 to 10:00:06 gives 6.
    return static_cast<int>(Local(f[6], f[7], f[8], f[9], f[10], f[11]) -
                            Local(f[0], f[1], f[2], f[3], f[4], f[5]));
}

}  // namespace

// Recordings come back in the order H.264, H.265, JPEG, and only the JPEG is checked as a still
// picture. Each name must stay strictly shorter than kFileNameSize.
TEST(Catalogue, ListsEachRecordingUnderItsTimesAndCodec) {
    const auto& recordings = TestCatalogue().Recordings();
    ASSERT_EQ(recordings.size(), 3u);
    EXPECT_EQ(recordings[0].name, kH264Name);
    EXPECT_EQ(recordings[1].name, kH265Name);
    EXPECT_EQ(recordings[2].name, kJpegName);
    EXPECT_TRUE(recordings[2].picture);
    EXPECT_EQ(NameLength(recordings[0].name), 6);
    EXPECT_EQ(NameLength(recordings[1].name), 3);
    for (const Recording& r : recordings) EXPECT_LT(r.name.size(), kFileNameSize);
    // Key frames every 2 s in the H.264 file, every second in the H.265 file.
    EXPECT_EQ(recordings[0].keyFrameMs, (std::vector<int64_t>{0, 2000, 4000}));
    EXPECT_EQ(recordings[1].keyFrameMs, (std::vector<int64_t>{0, 1000, 2000}));
}

// Two files whose names carry the same start time make identical names, so the second gets " 2"
// appended. The hidden file is skipped without a warning, and the text file is the one warning.
TEST(Catalogue, SameTimesGetDistinctNames) {
    testing_support::TempDir dir{"sim-dupes"};
    fs::copy_file(JpegFixture(), dir / "2030-01-01 08-00-00 a.jpg");
    fs::copy_file(JpegFixture(), dir / "2030-01-01 08-00-00 b.jpg");
    fs::copy_file(JpegFixture(), dir / ".hidden.jpg");
    std::ofstream(dir / "notes.txt") << "not a recording";
    std::string error;
    std::vector<std::string> warnings;
    auto catalogue = Catalogue::Scan(dir, error, warnings);
    ASSERT_TRUE(catalogue);
    ASSERT_EQ(catalogue->Recordings().size(), 2u);
    EXPECT_EQ(catalogue->Recordings()[0].name, "2030-01-01 08:00:00 - 2030-01-01 08:00:00 JPEG");
    EXPECT_EQ(catalogue->Recordings()[1].name, "2030-01-01 08:00:00 - 2030-01-01 08:00:00 JPEG 2");
    EXPECT_EQ(warnings.size(), 1u);  // notes.txt
}

// Start time is taken from a date and time in the file name if there is one. A time with no date
// falls on `today`, so "09-30-15 demo.ts" lands on 2031-02-03.
TEST(Catalogue, StartTimeComesFromTheNameThenTheFileTime) {
    std::time_t today = Local(2031, 2, 3, 15, 0, 0);
    MediaStreamInfo none;
    struct Case {
        const char* file;
        std::time_t expected;
    } cases[] = {
        {"2030-05-06 10-00-00 x.mp4", Local(2030, 5, 6, 10, 0, 0)},
        {"2030-05-06 10:20:30.mp4", Local(2030, 5, 6, 10, 20, 30)},
        {"20300506_102030 cam.mkv", Local(2030, 5, 6, 10, 20, 30)},
        {"09-30-15 demo.ts", Local(2031, 2, 3, 9, 30, 15)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordingStartTime(c.file, none, 5000, today), c.expected) << c.file;

    // With no time in the name, a creation time from the stream info is used as it stands.
    MediaStreamInfo tagged;
    tagged.creationTime = 1900000000;
    EXPECT_EQ(RecordingStartTime("clip.mp4", tagged, 5000, today), 1900000000);

    // With neither a name time nor a creation time, the file's modification time is taken as the
    // end and the length is subtracted. Modified at 12:00:10 with 10000 ms, the start is 12:00:00.
    testing_support::TempDir dir{"sim-mtime"};
    fs::path file = dir / "clip.mp4";
    std::ofstream(file) << "x";
    utimbuf times{Local(2030, 1, 1, 12, 0, 10), Local(2030, 1, 1, 12, 0, 10)};
    ASSERT_EQ(utime(file.c_str(), &times), 0);
    EXPECT_EQ(RecordingStartTime(file, none, 10000, today), Local(2030, 1, 1, 12, 0, 0));
}

TEST(Catalogue, QuerySelectsRecordingsThatOverlapTheRange) {
    CalendarTime open;  // no local time: year, month, day 0 and the rest -1
    struct Case {
        CalendarTime from, to;
        std::vector<std::string> expected;
    } cases[] = {
        {At(2030, 5, 6, 0, 0, 0), At(2030, 5, 6, 23, 59, 59), {kH264Name, kH265Name, kJpegName}},
        {At(2030, 5, 6, 10, 0, 3), At(2030, 5, 6, 10, 0, 4), {kH264Name}},   // inside
        {At(2030, 5, 6, 9, 0, 0), At(2030, 5, 6, 10, 0, 0), {kH264Name}},    // touches start
        {At(2030, 5, 6, 10, 0, 6), At(2030, 5, 6, 10, 30, 0), {kH264Name}},  // touches end
        {At(2030, 5, 6, 10, 0, 7), At(2030, 5, 6, 10, 59, 59), {}},          // in a gap
        {At(2030, 5, 6, 23, 0, 0), At(2030, 5, 6, 1, 0, 0), {}},             // end before start
        {At(2030, 5, 7, 0, 0, 0), At(2030, 5, 7, 23, 59, 59), {}},           // next day
        {open, At(2030, 5, 6, 10, 30, 0), {kH264Name}},                      // open start
        {At(2030, 5, 6, 10, 30, 0), open, {kH265Name, kJpegName}},           // open end
    };
    for (const Case& c : cases) {
        // The range goes through the same message encoding a client sends: the query is built,
        // then its body is read back from just past the header.
        CommandBody body =
            ReadCommandBody(BuildRecordQuery(c.from, c.to).bytes.data() + kHeaderSize);
        std::vector<std::string> names;
        for (const Recording* r : TestCatalogue().Query(QueryRangeFromBody(body), kMaxRecords))
            names.push_back(r->name);
        EXPECT_EQ(names, c.expected)
            << c.from.hour << ":" << c.from.minute << " to " << c.to.hour << ":" << c.to.minute;
    }
    // An empty range matches all three recordings, but the limit of 2 caps the result.
    EXPECT_EQ(TestCatalogue().Query({}, 2).size(), 2u);  // the limit holds
}

// KeyFrameAtOrBefore returns the last key frame not after the position. 3000 gives 2000, a
// position past the end gives the last key frame, and a negative one gives 0.
TEST(Catalogue, SeeksLandOnTheKeyFrameAtOrBefore) {
    const Recording& r = TestCatalogue().Recordings()[0];  // key frames 0, 2000, 4000
    struct Case {
        int64_t position, expected;
    } cases[] = {{0, 0},       {1999, 0},     {2000, 2000}, {3000, 2000},
                 {5999, 4000}, {60000, 4000}, {-5, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(r.KeyFrameAtOrBefore(c.position), c.expected) << c.position;

    // The reader really starts at that key frame after a seek, audio from there on.
    std::string error;
    // Opening the file directly and seeking to 2000 ms must yield a video key frame stamped 2000
    // as the first packet. No later packet, audio included, may be stamped earlier.
    auto source = MediaSource::Open(r.path, error);
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->SeekToKeyFrame(2000));
    MediaPacket packet;
    ASSERT_TRUE(source->Next(packet));
    EXPECT_EQ(packet.kind, MediaKind::Video);
    EXPECT_TRUE(packet.keyFrame);
    EXPECT_EQ(packet.timestampMs, 2000);
    while (source->Next(packet)) EXPECT_GE(packet.timestampMs, 2000);
}

// A bare H.264 stream with no container has no timestamps, so packets are timed by their place in
// the file at 25 frames per second, 40 ms each. With a key frame every 25 frames, key frames fall
// at 0, 1000 and 2000 ms, and 75 frames make the 3 s length in the name.
TEST(Catalogue, RawStreamsAreTimedByFrameNumberAndSeekFromTheStart) {
    auto raw = testing_support::Fixture(
        "sim_raw_bframes.h264",
        "-f lavfi -i testsrc2=s=160x120:r=25:d=3 -c:v libx264 -preset ultrafast -g 25 "
        "-keyint_min 25 -sc_threshold 0 -bf 2 -pix_fmt yuv420p -f h264");
    testing_support::TempDir dir{"sim-raw"};
    fs::copy_file(raw, dir / "2030-02-02 10-00-00 raw.h264");
    std::string error;
    std::vector<std::string> warnings;
    auto catalogue = Catalogue::Scan(dir, error, warnings);
    ASSERT_TRUE(catalogue && catalogue->Recordings().size() == 1) << error;
    const Recording& r = catalogue->Recordings()[0];
    EXPECT_EQ(r.name, "2030-02-02 10:00:00 - 2030-02-02 10:00:03 H264");
    EXPECT_EQ(r.keyFrameMs, (std::vector<int64_t>{0, 1000, 2000}));

    auto source = MediaSource::Open(r.path, error);
    ASSERT_TRUE(source);
    MediaPacket packet;
    // Forty packets, 1.6 s in, are read first, so the seek to 1000 ms goes backwards past data
    // already read.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(source->Next(packet));
    ASSERT_TRUE(source->SeekToKeyFrame(1000));
    ASSERT_TRUE(source->Next(packet));
    EXPECT_TRUE(packet.keyFrame);
    EXPECT_EQ(packet.timestampMs, 1000);
    ASSERT_TRUE(source->Next(packet));
    // The frame after the key frame at 1000 ms is stamped one frame period later, even though the
    // stream has B-frames.
    EXPECT_EQ(packet.timestampMs, 1040);
}

// Each case says whether ParseOptions must accept the arguments. The table requires exactly three
// ports, each at most 65535; --recordings and --make-demo must not be given together, and one of
// them or --help is needed. A reply type may be given by name or in hex, and every counted fault
// needs a count above zero.
TEST(Options, ParsesEverySwitchAndRejectsBadValues) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    } cases[] = {
        {{"--recordings", "d"}, true},
        {{"--make-demo=d"}, true},
        {{"--help"}, true},
        {{}, false},
        {{"--recordings", "d", "--make-demo", "e"}, false},
        {{"--recordings", "d", "--ports", "1,2,3"}, true},
        {{"--recordings", "d", "--bind", "0.0.0.0"}, true},
        {{"--recordings", "d", "--bind", "localhost"}, false},
        {{"--recordings", "d", "--ports", "1,2"}, false},
        {{"--recordings", "d", "--ports", "1,2,70000"}, false},
        {{"--recordings", "d", "--connect-reply-type", "MSG_DOWNLOAD_REPLY"}, true},
        {{"--recordings", "d", "--connect-reply-type", "0x10d"}, true},
        {{"--recordings", "d", "--connect-reply-type", "MSG_NOPE"}, false},
        {{"--recordings", "d", "--no-listen", "stream,download"}, true},
        {{"--recordings", "d", "--no-listen", "video"}, false},
        {{"--recordings", "d", "--close-after", "stream:3"}, true},
        {{"--recordings", "d", "--close-after", "stream"}, false},
        {{"--recordings", "d", "--split", "0"}, false},
        {{"--recordings", "d", "--inject", "oversized:download:5"}, true},
        {{"--recordings", "d", "--inject", "huge:download"}, false},
        {{"--recordings", "d", "--inject", "short:stream:0"}, false},
        {{"--recordings", "d", "--record-count", "-7"}, true},
        {{"--recordings", "d", "--record-names", "dotdot,no-terminator"}, true},
        {{"--recordings", "d", "--record-names", "spaces"}, false},
        {{"--recordings", "d", "--no-answer", "query,download,MSG_FAST_PLAY"}, true},
        {{"--recordings", "d", "--no-answer", "dance"}, false},
        {{"--recordings", "d", "--late-reply", "query:11000,download:0"}, true},
        {{"--recordings", "d", "--late-reply", "query"}, false},
        {{"--recordings", "d", "--trickle-reply", "fast:-1"}, false},
        {{"--recordings", "d", "--keep-alive", "download:5000"}, true},
        {{"--recordings", "d", "--keep-alive", "command:5000"}, false},
        {{"--recordings", "d", "--keep-alive", "download:0"}, false},
        {{"--recordings", "d", "--stall-download", "50:25000"}, true},
        {{"--recordings", "d", "--stall-download", "50"}, false},
        {{"--recordings", "d", "--picture-in-download", "30"}, true},
        {{"--recordings", "d", "--picture-in-download", "x"}, false},
        {{"--recordings", "d", "--frobnicate", "1"}, false},
        {{"--recordings"}, false},
    };
    for (const Case& c : cases) {
        std::string error;
        auto options = ParseOptions(c.args, error);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(options.has_value(), c.ok) << joined << error;
        // A rejection must always come with a message in `error`.
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << joined;
        }
    }
}

// Scenario lines use the flag names without dashes, as "name value" or "name=value". Lines
// starting with # and blank lines are skipped, and surrounding spaces are trimmed. The parsed
// faults must match what the equivalent flags would set.
TEST(Options, ScenarioFileGivesTheSameFaultsAsFlags) {
    testing_support::TempDir dir{"sim-scenario"};
    std::ofstream(dir / "faults.txt") << "# a fault scenario\n"
                                         "split 7\n"
                                         "inject=unexpected:stream:2\n"
                                         "  no-answer   query  \n"
                                         "\n"
                                         "record-names dotdot\n";
    std::string error;
    auto options =
        ParseOptions({"--recordings", "d", "--scenario", (dir / "faults.txt").string()}, error);
    ASSERT_TRUE(options) << error;
    const FaultPlan& f = options->faults;
    EXPECT_EQ(f.splitBytes, 7u);
    ASSERT_EQ(f.injections.size(), 1u);
    EXPECT_EQ(f.injections[0].kind, Injection::Kind::Unexpected);
    EXPECT_EQ(f.injections[0].channel, Channel::Stream);
    EXPECT_EQ(f.injections[0].every, 2);
    // "no-answer query" is stored as the message type MSG_RECORD_QUERY.
    EXPECT_EQ(f.neverAnswer, std::set<uint32_t>{MSG_RECORD_QUERY});
    EXPECT_TRUE(f.namesWithDotDot);
    EXPECT_EQ(options->bindAddress, "127.0.0.1");  // the default never changes
}

// The demo maker writes five recordings that the catalogue must scan without a single warning.
// These are four videos pairing each codec with a different audio codec, plus one still picture.
TEST(Demo, MakesEveryKindOfRecording) {
    testing_support::TempDir dir{"sim-demo"};
    std::string error;
    ASSERT_TRUE(MakeDemo(dir, error, DemoSettings{0.05, 8})) << error;
    std::vector<std::string> warnings;
    auto catalogue = Catalogue::Scan(dir, error, warnings);
    ASSERT_TRUE(catalogue) << error;
    EXPECT_TRUE(warnings.empty());
    const auto& r = catalogue->Recordings();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].info.videoCodec, VideoCodec::H264);
    EXPECT_EQ(r[0].info.audioCodec, AudioCodec::Aac);
    EXPECT_EQ(r[1].info.videoCodec, VideoCodec::H265);
    EXPECT_EQ(r[1].info.audioCodec, AudioCodec::G711A);
    EXPECT_EQ(r[2].info.videoCodec, VideoCodec::H264);
    EXPECT_EQ(r[2].info.audioCodec, AudioCodec::G711U);
    EXPECT_EQ(r[3].info.videoCodec, VideoCodec::H265);
    EXPECT_EQ(r[3].info.audioCodec, AudioCodec::Aac);
    EXPECT_TRUE(r[4].picture);
    // The second DemoSettings value divides the widths, 1920 becoming 240.
    EXPECT_EQ(r[0].info.width, 240);  // 1920 / 8
    EXPECT_EQ(r[2].info.width, 80);   // 640 / 8
    // Listed under today's date at the times in the file names.
    std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    // The first demo file's name carries 09:00:00, and with no date in the name the catalogue puts
    // it on the local date of the scan.
    EXPECT_EQ(r[0].start, Local(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, 9, 0, 0));
}
