// Names in JSON, one way for every JSON this program writes or reads (the download folder's
// manifest, the command line's output). A recording's name is whatever bytes the device sent and
// a file's name is bytes too, while a JSON string holds Unicode text. So a name field holds the
// name itself when it is valid UTF-8; otherwise the name's UTF-8 parts with U+FFFD for each other
// byte, readable but not exact, and beside it "<field>_hex" with the exact bytes in hexadecimal.
// A reader takes "<field>_hex" when it is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Members in the order they were set, so written objects read in a fixed, telling order.
using Json = nlohmann::ordered_json;

// The length of the well-formed UTF-8 sequence at text[at] with its code point, or 0 when the
// byte there does not start one (overlong forms, surrogates and values past U+10FFFF do not).
size_t Utf8Sequence(std::string_view text, size_t at, uint32_t& codePoint);

bool IsValidUtf8(std::string_view bytes);

// Sets object[field] to the name, and object[field + "_hex"] when the name is not UTF-8.
void PutName(Json& object, const std::string& field, std::string_view name);

// The exact bytes of the name in object[field] (or in object[field + "_hex"] when that is
// there); nothing when neither holds a name.
std::optional<std::string> GetName(const Json& object, const std::string& field);

// Two hexadecimal digits per byte, lower case.
std::string HexText(std::string_view bytes);
// The bytes of a name in hexadecimal: an even number of digits (either case), at least one byte,
// none of them zero (a name never holds one: the device's name fields end at it). Nothing for
// any other text.
std::optional<std::string> BytesFromHex(std::string_view hex);
