// Range exports from the in-process simulator: the file holds exactly the source's pictures of
// the range, plays from the range's start, shows the wall-clock time, splits at a size change,
// keeps nothing when cancelled, and its manifest line lets a check find a changed or cut file.
// A table of odd but ordinary devices (overlapping, nested and restarting recordings, B-frames,
// sound that changes or starts late, empty frames) gives one playable file of each range.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "download/download_manifest.h"
#include "download/manifest_verifier.h"
#include "download/range_export.h"
#include "export_fixture.h"
#include "export_view.h"

namespace {

namespace fs = std::filesystem;
using namespace export_fixture;
using testing_support::Quote;
using testing_support::RunCommand;

// The MD5 of each decoded picture of the file's video, with its time in seconds when asked.
std::vector<std::pair<double, std::string>> DecodedPictures(const fs::path& file) {
    const auto result = RunCommand("ffmpeg -nostdin -v error -i " + Quote(file) +
                                   " -map 0:v -fps_mode passthrough -f framemd5 -");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::istringstream in(result.output);
    std::vector<std::pair<double, std::string>> pictures;
    int num = 1, den = 1;
    for (std::string line; std::getline(in, line);) {
        if (std::sscanf(line.c_str(), "#tb 0: %d/%d", &num, &den) == 2) continue;
        if (line.empty() || line[0] == '#') continue;
        long long dts = 0, pts = 0;
        std::sscanf(line.c_str(), "%*d, %lld, %lld", &dts, &pts);
        pictures.emplace_back(static_cast<double>(pts) * num / den,
                              line.substr(line.rfind(',') + 2));
    }
    return pictures;
}

// The pictures of `file`, starting at `start`, whose wall-clock time lies in [from, to).
void AddSourcePictures(const fs::path& file, std::time_t start, double from, double to,
                       std::vector<std::string>& hashes) {
    const auto pictures = DecodedPictures(file);
    if (pictures.empty()) return;
    for (const auto& [seconds, hash] : pictures) {
        const double wall = static_cast<double>(start) + seconds - pictures.front().first;
        if (wall >= from - 1e-6 && wall < to - 1e-6) hashes.push_back(hash);
    }
}

// The source's pictures whose wall-clock time lies in [from, to), in order.
std::vector<std::string> SourcePictures(std::time_t from, std::time_t to) {
    std::vector<std::string> hashes;
    for (const Source& source : kSources)
        AddSourcePictures(ExportRecordings() / source.file, At10(source.startSecond),
                          static_cast<double>(from), static_cast<double>(to), hashes);
    return hashes;
}

// What ffprobe says of one stream of a file ("" when it has no such stream).
std::string ProbeStream(const fs::path& file, const std::string& stream, const std::string& entry) {
    const auto result =
        RunCommand("ffprobe -v error -select_streams " + stream + " -show_entries stream=" + entry +
                   " -of csv=p=0 " + Quote(file));
    std::string text = result.exitCode == 0 ? result.output : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ','))
        text.pop_back();
    return text;
}

// The manifest line of a file in its folder.
std::optional<ManifestEntry> ManifestLineOf(const fs::path& file) {
    std::ifstream in(file.parent_path() / CDownloadManifest::kFileName);
    std::optional<ManifestEntry> found;
    for (std::string line; std::getline(in, line);) {
        auto entry = CDownloadManifest::FromJsonLine(line);
        if (entry && entry->file == file.filename().string()) found = entry;
    }
    return found;
}

double ProbeFormat(const fs::path& file, const std::string& entry) {
    const auto result = RunCommand("ffprobe -v error -show_entries format=" + entry +
                                   " -of csv=p=0 " + Quote(file));
    return result.exitCode == 0 ? std::atof(result.output.c_str()) : -1;
}

// The text of the timed-text track's first cue, without its style.
std::string FirstCue(const fs::path& file) {
    const auto result =
        RunCommand("ffmpeg -nostdin -v error -i " + Quote(file) + " -map 0:s -f srt -");
    std::istringstream in(result.output);
    std::string line, text;
    for (int i = 0; i < 3 && std::getline(in, line); ++i) {
    }
    for (size_t at = 0; at < line.size(); ++at) {
        if (line[at] == '<')
            at = line.find('>', at);
        else
            text += line[at];
        if (at == std::string::npos) break;
    }
    return text;
}

