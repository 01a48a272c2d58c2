// Record names in the command line's output. A device sends names as bytes: usually UTF-8, but
// nothing stops it from sending control characters, terminal escape sequences or bytes that are
// not UTF-8 at all. Text output shows such bytes escaped; JSON output keeps every name exact.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The name for a terminal or a log, one line whatever it holds: a backslash as "\\", and a
// control character (C0, DEL, C1) or a byte that is not part of UTF-8 as "\xHH". Everything else
// is shown as it is.
std::string TerminalText(std::string_view name);

// The JSON members that carry a name: `"name": "..."` holding the name itself when it is UTF-8;
// otherwise its bytes that are UTF-8 with U+FFFD for each other byte, and beside it
// `"name_hex": "..."`, the exact bytes in lower-case hexadecimal (what --name-hex takes back).
std::string JsonNameMembers(std::string_view name);

// Two hexadecimal digits per byte, lower case.
std::string HexText(std::string_view bytes);
// The bytes of a --name-hex value: an even number of hexadecimal digits (either case), at least
// one byte, none of them zero. Nothing for any other text.
std::optional<std::string> BytesFromHex(std::string_view hex);
