#include "download/range_export.h"

#include <cstdio>

#include "download/download_manifest.h"

namespace fs = std::filesystem;

namespace {

// How far past the range's end a video frame may come before the audio up to the end is taken
// as complete even without an audio frame past the end.
constexpr int64_t kAudioSlackMs = 1000;

std::vector<std::string> NamesOf(const std::vector<RecordSpan>& plan) {
    std::vector<std::string> names;
    for (const RecordSpan& span : plan) names.push_back(span.name);
    return names;
}

std::string PartName(const std::string& stem, size_t index) {
    return index == 0 ? stem : stem + " part " + std::to_string(index + 1);
}

// The export asks for the next recording as soon as the device ends one: the pause downloads
// keep after each file would only make every export a second longer per recording.
DownloadTimings WithoutEndPause(DownloadTimings timings) {
    timings.endPauseMs = 0;
    return timings;
}

}  // namespace

CRangeExport::CRangeExport(IExportView& view, DownloadTimings timings)
    : view_(view), download_(*this, WithoutEndPause(timings)) {
    download_.SetFrameSink(this);
}

CRangeExport::~CRangeExport() {
    Shutdown();
}

std::vector<RecordSpan> CRangeExport::Plan() const {
    std::lock_guard lock(mutex_);
    return plan_;
}

bool CRangeExport::Start(const std::vector<std::string>& listedNames,
                         const ExportSettings& settings, CommandChannel& command) {
    if (running_ || download_.TransferRunning()) {  // the last stopped fetch is still ending
        view_.ShowMessage(CDownloadCore::kInProgress);
        return false;
    }
    if (settings.to <= settings.from) {
        view_.ShowMessage(kBadRange);
        return false;
    }
    std::vector<RecordSpan> plan = RecordsOverlapping(listedNames, settings.from, settings.to);
    if (plan.empty()) {
        view_.ShowMessage(kNothingInRange);
        return false;
    }
    if (stopper_.joinable()) stopper_.join();  // the last export's has ended
    {
        std::lock_guard lock(mutex_);
        settings_ = settings;
        plan_ = plan;
        fromMs_ = static_cast<int64_t>(settings.from) * 1000;
        toMs_ = static_cast<int64_t>(settings.to) * 1000;
        rowOutcome_.assign(plan.size(), "");
        rowPercent_.assign(plan.size(), 0);
        row_ = -1;
        videoPastEnd_ = audioPastEnd_ = rangeDone_ = cancelled_ = ended_ = false;
        preroll_.clear();
        parts_.clear();
    }
    download_.SetRecords(NamesOf(plan), command);
    const fs::path folder = fs::absolute(settings.out).parent_path();
    download_.SetSavePath(folder.string());
    running_ = true;
    if (!download_.OnBnClickedStart()) {  // the core said why
        running_ = false;
        return false;
    }
    stopper_ = std::thread(&CRangeExport::StopperLoop, this);
    return true;
}

std::vector<fs::path> CRangeExport::PartPaths() const {
    std::lock_guard lock(mutex_);
    std::vector<fs::path> paths;
    for (const Part& part : parts_)
        if (part.file.Reserved()) paths.push_back(part.file.PartPath());
    return paths;
}

void CRangeExport::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_ || ended_) return;
        cancelled_ = true;
    }
    download_.StopDownload();
}

void CRangeExport::Shutdown() {
    Stop();
    download_.Shutdown();
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        wake_.notify_all();
    }
    if (stopper_.joinable()) stopper_.join();
    std::lock_guard lock(mutex_);
    DiscardParts();  // an export cut off by the program's end keeps nothing
}

// Once every frame of the range is in, the rest of the last recording is not fetched: the
// device is told to stop (from this thread, since the receive thread cannot stop its own core)
// and the file is finished at once, without waiting for the device to end the stopped fetch.
void CRangeExport::StopperLoop() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return rangeDone_ || ended_; });
    if (ended_ || cancelled_) return;
    lock.unlock();
    download_.StopDownload();
    EndExport();
}

// Reports the end once, whichever comes first: the range complete, or the fetches ended.
void CRangeExport::EndExport() {
    std::optional<ExportOutcome> outcome;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        outcome = Finish();
    }
    view_.Finished(*outcome);
}

// ---------------------------------------------------------------------------------------------
// What the download core shows

void CRangeExport::ShowMessage(const std::string& text, MessageIcon, const std::string&) {
    view_.ShowMessage(text);
}