class RangeExport : public ::testing::Test {
protected:
    explicit RangeExport(SimOptions options = DefaultOptions(),
                         DownloadTimings timings = {2000, 5000, 50})
        : simOptions(std::move(options)), exporter{view, timings} {}
    void SetUp() override {
        sim = StartSim(simOptions, log, ExportRecordings());
        ASSERT_TRUE(client.Handshake());
        names = QueryExportDay(client, channel);
        ASSERT_EQ(names.size(), 3u);
        exporter.DownloadLink().OpenDownloadLink(client.sessionId, "127.0.0.1", kDownloadPort);
    }
    std::optional<ExportOutcome> Export(std::time_t from, std::time_t to) {
        ExportSettings settings{folder / "incident.mp4", from, to, true, "127.0.0.1"};
        if (!exporter.Start(names, settings, channel)) return std::nullopt;
        return view.WaitForEnd();
    }

    SimOptions simOptions;
    MessageLog log;
    std::unique_ptr<DeviceSim> sim;
    SimClient client;
    CommandChannel channel{client.command};
    std::vector<std::string> names;
    testing_support::TempDir folder{"export"};
    ExportView view;
    CRangeExport exporter;
};

// A device on which the download connection drops after the first recording and a third of the
// second, whose every frame the range needs.
SimOptions DroppingInTheSecondRecording() {
    const auto probe = RunCommand(
        "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
        Quote(H264Fixture()));
    std::istringstream counts(probe.output);
    int firstRecordingMessages = 1;  // its frames and the end marker
    for (int packets = 0; counts >> packets;) firstRecordingMessages += packets;
    SimOptions options = DefaultOptions();
    options.faults.closeAfter[static_cast<int>(Channel::Download)] =
        firstRecordingMessages + firstRecordingMessages / 3;
    return options;
}

class RangeExportDroppedLink : public RangeExport {
protected:
    RangeExportDroppedLink() : RangeExport(DroppingInTheSecondRecording()) {}
};

// Downloads pause after each file's end far longer than the export is waited for.
class RangeExportLongEndPause : public RangeExport {
protected:
    RangeExportLongEndPause()
        : RangeExport(DefaultOptions(), DownloadTimings{2000, 5000, 120000}) {}
};

struct RangeCase {
    const char* what;
    int from, to;  // seconds after 10:00:00
    size_t parts;
};

TEST_F(RangeExport, HoldsExactlyTheRangesPicturesAndPlaysFromItsStart) {
    const RangeCase cases[] = {
        {"inside one recording, from a key frame", 2, 4, 1},
        {"starting between key frames", 3, 5, 1},
        {"across two recordings with a gap", 5, 12, 1},
        {"across a picture size change", 14, 22, 2},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        view.outcome.reset();
        const auto outcome = Export(At10(c.from), At10(c.to));
        ASSERT_TRUE(outcome);
        ASSERT_EQ(outcome->status, ExportOutcome::Status::Done) << outcome->message;
        ASSERT_EQ(outcome->files.size(), c.parts);
        std::vector<std::string> exported;
        for (const fs::path& part : outcome->files)
            for (const auto& [seconds, hash] : DecodedPictures(part)) exported.push_back(hash);
        EXPECT_EQ(exported, SourcePictures(At10(c.from), At10(c.to)));

        const fs::path& first = outcome->files.front();
        EXPECT_NEAR(ProbeFormat(first, "start_time"), 0.0, 0.001);
        if (c.parts == 1) {
            EXPECT_NEAR(ProbeFormat(first, "duration"), c.to - c.from, 0.05);
        }
        EXPECT_EQ(FirstCue(first), LocalTimeText(At10(c.from)));
        if (c.parts > 1) {
            EXPECT_EQ(outcome->files[1].filename(), "incident part 2.mp4");
            EXPECT_NE(outcome->message.find("2 parts"), std::string::npos);
        }
        std::string error;
        const auto results = CManifestVerifier::Verify(outcome->files.back(), error);
        ASSERT_EQ(results.size(), 1u) << error;
        EXPECT_TRUE(results[0].ok) << results[0].problem;
        for (const fs::path& part : outcome->files) fs::remove(part);
    }
}

