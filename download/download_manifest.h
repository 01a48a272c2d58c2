// The download folder's record of what was saved there: one JSON line per file that took its
// final name (mirovan-manifest.jsonl). It lets a later run tell a complete file from one that was
// cut short or changed since (CSkipExisting), whichever front end saved it. Readers keep what
// they know of a line and pass over members they do not know, so lines can gain members.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A recording a file holds, with its start and end as the device's list gives them.
struct ManifestRecording {
    std::string name;
    std::string start;  // "YYYY-MM-DD HH:MM:SS", local time; empty when the name carries none
    std::string end;
};

// The recording of this name, with the times its name carries (none when it carries none).
ManifestRecording ManifestRecordingOf(const std::string& name);

struct ManifestEntry {
    std::string file;       // the file's name in the folder, without any folder
    std::string recording;  // the record name as the device listed it (any bytes); empty for an
                            // export, whose recordings are in `recordings`
    uint64_t size = 0;      // bytes
    std::string sha256;     // 64 lower-case hex digits
    uint32_t frames = 0;    // video frames (a picture counts as one)
    std::string status;     // kComplete or kStopped
    // Where and when the file came from. Lines of older versions lack them (left empty).
    std::string kind;  // kExport for a range export; empty for a downloaded recording
    std::string device;
    std::vector<ManifestRecording> recordings;
    std::string rangeFrom, rangeTo;  // an export's range, local time
    int64_t durationMs = -1;         // -1: not listed
    uint32_t part = 0, parts = 0;    // an export split into parts: this one's number and the count
    std::string version;             // the program's version that wrote the file
    std::string created;             // when the file was written, UTC, ISO 8601
};

// The manifest's lines one at a time, read from the file it was opened as, in bounded memory
// however long the manifest: a line longer than kMaxLine is passed back cut short (`tooLong`),
// which no entry reads from. Only a regular file is read (no symbolic link, no FIFO).
class CManifestLines {
public:
    static constexpr size_t kMaxLine = 1 << 20;

    explicit CManifestLines(const std::filesystem::path& manifest);
    ~CManifestLines();
    CManifestLines(const CManifestLines&) = delete;
    CManifestLines& operator=(const CManifestLines&) = delete;

    // False when the manifest could not be opened as a regular file (errno tells why).
    bool IsOpen() const { return descriptor_ >= 0; }
    // The next line without its line end; false at the end (or on a read error: Failed()).
    bool Next(std::string& line, bool& tooLong);
    bool Failed() const { return failed_; }

private:
    bool Fill();

    int descriptor_ = -1;
    std::vector<char> buffer_;
    size_t at_ = 0, end_ = 0;
    bool eof_ = false, failed_ = false;
};

class CDownloadManifest {
public:
    static constexpr const char* kFileName = "mirovan-manifest.jsonl";
    // The device ended the file: it holds the whole recording.
    static constexpr const char* kComplete = "complete";
    // The user stopped the file: it plays, but holds only the start of the recording.
    static constexpr const char* kStopped = "stopped";
    // The kind of a range export's line.
    static constexpr const char* kExport = "export";

    explicit CDownloadManifest(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Reads the saved file's size and SHA-256 and appends its line. False when the file cannot
    // be read or the line cannot be written.
    bool Record(const std::filesystem::path& file, const std::string& recording, uint32_t frames,
                const std::string& status) const;
    // The same for a line with more to say: its file name, size, SHA-256, version and time of
    // writing are filled in here.
    bool Record(const std::filesystem::path& file, ManifestEntry entry) const;
    // The lines of several files at once, all or none (as far as one write makes it so). The
    // lines are on the disk when it returns true.
    bool Record(std::vector<std::pair<std::filesystem::path, ManifestEntry>> files) const;

    // The lines that read as entries, oldest first; any other line (cut short by a crash, or
    // hand-edited) is passed over.
    std::vector<ManifestEntry> Load() const;

    std::filesystem::path Path() const { return folder_ / kFileName; }

    // One entry as a JSON object on one line (no newline), and back. The file's and the
    // recording's names are written as name_json.h describes, so any name reads back byte for
    // byte.
    static std::string ToJsonLine(const ManifestEntry& entry);
    static std::optional<ManifestEntry> FromJsonLine(std::string_view line);
    // Only the file a line lists: FromJsonLine(line)->file, or nothing when the line reads as no
    // entry, without building the line's members (several times faster, for long manifests).
    static std::optional<std::string> FileOfJsonLine(std::string_view line);

    // The program's version, as the manifest lists it.
    static const char* Version();
    // Now, UTC, as "YYYY-MM-DDTHH:MM:SSZ".
    static std::string UtcNowText();

private:
    std::filesystem::path folder_;
};
