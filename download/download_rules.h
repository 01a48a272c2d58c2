// The download's rules that need neither a connection nor a window: output file names, the
// video frame cut into NAL units for the MP4 writer, the frame-rate estimate, the progress
// figure, the size text and the select-all box of the file list.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// ---- Output files ----

// The record name as a file name: every character a file system refuses or reads as a path
// (":", "/", "\", control characters, <>"|?*) and every run of two or more dots becomes "_", so
// whatever the device names a recording, the file lands in the chosen folder. A name of dots
// alone becomes as many "_"; a name Windows reserves for a device (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, in any case, with any extension) gets a "_" in front, so it is a file and not the
// device. The same rules on every platform, so a folder of downloads looks the same everywhere.
std::string SafeFileName(std::string_view recordName);

// The names a recording's file may take, tried in this order until one is free: copy 1 is
// "<safe base><ext>", copy n "<safe base> (n)<ext>", up to kMaxNameCopies.
inline constexpr int kMaxNameCopies = 1000;
std::filesystem::path NumberedPath(const std::filesystem::path& folder, const std::string& safeBase,
                                   int copy, std::string_view ext);

// Creates a new file for a recording in `folder`: "<safe name><ext>", or when that name is taken
// "<safe name> (2)<ext>", " (3)" and so on, so an existing file is never replaced. The file is
// created exclusively and returned open for writing ("wb+"), its path in `path`; null when it
// cannot be created (errno tells why).
FILE* CreateOutputFile(const std::filesystem::path& folder, std::string_view recordName,
                       std::string_view ext, std::filesystem::path& path);

// ---- Video frames for the MP4 writer ----

inline constexpr uint32_t kMaxUnitsPerFrame = 16;

// The NAL units of one video payload as the writer takes them: each with a three-byte start code
// 00 00 01 in front. Bytes before the first start code are not a unit. At most 16 units; the 16th
// runs to the end of the payload.
struct VideoUnits {
    uint32_t count = 0;
    const uint8_t* data[kMaxUnitsPerFrame] = {};
    uint32_t length[kMaxUnitsPerFrame] = {};
};
void SplitVideoUnits(std::span<const uint8_t> payload, VideoUnits& units);

// Whether a video payload holds something to write: more than four bytes and a NAL unit behind a
// start code. The MP4 download and the range export pass over every other video frame (a
// zero-length frame among them).
bool IsWritableVideoPayload(std::span<const uint8_t> payload);

// ---- Frame rate ----

// Counts one video frame at `time` ms after the file's first video frame. While `frameRate` is
// not yet known (not above 0), frames inside the first second are counted; the first frame at or
// after 1000 ms fixes the rate at that count.
void CountFrameForRate(uint32_t time, uint32_t& frameCount, int32_t& frameRate);
// The rate a file is closed with: the estimate, or 25 when none was made.
inline uint32_t FrameRateForClose(int32_t frameRate) {
    return frameRate > 0 ? static_cast<uint32_t>(frameRate) : 25;
}

// ---- List texts ----

// Whole percent of `fileSizeKiB` received, at most 100; nullopt when the size is not above 0.
std::optional<int> ProgressPercent(uint64_t bytesReceived, int32_t fileSizeKiB);
std::string PercentText(int percent);       // "42%"
std::string FileSizeText(int32_t sizeKiB);  // 5120 gives "5.12 M"

// ---- The select-all box in the header of the check-box column ----
enum SelectAllBox : int { kBoxEmpty = 0, kBoxTicked = 1, kBoxSome = 2 };
// A click on the box: empty or partial becomes ticked (tick every row), ticked becomes empty.
SelectAllBox SelectAllAfterClick(SelectAllBox shown);
// The box for `ticked` of `rows` ticked rows.
SelectAllBox SelectAllFor(int ticked, int rows);