TEST_F(RangeExport, ARangeWithoutRecordingsIsRefusedWithAClearMessage) {
    EXPECT_FALSE(Export(At10(7), At10(9)));  // inside the gap
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0], CRangeExport::kNothingInRange);
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST_F(RangeExport, ACancelledExportLeavesNoFile) {
    ASSERT_TRUE(
        exporter.Start(names, {folder / "incident.mp4", At10(1), At10(22), true, ""}, channel));
    exporter.Stop();
    const auto outcome = view.WaitForEnd();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, ExportOutcome::Status::Stopped);
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST_F(RangeExport, TheCheckFindsAFlippedByteAndACutFile) {
    const auto outcome = Export(At10(1), At10(5));
    ASSERT_TRUE(outcome && outcome->status == ExportOutcome::Status::Done);
    const fs::path file = outcome->files.front();
    const std::vector<uint8_t> bytes = testing_support::ReadFileBytes(file);
    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
        const char* problem;
    } damages[] = {
        {"one byte flipped", [](auto& b) { b[b.size() / 2] ^= 0x01; }, "SHA-256"},
        {"cut short", [](auto& b) { b.resize(b.size() - 100); }, "size"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> damaged = bytes;
        d.apply(damaged);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(damaged.data()),
                   static_cast<std::streamsize>(damaged.size()));
        std::string error;
        const auto results = CManifestVerifier::Verify(folder.path(), error);
        ASSERT_EQ(results.size(), 1u) << error;
        EXPECT_FALSE(results[0].ok);
        EXPECT_NE(results[0].problem.find(d.problem), std::string::npos) << results[0].problem;
    }
}

TEST_F(RangeExportDroppedLink, AFailureMidWayLeavesNoFileAndSaysWhatWentWrong) {
    const auto outcome = Export(At10(5), At10(16));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, ExportOutcome::Status::Failed);
    EXPECT_TRUE(outcome->files.empty());
    EXPECT_EQ(outcome->message, names[1] + ": " + CDownloadCore::kFailedLinkLost);
    EXPECT_TRUE(
        fs::is_empty(folder.path()));  // neither the file, nor its part file, nor a manifest
}

// The export fetches the next recording as soon as one ends, without the downloads' pause.
TEST_F(RangeExportLongEndPause, TheNextRecordingIsFetchedWithoutTheDownloadsPause) {
    const auto outcome = Export(At10(5), At10(12));
    ASSERT_TRUE(outcome) << "still waiting after the first recording";
    EXPECT_EQ(outcome->status, ExportOutcome::Status::Done) << outcome->message;
}

// ---------------------------------------------------------------------------------------------
// Odd but ordinary devices

struct OddSource {
    fs::path (*fixture)();
    const char* file;     // its name in the folder: the start time it is listed with
    int startSecond;      // after 10:00:00 on 7 May 2030
    bool inside = false;  // lies inside another recording: the export takes none of it
};

struct OddPart {
    std::vector<int> sources;  // the recordings its manifest line lists
    int sampleRate;            // of its AAC track; 0: no audio track
};

struct OddCase {
    const char* name;
    std::vector<OddSource> sources;  // in start order
    std::vector<std::string> simArgs;
    int from, to;  // seconds after 10:00:00
    std::vector<OddPart> parts;
    const char* note = "";            // what the outcome's message must say
    bool nothingBeforeStart = false;  // the file holds no picture from before the range
    size_t extraPicturesAtEnd = 0;    // pictures past the end a B-frame before it refers to
    int64_t lastPartPlaysMs = 0;      // when given: the last part's duration_ms, from the source
};

void PrintTo(const OddCase& c, std::ostream* out) {
    *out << c.name;
}

