// The range export: the recordings that overlap a wall-clock range, fetched through the download
// core (its requests, receive thread, progress and failure rules) and written as one MP4 from
// the key frame at or before the range's start to its end, playing from the start. Every second
// comes from one recording: one lying inside another is not fetched, and where two overlap (a
// device's whole-second names, sound that runs on past the pictures) the earlier one ends where
// the later one starts. Times that restart inside a recording are carried on from where they
// were. A change of codec, picture size or sound format (AAC's sample rate or channels, or AAC
// after a recording without it) between recordings starts a new part ("NAME part 2.mp4", ...).
// G.711 sound is not exported (the MP4 muxer takes none): the outcome's note says so. Each part
// is written as a part file and takes its final name only when the whole export succeeded; each
// is then listed in its folder's manifest.
//
// Plain C++ without Qt; it reaches the screen only through IExportView. Threads: Start and Stop
// on the caller's thread; frames arrive on the download core's receive thread; the export ends
// on the download's transfer thread, or as soon as the range is complete on a thread of its own;
// either calls IExportView::Finished, once.
#pragma once

#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/download_core.h"
#include "download/export_writer.h"
#include "download/frame_sink.h"
#include "download/record_span.h"

struct ExportSettings {
    std::filesystem::path out;  // the file to write, "NAME.mp4"
    std::time_t from = 0;       // the range, local wall-clock seconds; `to` not included
    std::time_t to = 0;
    bool timestamps = true;  // the timed-text track with the wall-clock time
    std::string device;      // for the manifest
};

struct ExportOutcome {
    enum class Status { Done, Stopped, Failed };
    Status status = Status::Failed;
    std::vector<std::filesystem::path> files;  // the parts under their final names
    std::string message;                       // why it failed, or a note (parts)
};

class IExportView {
public:
    virtual ~IExportView() = default;
    // Any thread; must not block. `recording` indexes Plan(); `text` is a percentage ("42%") or
    // how the recording's fetch ended.
    virtual void RecordingProgress(int recording, const std::string& text) = 0;
    virtual void OverallProgress(int percent) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    // The export has ended; on a worker thread, once.
    virtual void Finished(const ExportOutcome& outcome) = 0;
};

class CRangeExport : private IDownloadView, private IFrameSink {
public:
    static constexpr const char* kNothingInRange =
        "No recording on the device overlaps the range: there is nothing to export.";
    static constexpr const char* kBadRange = "The range's end must come after its start.";
    static constexpr const char* kSplit =
        "The codec, picture size or sound format changes inside the range: the export is split "
        "into %d parts.";
    static constexpr const char* kNoG711 =
        "G.711 sound is not exported (MP4 has no standard G.711 track and the export does not "
        "re-encode): the recordings with G.711 sound are in the file without sound.";
    static constexpr const char* kNoFrames = "The device sent no frames of the range.";
    static constexpr const char* kCancelled = "The export was cancelled; no file was kept.";
    // A recording's progress once all of it that the range needs is in.
    static constexpr const char* kFetched = "Done";

    // The timings of the fetches; the pause after each file's end is not kept.
    explicit CRangeExport(IExportView& view, DownloadTimings timings = {});
    ~CRangeExport() override;
    CRangeExport(const CRangeExport&) = delete;
    CRangeExport& operator=(const CRangeExport&) = delete;

    // The download connection of the export's own download core: the connect step opens it.
    CDownloadCore& DownloadLink() { return download_; }

    // Plans the export from the listed names and starts fetching. False (the view told why) when
    // the range is empty, no recording overlaps it, or the device is not connected.
    bool Start(const std::vector<std::string>& listedNames, const ExportSettings& settings,
               CommandChannel& command);
    // Cancels: the device is told to stop and no file is kept.
    void Stop();
    bool Running() const { return running_; }
    // The recordings being exported, in order.
    std::vector<RecordSpan> Plan() const;
    // Stops and joins everything; safe to call twice.
    void Shutdown();
    // The part files written so far (any thread), for a front end that must remove them when the
    // program ends before the export does.
    std::vector<std::filesystem::path> PartPaths() const;

private:
    struct Part {
        CPartFile file;
        std::unique_ptr<CExportWriter> writer;
        uint16_t codec = 0, width = 0, height = 0;
        std::vector<std::string> recordings;
    };

    // Where the current recording's frames lie on the wall clock.
    struct RowClock {
        bool hasOrigin = false;
        uint32_t originTs = 0;
        bool keySeen = false;
        bool hasAudio = false;
        int64_t endMs = 0;  // the range's end, or the next recording's start when that is earlier
        // Per stream: the shift that carries restarted times on, the latest time and the
        // shortest step between two frames.
        struct Stream {
            int64_t shiftMs = 0;
            std::optional<int64_t> latestMs;
            std::optional<int64_t> lastMs;
            std::optional<int64_t> stepMs;
        } video, audio;
    };

    // IDownloadView: the download core's cells become export progress.
    void ShowMessage(const std::string& text, MessageIcon, const std::string&) override;
    void SetCellText(int row, int column, const std::string& text) override;
    bool IsRowTicked(int) override { return true; }
    void EnableSettings(bool enabled) override;
    void FillRows(const std::vector<std::string>&) override {}
    std::optional<std::string> PickFolder(const std::string&) override { return std::nullopt; }
    void ShowSavePath(const std::string&) override {}
    int SaveTypeIndex() override { return 0; }

    // IFrameSink, on the receive thread.
    bool TakeFrame(int row, const MediaFrameInfo& info, std::span<const uint8_t> payload) override;
    bool StartRow(int row);
    int64_t WallMs(bool video, uint32_t timestamp);
    bool PastRowEnd(ExportFrame frame);
    void NoteRangeEnd(bool video, int64_t wallMs);
    bool WriteFrame(ExportFrame frame);
    bool SettleRow();
    bool WriteToPart(ExportFrame frame);
    bool OpenPart(const ExportFrame& key, int64_t originMs);
    bool NeedsNewPart(const ExportFrame& key) const;
    bool SoundChanges(Part& part, const ExportFrame* audio, bool& changes);

    ExportOutcome Finish();
    bool ClosePart(Part& part, int64_t endMs);
    int64_t PartEndMs(size_t index) const;
    bool PublishParts(std::string& message);
    void DiscardParts();
    void StopperLoop();
    void EndExport();

    IExportView& view_;
    ExportSettings settings_;
    std::vector<RecordSpan> plan_;
    int64_t fromMs_ = 0, toMs_ = 0;

    mutable std::mutex mutex_;  // everything below
    std::condition_variable wake_;
    std::vector<std::string> rowOutcome_;
    std::vector<int> rowPercent_;
    int row_ = -1;
    RowClock clock_;
    // A recording after the first part opened: its first frames wait until its sound is known,
    // which decides whether it starts a new part.
    bool rowSettled_ = true;
    std::deque<ExportFrame> rowHead_;
    // Video frames past the recording's end in decode order: B-frames before the end that come
    // after them refer to them.
    std::deque<ExportFrame> pastEnd_;
    int pastEndVideos_ = 0;
    bool videoPastEnd_ = false, audioPastEnd_ = false;
    bool g711Left_ = false;
    bool rangeDone_ = false;  // every frame of the range is in: the rest is not fetched
    bool cancelled_ = false;
    bool ended_ = false;
    std::deque<ExportFrame> preroll_;  // from the last key frame before the range's start
    std::vector<Part> parts_;
    std::atomic<bool> running_{false};
    std::thread stopper_;

    CDownloadCore download_;  // last: its threads stop first
};
