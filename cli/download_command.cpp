// `mirovan-cli download`: fetches recordings one by one through the download core, exactly as
// the download dialog does, with a progress bar per file on a terminal and plain lines
// otherwise.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "cli/cli_session.h"
#include "cli/commands.h"
#include "cli/name_text.h"
#include "cli/stop_signals.h"
#include "download/download_core.h"
#include "mp4/mp4_muxer.h"
#include "playback/playback_rules.h"

namespace {

using Clock = std::chrono::steady_clock;

// The download core's view for a terminal: every row is ticked, and each cell the core fills
// becomes progress output. Cells arrive from the download threads.
class CliDownloadView : public CHeadlessDownloadView {
public:
    CliDownloadView(const std::vector<std::string>& names, int saveType)
        : names_(names), terminal_(isatty(STDERR_FILENO) != 0) {
        this->saveType = saveType;
    }

    void ShowMessage(const std::string& text, MessageIcon, const std::string&) override {
        std::lock_guard lock(mutex_);
        EndLine();
        CliError(text);
    }
    void FileRequested(int row) override {
        std::lock_guard lock(mutex_);
        if (row < 0 || row >= static_cast<int>(names_.size())) return;
        EndLine();
        started_ = Clock::now();
        megabytes_ = 0;
        lastQuarter_ = 0;
        // The size follows on the same line once the device's reply gives it.
        std::fprintf(stderr, "%s", TerminalText(names_[row]).c_str());
        headingOpen_ = true;
    }
    void SetCellText(int row, int column, const std::string& text) override {
        std::lock_guard lock(mutex_);
        if (row < 0 || row >= static_cast<int>(names_.size()) || text.empty()) return;
        if (column == kColumnFileSize) {
            ShowSize(text);
        } else if (column == kColumnProgress) {
            Progress(row, text);
        }
    }
    void EnableSettings(bool enabled) override {
        std::lock_guard lock(mutex_);
        idle_ = enabled;
        changed_.notify_all();
    }

    // Waits until the core has ended the download (its settings enabled again and no
    // transfer). A stop signal stops it as the dialog's Stop does; returns that signal, or 0.
    int WaitForEnd(CDownloadCore& core) {
        int stopSignal = 0;
        std::unique_lock lock(mutex_);
        while (!(idle_ && !core.TransferRunning())) {
            if (stopSignal == 0 && (stopSignal = StopSignal()) != 0) {
                lock.unlock();
                core.StopDownload();  // shows "Stop download" on the current file
                lock.lock();
                EndLine();
                CliError(std::string("stopped by ") + SignalName(stopSignal) +
                         ": the device is told to stop and the current file is closed");
            }
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        }
        EndLine();
        return stopSignal;
    }
    // The rows whose last progress text is neither "Download completed" nor skipped.
    std::vector<int> FailedRows() {
        std::lock_guard lock(mutex_);
        std::vector<int> failed;
        for (int row = 0; row < static_cast<int>(names_.size()); ++row) {
            if (outcome_[row] != CDownloadCore::kCompleted &&
                outcome_[row] != CDownloadCore::kSkipped)
                failed.push_back(row);
        }
        return failed;
    }
    std::string Outcome(int row) {
        std::lock_guard lock(mutex_);
        return outcome_[row].empty() ? "not downloaded" : outcome_[row];
    }

private:
    void ShowSize(const std::string& sizeText) {
        megabytes_ = std::atof(sizeText.c_str());
        if (!headingOpen_) return;  // the file's line has ended already: the size comes too late
        std::fprintf(stderr, " (%s)\n", sizeText.c_str());
        headingOpen_ = false;
    }
    void Progress(int row, const std::string& text) {
        outcome_[row] = text;
        int percent = 0;
        if (std::sscanf(text.c_str(), "%d%%", &percent) != 1) {  // a final text
            EndLine();
            std::fprintf(stderr, "  %s\n", text.c_str());
            return;
        }
        if (terminal_) {
            DrawBar(percent);
        } else if (percent / 25 > lastQuarter_) {
            EndLine();  // the heading, when the size never came
            lastQuarter_ = percent / 25;
            std::fprintf(stderr, "  %d%%\n", percent);
        }
    }
    void DrawBar(int percent) {
        if (headingOpen_) std::fputc('\n', stderr);
        headingOpen_ = false;
        const double seconds =
            std::chrono::duration<double>(Clock::now() - started_).count() + 1e-6;
        const double done = megabytes_ * percent / 100.0;
        const double rate = done / seconds;
        const double eta = rate > 0 ? (megabytes_ - done) / rate : 0;
        char bar[31];
        const int filled = percent * 30 / 100;
        for (int i = 0; i < 30; ++i) bar[i] = i < filled ? '#' : '.';
        bar[30] = '\0';
        std::fprintf(stderr, "\r  [%s] %3d%%  %6.1f MB/s  ETA %3.0f s ", bar, percent, rate, eta);
        barShown_ = true;
    }
    // Ends an open heading or progress bar, so that what follows starts a line of its own.
    void EndLine() {
        if (barShown_ || headingOpen_) std::fputc('\n', stderr);
        barShown_ = headingOpen_ = false;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const std::vector<std::string>& names_;
    const bool terminal_;
    bool idle_ = true;
    Clock::time_point started_;
    double megabytes_ = 0;
    bool barShown_ = false;
    bool headingOpen_ = false;  // a file's name is shown and its line not yet ended
    int lastQuarter_ = 0;
    std::map<int, std::string> outcome_;
};

// The MP4 writer's messages, one a line on standard error: standard output is the command's own.
// Without --verbose they are left out; each file's outcome says what failed in its own words.
void WriterLogLine(const char* message) {
    std::string line(message);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    CliError("MP4 writer: " + line);
}

void LeaveOutWriterLog(const char*) {}

}  // namespace

int RunDownload(const CliOptions& options) {
    if (const std::string problem = OutputFolderProblem(options.out); !problem.empty()) {
        CliError(problem);
        return kExitFailed;
    }
    CatchStopSignals();
    Mp4Muxer_SetLogSink(options.verbose ? &WriterLogLine : &LeaveOutWriterLog);
    CliSession session(options);
    std::vector<std::string> names = options.names;
    CliDownloadView view(names, options.format == "raw" ? 1 : 0);
    CDownloadCore download(view);
    download.SetSkipExisting(options.skipExisting);
    session.Core().SetDownloadLink(&download);
    if (!session.Connect()) return kExitFailed;
    if (names.empty()) {
        const auto listed = session.Query(options.from, options.to);
        if (const int signal = StopSignal()) {
            SayStoppedBeforeFetching(signal);
            return ExitStatusForSignal(signal);
        }
        if (!listed) return kExitFailed;
        names = *listed;
    }
    if (names.empty()) {
        std::fprintf(stderr, "no recordings in the range\n");
        return kExitOk;
    }
    download.SetRecords(names, session.Core().Command());
    download.SetSavePath(std::filesystem::absolute(options.out).string());
    if (const int signal = StopSignal()) {  // nothing begun
        SayStoppedBeforeFetching(signal);
        return ExitStatusForSignal(signal);
    }
    if (!download.OnBnClickedStart()) return kExitFailed;  // the core said why
    const int stopSignal = view.WaitForEnd(download);
    download.Shutdown();
    const std::vector<int> failed = view.FailedRows();
    for (int row : failed) CliError(TerminalText(names[row]) + ": " + view.Outcome(row));
    if (stopSignal != 0) return ExitStatusForSignal(stopSignal);
    return failed.empty() ? kExitOk : kExitFailed;
}
