// What a range export tells its view, kept for the tests: its messages, the last overall
// percentage and the outcome.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/range_export.h"

class ExportView : public IExportView {
public:
    void RecordingProgress(int, const std::string&) override {}
    // Per-recording progress is ignored; only the overall figure is kept.
    void OverallProgress(int percent) override { lastPercent = percent; }
    void ShowMessage(const std::string& text) override {
        std::lock_guard lock(mutex_);
        messages.push_back(text);
    }
    // The outcome is stored under the lock before notifying, so a waiter's predicate sees it when
    // it wakes.
    void Finished(const ExportOutcome& result) override {
        std::lock_guard lock(mutex_);
        outcome = result;
        finished_.notify_all();
    }
    bool Ended() {
        std::lock_guard lock(mutex_);
        return outcome.has_value();
    }
    // Returns an empty optional if the limit passes before Finished runs; the predicate also
    // covers a Finished call that happened before the wait began.
    std::optional<ExportOutcome> WaitForEnd(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        finished_.wait_for(lock, limit, [&] { return outcome.has_value(); });
        return outcome;
    }

    std::vector<std::string> messages;
    std::optional<ExportOutcome> outcome;
    // Stays -1 until the first OverallProgress call; being atomic, it is read without the mutex.
    std::atomic<int> lastPercent{-1};

private:
    std::mutex mutex_;
    std::condition_variable finished_;
};
