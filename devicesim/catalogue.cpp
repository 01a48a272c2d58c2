/*
 * Builds the list of recordings a simulated device serves from one folder and answers listing and
 * name lookups over it. Scan takes the folder's regular files in path order. It surveys each video
 * through MediaSource, or takes a picture's file size, and fixes each start from the file name,
 * the container or the modification time. It then sorts by start, gives each recording a unique
 * listed name, and drops any whose name is too long for the protocol slot. Query and Find read the
 * resulting vector; pointers they returned must not be used after RepeatFirstVideo, which clears
 * and refills it.
 */
#include "devicesim/catalogue.h"

#include "link/calendar.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Passes the six fields to LocalCalendarSeconds and hands on its optional result unchanged, so an
// empty result becomes an open side in QueryRangeFromBody.
std::optional<std::time_t> LocalTime(int year, int month, int day, int hour, int minute,
                                     int second) {
    return LocalCalendarSeconds(CalendarTime{year, month, day, hour, minute, second});
}

std::optional<std::time_t> StartFromFileName(const std::string& stem, std::time_t today) {
    // Both patterns are anchored to the start of the stem. The date form wants eight digits with
    // optional dashes, then a space, underscore, T or dash, then three two-digit time fields with
    // optional dash, colon or underscore between them. It is tried first, so a stem starting with
    // a full date and time never falls through to the time-of-day form.
    static const std::regex kDateTime(
        R"(^(\d{4})-?(\d{2})-?(\d{2})[ _T-](\d{2})[-:_]?(\d{2})[-:_]?(\d{2}))");
    // Needs a separator between the fields and a non-digit or the end after the seconds, so
    // "09-00-00 H264 ..." matches while a longer run of digits does not.
    static const std::regex kTimeOfDay(R"(^(\d{2})[-:_](\d{2})[-:_](\d{2})(\D|$))");
    std::smatch m;
    // stoi cannot throw here: every group it reads matched only two or four digits.
    auto number = [&](int i) { return std::stoi(m[i].str()); };
    if (std::regex_search(stem, m, kDateTime))
        return LocalTime(number(1), number(2), number(3), number(4), number(5), number(6));
    if (std::regex_search(stem, m, kTimeOfDay)) {
        std::tm day{};
        // The date for a bare time of day is today's date in local time.
        localtime_r(&today, &day);
        return LocalTime(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, number(1), number(2),
                         number(3));
    }
    return std::nullopt;
}

// The extension is lower-cased first, so ".JPG" and ".Jpeg" count as pictures; every other file
// goes to Survey as video.
bool IsPicture(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    return ext == ".jpg" || ext == ".jpeg";
}

// Any video codec other than H265 is tagged H264; Survey has already turned away files with no
// video codec.
std::string CodecTag(const Recording& r) {
    if (r.picture) return "JPEG";
    return r.info.videoCodec == VideoCodec::H265 ? "H265" : "H264";
}

// One pass over the file: key frames, the bytes a download sends and the last timestamp.
bool Survey(Recording& r, std::string& error) {
    auto source = MediaSource::Open(r.path, error);
    if (!source) return false;
    r.info = source->Info();
    if (r.info.videoCodec == VideoCodec::None) {
        error = r.path.string() + " has no H.264 or H.265 video";
        return false;
    }
    MediaPacket packet;
    int64_t lastVideoMs = 0;
    while (source->Next(packet)) {
        // Every packet, audio included, adds its body plus one media frame header to the download
        // size.
        r.downloadBytes += kMediaFrameHeaderSize + packet.data.size();
        if (packet.kind != MediaKind::Video) continue;
        if (packet.keyFrame) r.keyFrameMs.push_back(packet.timestampMs);
        lastVideoMs = std::max(lastVideoMs, packet.timestampMs);
    }
    if (r.keyFrameMs.empty()) {
        error = r.path.string() + " has no video key frame";
        return false;
    }
    // KeyFrameAtOrBefore binary-searches this list, so it is sorted whatever order the packets
    // came in.
    std::sort(r.keyFrameMs.begin(), r.keyFrameMs.end());
    // Without a container duration, the end is one frame past the last video packet: at 25 frames
    // a second with the last packet at 11960 ms, 11960 + 40 = 12000 ms; with no frame rate, 40 ms
    // is assumed.
    double frameMs = r.info.frameRate > 0 ? 1000.0 / r.info.frameRate : 40.0;
    r.durationMs =
        r.info.durationMs > 0 ? r.info.durationMs : lastVideoMs + static_cast<int64_t>(frameMs);
    return true;
}

}  // namespace

