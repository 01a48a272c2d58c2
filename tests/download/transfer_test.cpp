// Downloads through the core from the in-process simulator, with a view that records what the
// core shows: files equal what the device sent, stopping, hostile names, a device that fails
// in the middle or never answers, and a disk that fills up.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include "download_session.h"
#include "media/media_source.h"

namespace {

namespace fs = std::filesystem;
using namespace download_checks;
using testing_support::ReadFileBytes;

// Short waits, so the failure cases end quickly.
DownloadTimings QuickTimings() {
    DownloadTimings t;
    t.replyTimeoutMs = 1000;
    t.idleTimeoutMs = 2000;
    t.endPauseMs = 50;
    return t;
}

class Transfer : public ::testing::Test {
protected:
    // Starts the simulator with `simArgs`, attaches a core with these rows, ticks `ticked` and
    // presses Start with the save type (0 MP4, 1 raw).
    void StartDownload(const std::vector<std::string>& simArgs,
                       const std::vector<std::string>& names, std::initializer_list<int> ticked,
                       int saveType, DownloadTimings timings = QuickTimings()) {
        session = std::make_unique<DeviceSession>(simArgs);
        ASSERT_TRUE(session->handshake);
        core = std::make_unique<CDownloadCore>(view, timings);
        core->SetSkipExisting(skipExisting);
        session->Attach(*core, names.empty() ? session->ListedNames() : names);
        view.Tick(ticked);
        view.saveType = saveType;
        core->SetSavePath(folder.string());
        ASSERT_TRUE(core->OnBnClickedStart());
    }
    bool WaitForEnd(int timeoutMs = 60000) {
        return view.WaitUntil([&] { return view.settingsEnabled && !core->TransferRunning(); },
                              timeoutMs);
    }
    // Ends the core and the simulator and empties the folder and the view, for the next case.
    void Reset() {
        EndRun();
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    // Ends the core and the simulator and empties the view; the folder stays.
    void EndRun() {
        core.reset();  // before the session whose command connection it uses
        session.reset();
        view.writes.clear();
        view.cells.clear();
    }
    void TearDown() override { Reset(); }

    testing_support::TempDir scratch{"dl-core"};
    fs::path folder = scratch.path();
    RecordingView view;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<CDownloadCore> core;
    bool skipExisting = false;
};

}  // namespace

// Rows 0, 2 and 3 ticked among five: fetched in row order, each file equal to what was sent.
TEST_F(Transfer, TickedRowsAreFetchedInRowOrderAsPlayableMp4AndTheirPicture) {
    StartDownload({}, {kH264Name, kH265Name, kJpegName, kH265Name, kH264Name}, {0, 2, 3}, 0);
    ASSERT_TRUE(WaitForEnd());

    std::vector<int> sizeRows;
    for (const auto& w : view.writes)
        if (w.column == kColumnFileSize && !w.text.empty()) sizeRows.push_back(w.row);
    EXPECT_EQ(sizeRows, (std::vector<int>{0, 2, 3}));
    for (int row : {0, 2, 3}) EXPECT_EQ(view.Cell(row, kColumnProgress), CDownloadCore::kCompleted);
    for (int row : {1, 4}) EXPECT_EQ(view.Cell(row, kColumnProgress), "");
    EXPECT_EQ(
        view.Cell(2, kColumnFileSize),
        FileSizeText(static_cast<int32_t>((ReadFileBytes(JpegFixture()).size() + 1023) / 1024)));

    const std::string h264 = SafeFileName(kH264Name), h265 = SafeFileName(kH265Name);
    EXPECT_EQ(FilesIn(folder),
              (std::vector<fs::path>{folder / (h264 + ".mp4"), folder / (h265 + ".mp4"),
                                     folder / (SafeFileName(kJpegName) + ".jpg")}));
    EXPECT_EQ(ReadFileBytes(folder / (SafeFileName(kJpegName) + ".jpg")),
              ReadFileBytes(JpegFixture()));

    struct Case {
        fs::path mp4, source;
        int frames;
        double seconds;
        std::string audioFormat;
    } cases[] = {
        {folder / (h264 + ".mp4"), H264Fixture(), 150, 6.0, "adts"},
        {folder / (h265 + ".mp4"), H265Fixture(), 75, 3.0, "alaw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mp4.string());
        Probe probe = ProbeMp4(c.mp4);
        EXPECT_TRUE(probe.decodesCleanly);
        EXPECT_EQ(probe.videoFrames, c.frames);
        EXPECT_NEAR(probe.durationSeconds, c.seconds, 0.1);
        // Every picture decodes to the same image as the source's; the audio is the same bytes.
        EXPECT_EQ(VideoFrameHashes(c.mp4), VideoFrameHashes(c.source));
        const fs::path audio = folder / ("audio." + c.audioFormat);
        FfmpegOutput(c.mp4,
                     "-map 0:a -c copy -f " + c.audioFormat + " " + testing_support::Quote(audio));
        EXPECT_EQ(ReadFileBytes(audio), SentPayloads(c.source, true));
        fs::remove(audio);
    }
}

TEST_F(Transfer, RawFilesHoldThePayloadsExactly) {
    StartDownload({}, {kH264Name, kH265Name}, {0, 1}, 1);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ReadFileBytes(folder / (SafeFileName(kH264Name) + ".raw")),
              SentPayloads(H264Fixture()));
    EXPECT_EQ(ReadFileBytes(folder / (SafeFileName(kH265Name) + ".raw")),
              SentPayloads(H265Fixture()));
    for (int row : {0, 1}) EXPECT_EQ(view.Cell(row, kColumnProgress), CDownloadCore::kCompleted);
}

// Progress moves up to 100 % and never past it; a picture of another name never replaces a file.
TEST_F(Transfer, ProgressStaysWithinBoundsAndExistingFilesStay) {
    std::ofstream(folder / (SafeFileName(kJpegName) + ".jpg")) << "earlier";
    StartDownload({}, {kH264Name, kJpegName}, {0, 1}, 0);
    ASSERT_TRUE(WaitForEnd());
    int last = -1;
    for (const auto& w : view.writes) {
        if (w.row != 0 || w.column != kColumnProgress || w.text.empty() || w.text.back() != '%')
            continue;
        const int percent = std::stoi(w.text);
        EXPECT_GT(percent, last);
        EXPECT_LE(percent, 100);
        last = percent;
    }
    EXPECT_GE(last, 90);
    EXPECT_EQ(ReadFileBytes(folder / (SafeFileName(kJpegName) + ".jpg")).size(), 7u);
    EXPECT_EQ(ReadFileBytes(folder / (SafeFileName(kJpegName) + " (2).jpg")),
              ReadFileBytes(JpegFixture()));
}

// Stopping in the middle closes the file at once: the MP4 plays, the raw file keeps what came,
// the row says "Stop download" and the next ticked row is not requested.
TEST_F(Transfer, StopMidFileLeavesACompleteFileAndEndsTheDownload) {
    for (int saveType : {0, 1}) {
        SCOPED_TRACE(saveType == 0 ? "mp4" : "raw");
        StartDownload({"--split", "200"}, {kH264Name, kJpegName}, {0, 1}, saveType);
        ASSERT_TRUE(view.WaitUntil([&] {
            auto it = view.cells.find({0, kColumnProgress});
            return it != view.cells.end() && it->second == "5%";
        }));
        core->OnBnClickedStop();
        EXPECT_EQ(view.Cell(0, kColumnProgress), CDownloadCore::kStopped);
        ASSERT_TRUE(WaitForEnd());
        EXPECT_EQ(view.Cell(0, kColumnProgress), CDownloadCore::kStopped);
        EXPECT_EQ(view.Cell(1, kColumnFileSize), "");  // never requested
        std::vector<fs::path> files = FilesIn(folder);
        ASSERT_EQ(files.size(), 1u);
        if (saveType == 0) {
            Probe probe = ProbeMp4(files[0]);
            EXPECT_TRUE(probe.decodesCleanly);
            EXPECT_GT(probe.videoFrames, 0);
            EXPECT_LT(probe.videoFrames, 150);
        } else {
            std::vector<uint8_t> raw = ReadFileBytes(files[0]), all = SentPayloads(H264Fixture());
            ASSERT_GT(raw.size(), 0u);
            ASSERT_LT(raw.size(), all.size());
            EXPECT_TRUE(std::equal(raw.begin(), raw.end(), all.begin()));
        }
        Reset();
    }
}

// Names with "..", separators or no terminator from the device: every file lands in the folder.
TEST_F(Transfer, HostileNamesStayInsideTheFolder) {
    fs::path parent = folder;
    folder = parent / "inside";
    fs::create_directories(folder);
    StartDownload({"--record-names", "dotdot,path-separator,no-terminator"}, {}, {0, 1, 2}, 1);
    ASSERT_EQ(view.rows.size(), 3u);
    ASSERT_TRUE(WaitForEnd());
    for (int row : {0, 1, 2}) EXPECT_EQ(view.Cell(row, kColumnProgress), CDownloadCore::kCompleted);
    EXPECT_EQ(FilesIn(folder).size(), 3u);
    EXPECT_EQ(FilesIn(parent).size(), 4u);  // the three files and the folder itself
    folder = parent;
}

// A device that fails: each row says what happened and the download goes on and ends.
TEST_F(Transfer, ADeviceThatFailsEndsEachFileVisibly) {
    struct Case {
        std::vector<std::string> simArgs;
        const char* firstRow;
        const char* secondRow;
    } cases[] = {
        {{"--no-answer", "download"}, CDownloadCore::kFailedNoData, CDownloadCore::kFailedNoData},
        {{"--close-after", "download:40"},
         CDownloadCore::kFailedLinkLost,
         CDownloadCore::kFailedLinkLost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.simArgs[0]);
        StartDownload(c.simArgs, {kH264Name, kJpegName}, {0, 1}, 0);
        ASSERT_TRUE(WaitForEnd(30000));
        EXPECT_EQ(view.Cell(0, kColumnProgress), c.firstRow);
        EXPECT_EQ(view.Cell(1, kColumnProgress), c.secondRow);
        for (const fs::path& file : FilesIn(folder)) {  // what was saved is closed and plays
            SCOPED_TRACE(file.string());
            EXPECT_TRUE(ProbeMp4(file).decodesCleanly);
        }
        Reset();
    }
}

// A disk that fills up: the row says the file could not be written, never that it is done.
TEST_F(Transfer, AFullDiskIsReportedAsAFailedWrite) {
    TestRecordings();  // fixtures are made before the limit applies
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    for (int saveType : {0, 1}) {
        SCOPED_TRACE(saveType);
        rlimit small = saved;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        StartDownload({}, {kH264Name}, {0}, saveType);
        bool ended = WaitForEnd();
        setrlimit(RLIMIT_FSIZE, &saved);
        ASSERT_TRUE(ended);
        EXPECT_EQ(view.Cell(0, kColumnProgress), CDownloadCore::kFailedWrite);
        for (const auto& w : view.writes) EXPECT_NE(w.text, CDownloadCore::kCompleted);
        // Nothing that failed sits under a final name (at most a readable part file).
        for (const fs::path& file : FilesIn(folder)) EXPECT_EQ(file.extension(), ".part") << file;
        Reset();
    }
}

TEST_F(Transfer, StartChecksTheLinkThenTheFolderThenARunningDownload) {
    session = std::make_unique<DeviceSession>();
    core = std::make_unique<CDownloadCore>(view, QuickTimings());
    core->SetRecords(MakeRecords({kH264Name}), session->Command());
    core->SetSavePath(folder.string());
    EXPECT_FALSE(core->OnBnClickedStart());  // no download connection, even with a folder
    core->OpenDownloadLink(session->client.sessionId, "127.0.0.1", kDownloadPort);
    core->SetSavePath("");
    EXPECT_FALSE(core->OnBnClickedStart());
    core->SetSavePath(folder.string());
    view.Tick({0});
    EXPECT_TRUE(core->OnBnClickedStart());
    EXPECT_FALSE(core->OnBnClickedStart());
    ASSERT_TRUE(WaitForEnd());
    std::vector<std::string> texts;
    for (const auto& m : view.messages) {
        texts.push_back(m.text);
        EXPECT_EQ(m.icon, MessageIcon::Exclamation);
        EXPECT_EQ(m.caption, "Mirovan");
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{CDownloadCore::kNotConnected, CDownloadCore::kPathEmpty,
                                        CDownloadCore::kInProgress}));
}

