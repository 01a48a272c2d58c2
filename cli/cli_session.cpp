/*
 * Gives the command line a session with the device by putting a view around the same core the
 * window uses. The core calls back into ShowMessage, ShowPrompt and ShowRecords: each message is
 * kept in order and printed to standard error, and each record list is kept as the last one shown.
 * Connect, Query and Play press the core's buttons and then judge the result from the core's state
 * and what it showed. The free helpers print errors and check the output folder before a command
 * fetches anything.
 */
#include "cli/cli_session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/name_text.h"
#include "cli/stop_signals.h"
#include "link/calendar.h"

void CliError(const std::string& text) {
    std::fprintf(stderr, "mirovan-cli: %s\n", text.c_str());
}

std::string OutputFolderProblem(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    // The error from create_directories is not decisive, since the folder may already exist; only
    // is_directory decides, and the error text is used when there is one.
    fs::create_directories(folder, error);
    if (!fs::is_directory(folder)) {
        return "cannot make the folder " + folder.string() + ": " +
               (error ? error.message() : std::string("a file of that name is in the way"));
    }
    // The one sure test of a folder that takes files: create one (exclusively) and remove it.
    const fs::path probe = folder / (".mirovan-write-test-" + std::to_string(::getpid()));
    FILE* file = std::fopen(probe.c_str(), "wx");
    if (!file) {
        return "cannot write into the folder " + folder.string() + ": " + std::strerror(errno);
    }
    std::fclose(file);
    // A probe that cannot be removed does not count as a problem; the folder did take a file.
    fs::remove(probe, error);
    return "";
}

void SayStoppedBeforeFetching(int signal) {
    CliError(std::string("stopped by ") + SignalName(signal) +
             ": nothing was fetched yet, no file is kept");
}

CliSession::CliSession(const CliOptions& options, IVideoTarget* videoArea)
    : options_(options), core_(*this, videoArea, options.ports) {}

void CliSession::ShowMessage(const std::string& text) {
    // The core's own words are kept before any hint is added, so Messages().back() can be passed
    // on unchanged.
    messages_.push_back(text);
    std::string hint;
    const std::string& ip = options_.device;
    if (text == CMirovanCore::kMsgCannotConnect) {
        hint = " (no answer from " + ip + " port " + std::to_string(options_.ports.command) +
               " within 2 s: check the address, that the device is on, and --ports if it sits "
               "behind a port mapping)";
    } else if (text == CMirovanCore::kMsgStreamFailed) {
        hint = " (no answer from " + ip + " port " + std::to_string(options_.ports.stream) +
               "; playback needs it, check --ports)";
    } else if (text == CMirovanCore::kMsgBadAddress) {
        hint = " (--device wants the device's IPv4 address, for example 192.0.2.10)";
    }
    CliError(text + hint);
}

void CliSession::ShowPrompt(const std::string& text, const std::string& caption) {
    ShowMessage(caption + ": " + text);
}

void CliSession::ShowRecords(const std::vector<std::string>& names) {
    shown_ = names;
}

bool CliSession::Connect() {
    core_.OnBnClickedConnect(options_.device);
    if (IsConnected(core_.m_sockCommand.load())) return true;
    // When the core said nothing, this is the only account of the failure, so the user still gets
    // a reason.
    if (messages_.empty()) {
        CliError("the device at " + options_.device + " port " +
                 std::to_string(options_.ports.command) +
                 " accepted the connection but did not answer MSG_CONNECT; is it the recording "
                 "device?");
    }
    return false;
}

std::optional<std::vector<std::string>> CliSession::Query(const CalendarTime& from,
                                                          const CalendarTime& to) {
    // Cleared first, so a query where ShowRecords never runs yields nothing rather than the
    // previous list.
    shown_.reset();
    const RangeListing::Status status = core_.QueryRange(from, to, &StopRequested());
    // A stop returns before any message is printed; the caller reports the signal.
    if (StopSignal() != 0) return std::nullopt;
    if (status == RangeListing::Status::NoReply) {
        CliError("the device at " + options_.device +
                 " sent no record list (no answer within 10 s, or the connection was lost); "
                 "try again");
    }
    // An incomplete list has been said by the core; it is never taken for the range.
    if (status != RangeListing::Status::Complete) return std::nullopt;
    return shown_;
}

bool CliSession::Play(const std::string& name) {
    const std::vector<std::string> names = core_.RecordNames();
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) {
        CliError("no recording named \"" + TerminalText(name) +
                 "\" on the device; `mirovan-cli list` shows "
                 "the names");
        return false;
    }
    // The index into the core's names, for example 2 for the third name; the core reads it back
    // through FirstSelectedRow during OnBnClickedPlay.
    selectedRow_ = static_cast<int>(found - names.begin());
    core_.OnBnClickedPlay();
    // Success needs play state 1 and a command connection that is still up after the button's
    // handler.
    return core_.m_nPlayState == 1 && IsConnected(core_.m_sockCommand.load());
}