int32_t Recording::SizeKiB() const {
    // Rounds up: 1025 bytes give 2 KiB and 0 gives 0; clamped to INT32_MAX for the reported field.
    uint64_t kib = (downloadBytes + 1023) / 1024;
    return static_cast<int32_t>(std::min<uint64_t>(kib, INT32_MAX));
}

int64_t Recording::KeyFrameAtOrBefore(int64_t positionMs) const {
    if (keyFrameMs.empty()) return 0;
    // upper_bound finds the first key frame after positionMs, so the one before it is at or
    // before: with key frames 0, 1000 and 2000, positions 1000 and 1500 both give 1000, and a
    // position before 0 gives 0.
    auto after = std::upper_bound(keyFrameMs.begin(), keyFrameMs.end(), positionMs);
    return after == keyFrameMs.begin() ? keyFrameMs.front() : *std::prev(after);
}

TimeRange QueryRangeFromBody(const CommandBody& b) {
    return TimeRange{
        LocalTime(b.startYear, b.startMonth, b.startDay, b.startHour, b.startMinute, b.startSecond),
        LocalTime(b.endYear, b.endMonth, b.endDay, b.endHour, b.endMinute, b.endSecond)};
}

std::string FormatRecordName(std::time_t start, std::time_t end, std::string_view tag) {
    auto format = [](std::time_t t) {
        std::tm fields{};
        localtime_r(&t, &fields);
        char text[32];
        // Writes 19 characters into the 32-byte buffer, so a name is 41 bytes before its tag and
        // 46 with " H264".
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
        return std::string(text);
    };
    std::string name = format(start) + " - " + format(end);
    if (!tag.empty()) name += " " + std::string(tag);
    return name;
}

std::time_t RecordingStartTime(const fs::path& path, const MediaStreamInfo& info,
                               int64_t durationMs, std::time_t today) {
    // The file name outranks the container's creation time, and both outrank the modification
    // time.
    if (auto fromName = StartFromFileName(path.stem().string(), today)) return *fromName;
    if (info.creationTime > 0) return static_cast<std::time_t>(info.creationTime);
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(path, ec);
    // If the modification time cannot be read, the current time stands in for it; the file clock
    // is converted through the system clock to get a time_t.
    const std::time_t modified =
        ec ? today
           : std::chrono::system_clock::to_time_t(
                 std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                     std::chrono::file_clock::to_sys(written)));
    // Only whole seconds of duration are subtracted: a file written at 10:00:12 with 12999 ms
    // starts at 10:00:00.
    return modified - static_cast<std::time_t>(durationMs / 1000);
}

