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
#include "download/download_core.h"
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
        EndBar();
        CliError(text);
    }
    void SetCellText(int row, int column, const std::string& text) override {
        std::lock_guard lock(mutex_);
        if (row < 0 || row >= static_cast<int>(names_.size()) || text.empty()) return;
        if (column == kColumnFileSize) {
            StartFile(row, text);
        } else if (column == kColumnProgress) {
            Progress(row, text);
        }
    }
    void EnableSettings(bool enabled) override {
        std::lock_guard lock(mutex_);
        idle_ = enabled;
        changed_.notify_all();
    }

    // Waits until the core has ended the download (its settings enabled again and no transfer).
    void WaitForEnd(const CDownloadCore& core) {
        std::unique_lock lock(mutex_);
        while (!(idle_ && !core.TransferRunning())) {
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        }
        EndBar();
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
    void StartFile(int row, const std::string& sizeText) {
        EndBar();
        current_ = row;
        started_ = Clock::now();
        megabytes_ = std::atof(sizeText.c_str());
        std::fprintf(stderr, "%s (%s)\n", names_[row].c_str(), sizeText.c_str());
    }
    void Progress(int row, const std::string& text) {
        outcome_[row] = text;
        int percent = 0;
        if (std::sscanf(text.c_str(), "%d%%", &percent) != 1) {  // a final text
            EndBar();
            std::fprintf(stderr, "  %s\n", text.c_str());
            return;
        }
        if (terminal_) {
            DrawBar(percent);
        } else if (percent / 25 > lastQuarter_) {
            lastQuarter_ = percent / 25;
            std::fprintf(stderr, "  %d%%\n", percent);
        }
    }
    void DrawBar(int percent) {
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
    void EndBar() {
        if (barShown_) std::fputc('\n', stderr);
        barShown_ = false;
        lastQuarter_ = 0;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const std::vector<std::string>& names_;
    const bool terminal_;
    bool idle_ = true;
    int current_ = -1;
    Clock::time_point started_;
    double megabytes_ = 0;
    bool barShown_ = false;
    int lastQuarter_ = 0;
    std::map<int, std::string> outcome_;
};

RecordList ListOf(const std::vector<std::string>& names) {
    RecordList list{};
    list.count = static_cast<int32_t>(std::min<size_t>(names.size(), kMaxRecords));
    for (int i = 0; i < list.count; ++i) {
        std::strncpy(list.names[i], names[i].c_str(), kFileNameSize - 1);
    }
    return list;
}

}  // namespace

int RunDownload(const CliOptions& options) {
    std::error_code error;
    std::filesystem::create_directories(options.out, error);
    if (!std::filesystem::is_directory(options.out)) {
        CliError("cannot make the folder " + options.out.string() + ": " + error.message());
        return kExitFailed;
    }
    CliSession session(options);
    std::vector<std::string> names = options.names;
    CliDownloadView view(names, options.format == "raw" ? 1 : 0);
    CDownloadCore download(view);
    download.SetSkipExisting(options.skipExisting);
    session.Core().SetDownloadLink(&download);
    if (!session.Connect()) return kExitFailed;
    if (names.empty()) {
        const auto listed = session.Query(options.from, options.to);
        if (!listed) return kExitFailed;
        names = *listed;
    }
    if (names.empty()) {
        std::fprintf(stderr, "no recordings in the range\n");
        return kExitOk;
    }
    download.SetRecords(ListOf(names), session.Core().Command());
    download.SetSavePath(std::filesystem::absolute(options.out).string());
    if (!download.OnBnClickedStart()) return kExitFailed;  // the core said why
    view.WaitForEnd(download);
    download.Shutdown();
    const std::vector<int> failed = view.FailedRows();
    for (int row : failed) CliError(names[row] + ": " + view.Outcome(row));
    return failed.empty() ? kExitOk : kExitFailed;
}