fs::path OddFolder(const OddCase& c) {
    fs::path target = testing_support::FixtureDir() / ("export-odd-" + std::string(c.name));
    if (fs::exists(target)) return target;
    fs::path partial = target;
    partial += ".part" + std::to_string(getpid());
    fs::create_directories(partial);
    for (const OddSource& source : c.sources)
        fs::copy_file(source.fixture(), partial / source.file);
    std::error_code taken;
    fs::rename(partial, target, taken);
    if (taken) fs::remove_all(partial);  // another test process was first
    return target;
}

// Each recording takes over from the one before at its start; one inside another gives nothing.
std::vector<std::string> OddSourcePictures(const OddCase& c, const fs::path& folder) {
    std::vector<std::string> hashes;
    for (size_t i = 0; i < c.sources.size(); ++i) {
        if (c.sources[i].inside) continue;
        double until = static_cast<double>(At10(c.to));
        for (size_t next = i + 1; next < c.sources.size(); ++next) {
            if (c.sources[next].inside) continue;
            until = std::min(until, static_cast<double>(At10(c.sources[next].startSecond)));
            break;
        }
        AddSourcePictures(folder / c.sources[i].file, At10(c.sources[i].startSecond),
                          static_cast<double>(At10(c.from)), until, hashes);
    }
    return hashes;
}

const OddSource kA{H264Fixture, "2030-05-07 10-00-00 a.mp4", 0};
OddSource Rec(fs::path (*fixture)(), const char* file, int second, bool inside = false) {
    return OddSource{fixture, file, second, inside};
}

const OddCase kOddCases[] = {
    // Names in whole seconds: the first is listed to 10:00:07, the next starts at 10:00:06.
    {"names_overlap_by_a_second",
     {Rec(LongerH264Fixture, "2030-05-07 10-00-00 a.mp4", 0),
      Rec(H264Fixture, "2030-05-07 10-00-06 b.mp4", 6)},
     {},
     2,
     10,
     {{{0, 1}, 48000}}},
    {"sound_runs_past_the_pictures",
     {Rec(AudioPastVideoFixture, "2030-05-07 10-00-00 a.mp4", 0),
      Rec(H264Fixture, "2030-05-07 10-00-06 b.mp4", 6)},
     {},
     2,
     10,
     {{{0, 1}, 48000}}},
    // Times start again 4 s in, as when the device serves two files as one recording.
    {"times_restart_inside", {kA}, {"--restart-timestamps", "4000"}, 1, 6, {{{0}, 48000}}},
    {"b_frames", {Rec(BFramesFixture, "2030-05-07 10-00-00 a.mp4", 0)}, {}, 1, 7, {{{0}, 48000}}},
    {"b_frames_ending_inside",
     {Rec(BFramesFixture, "2030-05-07 10-00-00 a.mp4", 0)},
     {},
     1,
     4,
     {{{0}, 48000}},
     "",
     false,
     2},
    // An event recording inside a continuous one.
    {"recording_inside_another",
     {kA, Rec(ShortH264Fixture, "2030-05-07 10-00-02 event.mp4", 2, true)},
     {},
     1,
     5,
     {{{0}, 48000}}},
    // The range starts where the H.264 recording ends and an H.265 one (with G.711) begins.
    {"starts_at_a_codec_change",
     {kA, Rec(H265Fixture, "2030-05-07 10-00-06 h.mkv", 6)},
     {},
     6,
     9,
     {{{1}, 0}},
     "G.711",
     true},
    {"starts_where_a_recording_ends",
     {kA, Rec(H264Fixture, "2030-05-07 10-00-10 b.mp4", 10)},
     {},
     6,
     12,
     {{{1}, 48000}},
     "",
     true},
    {"sample_rate_changes",
     {kA, Rec(Aac16kFixture, "2030-05-07 10-00-10 b.mp4", 10)},
     {},
     2,
     14,
     {{{0}, 48000}, {{1}, 16000}},
     "2 parts"},
    {"sound_starts_late",
     {Rec(SilentH264Fixture, "2030-05-07 10-00-00 a.mp4", 0),
      Rec(H264Fixture, "2030-05-07 10-00-10 b.mp4", 10)},
     {},
     2,
     14,
     {{{0}, 0}, {{1}, 48000}},
     "2 parts"},
    {"zero_length_frame", {kA}, {"--empty-frame-in-download", "30"}, 0, 5, {{{0}, 48000}}},
    // The pictures end 6 s in; the last one shows for a frame.
    {"pictures_end_before_the_range", {kA}, {}, 3, 8, {{{0}, 48000}}, "", false, 0, 3000},
    {"five_pictures_a_second",
     {Rec(SlowH264Fixture, "2030-05-07 10-00-00 a.mp4", 0)},
     {},
     3,
     8,
     {{{0}, 48000}},
     "",
     false,
     0,
     3000},
};

