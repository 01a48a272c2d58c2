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
#include <vector>

struct ManifestEntry {
    std::string file;       // the file's name in the folder, without any folder
    std::string recording;  // the record name as the device listed it (any bytes)
    uint64_t size = 0;      // bytes
    std::string sha256;     // 64 lower-case hex digits
    uint32_t frames = 0;    // video frames (a picture counts as one)
    std::string status;     // kComplete or kStopped
};

class CDownloadManifest {
public:
    static constexpr const char* kFileName = "mirovan-manifest.jsonl";
    // The device ended the file: it holds the whole recording.
    static constexpr const char* kComplete = "complete";
    // The user stopped the file: it plays, but holds only the start of the recording.
    static constexpr const char* kStopped = "stopped";

    explicit CDownloadManifest(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Reads the saved file's size and SHA-256 and appends its line. False when the file cannot
    // be read or the line cannot be written.
    bool Record(const std::filesystem::path& file, const std::string& recording, uint32_t frames,
                const std::string& status) const;

    // The lines that read as entries, oldest first; any other line (cut short by a crash, or
    // hand-edited) is passed over.
    std::vector<ManifestEntry> Load() const;

    std::filesystem::path Path() const { return folder_ / kFileName; }

    // One entry as a JSON object on one line (no newline), and back. The file's and the
    // recording's names are written as name_json.h describes, so any name reads back byte for
    // byte.
    static std::string ToJsonLine(const ManifestEntry& entry);
    static std::optional<ManifestEntry> FromJsonLine(std::string_view line);

private:
    std::filesystem::path folder_;
};
