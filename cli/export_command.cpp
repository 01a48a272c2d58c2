// `mirovan-cli export`: one MP4 of a wall-clock range through the range export core, with the
// download's progress style on standard error, or JSON lines on standard output with --json.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "cli/cli_session.h"
#include "cli/commands.h"
#include "cli/name_text.h"
#include "cli/stop_signals.h"
#include "download/name_json.h"
#include "download/range_export.h"
#include "link/calendar.h"

namespace {

// Shows the export's progress: per recording a line with its name and then its progress (a bar
// on a terminal, quarters otherwise), or one JSON object a line.
class CliExportView : public IExportView {
public:
    explicit CliExportView(bool json) : json_(json), terminal_(isatty(STDERR_FILENO) != 0) {}

    void SetPlan(std::vector<RecordSpan> plan) {
        std::lock_guard lock(mutex_);
        plan_ = std::move(plan);
    }
    void RecordingProgress(int recording, const std::string& text) override {
        std::lock_guard lock(mutex_);
        if (recording < 0 || recording >= static_cast<int>(plan_.size())) return;
        if (json_) return JsonProgress(recording, text);
        if (recording != current_) {
            EndLine();
            current_ = recording;
            lastQuarter_ = 0;
            std::fprintf(stderr, "%s\n", TerminalText(plan_[recording].name).c_str());
        }
        int percent = 0;
        if (std::sscanf(text.c_str(), "%d%%", &percent) != 1) {
            EndLine();
            std::fprintf(stderr, "  %s\n", TerminalText(text).c_str());
        } else if (terminal_) {
            char bar[31];
            for (int i = 0; i < 30; ++i) bar[i] = i < percent * 30 / 100 ? '#' : '.';
            bar[30] = '\0';
            std::fprintf(stderr, "\r  [%s] %3d%%  overall %3d%% ", bar, percent, overall_);
            barShown_ = true;
        } else if (percent / 25 > lastQuarter_) {
            lastQuarter_ = percent / 25;
            std::fprintf(stderr, "  %d%%\n", percent);
        }
    }
    void OverallProgress(int percent) override {
        std::lock_guard lock(mutex_);
        overall_ = percent;
    }
    void ShowMessage(const std::string& text) override {
        std::lock_guard lock(mutex_);
        EndLine();
        CliError(TerminalText(text));
        lastMessage_ = text;
    }
    std::string LastMessage() {
        std::lock_guard lock(mutex_);
        return lastMessage_;
    }
    void Finished(const ExportOutcome& outcome) override {
        std::lock_guard lock(mutex_);
        outcome_ = outcome;
        changed_.notify_all();
    }

    // Waits for the export's end; a stop signal cancels it. Returns that signal, or 0.
    int WaitForEnd(CRangeExport& exporter) {
        int stopSignal = 0;
        std::unique_lock lock(mutex_);
        while (!outcome_) {
            if (stopSignal == 0 && (stopSignal = StopSignal()) != 0) {
                lock.unlock();
                exporter.Stop();
                lock.lock();
                EndLine();
                CliError(std::string("stopped by ") + SignalName(stopSignal) +
                         ": the device is told to stop and no file is kept");
            }
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        }
        EndLine();
        return stopSignal;
    }
    const ExportOutcome& Outcome() const { return *outcome_; }

private:
    void JsonProgress(int recording, const std::string& text) {
        Json line;
        line["event"] = "progress";
        line["recording"] = recording;
        PutName(line, "name", plan_[recording].name);
        int percent = 0;
        if (std::sscanf(text.c_str(), "%d%%", &percent) == 1)
            line["percent"] = percent;
        else
            PutName(line, "status", text);
        line["overall"] = overall_;
        std::printf("%s\n", line.dump().c_str());
        std::fflush(stdout);
    }
    void EndLine() {
        if (barShown_) std::fputc('\n', stderr);
        barShown_ = false;
    }

