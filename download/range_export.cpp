#include "download/range_export.h"

#include <algorithm>
#include <cstdio>

#include "download/download_manifest.h"
#include "download/download_rules.h"

namespace fs = std::filesystem;

namespace {

// Video frames a recording's first frames wait for its sound at most (as the writer does).
constexpr size_t kMaxHeldVideo = 75;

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
    std::vector<RecordSpan> plan = RecordsToExport(listedNames, settings.from, settings.to);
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
        clock_ = RowClock{};
        rowSettled_ = true;
        rowHead_.clear();
        pastEnd_.clear();
        pastEndVideos_ = 0;
        videoPastEnd_ = audioPastEnd_ = rangeDone_ = cancelled_ = ended_ = g711Left_ = false;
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
    // The checks a download makes: a frame with nothing to write is passed over.
    if (video ? !IsWritableVideoPayload(payload) : payload.empty()) return true;
    if (!clock_.hasOrigin) {
        if (!video) return true;  // audio before the recording's first picture
        clock_.hasOrigin = true;
        clock_.originTs = info.timestamp;
    }
    const int64_t wallMs = WallMs(video, info.timestamp);
    if (!video) clock_.hasAudio = true;
    ExportFrame frame{video, key, wallMs, info, {payload.begin(), payload.end()}};
    if (wallMs >= clock_.endMs) return PastRowEnd(std::move(frame));
    if (video && !pastEnd_.empty()) {
        // A picture before the end after pictures past it: those are its references.
        std::deque<ExportFrame> references;
        references.swap(pastEnd_);
        pastEndVideos_ = 0;
        videoPastEnd_ = false;
        for (ExportFrame& reference : references)
            if (!WriteFrame(std::move(reference))) return false;
    }
    if (video && key) clock_.keySeen = true;
    if (!clock_.keySeen) return true;  // nothing decodes before a recording's first key frame
    return WriteFrame(std::move(frame));
}

bool CRangeExport::StartRow(int row) {
    if (row < 0 || row >= static_cast<int>(plan_.size())) return false;
    // What the last recording left waiting goes in now; its pictures past its end do not.
    if (!rowSettled_) SettleRow();
    pastEnd_.clear();
    pastEndVideos_ = 0;
    // Frames of an earlier recording that all lie before the range's start show nothing of it.
    if (parts_.empty()) preroll_.clear();
    row_ = row;
    clock_ = RowClock{};
    clock_.endMs = toMs_;
    const size_t next = static_cast<size_t>(row) + 1;
    if (next < plan_.size())
        clock_.endMs = std::min(toMs_, static_cast<int64_t>(plan_[next].start) * 1000);
    rowSettled_ = parts_.empty();
    videoPastEnd_ = audioPastEnd_ = false;
    return true;
}

// A recording's first picture is at its listed start; the rest keep their distance to it. A time
// more than a second before the stream's latest is a restart (B-frames go back far less): the
// stream then carries on one step after its latest time.
int64_t CRangeExport::WallMs(bool video, uint32_t timestamp) {
    constexpr int64_t kRestartMs = 1000;
    RowClock::Stream& stream = video ? clock_.video : clock_.audio;
    const int64_t listedMs = static_cast<int64_t>(plan_[static_cast<size_t>(row_)].start) * 1000 +
                             static_cast<int32_t>(timestamp - clock_.originTs);
    int64_t wallMs = listedMs + stream.shiftMs;
    if (stream.latestMs && wallMs < *stream.latestMs - kRestartMs) {
        stream.shiftMs = *stream.latestMs + stream.stepMs.value_or(40) - listedMs;
        wallMs = listedMs + stream.shiftMs;
    }
    if (stream.lastMs && wallMs > *stream.lastMs)
        stream.stepMs = std::min(stream.stepMs.value_or(INT64_MAX), wallMs - *stream.lastMs);
    stream.lastMs = wallMs;
    if (!stream.latestMs || wallMs > *stream.latestMs) stream.latestMs = wallMs;
    return wallMs;
}

// A frame at or after the recording's end. Pictures past it are kept a while in case B-frames
// before the end follow that refer to them; a key frame past the end, or more pictures than any
// reordering spans, ends the recording's video.
bool CRangeExport::PastRowEnd(ExportFrame frame) {
    constexpr int kReorderFrames = 16;
    const bool video = frame.video;
    const bool key = frame.key;
    const int64_t wallMs = frame.wallMs;
    if (video) {
        if (key) {
            pastEnd_.clear();
        } else if (clock_.keySeen) {
            pastEnd_.push_back(std::move(frame));
        }
        const bool ended = key || ++pastEndVideos_ >= kReorderFrames;
        if (!ended) return true;
        pastEnd_.clear();
    }
    // Only the range's end ends the export; the next recording takes over at its own start.
    if (clock_.endMs >= toMs_) NoteRangeEnd(video, wallMs);
    return true;
}

void CRangeExport::NoteRangeEnd(bool video, int64_t wallMs) {
    (video ? videoPastEnd_ : audioPastEnd_) = true;
    if (videoPastEnd_ && (audioPastEnd_ || !clock_.hasAudio || wallMs >= toMs_ + kAudioSlackMs)) {
        rangeDone_ = true;
        wake_.notify_all();
    }
}

