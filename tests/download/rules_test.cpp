// The download's rules without a connection or a window: names, NAL units, frame rate, progress
// and the select-all box.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "download/download_rules.h"
#include "files.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    return std::vector<uint8_t>(values.begin(), values.end());
}

}  // namespace

TEST(SafeFileName, KeepsEveryFileInsideTheFolder) {
    struct Case {
        std::string name, expected;
    } cases[] = {
        {"12:30:45", "12_30_45"},
        {"2030-05-06 10:00:00 - 2030-05-06 10:00:06 H264",
         "2030-05-06 10_00_00 - 2030-05-06 10_00_06 H264"},
        {"../../etc/passwd", "______etc_passwd"},
        {"a/b\\c", "a_b_c"},
        {"..", "__"},
        {"...x", "___x"},
        {"a.b", "a.b"},
        {std::string("tab\there\x01\x7f", 10), "tab_here__"},
        {"<>\"|?*", "______"},
        {"", "_"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // other bytes pass unchanged
    };
    for (const Case& c : cases) EXPECT_EQ(SafeFileName(c.name), c.expected) << c.name;
}

// Names Windows reads as a device, in any case and with any extension, and names of dots alone,
// become ordinary files on every platform; names that only look alike stay as they are.
TEST(SafeFileName, ReservedDeviceNamesAndDotsBecomeFiles) {
    struct Case {
        std::string name, expected;
    } cases[] = {
        {"NUL", "_NUL"},
        {"nul", "_nul"},
        {"Nul.mp4", "_Nul.mp4"},
        {"con.tar.gz", "_con.tar.gz"},
        {"PRN", "_PRN"},
        {"aux", "_aux"},
        {"COM1", "_COM1"},
        {"com9.x", "_com9.x"},
        {"LPT1", "_LPT1"},
        {"lpt9", "_lpt9"},
        {"COM0", "_COM0"},
        {"COM\xC2\xB9", "_COM\xC2\xB9"},  // COM with a superscript one
        {"NUL ", "_NUL "},
        {"nul .txt", "_nul .txt"},
        {"CONOUT$", "_CONOUT$"},
        {"NUL:", "NUL_"},  // the colon already makes it another name
        {"NULL", "NULL"},
        {"CONSOLE", "CONSOLE"},
        {"COM10", "COM10"},
        {"LPT", "LPT"},
        {"a.NUL", "a.NUL"},
        {"2021-05-06 NUL", "2021-05-06 NUL"},
        {".", "_"},
        {"....", "____"},
        {".hidden.", ".hidden."},
    };
    for (const Case& c : cases) EXPECT_EQ(SafeFileName(c.name), c.expected) << c.name;
}

TEST(CreateOutputFile, NeverReplacesAFileAndStaysInTheFolder) {
    testing_support::TempDir folder{"dl-names"};
    std::ofstream(folder / "12_30_45.mp4") << "earlier";
    fs::path first, second;
    FILE* a = CreateOutputFile(folder, "12:30:45", ".mp4", first);
    FILE* b = CreateOutputFile(folder, "12:30:45", ".mp4", second);
    ASSERT_TRUE(a && b);
    std::fclose(a);
    std::fclose(b);
    EXPECT_EQ(first, folder / "12_30_45 (2).mp4");
    EXPECT_EQ(second, folder / "12_30_45 (3).mp4");
    EXPECT_EQ(testing_support::ReadFileBytes(folder / "12_30_45.mp4").size(), 7u);

    fs::path hostile;
    FILE* c = CreateOutputFile(folder, "../x", ".jpg", hostile);
    ASSERT_TRUE(c);
    std::fclose(c);
    EXPECT_EQ(hostile.parent_path(), folder);

    fs::path missing;
    EXPECT_EQ(CreateOutputFile(folder / "gone", "x", ".raw", missing), nullptr);
}

TEST(SplitVideoUnits, CutsAtStartCodesWithAThreeByteCodeInFront) {
    // SPS and PPS after four-byte codes, a slice after a three-byte code.
    std::vector<uint8_t> p =
        Bytes({0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 4, 5, 6});
    VideoUnits units;
    SplitVideoUnits(p, units);
    ASSERT_EQ(units.count, 3u);
    EXPECT_EQ(units.data[0], p.data() + 1);  // the leading zero is left out
    EXPECT_EQ(units.length[0], 6u);          // 00 00 01 67 01 02
    EXPECT_EQ(std::vector<uint8_t>(units.data[0], units.data[0] + units.length[0]),
              Bytes({0, 0, 1, 0x67, 1, 2}));
    EXPECT_EQ(std::vector<uint8_t>(units.data[1], units.data[1] + units.length[1]),
              Bytes({0, 0, 1, 0x68, 3}));
    EXPECT_EQ(std::vector<uint8_t>(units.data[2], units.data[2] + units.length[2]),
              Bytes({0, 0, 1, 0x65, 4, 5, 6}));

    // Bytes before the first start code are no unit; a payload without one has none.
    std::vector<uint8_t> lead = Bytes({9, 9, 0, 0, 1, 0x41, 7});
    SplitVideoUnits(lead, units);
    ASSERT_EQ(units.count, 1u);
    EXPECT_EQ(units.data[0], lead.data() + 2);
    std::vector<uint8_t> none = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
    SplitVideoUnits(none, units);
    EXPECT_EQ(units.count, 0u);
}

TEST(SplitVideoUnits, TakesAtMostSixteenUnitsTheLastHoldingTheRest) {
    std::vector<uint8_t> p;
    for (int i = 0; i < 20; ++i) p.insert(p.end(), {0, 0, 1, 0x41, static_cast<uint8_t>(i + 2)});
    VideoUnits units;
    SplitVideoUnits(p, units);
    ASSERT_EQ(units.count, 16u);
    EXPECT_EQ(units.data[15], p.data() + 15 * 5);
    EXPECT_EQ(units.data[15] + units.length[15], p.data() + p.size());
    EXPECT_EQ(units.length[14], 5u);
}

TEST(FrameRate, CountsTheFramesOfTheFirstSecond) {
    struct Case {
        uint32_t stepMs, frames;
        int32_t expected;
    } cases[] = {
        {40, 30, 25},  // 0, 40, ..., 960 counted; fixed at 1000
        {40, 20, 0},   // shorter than a second: not known, closed with 25
        {100, 11, 10},
        {1000, 2, 1},
    };
    for (const Case& c : cases) {
        uint32_t count = 0;
        int32_t rate = 0;
        for (uint32_t i = 0; i < c.frames; ++i) CountFrameForRate(i * c.stepMs, count, rate);
        EXPECT_EQ(rate, c.expected) << c.stepMs << " ms x " << c.frames;
    }
    EXPECT_EQ(FrameRateForClose(0), 25u);
    EXPECT_EQ(FrameRateForClose(30), 30u);
    // Once fixed, a later frame inside the first second (time going back) changes nothing.
    uint32_t count = 0;
    int32_t rate = 0;
    for (uint32_t t : {0u, 500u, 1000u, 10u, 20u}) CountFrameForRate(t, count, rate);
    EXPECT_EQ(rate, 2);
}

TEST(Progress, StaysWithinZeroToHundredAndNeedsASize) {
    struct Case {
        uint64_t bytes;
        int32_t kib;
        std::optional<int> expected;
    } cases[] = {
        {0, 1, 0},
        {1023, 1, 99},
        {1024, 1, 100},
        {5000, 1, 100},
        {512, 0, std::nullopt},
        {512, -1, std::nullopt},
        {uint64_t{1} << 40, INT32_MAX, 50},
    };
    for (const Case& c : cases) EXPECT_EQ(ProgressPercent(c.bytes, c.kib), c.expected) << c.bytes;
    EXPECT_EQ(PercentText(42), "42%");
    EXPECT_EQ(FileSizeText(5120), "5.12 M");
    EXPECT_EQ(FileSizeText(0), "0.00 M");
}

TEST(SelectAll, HeaderClickAndItemChangeRules) {
    EXPECT_EQ(SelectAllAfterClick(kBoxEmpty), kBoxTicked);
    EXPECT_EQ(SelectAllAfterClick(kBoxSome), kBoxTicked);
    EXPECT_EQ(SelectAllAfterClick(kBoxTicked), kBoxEmpty);
    EXPECT_EQ(SelectAllFor(3, 3), kBoxTicked);
    EXPECT_EQ(SelectAllFor(2, 3), kBoxSome);
    EXPECT_EQ(SelectAllFor(0, 3), kBoxEmpty);
}
