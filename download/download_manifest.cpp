#include "download/download_manifest.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "download/name_json.h"
#include "download/new_file.h"
#include "download/record_span.h"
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

// Appends `lines` to the manifest in one write, after a line end when the file's last byte is
// none (a line cut short by a crash never runs into the next one), and puts them on the disk.
// The manifest is only ever a regular file of the folder: a symbolic link in its place (to a
// file elsewhere) or a FIFO is refused, not written through.
bool AppendLines(const fs::path& manifest, std::string lines) {
    const int descriptor = OpenAppendFile(manifest);
    if (descriptor < 0) return false;
    const bool created = SizeOf(descriptor) == 0;
    char last = '\n';
    if (!created && (SeekTo(descriptor, -1, SEEK_END) < 0 || ReadSome(descriptor, &last, 1) != 1))
        last = 0;
    if (last != '\n') lines.insert(lines.begin(), '\n');
    bool written = WriteAll(descriptor, lines.data(), lines.size()) && SyncToDisk(descriptor);
    CloseDescriptor(descriptor);
    if (written && created) SyncFolder(manifest.parent_path());
    return written;
}

void PutOrigin(Json& line, const ManifestEntry& e) {
    if (!e.kind.empty()) line["kind"] = e.kind;
    if (!e.device.empty()) PutName(line, "device", e.device);
    if (!e.recordings.empty()) {
        Json list = Json::array();
        for (const ManifestRecording& r : e.recordings) {
            Json item;
            PutName(item, "name", r.name);
            item["start"] = r.start;
            item["end"] = r.end;
            list.push_back(std::move(item));
        }
        line["recordings"] = std::move(list);
    }
    if (!e.rangeFrom.empty()) line["range"] = {{"from", e.rangeFrom}, {"to", e.rangeTo}};
    if (e.durationMs >= 0) line["duration_ms"] = e.durationMs;
    if (e.parts > 0) {
        line["part"] = e.part;
        line["parts"] = e.parts;
    }
    if (!e.version.empty()) line["mirovan"] = e.version;
    if (!e.created.empty()) line["created"] = e.created;
}

void GetOrigin(const Json& object, ManifestEntry& e) {
    e.kind = Text(object, "kind");
    e.device = GetName(object, "device").value_or("");
    const auto list = object.find("recordings");
    if (list != object.end() && list->is_array()) {
        for (const Json& item : *list) {
            if (!item.is_object()) continue;
            auto name = GetName(item, "name");
            if (name) e.recordings.push_back({*name, Text(item, "start"), Text(item, "end")});
        }
    }
    const auto range = object.find("range");
    if (range != object.end() && range->is_object()) {
        e.rangeFrom = Text(*range, "from");
        e.rangeTo = Text(*range, "to");
    }
    const auto duration = object.find("duration_ms");
    if (duration != object.end() && duration->is_number_integer())
        e.durationMs = duration->get<int64_t>();
    e.part = static_cast<uint32_t>(WholeNumber(object, "part").value_or(0));
    e.parts = static_cast<uint32_t>(WholeNumber(object, "parts").value_or(0));
    e.version = Text(object, "mirovan");
    e.created = Text(object, "created");
}

// Reads the members of a line's top-level object that tell whether it is an entry and which
// file it lists, as FromJsonLine reads them: a later member of the same name replaces an
// earlier one, and a member that is not a string (or not a whole number) counts as absent.
class EntryProbe : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> file, fileHex, recording, recordingHex, kind;
    bool hasSize = false;
    bool isObject = false;

    bool null() override { return Other(); }
    bool boolean(bool) override { return Other(); }
    bool number_integer(number_integer_t) override { return Other(); }
    bool number_unsigned(number_unsigned_t) override {
        if (depth_ == 1 && key_ == "size") {
            Other();
            hasSize = true;
            return true;
        }
        return Other();
    }
    bool number_float(number_float_t, const string_t&) override { return Other(); }
    bool string(string_t& value) override {
        if (depth_ != 1) return true;
        Other();
        if (std::optional<std::string>* member = Member()) *member = value;
        return true;
    }
    bool binary(binary_t&) override { return Other(); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) isObject = true;
        Other();
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        Other();
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1) key_ = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    std::optional<std::string>* Member() {
        if (key_ == "file") return &file;
        if (key_ == "file_hex") return &fileHex;
        if (key_ == "recording") return &recording;
        if (key_ == "recording_hex") return &recordingHex;
        if (key_ == "kind") return &kind;
        return nullptr;
    }
    // A value of the current top-level member that is not the string or number it wants.
    bool Other() {
        if (depth_ != 1) return true;
        if (std::optional<std::string>* member = Member()) member->reset();
        if (key_ == "size") hasSize = false;
        return true;
    }

    int depth_ = 0;
    std::string key_;
};

// The exact bytes of a name: its "_hex" member when that holds a name, else the member itself.
std::optional<std::string> NameOf(const std::optional<std::string>& text,
                                  const std::optional<std::string>& hex) {
    if (hex)
        if (auto bytes = BytesFromHex(*hex)) return bytes;
    return text;
}

}  // namespace

#ifndef MIROVAN_VERSION
#define MIROVAN_VERSION "0.0.0"
#endif

