// The torture table: each of the simulator's fault switches crossed with each thing a user does,
// through the same cores the window and the command line drive (the main window's core with the
// download core attached as its download side). Every cell must end within the waits the product
// allows (shortened here through the cores' time-outs), with an outcome the user can see, no
// file outside the chosen folder, every file reported done intact and holding exactly its own
// recording's frames (a file cut short a prefix of them), and every size shown a file's own; the
// sanitizers watch for the rest. Each cell names its outcome, and the table below says which
// outcome each cell must have.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "download/range_export.h"
#include "download_session.h"
#include "export_view.h"
#include "link/calendar.h"
#include "playback/mirovan_core.h"

namespace {

namespace fs = std::filesystem;
using download_checks::FilesIn;
using download_checks::ProbeMp4;
using download_checks::SentPayloads;
using download_checks::VideoFrameHashes;
using testing_support::ReadFileBytes;

// What the main window shows, kept for the outcome.
class MainView : public CHeadlessMirovanView {
public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowRecords(const std::vector<std::string>& shown) override {
        CHeadlessMirovanView::ShowRecords(shown);
        ++listsShown;
    }

    std::vector<std::string> messages;
    int listsShown = 0;
};

struct Fault {
    const char* name;
    std::vector<std::string> simArgs;
    // The rows a download ticks: the H.264 recording and the picture, or for a slow fault the
    // smaller H.265 recording and the picture; for a fault that cuts the first file short, the
    // two recordings, so the second shows that none of the first went into it.
    std::vector<int> downloadRows = {0, 2};
    // The row whose file the fault ends early: its file may hold only the first of its frames.
    int cutRow = -1;
    // After the flow the user queries once more: a reply left over from the flow must not be
    // taken as the list's.
    bool queryAfter = false;
};

// One row per fault switch (the first row is the device behaving). On the command connection a
// bad message comes before every second message, the connect reply among them; on the stream and
// download connections before every message, the large ones only before every 50th, so the cell
// stays short.
const Fault kFaults[] = {
    {"none", {}},
    {"wrong_reply_type", {"--connect-reply-type", "MSG_DOWNLOAD_REPLY"}},
    {"no_answer_connect", {"--no-answer", "connect"}},
    {"no_answer_requests", {"--no-answer", "query,fast,slow,download"}},
    {"close_command_after_2", {"--close-after", "command:2"}},
    // The stream closes right after the first video frame (an audio frame comes first), so the
    // play cell sees a frame and nothing can answer the seek.
    {"close_stream_after_2", {"--close-after", "stream:2"}},
    {"close_download_after_5", {"--close-after", "download:5"}},
    {"split_headers", {"--split", "7"}, {1, 2}},
    {"unexpected_command", {"--inject", "unexpected:command:2"}},
    {"unexpected_media", {"--inject", "unexpected:stream", "--inject", "unexpected:download"}},
    {"oversized_command", {"--inject", "oversized:command:2"}},
    {"oversized_media", {"--inject", "oversized:stream:50", "--inject", "oversized:download:50"}},
    {"negative_command", {"--inject", "negative:command:2"}},
    {"negative_media", {"--inject", "negative:stream", "--inject", "negative:download"}},
    {"short_command", {"--inject", "short:command:2"}},
    {"short_media", {"--inject", "short:stream", "--inject", "short:download"}},
    {"over_1024_records", {"--record-count", "2000"}},
    {"unterminated_names", {"--record-names", "no-terminator"}},
    {"separator_names", {"--record-names", "path-separator"}},
    {"dotdot_names", {"--record-names", "dotdot"}},
    // Replies after the time-out (500 ms here), and a list reply one byte every 20 ms (51 KB:
    // 17 minutes).
    {"late_speed_reply", {"--late-reply", "fast:800"}, {0, 2}, -1, true},
    {"late_download_reply", {"--late-reply", "download:900"}, {0, 2}, -1, true},
    {"trickled_list", {"--trickle-reply", "query:20"}, {0, 2}, -1, true},
    // A header-only message of an unknown type every 200 ms on the download connection: with no
    // data, and during a stall of 4 s in the first file (past the idle limit of 1.5 s).
    {"keep_alive_no_data", {"--no-answer", "download", "--keep-alive", "download:200"}},
    {"keep_alive_stall",
     {"--keep-alive", "download:200", "--stall-download", "10:4000"},
     {0, 1},
     0},
    // Silent for 3 s after 10 frames of the first file, then the rest of it and the next file.
    {"stall_resume", {"--stall-download", "10:3000"}, {0, 1}, 0},
    // A picture after 30 frames of the first file, then the next file.
    {"picture_in_recording", {"--picture-in-download", "30"}, {0, 1}, 0},
    // A video frame without payload and with time 0 after 30 frames of the first file: passed
    // over, the file is whole.
    {"empty_frame_in_recording", {"--empty-frame-in-download", "30"}, {0, 1}},
    // Frame times that start again 4 s into every downloaded recording (two files served as one).
    {"restarting_times", {"--restart-timestamps", "4000"}, {0, 1}},
    // 1100 recordings in one day: more than one list reply holds.
    {"day_of_1100_records", {"--repeat-recordings", "1100"}},
    // Lies after 30 frames of the first file, which then goes on to its end: a picture, an end
    // marker; and an end marker sent again 300 ms after the real one, taken for the next file's.
    {"picture_mid_recording", {"--picture-mid-download", "30"}, {0, 1}, 0},
    {"end_marker_mid_recording", {"--end-marker-in-download", "30"}, {0, 1}, 0},
    {"end_marker_twice", {"--end-marker-twice", "300"}, {0, 1}, 1},
};

enum class Flow { Connect, Query, Play, Seek, Speed, DownloadMp4, DownloadRaw, Stop, Export };
const std::pair<Flow, const char*> kFlows[] = {
    {Flow::Connect, "connect"},
    {Flow::Query, "query"},
    {Flow::Play, "play"},
    {Flow::Seek, "seek"},
    {Flow::Speed, "speed"},
    {Flow::DownloadMp4, "download_mp4"},
    {Flow::DownloadRaw, "download_raw"},
    {Flow::Stop, "stop"},
    {Flow::Export, "export"},
};

// The outcome every flow has with a device that behaves.
const std::map<std::string, std::string> kNormal = {
    {"connect", "connected"},
    {"query", "3 rows"},
    {"play", "frames arrive"},
    {"seek", "frames from the new position"},
    {"speed", "speed level 1"},
    {"download_mp4", "Download completed | Download completed"},
    {"download_raw", "Download completed | Download completed"},
    {"stop", "stopped"},
    {"export", "done: 1 file"},
};

// The cells whose outcome differs from the normal one, keyed "fault/flow", each for the reason
// given with it.
std::map<std::string, std::string> Exceptions() {
    const std::string selectFirst = std::string(" (message: ") + CMirovanCore::kMsgSelectItem + ")";
    const std::string connectFirst =
        std::string(" (message: ") + CMirovanCore::kMsgNotConnected + ")";
    const std::string linkLost =
        std::string(CDownloadCore::kFailedLinkLost) + " | " + CDownloadCore::kFailedLinkLost;
    const char* playing[] = {"play", "seek", "speed", "stop"};
    const char* downloads[] = {"download_mp4", "download_raw"};
    std::map<std::string, std::string> cells;
    auto set = [&](const char* fault, auto& flows, const std::string& outcome) {
        for (const char* flow : flows) cells[std::string(fault) + "/" + flow] = outcome;
    };
    // Without MSG_CONNECT_REPLY there is no session id: the device refuses the stream and
    // download connections bound with none. Nothing plays, and Start finds no download
    // connection (it asks the user to connect). The same when a bad message comes before the
    // connect reply (the handshake takes the first message as its answer; the late connect reply
    // is thrown away by the next exchange, which gets its own reply), and when the device drops
    // the command connection after the list: the session ends.
    for (const char* fault : {"wrong_reply_type", "close_command_after_2", "unexpected_command",
                              "oversized_command", "negative_command", "short_command"}) {
        set(fault, playing, "no frames");
        set(fault, downloads, "not started");
    }
    // No answer to the handshake: the connection is closed, and every later step asks the user
    // to connect first.
    cells["no_answer_connect/connect"] = "not connected";
    const char* listSteps[] = {"query", "download_mp4", "download_raw"};
    set("no_answer_connect", listSteps, "0 rows" + connectFirst);
    set("no_answer_connect", playing, "no frames" + connectFirst);
    // The list reply never comes: the list stays empty, Play asks for a row, nothing to download.
    set("no_answer_requests", listSteps, "0 rows");
    set("no_answer_requests", playing, "no frames" + selectFirst);
    // The stream is gone after the first frame: a seek brings nothing.
    cells["close_stream_after_2/seek"] = "no seek";
    // The download connection closes in the middle of the first file.
    set("close_download_after_5", downloads, linkLost);
    // A frame longer than the download buffer: that file fails (it would miss the frame); the
    // picture after it is saved.
    set("oversized_media", downloads,
        std::string(CDownloadCore::kFailedFrameTooLarge) + " | " + CDownloadCore::kCompleted);
    // A count of 2000 over a full list of three names: the names are shown, and since the list
    // cannot be followed past them, a message says it is incomplete.
    const std::string incomplete =
        " (message: " +
        IncompleteListText(RangeListing{RangeListing::Status::Incomplete, {"", "", ""}}) + ")";
    cells["over_1024_records/query"] = "3 rows" + incomplete;
    for (const char* flow : {"play", "speed", "stop"})
        cells[std::string("over_1024_records/") + flow] = kNormal.at(flow) + incomplete;
    cells["day_of_1100_records/query"] = "1100 rows";

    // A reply is taken only by the exchange that asked for it. A late speed reply is not taken
    // by the next Query (which shows its own list), and the speed stays where the timed-out Fast
    // Play left it. A late download reply leaves that file's size unknown and is not taken by
    // the next file's request or the next Query.
    const std::string then3 = " | then 3 rows at speed level 0";
    for (const auto& [flow, outcome] : kNormal) {
        cells["late_speed_reply/" + flow] = outcome + then3;
        cells["late_download_reply/" + flow] = outcome + then3;
    }
    cells["late_speed_reply/speed"] = "speed level 0" + then3;
    cells["late_download_reply/speed"] = "speed level 1 | then 3 rows at speed level 1";
    // A list reply cut off by its deadline leaves the connection out of step: it counts as lost,
    // silently as every connection lost after it was made, and the next command asks the user to
    // connect first.
    const std::string thenLost = " | then no list at speed level 0";
    cells["trickled_list/connect"] = "connected" + thenLost;
    cells["trickled_list/query"] = "0 rows" + thenLost + connectFirst;
    set("trickled_list", playing, "no frames" + connectFirst + thenLost + connectFirst);
    set("trickled_list", downloads, "0 rows" + thenLost + connectFirst);
    // Only a file's own data counts against the idle limit: keep-alives do not.
    const std::string noData = CDownloadCore::kFailedNoData;
    set("keep_alive_no_data", downloads, noData + " | " + noData);
    // A file given up by the idle limit fails; the next holds its own frames only.
    for (const char* fault : {"keep_alive_stall", "stall_resume"})
        set(fault, downloads, noData + " | " + CDownloadCore::kCompleted);
    // A picture ends the recording it came inside: that file fails (its frames are kept under
    // the part name) and the next file holds its own frames only, also when the device goes on
    // sending the rest of the first (the device is told to stop, the connection renewed).
    for (const char* fault : {"picture_in_recording", "picture_mid_recording"})
        set(fault, downloads,
            std::string(CDownloadCore::kFailedPictureInside) + " | " + CDownloadCore::kCompleted);
    // An end marker before the size the reply gave ends that file as failed; the rest of it
    // never reaches the next file. A second marker is taken as the next file's early end.
    const std::string endedEarly = CDownloadCore::kFailedEndedEarly;
    set("end_marker_mid_recording", downloads, endedEarly + " | " + CDownloadCore::kCompleted);
    set("end_marker_twice", downloads, std::string(CDownloadCore::kCompleted) + " | " + endedEarly);

    // The export fails where the download of its recording fails, and keeps no file; it is not
    // started without a session or without a recording whose name carries its times.
    const std::string h264 = "2030-05-06 10:00:00 - 2030-05-06 10:00:06 H264: ";
    const std::string notConnected =
        std::string("not started (") + CDownloadCore::kNotConnected + ")";
    const std::string nothing = std::string("not started (") + CRangeExport::kNothingInRange + ")";
    for (const char* fault : {"wrong_reply_type", "close_command_after_2", "unexpected_command",
                              "oversized_command", "negative_command", "short_command"})
        cells[std::string(fault) + "/export"] = notConnected;
    for (const char* fault : {"no_answer_connect", "no_answer_requests", "dotdot_names"})
        cells[std::string(fault) + "/export"] = nothing;
    cells["trickled_list/export"] = nothing + thenLost + connectFirst;
    cells["close_download_after_5/export"] = "failed: " + h264 + CDownloadCore::kFailedLinkLost;
    cells["oversized_media/export"] = "failed: " + h264 + CDownloadCore::kFailedFrameTooLarge;
    for (const char* fault : {"keep_alive_no_data", "keep_alive_stall", "stall_resume"})
        cells[std::string(fault) + "/export"] = "failed: " + h264 + noData;
    for (const char* fault : {"picture_in_recording", "picture_mid_recording"})
        cells[std::string(fault) + "/export"] =
            "failed: " + h264 + CDownloadCore::kFailedPictureInside;
    cells["end_marker_mid_recording/export"] = "failed: " + h264 + endedEarly;
    // The H.265 recording's sound is G.711: the export says it is left out.
    cells["split_headers/export"] = std::string("done: 1 file (") + CRangeExport::kNoG711 + ")";
    return cells;
}
const std::map<std::string, std::string> kExceptions = Exceptions();

// Cells where the device's timing decides between two outcomes that are both safe: an end marker
// sent again 300 ms after the real one reaches the client before it asks for the next file (and
// is passed over) or after (and ends that file early). Either way each file holds only its own
// frames, which CheckFiles asserts.
std::map<std::string, std::string> AlsoSafe() {
    const std::string bothWhole =
        std::string(CDownloadCore::kCompleted) + " | " + CDownloadCore::kCompleted;
    return {{"end_marker_twice/download_mp4", bothWhole},
            {"end_marker_twice/download_raw", bothWhole}};
}
const std::map<std::string, std::string> kAlsoSafe = AlsoSafe();

// Short waits: a device that does not answer costs the cell half a second, not ten.
constexpr int kReplyTimeoutMs = 500;
DownloadTimings TortureTimings() {
    DownloadTimings timings;
    timings.replyTimeoutMs = 500;
    timings.idleTimeoutMs = 1500;
    timings.endPauseMs = 0;
    return timings;
}
// The longest a cell may take before it counts as a hang: every wait above, several times over.
constexpr auto kCellLimit = std::chrono::seconds(40);

// Polls `done` every 20 ms for at most `limit`; true once it holds.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string LastMessage(const MainView& view) {
    return view.messages.empty() ? "" : "message: " + view.messages.back();
}