void CRangeExport::SetCellText(int row, int column, const std::string& text) {
    if (column != kColumnProgress || text.empty()) return;
    int overall = 0;
    bool rangeDone = false;
    {
        std::lock_guard lock(mutex_);
        rangeDone = rangeDone_;
        if (row < 0 || row >= static_cast<int>(rowPercent_.size())) return;
        int percent = 0;
        if (std::sscanf(text.c_str(), "%d%%", &percent) == 1) {
            rowPercent_[row] = percent;
        } else {
            rowOutcome_[row] = text;
            rowPercent_[row] = 100;
        }
        for (int p : rowPercent_) overall += p;
        overall /= static_cast<int>(rowPercent_.size());
    }
    // A fetch stopped because the range is complete has ended as it should.
    const bool done =
        text == CDownloadCore::kCompleted || (text == CDownloadCore::kStopped && rangeDone);
    view_.RecordingProgress(row, done ? kFetched : text);
    view_.OverallProgress(overall);
}

void CRangeExport::EnableSettings(bool enabled) {
    if (!enabled || !running_) return;  // the transfer begins; it ends with `enabled`
    EndExport();
    running_ = false;
}

// ---------------------------------------------------------------------------------------------
// Frames, on the receive thread

bool CRangeExport::TakeFrame(int row, const MediaFrameInfo& info,
                             std::span<const uint8_t> payload) {
    std::lock_guard lock(mutex_);
    if (row != row_ && !StartRow(row)) return true;
    if (rangeDone_ || cancelled_) return true;
    const bool video = info.frameKind != FRAME_AUDIO;
    const bool key = info.frameKind == FRAME_VIDEO_KEY;
    if (!rowHasOrigin_) {
        if (!video) return true;  // audio before the recording's first picture
        rowHasOrigin_ = true;
        rowOriginTs_ = info.timestamp;
    }
    // A recording's first picture is at its listed start; the rest keep their distance to it.
    const int64_t wallMs = static_cast<int64_t>(plan_[static_cast<size_t>(row)].start) * 1000 +
                           static_cast<int32_t>(info.timestamp - rowOriginTs_);
    if (!video) rowHasAudio_ = true;
    if (wallMs >= toMs_) {
        NoteRangeEnd(video, wallMs);
        return true;
    }
    if (video && key) rowKeySeen_ = true;
    if (!rowKeySeen_) return true;  // nothing decodes before a recording's first key frame
    ExportFrame frame{video, key, wallMs, info, {payload.begin(), payload.end()}};
    return WriteFrame(std::move(frame));
}

bool CRangeExport::StartRow(int row) {
    if (row < 0 || row >= static_cast<int>(plan_.size())) return false;
    row_ = row;
    rowHasOrigin_ = rowKeySeen_ = rowHasAudio_ = false;
    videoPastEnd_ = audioPastEnd_ = false;
    return true;
}

void CRangeExport::NoteRangeEnd(bool video, int64_t wallMs) {
    (video ? videoPastEnd_ : audioPastEnd_) = true;
    if (videoPastEnd_ && (audioPastEnd_ || !rowHasAudio_ || wallMs >= toMs_ + kAudioSlackMs)) {
        rangeDone_ = true;
        wake_.notify_all();
    }
}

// Before the range's start, only the frames from the latest key frame on are kept; the first
// frame at or after the start opens the file with them.
bool CRangeExport::WriteFrame(ExportFrame frame) {
    if (parts_.empty()) {
        if (frame.video && frame.key && frame.wallMs <= fromMs_) preroll_.clear();
        if (!preroll_.empty() || (frame.video && frame.key)) preroll_.push_back(std::move(frame));
        if (preroll_.empty() || preroll_.back().wallMs < fromMs_) return true;
        if (!OpenPart(preroll_.front(), fromMs_)) return false;
        std::deque<ExportFrame> frames;
        frames.swap(preroll_);
        for (ExportFrame& f : frames)
            if (!parts_.back().writer->Write(std::move(f))) return false;
        return true;
    }
    Part* part = &parts_.back();
    if (frame.video && frame.key && NeedsNewPart(frame)) {
        if (!ClosePart(*part, frame.wallMs) || !OpenPart(frame, frame.wallMs)) return false;
        part = &parts_.back();
    }
    const std::string& name = plan_[static_cast<size_t>(row_)].name;
    if (part->recordings.empty() || part->recordings.back() != name)
        part->recordings.push_back(name);
    if (frame.video) part->lastVideoMs = frame.wallMs;
    return part->writer->Write(std::move(frame));
}

bool CRangeExport::NeedsNewPart(const ExportFrame& key) const {
    const Part& part = parts_.back();
    return key.info.codec != part.codec || key.info.width != part.width ||
           key.info.height != part.height;
}

