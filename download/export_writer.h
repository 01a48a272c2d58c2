// Writes one part of a range export as an MP4 file with libavformat's muxer: the frames keep the
// device's times, mapped onto the file's clock (0 = the part's start), so frames before the start
// (from the key frame on) lie before 0 and the muxer's edit list makes playback begin at the
// start. An optional timed-text track carries the wall-clock time once a second.
//
// The muxer needs every track before the first frame, so frames are held back until the audio
// is known (its first frame, or a few seconds of video without one).
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "download/descriptor_io.h"
#include "link/protocol.h"
#include "media/av_holders.h"

struct ExportFrame {
    bool video = true;
    bool key = false;
    int64_t wallMs = 0;  // wall-clock time, ms since the epoch
    MediaFrameInfo info;
    std::vector<uint8_t> payload;
};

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
    bool Mux(const ExportFrame& frame, int64_t durationMs);
    bool WriteCuesBefore(int64_t wallMs);
    bool Send(AVStream* stream, const uint8_t* data, size_t size, int64_t wallMs,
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
    bool audioIsAdts_ = false;
    uint16_t audioCodec_ = 0;
    std::deque<ExportFrame> held_;  // before the header, and the last video frame after it
    int64_t nextCueMs_ = 0;         // file time of the next text cue
    int64_t lastVideoDurationMs_ = 40;
    uint32_t videoFrames_ = 0;
    std::string error_;
};
