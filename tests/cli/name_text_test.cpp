// How record names are written: escaped for a terminal, exact in JSON.
#include <gtest/gtest.h>

#include "cli/name_text.h"
#include "download/name_json.h"

namespace {

// Each case maps a name to its one-line terminal form: valid UTF-8 stays, while control bytes,
// DEL, C1 code points and invalid bytes each become a lowercase \xNN, and a backslash is doubled
// so the escapes stay unambiguous.
TEST(NameText, TerminalTextIsOneLineAndTellsTheBytes) {
    struct Case {
        std::string name, shown;
    } cases[] = {
        {"2030-05-07 10:00:00 - 2030-05-07 10:00:04 H264",
         "2030-05-07 10:00:00 - 2030-05-07 10:00:04 H264"},
        {"café 日本", "café 日本"},
        {"a\nb", "a\\x0ab"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b", "c1 \\xc2\\x9b"},  // U+009B, a terminal's one-byte escape
        {"bad \xff\xe6\x97", "bad \\xff\\xe6\\x97"},
        {"back\\slash", "back\\\\slash"},
    };
    for (const Case& c : cases) EXPECT_EQ(TerminalText(c.name), c.shown) << c.shown;
}

TEST(NameText, JsonKeepsUtf8AndGivesOtherBytesInHex) {
    struct Case {
        std::string name, shown, hex;
    } cases[] = {
        {"café 日本", "café 日本", ""},
        {"q\"b\\\n\x1b", "q\"b\\\n\x1b", ""},
        {"x\xffy\xc3", "x\ufffdy\ufffd", "78ff79c3"},
        {"\xed\xa0\x80", "\ufffd\ufffd\ufffd", "eda080"},  // a surrogate
        {"\xc0\xaf", "\ufffd\ufffd", "c0af"},              // an overlong "/"
    };
    for (const Case& c : cases) {
        Json object;
        PutName(object, "name", c.name);
        // Each invalid byte becomes its own U+FFFD, so the three-byte surrogate gives three, while
        // valid UTF-8, even with quotes or an escape byte, is kept as is.
        EXPECT_EQ(object["name"], c.shown) << c.hex;
        EXPECT_EQ(object.value("name_hex", ""), c.hex);  // none for UTF-8
        // After a dump and parse, GetName must still return the exact original bytes, invalid ones
        // included.
        EXPECT_EQ(GetName(Json::parse(object.dump()), "name"), c.name) << c.hex;
    }
}

TEST(NameText, HexGivesBackTheExactBytes) {
    const std::string bytes = "x\xff\x01\x80 \xe6\x97";
    EXPECT_EQ(BytesFromHex(HexText(bytes)), bytes);
    EXPECT_EQ(BytesFromHex("C3A9"), "\xc3\xa9");
    // Uppercase hex is read, but empty, odd-length, non-hex or spaced text, and any decoded zero
    // byte, give nullopt.
    for (const char* bad : {"", "a", "zz", "6100", "00", "61 62"})
        EXPECT_EQ(BytesFromHex(bad), std::nullopt) << bad;
}

}  // namespace