bool CRangeExport::OpenPart(const ExportFrame& key, int64_t originMs) {
    Part part;
    const std::string stem = settings_.out.stem().string();
    FILE* reserved = part.file.Create(fs::absolute(settings_.out).parent_path(),
                                      PartName(stem, parts_.size()), ".mp4");
    if (!reserved) return false;
    std::fclose(reserved);
    part.writer =
        std::make_unique<CExportWriter>(part.file.PartPath(), originMs, settings_.timestamps);
    part.codec = key.info.codec;
    part.width = key.info.width;
    part.height = key.info.height;
    part.recordings.push_back(plan_[static_cast<size_t>(row_)].name);
    parts_.push_back(std::move(part));
    return true;
}

bool CRangeExport::ClosePart(Part& part, int64_t endMs) {
    return part.writer->Finish(endMs);
}

// ---------------------------------------------------------------------------------------------
// The end, on the transfer thread

// Under mutex_.
ExportOutcome CRangeExport::Finish() {
    ended_ = true;
    wake_.notify_all();
    ExportOutcome outcome;
    for (size_t row = 0; row < rowOutcome_.size() && outcome.message.empty(); ++row) {
        const std::string& text = rowOutcome_[row];
        const bool fine = text == CDownloadCore::kCompleted ||
                          (text == CDownloadCore::kStopped && rangeDone_ && !cancelled_);
        if (!fine && !cancelled_)
            outcome.message = plan_[row].name + ": " + (text.empty() ? "not fetched" : text);
    }
    if (cancelled_) {
        outcome.status = ExportOutcome::Status::Stopped;
        outcome.message = kCancelled;
    } else if (outcome.message.empty() && parts_.empty()) {
        outcome.message = kNoFrames;
    } else if (outcome.message.empty() && PublishParts(outcome.message)) {
        outcome.status = ExportOutcome::Status::Done;
        for (const Part& part : parts_) outcome.files.push_back(part.file.FinalPath());
        if (parts_.size() > 1) {
            char text[160];
            std::snprintf(text, sizeof text, kSplit, static_cast<int>(parts_.size()));
            outcome.message = text;
        }
        parts_.clear();
        return outcome;
    }
    DiscardParts();
    return outcome;
}

// Closes every part, then names and lists them; on any failure none is kept.
bool CRangeExport::PublishParts(std::string& message) {
    for (size_t i = 0; i < parts_.size(); ++i) {
        const int64_t end = i + 1 < parts_.size() ? parts_[i + 1].writer->OriginMs() : toMs_;
        if (!parts_[i].writer->Finish(end)) {
            message = "The file could not be written: " + parts_[i].writer->Error();
            return false;
        }
    }
    for (size_t i = 0; i < parts_.size(); ++i) {
        if (!parts_[i].file.Publish()) {
            message = "The file could not be given its name: " + parts_[i].file.PartPath().string();
            for (size_t done = 0; done < i; ++done) fs::remove(parts_[done].file.FinalPath());
            return false;
        }
    }
    for (size_t i = 0; i < parts_.size(); ++i) {
        const Part& part = parts_[i];
        const int64_t origin = part.writer->OriginMs();
        const int64_t end = i + 1 < parts_.size() ? parts_[i + 1].writer->OriginMs() : toMs_;
        ManifestEntry entry;
        entry.kind = CDownloadManifest::kExport;
        entry.status = CDownloadManifest::kComplete;
        entry.frames = part.writer->VideoFrames();
        entry.device = settings_.device;
        for (const std::string& name : part.recordings)
            entry.recordings.push_back(ManifestRecordingOf(name));
        entry.rangeFrom = LocalTimeText(static_cast<std::time_t>(origin / 1000));
        entry.rangeTo = LocalTimeText(static_cast<std::time_t>(end / 1000));
        entry.durationMs = end - origin;
        if (parts_.size() > 1) {
            entry.part = static_cast<uint32_t>(i + 1);
            entry.parts = static_cast<uint32_t>(parts_.size());
        }
        if (!CDownloadManifest(part.file.FinalPath().parent_path())
                 .Record(part.file.FinalPath(), std::move(entry))) {
            message = "The manifest could not be written beside " + part.file.FinalPath().string();
            return false;
        }
    }
    return true;
}

void CRangeExport::DiscardParts() {
    for (Part& part : parts_) {
        part.writer.reset();  // closes the file before it goes
        if (part.file.Reserved()) part.file.Discard();
    }
    parts_.clear();
    preroll_.clear();
}
