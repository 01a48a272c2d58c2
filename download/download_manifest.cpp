#include "download/download_manifest.h"

#include <fstream>

#include "download/name_json.h"
#include "download/sha256.h"

namespace fs = std::filesystem;

namespace {

// The member `key` when it is a whole number that is not negative.
std::optional<uint64_t> WholeNumber(const Json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_number_unsigned()) return std::nullopt;
    return member->get<uint64_t>();
}

std::string Text(const Json& object, const char* key) {
    const auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get<std::string>() : "";
}

// Whether the file's last byte is a line end (or it is empty), so a line cut short by a crash
// never runs into the next one.
bool EndsWithNewline(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() <= 0) return true;
    in.seekg(-1, std::ios::end);
    return in.get() == '\n';
}

}  // namespace

std::string CDownloadManifest::ToJsonLine(const ManifestEntry& e) {
    Json line;
    PutName(line, "file", e.file);
    PutName(line, "recording", e.recording);
    line["size"] = e.size;
    line["sha256"] = e.sha256;
    line["frames"] = e.frames;
    line["status"] = e.status;
    return line.dump();
}

std::optional<ManifestEntry> CDownloadManifest::FromJsonLine(std::string_view line) {
    // Without exceptions: a line cut short or hand-edited is passed over, never thrown out of.
    const Json object = Json::parse(line, nullptr, false);
    if (!object.is_object()) return std::nullopt;  // a discarded parse is no object either
    auto file = GetName(object, "file");
    auto recording = GetName(object, "recording");
    const auto size = WholeNumber(object, "size");
    if (!file || !recording || !size) return std::nullopt;
    return ManifestEntry{std::move(*file),
                         std::move(*recording),
                         *size,
                         Text(object, "sha256"),
                         static_cast<uint32_t>(WholeNumber(object, "frames").value_or(0)),
                         Text(object, "status")};
}

bool CDownloadManifest::Record(const fs::path& file, const std::string& recording, uint32_t frames,
                               const std::string& status) const {
    const std::optional<FileDigest> digest = DigestFile(file);
    if (!digest) return false;
    ManifestEntry e{file.filename().string(), recording, digest->size,
                    digest->sha256,           frames,    status};
    std::string line = ToJsonLine(e) + "\n";
    if (!EndsWithNewline(Path())) line = "\n" + line;
    // One write in append mode, so lines of two runs into one folder do not interleave.
    std::ofstream out(Path(), std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
    return static_cast<bool>(out);
}

std::vector<ManifestEntry> CDownloadManifest::Load() const {
    std::vector<ManifestEntry> entries;
    std::ifstream in(Path(), std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (auto entry = FromJsonLine(line)) entries.push_back(std::move(*entry));
    return entries;
}
