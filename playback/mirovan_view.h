// What the main window's core shows, as a small interface: the Qt window implements it, the
// tests record what it is told, the command line prints it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IMirovanView {
public:
    virtual ~IMirovanView() = default;

    // ---- Called on the thread that runs the handlers (the window's own thread). ----

    // A modal message with the program's caption, a warning icon and an OK button.
    virtual void ShowMessage(const std::string& text) = 0;
    // A modal message with a caption of its own (same icon and button).
    virtual void ShowPrompt(const std::string& text, const std::string& caption) = 0;
    // Replaces the rows of the record list: row i shows i + 1 and names[i]. Names are the
    // device's raw bytes (no terminator), to be shown in the local 8-bit encoding.
    virtual void ShowRecords(const std::vector<std::string>& names) = 0;
    // The lowest selected row of the record list, or -1 when no row is selected.
    virtual int FirstSelectedRow() = 0;
    // The slider's range is 0..maximum; the total-time text.
    virtual void SetSliderRange(int32_t maximum) = 0;
    virtual void SetTotalTimeText(const std::string& text) = 0;
    // Marks a row of the record list while the list has no focus (or unmarks it).
    virtual void SetRowMarked(int row, bool marked) = 0;

    // ---- Called on the progress clock's thread. ----

    virtual void SetSliderPosition(int32_t seconds) = 0;
    virtual void SetElapsedTimeText(const std::string& text) = 0;
};

// A view for front ends without a window and for tools: keeps the record names, counts the first
// row as selected, and shows nothing. Derive and override what should be seen.
class CHeadlessMirovanView : public IMirovanView {
public:
    void ShowMessage(const std::string&) override {}
    void ShowPrompt(const std::string& text, const std::string&) override { ShowMessage(text); }
    void ShowRecords(const std::vector<std::string>& shown) override { names = shown; }
    int FirstSelectedRow() override { return names.empty() ? -1 : 0; }
    void SetSliderRange(int32_t) override {}
    void SetTotalTimeText(const std::string&) override {}
    void SetRowMarked(int, bool) override {}
    void SetSliderPosition(int32_t) override {}
    void SetElapsedTimeText(const std::string&) override {}

    std::vector<std::string> names;  // of the last record list
};
