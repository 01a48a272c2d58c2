// What the download core shows, as a small interface of its own: the Qt dialog implements it with
// queued calls onto its GUI thread, the tests with a recording fake, the command-line front end
// with terminal output. The core never touches a widget.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class MessageIcon { None, Exclamation, Error };

// Columns of the file list.
enum DownloadColumn : int {
    kColumnCheck = 0,
    kColumnIndex = 1,
    kColumnFileName = 2,
    kColumnFileSize = 3,
    kColumnProgress = 4,
};

class IDownloadView {
public:
    virtual ~IDownloadView() = default;

    // ---- Called from any thread; must neither block nor wait for the user. ----
    // A message box: modal on the window thread; from a worker thread it is queued.
    virtual void ShowMessage(const std::string& text, MessageIcon icon,
                             const std::string& caption) = 0;
    // Text of one cell of the file list.
    virtual void SetCellText(int row, int column, const std::string& text) = 0;
    // Whether the row's check box is ticked now.
    virtual bool IsRowTicked(int row) = 0;
    // Enables or disables the Browse button and the Save Type box.
    virtual void EnableSettings(bool enabled) = 0;
    // The row's file is about to be asked for: every cell text until the next call is about it.
    // For views that show one file at a time; the list shows every row and needs nothing here.
    virtual void FileRequested(int row) { (void)row; }

    // ---- Called on the window thread only. ----
    // One unticked row per record name, with its row number and name.
    virtual void FillRows(const std::vector<std::string>& names) = 0;
    // The folder picker; nullopt when the user cancels.
    virtual std::optional<std::string> PickFolder(const std::string& title) = 0;
    virtual void ShowSavePath(const std::string& path) = 0;
    // Index of the Save Type box's selection: 0 for ".mp4", 1 for ".raw".
    virtual int SaveTypeIndex() = 0;
};

// A view for front ends without a window and for tools: every row is ticked, the save type is
// `saveType`, the rows are kept, and nothing is shown. Derive and override what should be seen.
class CHeadlessDownloadView : public IDownloadView {
public:
    void ShowMessage(const std::string&, MessageIcon, const std::string&) override {}
    void SetCellText(int, int, const std::string&) override {}
    bool IsRowTicked(int) override { return true; }
    void EnableSettings(bool) override {}
    void FillRows(const std::vector<std::string>& names) override { rows = names; }
    std::optional<std::string> PickFolder(const std::string&) override { return std::nullopt; }
    void ShowSavePath(const std::string&) override {}
    int SaveTypeIndex() override { return saveType; }

    std::vector<std::string> rows;  // filled on the window thread
    int saveType = 0;               // 0 MP4, 1 raw
};