std::optional<Catalogue> Catalogue::Scan(const fs::path& dir, std::string& error,
                                         std::vector<std::string>& warnings) {
    std::error_code ec;
    // Built with an error code, so a missing or unreadable folder becomes a returned error rather
    // than an exception.
    fs::directory_iterator it(dir, ec);
    if (ec) {
        error = "cannot read the recordings folder " + dir.string() + ": " + ec.message();
        return std::nullopt;
    }
    std::vector<fs::path> files;
    for (const auto& entry : it) {
        std::string leaf = entry.path().filename().string();
        // Dot-files and anything that is not a regular file, sub-folders included, are left out;
        // is_regular_file follows symbolic links.
        if (leaf.empty() || leaf[0] == '.' || !entry.is_regular_file(ec)) continue;
        files.push_back(entry.path());
    }
    // Path order settles ties in start time through the stable sort below, and so decides which
    // duplicate keeps the bare name and which gets " 2".
    std::sort(files.begin(), files.end());

    Catalogue catalogue;
    std::time_t today = std::time(nullptr);
    for (const fs::path& path : files) {
        Recording r;
        r.path = path;
        r.picture = IsPicture(path);
        std::string why;
        if (r.picture) {
            // Pictures are not parsed: their file size is the download size and their duration
            // stays 0, so their end equals their start.
            r.downloadBytes = fs::file_size(path, ec);
            if (ec || r.downloadBytes == 0) {
                warnings.push_back("skipped " + path.string() + ": empty or unreadable picture");
                continue;
            }
        } else if (!Survey(r, why)) {
            warnings.push_back("skipped " + path.string() + ": " + why);
            continue;
        }
        r.start = RecordingStartTime(path, r.info, r.durationMs, today);
        // The end uses the duration rounded to the nearest second: 12499 ms adds 12 s and 12500 ms
        // adds 13.
        r.end = r.start + static_cast<std::time_t>(std::llround(r.durationMs / 1000.0));
        catalogue.recordings_.push_back(std::move(r));
    }
    std::stable_sort(catalogue.recordings_.begin(), catalogue.recordings_.end(),
                     [](const Recording& a, const Recording& b) { return a.start < b.start; });
    // Names must be unique: the client names a recording only by its listed name.
    std::vector<std::string> taken;
    for (Recording& r : catalogue.recordings_) {
        std::string base = FormatRecordName(r.start, r.end, CodecTag(r));
        std::string name = base;
        // The first recording with a name keeps it; later ones try " 2", " 3" and so on, each
        // checked against every name taken so far.
        for (int n = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++n)
            name = base + " " + std::to_string(n);
        taken.push_back(name);
        r.name = name;
    }
    // A name must fit its 50-byte slot with its terminating zero.
    std::erase_if(catalogue.recordings_, [&](const Recording& r) {
        // A name of kFileNameSize bytes or more leaves no room for the terminating zero. Numbered
        // suffixes lengthen names, so such a name is dropped with a warning.
        if (r.name.size() < kFileNameSize) return false;
        warnings.push_back("skipped " + r.path.string() + ": too many recordings with its times");
        return true;
    });
    for (const Recording& r : catalogue.recordings_) {
        // An oversized picture is kept; it is only warned about.
        if (r.picture && r.downloadBytes + kHeaderSize > kDownloadBufferSize)
            warnings.push_back(r.path.string() +
                               ": larger than the 2 MiB a client takes in one message");
    }
    return catalogue;
}

void Catalogue::RepeatFirstVideo(int count) {
    const auto first = std::find_if(recordings_.begin(), recordings_.end(),
                                    [](const Recording& r) { return !r.picture; });
    if (first == recordings_.end()) return;
    // Copied by value, since clear below destroys the element first points at.
    const Recording source = *first;
    std::tm day{};
    localtime_r(&source.start, &day);
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    // tm_isdst = -1 lets mktime decide whether daylight saving applies at that midnight.
    day.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&day);
    recordings_.clear();
    for (int i = 0; i < count; ++i) {
        Recording r = source;
        // Starts are 60 s apart: i = 90 starts at 01:30:00. Each copy keeps the source's length,
        // so the names differ by start and need no numbering.
        r.start = midnight + 60 * static_cast<std::time_t>(i);
        r.end = r.start + (source.end - source.start);
        r.name = FormatRecordName(r.start, r.end, CodecTag(r));
        recordings_.push_back(std::move(r));
    }
}

std::vector<const Recording*> Catalogue::Query(const TimeRange& range, size_t limit) const {
    std::vector<const Recording*> found;
    // Both bounds set with to earlier than from gives nothing; a missing bound is open.
    if (range.from && range.to && *range.to < *range.from) return found;
    for (const Recording& r : recordings_) {
        if (found.size() >= limit) break;
        // Overlap is inclusive at both ends: a recording ending exactly at from, or starting
        // exactly at to, is included. Results follow the catalogue's start order and stop at
        // limit, so a limit of 0 gives none.
        if (range.to && r.start > *range.to) continue;
        if (range.from && r.end < *range.from) continue;
        found.push_back(&r);
    }
    return found;
}

const Recording* Catalogue::Find(std::string_view name) const {
    // Exact byte comparison in a linear scan; the first match wins, and Scan has made the names
    // unique.
    for (const Recording& r : recordings_)
        if (r.name == name) return &r;
    return nullptr;
}
