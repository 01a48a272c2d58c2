// Writes one part of a range export as an MP4 file with libavformat's muxer: the frames keep the
// device's times, mapped onto the file's clock (0 = the part's start), so frames before the start
// (from the key frame on) lie before 0 and the muxer's edit list makes playback begin at the
// start. An optional timed-text track carries the wall-clock time once a second.
//
// The muxer needs every track before the first frame, so frames are held back until the audio
// is known (its first frame, or a few seconds of video without one).
//
// The device's times are presentation times, sent in decode order: with B-frames they go back
// and forth. Video frames wait in a short queue until every earlier presentation time is known;
// a frame's decode time is then the next presentation time in display order less the stream's
// reorder delay, so decode times rise steadily and never pass the presentation times. Audio
// that would go back in time is left out (the muxer takes no time twice).
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "download/descriptor_io.h"
#include "link/protocol.h"
#include "media/av_holders.h"

// An AAC track's configuration as its ADTS header tells it; `aac` false for sound that has no
// track in the file (G.711, or frames without an ADTS header).
struct ExportSound {
    bool aac = false;
    int objectType = 0;
    int frequencyIndex = 0;
    int channels = 0;
    bool operator==(const ExportSound&) const = default;
};

struct ExportFrame {
    bool video = true;
    bool key = false;
    int64_t wallMs = 0;  // wall-clock time, ms since the epoch
    MediaFrameInfo info;
    std::vector<uint8_t> payload;
};

// The sound format of an audio frame.
ExportSound SoundOf(const ExportFrame& audio);

class CExportWriter {
public:
    // Writes into the open file `descriptor` (named `path`), which it neither opens again by its
    // name nor closes; originMs is the wall time the part starts playing at.
    CExportWriter(std::filesystem::path path, int64_t originMs, bool timestamps, int descriptor);
    ~CExportWriter();
    CExportWriter(const CExportWriter&) = delete;
    CExportWriter& operator=(const CExportWriter&) = delete;

    // The first video frame must be a key frame with the part's codec and size.
    bool Write(ExportFrame frame);
    // Writes the header now if it is still waiting to learn the audio: the part then has the
    // audio track of what it has seen (none when no audio came).
    bool Commit();
    bool Started() const { return started_; }
    // The part's audio track (meaningful once started).
    const ExportSound& Sound() const { return sound_; }
    // Where the video written so far stops playing: its latest picture plus one frame.
    int64_t VideoEndMs() const { return maxVideoMs_ + FrameStepMs(); }
    // Writes what is held back, the text cues up to endMs and the index. False when the file
    // could not be written whole. Once it has succeeded, later calls do nothing.
    bool Finish(int64_t endMs);

    // Video frames written that play (those before the start are only decoded).
    uint32_t VideoFrames() const { return videoFrames_; }
    int64_t OriginMs() const { return originMs_; }
    const std::string& Error() const { return error_; }

private:
    bool Start();
    bool AddVideoStream(const ExportFrame& key);
    bool AddAudioStream(const ExportFrame& audio);
    bool AddTextStream();
    bool MuxAudio(const ExportFrame& frame);
    bool MuxVideo(std::optional<int64_t> endMs);
    bool WriteCuesBefore(int64_t wallMs);
    bool Send(AVStream* stream, const uint8_t* data, size_t size, int64_t ptsMs, int64_t dtsMs,
              int64_t durationMs, bool key);
    bool Fail(const std::string& why);

    std::filesystem::path path_;
    int64_t originMs_;
    bool timestamps_;
    int descriptor_;
    DescriptorIoPtr io_;  // outlives output_, which writes through it
    av::OutputPtr output_;
    AVStream* video_ = nullptr;
    AVStream* audio_ = nullptr;
    AVStream* text_ = nullptr;
    bool started_ = false;
    bool failed_ = false;
    bool finished_ = false;
    bool videoSeen_ = false;
    ExportSound sound_;
    std::deque<ExportFrame> held_;       // before the header
    std::deque<ExportFrame> reorder_;    // video after the header, in decode order
    std::multiset<int64_t> pendingPts_;  // presentation times not yet used as a decode time
    std::optional<int64_t> reorderDelayMs_;
    std::optional<int64_t> lastDtsMs_;
    std::optional<int64_t> lastAudioMs_;
    int64_t maxVideoMs_ = 0;
    std::optional<int64_t> lastVideoMs_;
    std::optional<int64_t> frameStepMs_;  // the shortest distance between two pictures seen
    int64_t FrameStepMs() const { return frameStepMs_.value_or(40); }
    int64_t nextCueMs_ = 0;  // file time of the next text cue
    uint32_t videoFrames_ = 0;
    std::string error_;
};
