#include "cli/name_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at `at` with its code point, or 0 when the byte
// there does not start one.
size_t Utf8Sequence(std::string_view s, size_t at, uint32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t minimum = 0;
    if ((lead & 0xe0) == 0xc0) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > s.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3f);
    }
    const bool surrogate = codePoint >= 0xd800 && codePoint <= 0xdfff;
    if (codePoint < minimum || codePoint > 0x10ffff || surrogate) return 0;
    return length;
}

bool IsControl(uint32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f);
}

std::string Escaped(const char* format, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The name as the content of a JSON string: UTF-8 kept, each byte outside it as U+FFFD.
std::string JsonStringContent(std::string_view name) {
    std::string out;
    for (size_t at = 0; at < name.size();) {
        uint32_t codePoint = 0;
        const size_t length = Utf8Sequence(name, at, codePoint);
        if (length == 0) {
            out += "\\ufffd";
            ++at;
            continue;
        }
        if (codePoint == '"' || codePoint == '\\') {
            out += '\\';
            out += static_cast<char>(codePoint);
        } else if (codePoint < 0x20 || codePoint == 0x7f) {
            out += Escaped("\\u%04x", codePoint);
        } else {
            out.append(name.substr(at, length));
        }
        at += length;
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size();) {
        uint32_t codePoint = 0;
        const size_t length = Utf8Sequence(bytes, at, codePoint);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string TerminalText(std::string_view name) {
    std::string out;
    for (size_t at = 0; at < name.size();) {
        uint32_t codePoint = 0;
        const size_t length = Utf8Sequence(name, at, codePoint);
        if (length == 0 || IsControl(codePoint)) {
            // Every byte of it, so the text still tells the exact bytes.
            for (size_t i = 0; i < std::max<size_t>(length, 1); ++i)
                out += Escaped("\\x%02x", static_cast<uint8_t>(name[at + i]));
        } else if (codePoint == '\\') {
            out += "\\\\";
        } else {
            out.append(name.substr(at, length));
        }
        at += std::max<size_t>(length, 1);
    }
    return out;
}

std::string JsonNameMembers(std::string_view name) {
    std::string members = "\"name\": \"" + JsonStringContent(name) + "\"";
    if (!IsValidUtf8(name)) members += ", \"name_hex\": \"" + HexText(name) + "\"";
    return members;
}

std::string HexText(std::string_view bytes) {
    std::string out;
    for (char c : bytes) out += Escaped("%02x", static_cast<uint8_t>(c));
    return out;
}

std::optional<std::string> BytesFromHex(std::string_view hex) {
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}