class Torture : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {
protected:
    const Fault& fault() const { return kFaults[std::get<0>(GetParam())]; }
    Flow flow() const { return kFlows[std::get<1>(GetParam())].first; }
    std::string flowName() const { return kFlows[std::get<1>(GetParam())].second; }

    // The flow's outcome, then with queryAfter what one more Query shows: its own list (or "no
    // list") and the speed level.
    std::string Run() {
        std::string outcome = RunFlow();
        if (!fault().queryAfter || !core) return outcome;
        const int before = view.listsShown;
        core->OnBnClickedQuery(0, 0, std::time(nullptr) + 86400 * 365 * 20, 0);
        const std::string list = view.listsShown > before
                                     ? std::to_string(view.names.size()) + " rows"
                                     : std::string("no list");
        return outcome + " | then " + list + " at speed level " +
               std::to_string(core->m_nSpeedLevel.load()) + Seen("");
    }

    // Runs the flow and returns its outcome as the user sees it.
    std::string RunFlow() {
        sim = StartSim(OptionsFrom(fault().simArgs), log);
        if (!sim) return "no simulator";
        core = std::make_unique<CMirovanCore>(view, nullptr);
        core->SetReplyTimeoutMs(kReplyTimeoutMs);
        download = std::make_unique<CDownloadCore>(downloadView, TortureTimings());
        core->SetDownloadLink(download.get());
        if (flow() == Flow::Export) {
            exporter = std::make_unique<CRangeExport>(exportView, TortureTimings());
            core->SetDownloadLink(&exporter->DownloadLink());
        }
        core->StartWorkerThreads();

        core->OnBnClickedConnect("127.0.0.1");
        const bool connected = IsConnected(core->m_sockCommand.load()) &&
                               IsConnected(core->m_sockStream.load()) &&
                               IsConnected(download->m_sockDownload.load());
        if (flow() == Flow::Connect) return connected ? "connected" : Seen("not connected");
        core->OnBnClickedQuery(0, 0, std::time(nullptr) + 86400 * 365 * 20, 0);
        if (flow() == Flow::Query) return std::to_string(view.names.size()) + " rows" + Seen("");
        if (flow() == Flow::DownloadMp4 || flow() == Flow::DownloadRaw)
            return Download(flow() == Flow::DownloadRaw ? 1 : 0);
        if (flow() == Flow::Export) return Export();

        core->OnBnClickedPlay();
        if (!WaitFor([&] { return core->m_nCurTime.load() != 0; }, std::chrono::seconds(3)))
            return Seen("no frames");
        switch (flow()) {
            case Flow::Seek: {
                core->OnNMReleasedcaptureSlider(4);
                // Frame times count from 1000 ms; the recording is 6 s long, frames come in real
                // time, so a time past 4.5 s within a second can only come from the seek.
                const bool moved = WaitFor([&] { return core->m_nCurTime.load() >= 5000; },
                                           std::chrono::milliseconds(1500));
                return moved ? "frames from the new position" : Seen("no seek");
            }
            case Flow::Speed:
                core->OnBnClickedFastPlay();
                return "speed level " + std::to_string(core->m_nSpeedLevel.load()) + Seen("");
            case Flow::Stop: {
                core->OnBnClickedStop();
                // Frames in flight may still be drawn (slowly under ThreadSanitizer); stopped
                // means the time stands still for half a second within the next 2.5 s, while the
                // 6 s recording would still be playing.
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
                while (std::chrono::steady_clock::now() < end) {
                    const uint32_t at = core->m_nCurTime.load();
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    if (core->m_nCurTime.load() == at) return "stopped" + Seen("");
                }
                return Seen("still playing");
            }
            default:
                return "frames arrive" + Seen("");
        }
    }

