/*
 * Escapes a record name for one-line terminal output by walking it one UTF-8 sequence at a time
 * with Utf8Sequence, which gives a length and a code point. A length of 0 or a control character
 * is written as "\xHH" for each of its bytes, a backslash is doubled, and everything else is
 * copied unchanged.
 */
#include "cli/name_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "download/name_json.h"

namespace {

bool IsControl(uint32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f);
}

std::string Escaped(const char* format, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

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
        // Stepping at least one byte keeps a zero length from stopping the loop on the same byte.
        at += std::max<size_t>(length, 1);
    }
    return out;
}
