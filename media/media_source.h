// Reads a recording file with libavformat and hands out its frames the way the device sends
// them: video as Annex B access units (parameter sets in every key frame), AAC as ADTS frames,
// G.711 as raw bytes, a .jpg file as one picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

enum class MediaKind { Video, Audio };
enum class VideoCodec { None, H264, H265 };
enum class AudioCodec { None, Aac, G711A, G711U };

struct MediaPacket {
    MediaKind kind = MediaKind::Video;
    bool keyFrame = false;
    int64_t timestampMs = 0;        // presentation time from the start of the file
    int64_t decodeTimestampMs = 0;  // decode time from the start of the file (file order)
    std::vector<uint8_t> data;
};

struct MediaStreamInfo {
    VideoCodec videoCodec = VideoCodec::None;
    int width = 0;
    int height = 0;
    double frameRate = 0;
    AudioCodec audioCodec = AudioCodec::None;
    int sampleRate = 0;
    int channels = 0;
    int64_t durationMs = 0;
    int64_t creationTime =
        0;  // the container's creation_time tag, seconds since 1970 UTC; 0 if none
};

class MediaSource {
public:
    // Opens the file; nullptr with `error` set when it cannot be read or has no usable stream.
    static std::unique_ptr<MediaSource> Open(const std::filesystem::path& path, std::string& error);
    ~MediaSource();

    const MediaStreamInfo& Info() const;
    // The next packet in file order; false at the end of the file.
    bool Next(MediaPacket& packet);
    // Restarts from the start of the file.
    bool Rewind();
    // Positions the reader so that Next returns the video key frame whose timestamp is exactly
    // keyFrameMs (a value Next reported earlier), then the frames after it; audio from before that
    // time is skipped. False if no such key frame is found (the reader is then at the end).
    bool SeekToKeyFrame(int64_t keyFrameMs);

private:
    struct Impl;
    explicit MediaSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Reads every packet of one kind of a file (convenience for tools and tests).
std::vector<MediaPacket> ReadAllPackets(const std::filesystem::path& path, MediaKind kind);