    // Ticks the fault's download rows and downloads them; the outcome is their Progress cells.
    std::string Download(int saveType) {
        download->SetRecords(core->Records(), core->Command());
        if (downloadView.rows.size() < 3) return Seen(std::to_string(view.names.size()) + " rows");
        for (int row : fault().downloadRows) downloadView.Tick({row});
        downloadView.saveType = saveType;
        download->SetSavePath(folder.string());
        // A device that ends the session drops the download connection a moment after the list;
        // the cell waits for that verdict instead of racing it.
        WaitFor([&] { return !IsConnected(download->m_sockDownload.load()); },
                std::chrono::milliseconds(300));
        if (!download->OnBnClickedStart()) return "not started";
        downloadStarted = true;
        downloadView.WaitUntil(
            [&] { return downloadView.settingsEnabled && !download->TransferRunning(); }, 30000);
        std::string cells;
        for (int row : fault().downloadRows)
            cells += (cells.empty() ? "" : " | ") + downloadView.Cell(row, kColumnProgress);
        return cells;
    }

    // Exports 10:00:01 to 10:00:05 of the H.264 recording, or for a slow fault 11:00:01 to
    // 11:00:02 of the H.265 one; the outcome is how it ended.
    std::string Export() {
        const bool slow = fault().downloadRows.front() == 1;
        const int hour = slow ? 11 : 10;
        ExportSettings settings{
            folder / "range.mp4", *LocalCalendarSeconds(At(2030, 5, 6, hour, 0, 1)),
            *LocalCalendarSeconds(At(2030, 5, 6, hour, 0, slow ? 2 : 5)), true, ""};
        // As for a download: a device that ends the session drops the connection a moment after
        // the list. The export's link is its own download core.
        auto& link = static_cast<CDownloadCore&>(exporter->DownloadLink());
        WaitFor([&] { return !IsConnected(link.m_sockDownload.load()); },
                std::chrono::milliseconds(300));
        if (!exporter->Start(view.names, settings, core->Command())) {
            const std::string said = exportView.messages.empty() ? "" : exportView.messages.back();
            return "not started (" + said + ")";
        }
        const auto outcome = exportView.WaitForEnd(std::chrono::seconds(30));
        if (!outcome) return "no end";
        if (outcome->status != ExportOutcome::Status::Done) return "failed: " + outcome->message;
        return "done: " + std::to_string(outcome->files.size()) + " file" +
               (outcome->message.empty() ? "" : " (" + outcome->message + ")");
    }