    const bool json_;
    const bool terminal_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordSpan> plan_;
    int current_ = -1;
    int lastQuarter_ = 0;
    int overall_ = 0;
    bool barShown_ = false;
    std::string lastMessage_;
    std::optional<ExportOutcome> outcome_;
};

void ReportOutcome(const ExportOutcome& outcome, bool json) {
    if (json) {
        Json line;
        line["event"] = outcome.status == ExportOutcome::Status::Done ? "done" : "failed";
        // Names are bytes (a file name, a device's record name in the message): each in the
        // form `list --json` gives them, so no name can break the JSON.
        Json files = Json::array();
        for (const auto& file : outcome.files) {
            Json item = Json::object();
            PutName(item, "name", file.string());
            files.push_back(std::move(item));
        }
        line["files"] = std::move(files);
        if (!outcome.message.empty()) PutName(line, "message", outcome.message);
        std::printf("%s\n", line.dump().c_str());
    }
    if (outcome.status != ExportOutcome::Status::Done) {
        CliError(TerminalText(outcome.message));
        return;
    }
    if (!outcome.message.empty())
        std::fprintf(stderr, "%s\n", TerminalText(outcome.message).c_str());
    for (const auto& file : outcome.files)
        std::fprintf(stderr, "saved %s\n", TerminalText(file.string()).c_str());
}

// The final JSON event of an export that ended before its transfer began; the reason has been
// shown on standard error already.
int FailedBeforeTransfer(bool json, const std::string& message) {
    if (json) {
        Json line;
        line["event"] = "failed";
        line["files"] = Json::array();
        PutName(line, "message", message);
        std::printf("%s\n", line.dump().c_str());
    }
    return kExitFailed;
}

// "--out DIR" names a folder that is there: the file goes into it, named after the range.
std::filesystem::path OutputFile(const CliOptions& options) {
    if (!std::filesystem::is_directory(options.out)) return options.out;
    auto text = [](const CalendarTime& t) {
        char name[32];
        std::snprintf(name, sizeof name, "%04d-%02d-%02d %02d-%02d-%02d", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
        return std::string(name);
    };
    return options.out / (text(options.from) + " - " + text(options.to) + ".mp4");
}

}  // namespace

int RunExport(const CliOptions& options) {
    const auto from = LocalCalendarSeconds(options.from);
    const auto to = LocalCalendarSeconds(options.to);
    if (!from || !to) return kExitUsage;  // parsed before; cannot happen
    const std::filesystem::path out = OutputFile(options);
    const std::filesystem::path folder = std::filesystem::absolute(out).parent_path();
    if (const std::string problem = OutputFolderProblem(folder); !problem.empty()) {
        CliError(problem);
        return FailedBeforeTransfer(options.json, problem);
    }
    CatchStopSignals();
    CliSession session(options);
    CliExportView view(options.json);
    CRangeExport exporter(view);
    session.Core().SetDownloadLink(&exporter.DownloadLink());
    auto lastSaid = [&] {
        return session.Messages().empty() ? std::string("no session with the device")
                                          : session.Messages().back();
    };
    if (!session.Connect()) return FailedBeforeTransfer(options.json, lastSaid());
    const auto listed = session.Query(options.from, options.to);
    if (const int signal = StopSignal()) {  // nothing begun
        SayStoppedBeforeFetching(signal);
        FailedBeforeTransfer(options.json, CRangeExport::kCancelled);
        return ExitStatusForSignal(signal);
    }
    if (!listed) return FailedBeforeTransfer(options.json, "no complete record list of the range");
    const ExportSettings settings{out, *from, *to, options.timestamps, options.device};
    view.SetPlan(RecordsToExport(*listed, *from, *to));  // as Start plans it
    // A second signal ends the program at once: the part files written so far go with it.
    SetLastMomentStep([&exporter] {
        std::error_code ignored;
        for (const auto& part : exporter.PartPaths()) std::filesystem::remove(part, ignored);
    });
    if (!exporter.Start(*listed, settings, session.Core().Command())) {
        SetLastMomentStep(nullptr);
        return FailedBeforeTransfer(options.json, view.LastMessage());
    }
    const int stopSignal = view.WaitForEnd(exporter);
    exporter.Shutdown();
    SetLastMomentStep(nullptr);
    ReportOutcome(view.Outcome(), options.json);
    if (stopSignal != 0) return ExitStatusForSignal(stopSignal);
    return view.Outcome().status == ExportOutcome::Status::Done ? kExitOk : kExitFailed;
}