// Before the range's start, only the frames from the latest key frame on are kept; the first
// picture at or after the start opens the file with them (sound alone opens nothing).
bool CRangeExport::WriteFrame(ExportFrame frame) {
    if (parts_.empty()) {
        if (frame.video && frame.key && frame.wallMs <= fromMs_) preroll_.clear();
        if (!preroll_.empty() || (frame.video && frame.key)) preroll_.push_back(std::move(frame));
        if (preroll_.empty() || !preroll_.back().video || preroll_.back().wallMs < fromMs_)
            return true;
        if (!OpenPart(preroll_.front(), fromMs_)) return false;
        std::deque<ExportFrame> frames;
        frames.swap(preroll_);
        for (ExportFrame& f : frames)
            if (!WriteToPart(std::move(f))) return false;
        return true;
    }
    if (!rowSettled_) {
        const bool audio = !frame.video;
        rowHead_.push_back(std::move(frame));
        const auto videos = std::count_if(rowHead_.begin(), rowHead_.end(),
                                          [](const ExportFrame& f) { return f.video; });
        return audio || static_cast<size_t>(videos) >= kMaxHeldVideo ? SettleRow() : true;
    }
    return WriteToPart(std::move(frame));
}

// The recording's sound is known (or it has none so far): a new part when it differs from the
// part's, then its frames.
bool CRangeExport::SettleRow() {
    rowSettled_ = true;
    std::deque<ExportFrame> head;
    head.swap(rowHead_);
    if (head.empty()) return true;
    const auto audio =
        std::find_if(head.begin(), head.end(), [](const ExportFrame& f) { return !f.video; });
    bool changes = false;
    if (!SoundChanges(parts_.back(), audio == head.end() ? nullptr : &*audio, changes))
        return false;
    const ExportFrame& key = head.front();  // a recording's frames begin at a key frame
    if (changes || NeedsNewPart(key)) {
        if (!ClosePart(parts_.back(), key.wallMs) || !OpenPart(key, key.wallMs)) return false;
    }
    for (ExportFrame& f : head)
        if (!WriteToPart(std::move(f))) return false;
    return true;
}

// AAC of another configuration, or AAC after a part without sound, cannot share the part's
// track. A recording without AAC changes nothing: the part's track is silent there.
bool CRangeExport::SoundChanges(Part& part, const ExportFrame* audio, bool& changes) {
    changes = false;
    const ExportSound sound = audio ? SoundOf(*audio) : ExportSound{};
    if (!sound.aac) return true;
    if (!part.writer->Commit()) return false;
    changes = part.writer->Sound() != sound;
    return true;
}

bool CRangeExport::WriteToPart(ExportFrame frame) {
    Part* part = &parts_.back();
    if (frame.video && frame.key && NeedsNewPart(frame)) {
        if (!ClosePart(*part, frame.wallMs) || !OpenPart(frame, frame.wallMs)) return false;
        part = &parts_.back();
    }
    const std::string& name = plan_[static_cast<size_t>(row_)].name;
    if (part->recordings.empty() || part->recordings.back() != name)
        part->recordings.push_back(name);
    if (!frame.video && (frame.info.codec == CODEC_G711A || frame.info.codec == CODEC_G711U))
        g711Left_ = true;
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
    part.writer = std::make_unique<CExportWriter>(part.file.PartPath(), originMs,
                                                  settings_.timestamps, part.file.Descriptor());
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
    // The last recording's first frames may still wait for its sound.
    if (!cancelled_ && outcome.message.empty() && !rowSettled_ && !SettleRow())
        outcome.message = "The file could not be written: " + parts_.back().writer->Error();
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
        if (g711Left_)
            outcome.message += (outcome.message.empty() ? "" : " ") + std::string(kNoG711);
        parts_.clear();
        return outcome;
    }
    DiscardParts();
    return outcome;
}

// Where a part stops playing: where its video ends, at the latest where the next part begins or
// the range ends.
int64_t CRangeExport::PartEndMs(size_t index) const {
    const int64_t next = index + 1 < parts_.size() ? parts_[index + 1].writer->OriginMs() : toMs_;
    const CExportWriter& writer = *parts_[index].writer;
    const int64_t earliest = writer.OriginMs() + 1;
    return std::min(std::max(writer.VideoEndMs(), earliest), std::max(next, earliest));
}

// Closes every part, then names and lists them; on any failure none is kept.
bool CRangeExport::PublishParts(std::string& message) {
    std::vector<int64_t> ends;
    for (size_t i = 0; i < parts_.size(); ++i) ends.push_back(PartEndMs(i));
    for (size_t i = 0; i < parts_.size(); ++i) {
        const int64_t end = ends[i];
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
    std::vector<std::pair<fs::path, ManifestEntry>> lines;
    for (size_t i = 0; i < parts_.size(); ++i) {
        const Part& part = parts_[i];
        const int64_t origin = part.writer->OriginMs();
        const int64_t end = ends[i];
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
        lines.emplace_back(part.file.FinalPath(), std::move(entry));
    }
    // A file its manifest does not list is no export: without the lines, no file is kept.
    const fs::path folder = parts_.front().file.FinalPath().parent_path();
    if (!CDownloadManifest(folder).Record(std::move(lines))) {
        message =
            "The manifest could not be written in " + folder.string() + ", so no file is kept";
        for (const Part& part : parts_) {
            std::error_code ignored;
            fs::remove(part.file.FinalPath(), ignored);
        }
        return false;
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
