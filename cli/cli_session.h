// A session with a device for the command line: the same core as the window, with a view that
// writes what the core shows to standard error and keeps the record list.
#pragma once

#include <filesystem>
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
    // Queries the range as the Query button does, over as many replies as it takes; the names,
    // or nothing (said on standard error) when the device gave no list, or a list it could not
    // complete. A stop signal ends the query early (nothing, and no message: the caller says it).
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

// Makes the output folder when it is missing and checks that a file can be created in it, so a
// command finds out before it fetches anything. Empty when it can; else the sentence to show,
// with the folder's path.
std::string OutputFolderProblem(const std::filesystem::path& folder);

// The line a command shows when a stop signal ended it before anything was fetched.
void SayStoppedBeforeFetching(int signal);