    // ` (message: ...)` after an outcome when the window showed a message.
    std::string Seen(const std::string& outcome) {
        const std::string message = LastMessage(view);
        if (message.empty()) return outcome;
        return outcome.empty() ? " (" + message + ")" : outcome + " (" + message + ")";
    }

    // Every file lies directly in the folder and holds something; every MP4 file, finished or
    // cut short by the fault, is closed and plays; every picture is a JPEG.
    void CheckFiles() {
        for (const fs::path& file : FilesIn(parent)) {
            SCOPED_TRACE(file.string());
            if (file == folder) continue;
            EXPECT_EQ(file.parent_path(), folder);
            EXPECT_TRUE(fs::is_regular_file(file));
        }
        for (const fs::path& file : FilesIn(folder)) {
            SCOPED_TRACE(file.string());
            EXPECT_GT(fs::file_size(file), 0u);
            if (file.extension() == ".mp4") {
                EXPECT_TRUE(ProbeMp4(file).decodesCleanly);
            }
            if (file.extension() == ".jpg") {
                std::ifstream in(file, std::ios::binary);
                char start[2] = {};
                in.read(start, 2);
                EXPECT_EQ(std::string(start, 2), "\xFF\xD8");
            }
        }
        for (const std::string& name : view.names) EXPECT_LE(name.size(), kFileNameSize);
        // However many replies the list took, each recording is listed once.
        EXPECT_EQ(std::set<std::string>(view.names.begin(), view.names.end()).size(),
                  view.names.size());
        CheckOwnData();
    }

