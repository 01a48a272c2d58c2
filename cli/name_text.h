// Record names in the command line's text output. A device sends names as bytes: usually UTF-8,
// but nothing stops it from sending control characters, terminal escape sequences or bytes that
// are not UTF-8 at all. Text output shows such bytes escaped; JSON output keeps every name exact
// (download/name_json.h).
#pragma once

#include <string>
#include <string_view>

// The name for a terminal or a log, one line whatever it holds: a backslash as "\\", and a
// control character (C0, DEL, C1) or a byte that is not part of UTF-8 as "\xHH". Everything else
// is shown as it is.
std::string TerminalText(std::string_view name);