ManifestRecording ManifestRecordingOf(const std::string& name) {
    const auto span = SpanOfRecordName(name);
    if (!span) return {name, "", ""};
    return {name, LocalTimeText(span->start), LocalTimeText(span->end)};
}

const char* CDownloadManifest::Version() {
    return MIROVAN_VERSION;
}

std::string CDownloadManifest::UtcNowText() {
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
#ifdef _WIN32
    gmtime_s(&fields, &now);
#else
    gmtime_r(&now, &fields);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
    return text;
}

std::string CDownloadManifest::ToJsonLine(const ManifestEntry& e) {
    Json line;
    PutName(line, "file", e.file);
    if (e.kind != kExport || !e.recording.empty()) PutName(line, "recording", e.recording);
    line["size"] = e.size;
    line["sha256"] = e.sha256;
    line["frames"] = e.frames;
    line["status"] = e.status;
    PutOrigin(line, e);
    return line.dump();
}

std::optional<ManifestEntry> CDownloadManifest::FromJsonLine(std::string_view line) {
    // Without exceptions: a line cut short or hand-edited is passed over, never thrown out of.
    const Json object = Json::parse(line, nullptr, false);
    if (!object.is_object()) return std::nullopt;  // a discarded parse is no object either
    auto file = GetName(object, "file");
    auto recording = GetName(object, "recording");
    const auto size = WholeNumber(object, "size");
    // An export holds several recordings, listed under "recordings" alone.
    if (!recording && Text(object, "kind") == kExport) recording = "";
    if (!file || !recording || !size) return std::nullopt;
    ManifestEntry entry;
    entry.file = std::move(*file);
    entry.recording = std::move(*recording);
    entry.size = *size;
    entry.sha256 = Text(object, "sha256");
    entry.frames = static_cast<uint32_t>(WholeNumber(object, "frames").value_or(0));
    entry.status = Text(object, "status");
    GetOrigin(object, entry);
    return entry;
}

std::optional<std::string> CDownloadManifest::FileOfJsonLine(std::string_view line) {
    EntryProbe probe;
    if (!Json::sax_parse(line, &probe, nlohmann::detail::input_format_t::json, true, false) ||
        !probe.isObject)
        return std::nullopt;
    auto file = NameOf(probe.file, probe.fileHex);
    auto recording = NameOf(probe.recording, probe.recordingHex);
    if (!recording && probe.kind == kExport) recording = "";
    if (!file || !recording || !probe.hasSize) return std::nullopt;
    return file;
}

bool CDownloadManifest::Record(const fs::path& file, const std::string& recording, uint32_t frames,
                               const std::string& status) const {
    ManifestEntry e;
    e.recording = recording;
    e.frames = frames;
    e.status = status;
    return Record(file, std::move(e));
}

bool CDownloadManifest::Record(const fs::path& file, ManifestEntry e) const {
    std::vector<std::pair<fs::path, ManifestEntry>> one;
    one.emplace_back(file, std::move(e));
    return Record(std::move(one));
}

bool CDownloadManifest::Record(std::vector<std::pair<fs::path, ManifestEntry>> files) const {
    std::string lines;
    for (auto& [file, e] : files) {
        const std::optional<FileDigest> digest = DigestFile(file);
        if (!digest) return false;
        e.file = file.filename().string();
        e.size = digest->size;
        e.sha256 = digest->sha256;
        if (e.version.empty()) e.version = Version();
        if (e.created.empty()) e.created = UtcNowText();
        lines += ToJsonLine(e) + "\n";
    }
    // One write in append mode, so lines of two runs into one folder do not interleave.
    return AppendLines(Path(), std::move(lines));
}

std::vector<ManifestEntry> CDownloadManifest::Load() const {
    std::vector<ManifestEntry> entries;
    CManifestLines lines(Path());
    bool tooLong = false;
    for (std::string line; lines.Next(line, tooLong);)
        if (!tooLong)
            if (auto entry = FromJsonLine(line)) entries.push_back(std::move(*entry));
    return entries;
}

CManifestLines::CManifestLines(const fs::path& manifest)
    : descriptor_(OpenRegularFile(manifest)), buffer_(1 << 16) {}

CManifestLines::~CManifestLines() {
    CloseDescriptor(descriptor_);
}

bool CManifestLines::Fill() {
    if (eof_ || descriptor_ < 0) return false;
    const int64_t got = ReadSome(descriptor_, buffer_.data(), buffer_.size());
    if (got <= 0) {
        failed_ = got < 0;
        eof_ = true;
        return false;
    }
    at_ = 0;
    end_ = static_cast<size_t>(got);
    return true;
}

bool CManifestLines::Next(std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    bool any = false;
    while (at_ < end_ || Fill()) {
        any = true;
        const char* start = buffer_.data() + at_;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - at_));
        const size_t take = newline ? static_cast<size_t>(newline - start) : end_ - at_;
        const size_t room = kMaxLine - std::min(line.size(), kMaxLine);
        if (take > room) tooLong = true;
        line.append(start, std::min(take, room));
        at_ += take;
        if (newline) {
            ++at_;
            return true;
        }
    }
    return any;
}