TEST_F(Transfer, BrowseTakesTheFolderAndRefusesAPathItCannotUse) {
    core = std::make_unique<CDownloadCore>(view, QuickTimings());
    struct Case {
        std::optional<std::string> picked;
        const char* message;
        MessageIcon icon;
    } cases[] = {
        {std::nullopt, nullptr, MessageIcon::None},  // cancelled: nothing
        {"", CDownloadCore::kEmptyDirectory, MessageIcon::Error},
        {std::string(261, 'a'), CDownloadCore::kNoDirectory, MessageIcon::Error},
        {"/tmp/x", nullptr, MessageIcon::None},
    };
    for (const Case& c : cases) {
        view.messages.clear();
        view.folderToPick = c.picked;
        core->OnBnClickedBrowse();
        EXPECT_EQ(view.pickerTitle, CDownloadCore::kPickerTitle);
        if (c.message) {
            ASSERT_EQ(view.messages.size(), 1u);
            EXPECT_EQ(view.messages[0].text, c.message);
            EXPECT_EQ(view.messages[0].icon, c.icon);
        } else {
            EXPECT_TRUE(view.messages.empty());
        }
    }
    EXPECT_EQ(core->m_strSavePath, "/tmp/x");
    EXPECT_EQ(view.savePath, "/tmp/x");
}