    // Each ticked row of a download: the size shown is its own recording's (or none), its files
    // hold only its own recording's frames, all of them once it says "Download completed"
    // (unless the fault cut it short), and no other file is there.
    void CheckOwnData() {
        if (!sim || downloadView.rows.size() < 3 || !downloadStarted) return;
        std::set<fs::path> expected;
        for (int row : fault().downloadRows) {
            const std::string& name = downloadView.rows[static_cast<size_t>(row)];
            const Recording* recording = sim->Recordings().Find(name);
            if (!recording) return;  // names the device altered: no source to compare with
            SCOPED_TRACE(name);
            const std::string size = downloadView.Cell(row, kColumnFileSize);
            if (!size.empty()) {
                EXPECT_EQ(size, FileSizeText(recording->SizeKiB()));
            }
            const bool whole =
                downloadView.Cell(row, kColumnProgress) == CDownloadCore::kCompleted &&
                row != fault().cutRow;
            bool saved = false;
            const bool completed =
                downloadView.Cell(row, kColumnProgress) == CDownloadCore::kCompleted;
            for (const char* extension : {".mp4", ".raw", ".jpg"}) {
                const fs::path file = folder / (SafeFileName(name) + extension);
                // A file that failed but can still be read stays under its part name.
                const fs::path part = file.string() + ".part";
                expected.insert(file);
                expected.insert(part);
                if (fs::exists(part)) {
                    EXPECT_FALSE(completed) << "a completed file left as " << part;
                    if (std::string(extension) != ".jpg")
                        ExpectOwnPrefix(part, recording->path, false);
                }
                if (!fs::exists(file)) continue;
                saved = true;
                SCOPED_TRACE(file.string());
                if (std::string(extension) == ".jpg") {
                    EXPECT_EQ(ReadFileBytes(file), ReadFileBytes(JpegFixture()));
                    continue;
                }
                ExpectOwnPrefix(file, recording->path, whole && !recording->picture);
            }
            if (completed) {
                EXPECT_TRUE(saved) << "a file reported completed is not there";
            }
        }
        for (const fs::path& file : FilesIn(folder)) EXPECT_TRUE(expected.count(file)) << file;
    }

