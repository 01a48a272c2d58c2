// The recordings the simulated device offers: every readable video file and every .jpg picture
// of one folder, each with the name it is listed under, its start and end in local time, its key
// frames (for seeking) and the number of bytes a download of it sends.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/protocol.h"
#include "media/media_source.h"

struct Recording {
    std::string name;  // as listed: "YYYY-MM-DD HH:MM:SS - YYYY-MM-DD HH:MM:SS TAG", < 50 bytes
    std::filesystem::path path;
    bool picture = false;  // a .jpg, sent whole as one picture
    std::time_t start = 0;
    std::time_t end = 0;
    int64_t durationMs = 0;
    MediaStreamInfo info;
    std::vector<int64_t> keyFrameMs;  // timestamps of the video key frames, ascending
    uint64_t downloadBytes = 0;       // media frame bodies of a download, or the picture's size

    // The size reported for a download, in KiB rounded up.
    int32_t SizeKiB() const;
    // The key frame at or before positionMs (the first key frame when there is none before).
    int64_t KeyFrameAtOrBefore(int64_t positionMs) const;
};

// A query range in local time; an absent bound is open.
struct TimeRange {
    std::optional<std::time_t> from;
    std::optional<std::time_t> to;
};

// The two times of a query body as local calendar time. A side that has no valid calendar
// time (the client sends 0 for the date and -1 for the time then) leaves that side open.
TimeRange QueryRangeFromBody(const CommandBody& body);

// "YYYY-MM-DD HH:MM:SS - YYYY-MM-DD HH:MM:SS" in local time, then " " + tag when a tag is given.
std::string FormatRecordName(std::time_t start, std::time_t end, std::string_view tag = {});

// When a file's recording began. In order: a date and time at the start of its file name
// ("2026-12-15 09-30-00 ...", "20261215_093000 ..."); a time of day alone at the start of its name
// ("09-30-00 ...": that time on `today`); the container's creation time; its modification time
// less its duration.
std::time_t RecordingStartTime(const std::filesystem::path& path, const MediaStreamInfo& info,
                               int64_t durationMs, std::time_t today);

class Catalogue {
public:
    // Reads every file of `dir` (not its sub-folders, not hidden files). Files that cannot be
    // served are skipped with a line in `warnings`. Fails only when the folder cannot be read.
    static std::optional<Catalogue> Scan(const std::filesystem::path& dir, std::string& error,
                                         std::vector<std::string>& warnings);

    const std::vector<Recording>& Recordings() const { return recordings_; }

    // Recordings that overlap the range, in start order, at most `limit`. A range whose end lies
    // before its start selects nothing.
    std::vector<const Recording*> Query(const TimeRange& range, size_t limit) const;

    // Replaces the recordings with `count` listings of the first video recording, one a minute
    // from the midnight of its day, each served from its file. Nothing happens without one.
    void RepeatFirstVideo(int count);

    // The recording listed under exactly these bytes; nullptr when there is none. Names are only
    // ever looked up here, never used as paths.
    const Recording* Find(std::string_view name) const;

private:
    std::vector<Recording> recordings_;
};