// Every complete file is listed in the folder's manifest. A second run with skip-existing
// fetches nothing that is complete there; a file cut short since is fetched again (beside it).
TEST_F(Transfer, SkipExistingFetchesOnlyWhatTheFolderDoesNotHoldComplete) {
    const std::vector<std::string> names = {kH264Name, kJpegName};
    const fs::path mp4 = folder / (SafeFileName(kH264Name) + ".mp4");
    const fs::path jpg = folder / (SafeFileName(kJpegName) + ".jpg");
    StartDownload({}, names, {0, 1}, 0);
    ASSERT_TRUE(WaitForEnd());
    const std::vector<ManifestEntry> listed = CDownloadManifest(folder).Load();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].file, mp4.filename().string());
    EXPECT_EQ(listed[0].recording, kH264Name);
    EXPECT_EQ(listed[0].size, fs::file_size(mp4));
    EXPECT_EQ(listed[0].frames, 150u);
    EXPECT_EQ(listed[0].status, CDownloadManifest::kComplete);
    EXPECT_EQ(listed[1].file, jpg.filename().string());
    EndRun();

    struct Run {
        const char* what;
        std::function<void()> before;
        std::vector<std::string> rows;
        std::vector<fs::path> files;
    } runs[] = {
        {"unchanged", [] {}, {CDownloadCore::kSkipped, CDownloadCore::kSkipped}, {mp4, jpg}},
        {"mp4 cut short",
         [&] { fs::resize_file(mp4, fs::file_size(mp4) / 2); },
         {CDownloadCore::kCompleted, CDownloadCore::kSkipped},
         {mp4, folder / (SafeFileName(kH264Name) + " (2).mp4"), jpg}},
    };
    skipExisting = true;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        run.before();
        StartDownload({}, names, {0, 1}, 0);
        ASSERT_TRUE(WaitForEnd());
        EXPECT_EQ(view.Cell(0, kColumnProgress), run.rows[0]);
        EXPECT_EQ(view.Cell(1, kColumnProgress), run.rows[1]);
        std::vector<fs::path> expected = run.files;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FilesIn(folder), expected);
        EndRun();
    }
    EXPECT_EQ(ProbeMp4(folder / (SafeFileName(kH264Name) + " (2).mp4")).videoFrames, 150);
}