    // The file holds the first of the source's frames (all of them when `whole`).
    static void ExpectOwnPrefix(const fs::path& file, const fs::path& source, bool whole) {
        const fs::path kind =
            file.extension() == ".part" ? file.stem().extension() : file.extension();
        if (kind == ".raw") {
            const std::vector<uint8_t> got = ReadFileBytes(file), all = SentPayloads(source);
            ASSERT_LE(got.size(), all.size());
            EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
            if (whole) {
                EXPECT_EQ(got.size(), all.size());
            }
            return;
        }
        const std::string got = VideoFrameHashes(file), all = VideoFrameHashes(source);
        EXPECT_FALSE(got.empty());
        EXPECT_EQ(all.compare(0, got.size(), got), 0) << "frames of another recording";
        if (whole) {
            EXPECT_EQ(got, all);
        }
    }

    void TearDown() override {
        exporter.reset();  // before the core whose command connection it uses
        download.reset();
        core.reset();
        sim.reset();
    }

    MessageLog log;
    std::unique_ptr<DeviceSim> sim;
    MainView view;
    RecordingView downloadView;
    std::unique_ptr<CMirovanCore> core;
    std::unique_ptr<CDownloadCore> download;
    ExportView exportView;
    std::unique_ptr<CRangeExport> exporter;
    bool downloadStarted = false;
    testing_support::TempDir parent{"torture"};
    fs::path folder = [this] {
        fs::create_directories(parent / "downloads");
        return parent / "downloads";
    }();
};