class OddRecordingExport : public ::testing::TestWithParam<OddCase> {};

// Every part decodes, holds each second of the range once and lists the recordings it holds,
// and its manifest line's duration is what it plays.
TEST_P(OddRecordingExport, GivesPlayableFilesOfTheRange) {
    const OddCase& c = GetParam();
    const fs::path recordings = OddFolder(c);
    std::vector<std::string> args = {"--recordings", recordings.string()};
    args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
    std::string error;
    const auto options = ParseOptions(args, error);
    ASSERT_TRUE(options) << error;
    MessageLog log;
    const auto sim = StartSim(*options, log, recordings);
    ASSERT_TRUE(sim);
    SimClient client;
    ASSERT_TRUE(client.Handshake());
    CommandChannel channel{client.command};
    std::vector<std::string> names = QueryExportDay(client, channel);
    ASSERT_EQ(names.size(), c.sources.size());
    auto nameOf = [&](int source) {
        for (const Recording& r : sim->Recordings().Recordings())
            if (r.path.filename() == c.sources[static_cast<size_t>(source)].file) return r.name;
        return std::string();
    };
    ExportView view;
    CRangeExport exporter(view, {2000, 5000, 50});
    exporter.DownloadLink().OpenDownloadLink(client.sessionId, "127.0.0.1", kDownloadPort);
    testing_support::TempDir folder{"export"};
    ASSERT_TRUE(exporter.Start(
        names, {folder / "incident.mp4", At10(c.from), At10(c.to), true, "127.0.0.1"}, channel));
    const auto outcome = view.WaitForEnd();
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->status, ExportOutcome::Status::Done) << outcome->message;
    EXPECT_NE(outcome->message.find(c.note), std::string::npos) << outcome->message;
    ASSERT_EQ(outcome->files.size(), c.parts.size()) << outcome->message;

    std::vector<std::string> exported;
    for (size_t i = 0; i < c.parts.size(); ++i) {
        const fs::path& part = outcome->files[i];
        SCOPED_TRACE(part.filename().string());
        const auto decode =
            RunCommand("ffmpeg -nostdin -v error -i " + Quote(part) + " -f null - 2>&1");
        EXPECT_TRUE(decode.exitCode == 0 && decode.output.empty()) << decode.output;
        const auto pictures = DecodedPictures(part);
        for (const auto& picture : pictures) exported.push_back(picture.second);

        const auto line = ManifestLineOf(part);
        ASSERT_TRUE(line);
        std::vector<std::string> listed, expected;
        for (const ManifestRecording& r : line->recordings) listed.push_back(r.name);
        for (int source : c.parts[i].sources) expected.push_back(nameOf(source));
        EXPECT_EQ(listed, expected);
        ASSERT_FALSE(pictures.empty());
        // The last picture's end on the file's clock.
        const auto last = RunCommand(
            "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time "
            "-of csv=p=0 " +
            Quote(part) + " | sort -t, -k1 -g | tail -1");
        double lastPts = 0, lastDuration = 0;
        std::sscanf(last.output.c_str(), "%lf,%lf", &lastPts, &lastDuration);
        EXPECT_NEAR(static_cast<double>(line->durationMs), (lastPts + lastDuration) * 1000, 50)
            << last.output;
        if (c.lastPartPlaysMs && i + 1 == c.parts.size()) {
            EXPECT_NEAR(static_cast<double>(line->durationMs),
                        static_cast<double>(c.lastPartPlaysMs), 50);
        }

        const std::string rate = ProbeStream(part, "a:0", "sample_rate");
        EXPECT_EQ(rate, c.parts[i].sampleRate ? std::to_string(c.parts[i].sampleRate) : "");
        if (c.nothingBeforeStart) {
            const auto packets = RunCommand(
                "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                "stream=nb_read_packets -of csv=p=0 " +
                Quote(part));
            EXPECT_EQ(std::atoi(packets.output.c_str()), static_cast<int>(pictures.size()));
            EXPECT_TRUE(ProbeStream(part, "a:0", "start_time").empty() ||
                        std::atof(ProbeStream(part, "a:0", "start_time").c_str()) >= -0.001);
        }
    }
    const std::vector<std::string> source = OddSourcePictures(c, recordings);
    ASSERT_GE(exported.size(), source.size());
    EXPECT_LE(exported.size(), source.size() + c.extraPicturesAtEnd);
    exported.resize(source.size());
    EXPECT_EQ(exported, source);
}

