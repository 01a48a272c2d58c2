#include "cli/cli_session.h"

#include <algorithm>
#include <cstdio>

#include "cli/name_text.h"
#include "link/calendar.h"

void CliError(const std::string& text) {
    std::fprintf(stderr, "mirovan-cli: %s\n", text.c_str());
}

CliSession::CliSession(const CliOptions& options, IVideoTarget* videoArea)
    : options_(options), core_(*this, videoArea, options.ports) {}

void CliSession::ShowMessage(const std::string& text) {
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
    const std::time_t start = LocalCalendarSeconds(from).value_or(0);
    const std::time_t end = LocalCalendarSeconds(to).value_or(0);
    shown_.reset();
    core_.OnBnClickedQuery(start, start, end, end);
    if (!shown_) {
        CliError("the device at " + options_.device +
                 " sent no record list (no answer within 10 s, or the connection was lost); "
                 "try again");
    }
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
    selectedRow_ = static_cast<int>(found - names.begin());
    core_.OnBnClickedPlay();
    return core_.m_nPlayState == 1 && IsConnected(core_.m_sockCommand.load());
}