TEST_P(Torture, EndsVisiblyAndSafely) {
    // The flow and the shutdown of both cores run on a thread of their own, watched for a hang.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::string outcome;
    std::thread cell([&] {
        std::string result = Run();
        CheckFiles();
        exporter.reset();
        download.reset();
        core.reset();
        std::lock_guard lock(mutex);
        outcome = result;
        done = true;
        finished.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, kCellLimit, [&] { return done; })) {
            ADD_FAILURE() << fault().name << " x " << flowName() << " hangs";
            std::fflush(nullptr);
            std::_Exit(1);  // the hung thread cannot be joined
        }
    }
    cell.join();
    const std::string key = std::string(fault().name) + "/" + flowName();
    std::printf("torture cell %s: %s\n", key.c_str(), outcome.c_str());
    const auto exception = kExceptions.find(key);
    const std::string expected =
        exception != kExceptions.end() ? exception->second : kNormal.at(flowName());
    const auto alsoSafe = kAlsoSafe.find(key);
    if (alsoSafe != kAlsoSafe.end() && outcome == alsoSafe->second) return;
    EXPECT_EQ(outcome, expected);
}

std::string CellName(const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
    return std::string(kFaults[std::get<0>(info.param)].name) + "_x_" +
           kFlows[std::get<1>(info.param)].second;
}

INSTANTIATE_TEST_SUITE_P(Table, Torture,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kFaults)),
                                            ::testing::Range<size_t>(0, std::size(kFlows))),
                         CellName);

}  // namespace
