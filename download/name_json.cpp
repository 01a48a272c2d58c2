/*
 * Converts between names made of bytes and JSON members. PutName checks a name with IsValidUtf8
 * and writes either the name alone or a readable copy beside its exact bytes in hex. GetName
 * prefers the hex member, decoded by BytesFromHex, and otherwise takes the plain string.
 * Utf8Sequence is the one decoder behind both the check and the readable copy, so the two always
 * agree on which bytes are valid.
 */
#include "download/name_json.h"

#include <cstdio>

namespace {

// The name with each byte that is not part of valid UTF-8 as U+FFFD.
std::string ReadableText(std::string_view name) {
    std::string text;
    for (size_t at = 0; at < name.size();) {
        uint32_t codePoint = 0;
        const size_t length = Utf8Sequence(name, at, codePoint);
        text += length == 0 ? std::string_view("\xef\xbf\xbd") : name.substr(at, length);
        // A byte that starts no valid sequence is replaced on its own, and the scan goes on at the
        // very next byte, so ASCII that follows a cut-off sequence is kept.
        at += length == 0 ? 1 : length;
    }
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const std::string* StringMember(const Json& object, const std::string& key) {
    // A missing member and one that is not a string both give null, so a member of the wrong type
    // reads as absent.
    const auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get_ptr<const std::string*>()
                                                         : nullptr;
}

}  // namespace

size_t Utf8Sequence(std::string_view text, size_t at, uint32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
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
    // A sequence cut off by the end of the text is invalid; this check also keeps the loop from
    // reading past the end.
    if (at + length > text.size()) return 0;
    // Example: bytes C3 A9 take the two-byte branch with 0x03, and the loop shifts in 0x29 to make
    // 0xE9, which is at least 0x80, so the length is 2.
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3f);
    }
    const bool surrogate = codePoint >= 0xd800 && codePoint <= 0xdfff;
    // An overlong form such as C0 80 decodes to 0, which is below the two-byte minimum of 0x80, so
    // it is rejected.
    if (codePoint < minimum || codePoint > 0x10ffff || surrogate) return 0;
    return length;
}

bool IsValidUtf8(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size();) {
        uint32_t codePoint = 0;
        const size_t length = Utf8Sequence(bytes, at, codePoint);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

void PutName(Json& object, const std::string& field, std::string_view name) {
    if (IsValidUtf8(name)) {
        object[field] = name;
        return;
    }
    object[field] = ReadableText(name);
    object[field + "_hex"] = HexText(name);
}

std::optional<std::string> GetName(const Json& object, const std::string& field) {
    if (const std::string* hex = StringMember(object, field + "_hex"))
        if (auto bytes = BytesFromHex(*hex)) return bytes;
    if (const std::string* name = StringMember(object, field)) return *name;
    return std::nullopt;
}

std::string HexText(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<uint8_t>(c));
        out += pair;
    }
    return out;
}

std::optional<std::string> BytesFromHex(std::string_view hex) {
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        // A zero byte or any character that is not a hex digit rejects the whole text, not just
        // that pair.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}
