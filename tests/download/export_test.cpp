// Range exports from the in-process simulator: the file holds exactly the source's pictures of
// the range, plays from the range's start, shows the wall-clock time, splits at a size change,
// keeps nothing when cancelled, and its manifest line lets a check find a changed or cut file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "download/manifest_verifier.h"
#include "download/range_export.h"
#include "export_fixture.h"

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

// The source's pictures whose wall-clock time lies in [from, to), in order.
std::vector<std::string> SourcePictures(std::time_t from, std::time_t to) {
    std::vector<std::string> hashes;
    for (const Source& source : kSources) {
        const auto pictures = DecodedPictures(ExportRecordings() / source.file);
        if (pictures.empty()) continue;
        for (const auto& [seconds, hash] : pictures) {
            const double wall =
                static_cast<double>(At10(source.startSecond)) + seconds - pictures.front().first;
            if (wall >= static_cast<double>(from) - 1e-6 && wall < static_cast<double>(to) - 1e-6)
                hashes.push_back(hash);
        }
    }
    return hashes;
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

class ExportView : public IExportView {
public:
    void RecordingProgress(int, const std::string&) override {}
    void OverallProgress(int percent) override { lastPercent = percent; }
    void ShowMessage(const std::string& text) override {
        std::lock_guard lock(mutex_);
        messages.push_back(text);
    }
    void Finished(const ExportOutcome& result) override {
        std::lock_guard lock(mutex_);
        outcome = result;
        finished_.notify_all();
    }
    std::optional<ExportOutcome> WaitForEnd() {
        std::unique_lock lock(mutex_);
        finished_.wait_for(lock, std::chrono::seconds(60), [&] { return outcome.has_value(); });
        return outcome;
    }

    std::vector<std::string> messages;
    std::optional<ExportOutcome> outcome;
    std::atomic<int> lastPercent{-1};

private:
    std::mutex mutex_;
    std::condition_variable finished_;
};

class RangeExport : public ::testing::Test {
protected:
    explicit RangeExport(SimOptions options = DefaultOptions(),
                         DownloadTimings timings = {2000, 5000, 50})
        : simOptions(std::move(options)), exporter{view, timings} {}
    void SetUp() override {
        sim = StartSim(simOptions, log, ExportRecordings());
        ASSERT_TRUE(client.Handshake());
        {
            std::optional<CommandChannel::Turn> turn = channel.Take({});
            names = client.Query(At(2030, 5, 7, 0, 0, 0), At(2030, 5, 7, 23, 59, 59));
        }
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
    std::vector<std::string> names;
    {
        std::optional<CommandChannel::Turn> turn = channel.Take({});
        names = client.Query(At(2030, 5, 7, 0, 0, 0), At(2030, 5, 7, 23, 59, 59));
    }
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
        std::vector<std::string> names;
        {
            std::optional<CommandChannel::Turn> turn = channel.Take({});
            names = client.Query(At(2030, 5, 7, 0, 0, 0), At(2030, 5, 7, 23, 59, 59));
        }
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
