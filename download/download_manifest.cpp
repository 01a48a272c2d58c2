#include "download/download_manifest.h"

#include <cstdio>
#include <fstream>
#include <map>

#include "download/sha256.h"

namespace fs = std::filesystem;

namespace {

// Length of the valid UTF-8 sequence at text[at], or 0 when the byte there does not start one
// (overlong forms, surrogates and values past U+10FFFF are not valid).
size_t Utf8SequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t value = 0, minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = value << 6 | (byte(at + i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

void AppendEscape(std::string& out, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", value);
    out += text;
}

std::string JsonString(std::string_view bytes) {
    std::string out = "\"";
    for (size_t at = 0; at < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[at]);
        const size_t length = Utf8SequenceLength(bytes, at);
        if (length == 0) {
            AppendEscape(out, 0xDC00 + c);  // a byte outside valid UTF-8
            ++at;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++at;
        } else if (c < 0x20 || c == 0x7F) {
            AppendEscape(out, c);
            ++at;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out + "\"";
}

void AppendUtf8(std::string& out, uint32_t value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | value >> 6);
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | value >> 12);
        out += static_cast<char>(0x80 | (value >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | value >> 18);
        out += static_cast<char>(0x80 | (value >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (value >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

// A reader for one JSON object whose string and whole-number fields are kept; fields of other
// kinds (objects, arrays, true, false, null, fractions) are read over.
class FlatObjectReader {
public:
    explicit FlatObjectReader(std::string_view text) : text_(text) {}

    bool Read(std::map<std::string, std::string>& strings,
              std::map<std::string, uint64_t>& numbers) {
        if (!Take('{')) return false;
        if (Take('}')) return AtEnd();
        do {
            std::string key;
            if (!String(key) || !Take(':')) return false;
            Space();
            if (Peek() == '"') {
                if (!String(strings[key])) return false;
            } else if (Peek() >= '0' && Peek() <= '9') {
                if (!Number(numbers[key])) return false;
                if (Peek() == '.' || Peek() == 'e' || Peek() == 'E') {  // not a whole number
                    numbers.erase(key);
                    if (!SkipValue()) return false;
                }
            } else if (!SkipValue()) {
                return false;
            }
        } while (Take(','));
        return Take('}') && AtEnd();
    }

private:
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    void Space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r'))
            ++at_;
    }
    bool Take(char c) {
        Space();
        if (Peek() != c) return false;
        ++at_;
        return true;
    }
    bool AtEnd() {
        Space();
        return at_ == text_.size();
    }
    bool Hex4(uint32_t& value) {
        if (at_ + 4 > text_.size()) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    bool Escape(std::string& out) {
        const char c = Peek();
        ++at_;
        static const std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
        if (const size_t i = kFrom.find(c); i != std::string_view::npos && c != '\0') {
            out += kTo[i];
            return true;
        }
        uint32_t value = 0;
        if (c != 'u' || !Hex4(value)) return false;
        if (value >= 0xDC80 && value <= 0xDCFF) {  // a byte outside valid UTF-8
            out += static_cast<char>(value - 0xDC00);
            return true;
        }
        if (value >= 0xD800 && value <= 0xDBFF) {  // a pair for a character past U+FFFF
            uint32_t low = 0;
            if (!Take('\\') || Peek() != 'u') return false;
            ++at_;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
        } else if (value >= 0xDC00 && value <= 0xDFFF) {
            return false;
        }
        AppendUtf8(out, value);
        return true;
    }
    bool String(std::string& out) {
        out.clear();
        if (!Take('"')) return false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
            } else if (!Escape(out)) {
                return false;
            }
        }
        return false;
    }
    bool Number(uint64_t& value) {
        const size_t start = at_;
        while (Peek() >= '0' && Peek() <= '9') ++at_;
        if (at_ - start > 19) return false;
        value = std::stoull(std::string(text_.substr(start, at_ - start)));
        return true;
    }
    // Reads over any other value, strings inside nested ones included.
    bool SkipValue() {
        int depth = 0;
        std::string ignored;
        while (at_ < text_.size()) {
            const char c = Peek();
            if (c == '"') {
                if (!String(ignored)) return false;
            } else if (depth == 0 && (c == ',' || c == '}')) {
                return true;
            } else {
                if (c == '{' || c == '[') ++depth;
                if ((c == '}' || c == ']') && --depth < 0) return false;
                ++at_;
            }
        }
        return false;
    }

    std::string_view text_;
    size_t at_ = 0;
};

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
    return "{\"file\":" + JsonString(e.file) + ",\"recording\":" + JsonString(e.recording) +
           ",\"size\":" + std::to_string(e.size) + ",\"sha256\":" + JsonString(e.sha256) +
           ",\"frames\":" + std::to_string(e.frames) + ",\"status\":" + JsonString(e.status) + "}";
}

std::optional<ManifestEntry> CDownloadManifest::FromJsonLine(std::string_view line) {
    std::map<std::string, std::string> strings;
    std::map<std::string, uint64_t> numbers;
    if (!FlatObjectReader(line).Read(strings, numbers)) return std::nullopt;
    if (!strings.count("file") || !strings.count("recording") || !numbers.count("size"))
        return std::nullopt;
    ManifestEntry e;
    e.file = strings["file"];
    e.recording = strings["recording"];
    e.size = numbers["size"];
    e.sha256 = strings["sha256"];
    e.frames = static_cast<uint32_t>(numbers["frames"]);
    e.status = strings["status"];
    return e;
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
