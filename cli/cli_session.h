// A session with a device for the command line: the same core as the window, with a view that
// writes what the core shows to standard error and keeps the record list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "playback/mirovan_core.h"
#include "playback/mirovan_view.h"

class CliSession : public CHeadlessMirovanView {
public:
    // videoArea: where playback draws (null: nowhere).
    CliSession(const CliOptions& options, IVideoTarget* videoArea = nullptr);

    // Connects as the connect button does. False when there is no command connection, after
    // saying on standard error what did not answer and what to try.
    bool Connect();
    // Queries the range as the Query button does; the names of the reply, or nothing (said on
    // standard error) when the device gave no list.
    std::optional<std::vector<std::string>> Query(const CalendarTime& from, const CalendarTime& to);
    // Plays the recording of this name from the last list; false (said) when it is not there.
    bool Play(const std::string& name);

    CMirovanCore& Core() { return core_; }
    // Every message the core showed, in order.
    const std::vector<std::string>& Messages() const { return messages_; }

private:
    void ShowMessage(const std::string& text) override;
    void ShowPrompt(const std::string& text, const std::string& caption) override;
    void ShowRecords(const std::vector<std::string>& names) override;
    int FirstSelectedRow() override { return selectedRow_; }

    const CliOptions& options_;
    CMirovanCore core_;
    std::vector<std::string> messages_;
    std::optional<std::vector<std::string>> shown_;
    int selectedRow_ = -1;
};

// Prints "mirovan-cli: " + text to standard error.
void CliError(const std::string& text);