INSTANTIATE_TEST_SUITE_P(Table, OddRecordingExport, ::testing::ValuesIn(kOddCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The process's local time zone for a test's length.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

// A recording across the autumn clock change: both times carry their own UTC offset.
TEST(RecordSpanAcrossClockChange, EachTimeIsReadWithItsOwnOffset) {
    ScopedTimeZone berlin("Europe/Berlin");
    struct Row {
        const char* name;
        std::time_t seconds;
    } rows[] = {
        {"2026-10-25 02:59:50 - 2026-10-25 02:00:09 H264", 19},
        {"2026-10-25 01:59:00 - 2026-10-25 02:01:00 H264", 120},
        {"2026-10-25 03:00:00 - 2026-10-25 03:00:30 H264", 30},
        {"2026-03-29 01:59:50 - 2026-03-29 03:00:10 H264", 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto span = SpanOfRecordName(row.name);
        ASSERT_TRUE(span);
        EXPECT_EQ(span->end - span->start, row.seconds);
        EXPECT_EQ(RecordsOverlapping({row.name}, span->start + 5, span->start + 10).size(), 1u);
    }
}

// The device lists a recording that began at 02:59:57 summer time and ended at 02:00:03 winter
// time; a range inside it exports.
TEST(RecordSpanAcrossClockChange, ARecordingAcrossItExports) {
    ScopedTimeZone berlin("Europe/Berlin");
    constexpr std::time_t kStart = 1792889997;  // 2026-10-25 00:59:57 UTC
    const fs::path recording = testing_support::Fixture(
        "sim_h264_aac_clock_change.mp4",
        "-f lavfi -i testsrc2=s=320x240:r=25:d=6 -f lavfi -i sine=f=440:r=48000:d=6 "
        "-c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0 -bf 0 "
        "-pix_fmt yuv420p -c:a aac -ac 1 -shortest -metadata creation_time=2026-10-25T00:59:57Z");
    testing_support::TempDir recordings{"clock-change"};
    fs::copy_file(recording, recordings / "clock change.mp4");  // no time in its name
    MessageLog log;
    SimOptions options;
    options.recordings = recordings.path();
    const auto sim = StartSim(options, log, recordings.path());
    ASSERT_TRUE(sim);
    SimClient client;
    ASSERT_TRUE(client.Handshake());
    CommandChannel channel{client.command};
    std::vector<std::string> names;
    {
        std::optional<CommandChannel::Turn> turn = channel.Take({});
        names = client.Query(At(2026, 10, 25, 0, 0, 0), At(2026, 10, 25, 23, 59, 59));
    }
    ASSERT_EQ(names, std::vector<std::string>{"2026-10-25 02:59:57 - 2026-10-25 02:00:03 H264"});
    ExportView view;
    CRangeExport exporter(view, {2000, 5000, 50});
    exporter.DownloadLink().OpenDownloadLink(client.sessionId, "127.0.0.1", kDownloadPort);
    testing_support::TempDir folder{"export"};
    ASSERT_TRUE(
        exporter.Start(names, {folder / "night.mp4", kStart + 1, kStart + 5, true, ""}, channel))
        << (view.messages.empty() ? "" : view.messages.back());
    const auto outcome = view.WaitForEnd();
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->status, ExportOutcome::Status::Done) << outcome->message;
    std::vector<std::string> exported, source;
    for (const auto& picture : DecodedPictures(outcome->files.front()))
        exported.push_back(picture.second);
    AddSourcePictures(recording, kStart, static_cast<double>(kStart + 1),
                      static_cast<double>(kStart + 5), source);
    EXPECT_EQ(exported, source);
    EXPECT_EQ(FirstCue(outcome->files.front()), "2026-10-25 02:59:58");
}

// Someone replaces the export's part file by a link to a file outside the folder while the
// export runs: that file stays as it was, and the export either fails saying so or (when it had
// already ended) left a file of its own under the final name; never a link.
TEST_F(RangeExport, APartFileSwappedForALinkMeanwhileWritesNothingOutside) {
    testing_support::TempDir elsewhere{"export-elsewhere"};
    const fs::path victim = elsewhere / "victim.txt";
    std::ofstream(victim) << "someone else's file";
    ASSERT_TRUE(
        exporter.Start(names, {folder / "incident.mp4", At10(1), At10(22), true, ""}, channel));
    const fs::path part = folder / "incident.mp4.part";
    bool swapped = false;
    while (!swapped && !view.Ended()) {  // until the export takes its part file, or ends
        std::error_code error;
        if (fs::is_regular_file(fs::symlink_status(part, error))) {
            fs::remove(part);
            fs::create_symlink(victim, part);
            swapped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto outcome = view.WaitForEnd();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(testing_support::ReadFileBytes(victim).size(), 19u);
    const auto final = fs::symlink_status(folder / "incident.mp4");
    if (swapped) {
        EXPECT_EQ(outcome->status, ExportOutcome::Status::Failed);
        EXPECT_NE(outcome->message.find("could not be given its name"), std::string::npos)
            << outcome->message;
        EXPECT_FALSE(fs::exists(final));
    } else {
        EXPECT_TRUE(fs::is_regular_file(final));
    }
}

}  // namespace

namespace {

// The window lends the session's one download connection to the export, and takes it back
// after. On a device that binds a connection a moment after its bind arrives, the export's first
// request must still find its own connection bound (the device would send the file down the lent
// one, and the export would wait for data that never comes), and so must the download window's
// first request afterwards.
TEST(RangeExportLentLink, TheFirstRequestsAfterTheLendFindTheirConnectionBound) {
    testing_support::TempDir folder{"export-lent"};
    MessageLog log;
    std::string error;
    ASSERT_TRUE(log.Open(folder / "sim.log", error)) << error;
    SimOptions options = DefaultOptions();
    options.faults.downloadBindDelayMs = 300;
    auto sim = StartSim(options, log, ExportRecordings());
    SimClient client;
    ASSERT_TRUE(client.Handshake());
    CommandChannel channel{client.command};
    std::vector<std::string> names = QueryExportDay(client, channel);
    const DownloadTimings timings{2000, 3000, 50};
    RecordingView downloadView;
    CDownloadCore downloads(downloadView, timings);  // the download window's, opened at connect
    downloads.OpenDownloadLink(client.sessionId, "127.0.0.1", kDownloadPort);
    // Connecting happened long before: the device has bound the download window's connection.
    auto boundConnections = [&] {
        std::ifstream in(folder / "sim.log");
        size_t bound = 0;
        for (std::string line; std::getline(in, line);)
            bound += line.find(R"("channel":"download")") != std::string::npos &&
                     line.find(R"("event":"bound")") != std::string::npos;
        return bound;
    };
    for (int waited = 0; boundConnections() == 0 && waited < 10000; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(boundConnections(), 1u);
    ExportView view;
    CRangeExport exporter(view, timings);

    LendDownloadLink(downloads, exporter.DownloadLink(), client.sessionId, "127.0.0.1",
                     kDownloadPort);
    ASSERT_TRUE(exporter.Start(names, {folder / "first.mp4", At10(1), At10(3), true, ""}, channel));
    const auto outcome = view.WaitForEnd();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, ExportOutcome::Status::Done) << outcome->message;
    EXPECT_TRUE(fs::exists(folder / "first.mp4"));

    LendDownloadLink(exporter.DownloadLink(), downloads, client.sessionId, "127.0.0.1",
                     kDownloadPort);
    downloads.SetRecords(std::vector<std::string>{names[2]}, channel);
    downloadView.Tick({0});
    downloads.SetSavePath((folder / "downloads").string());
    fs::create_directories(folder / "downloads");
    ASSERT_TRUE(downloads.OnBnClickedStart());
    ASSERT_TRUE(downloadView.WaitUntil(
        [&] { return downloadView.settingsEnabled && !downloads.TransferRunning(); }, 30000));
    EXPECT_EQ(downloadView.Cell(0, kColumnProgress), CDownloadCore::kCompleted);
}

// A picture in the range is fetched like any recording but is no part of the export: nothing of
// it is saved, neither a picture file nor a manifest line, and the export says it had no frames.
TEST(RangeExportPicture, APictureInTheRangeLeavesNoFile) {
    MessageLog log;
    auto sim = StartSim(DefaultOptions(), log);
    SimClient client;
    ASSERT_TRUE(client.Handshake());
    CommandChannel channel{client.command};
    std::vector<std::string> names;
    {
        std::optional<CommandChannel::Turn> turn = channel.Take({});
        names = client.Query(At(2030, 5, 6, 0, 0, 0), At(2030, 5, 6, 23, 59, 59));
    }
    ASSERT_EQ(names.size(), 3u);
    testing_support::TempDir folder{"export-picture"};
    ExportView view;
    CRangeExport exporter(view, DownloadTimings{2000, 3000, 50});
    exporter.DownloadLink().OpenDownloadLink(client.sessionId, "127.0.0.1", kDownloadPort);
    const std::time_t noon = *LocalCalendarSeconds(At(2030, 5, 6, 12, 0, 0));
    ASSERT_TRUE(
        exporter.Start(names, {folder / "still.mp4", noon - 1, noon + 5, true, ""}, channel));
    const auto outcome = view.WaitForEnd();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, ExportOutcome::Status::Failed);
    EXPECT_EQ(outcome->message, CRangeExport::kNoFrames);
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace

namespace {

// A device that ends a recording early and goes on sending it (a picture inside it, an end marker
// inside it, an end marker sent twice) gets the same defence in an export as in a download: the
// export fails saying which recording, and keeps no file, never one with the first recording's
// rest under the second's times.
TEST(RangeExportDeviceLies, AFileEndedEarlyFailsTheExportAndKeepsNothing) {
    struct Case {
        std::vector<std::string> fault;
        const char* says;
    } cases[] = {
        {{"--picture-mid-download", "30"}, CDownloadCore::kFailedPictureInside},
        {{"--end-marker-in-download", "30"}, CDownloadCore::kFailedEndedEarly},
        {{"--end-marker-twice", "300"}, CDownloadCore::kFailedEndedEarly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault[0]);
        MessageLog log;
        std::vector<std::string> args = {"--recordings", ExportRecordings().string()};
        args.insert(args.end(), c.fault.begin(), c.fault.end());
        std::string error;
        const auto options = ParseOptions(args, error);
        ASSERT_TRUE(options) << error;
        auto sim = StartSim(*options, log, ExportRecordings());
        SimClient client;
        ASSERT_TRUE(client.Handshake());
        CommandChannel channel{client.command};
        std::vector<std::string> names = QueryExportDay(client, channel);
        testing_support::TempDir folder{"export-lies"};
        ExportView view;
        CRangeExport exporter(view, DownloadTimings{2000, 3000, 50});
        exporter.DownloadLink().OpenDownloadLink(client.sessionId, "127.0.0.1", kDownloadPort);
        ASSERT_TRUE(
            exporter.Start(names, {folder / "lies.mp4", At10(0), At10(16), true, ""}, channel));
        const auto outcome = view.WaitForEnd();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, ExportOutcome::Status::Failed);
        EXPECT_NE(outcome->message.find(c.says), std::string::npos) << outcome->message;
        EXPECT_TRUE(fs::is_empty(folder.path()));
    }
}

}  // namespace
