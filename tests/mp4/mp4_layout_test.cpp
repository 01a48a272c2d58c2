// A whole file from hand-made H.264 units (the writer copies units and never decodes them), read
// back box by box: no fixtures and no outside tools, so it runs in the Windows build as well.
#include <gtest/gtest.h>

#include <algorithm>

#include "files.h"
#include "mp4/mp4_muxer.h"
#include "mp4_test_util.h"

using namespace mp4test;
using testing_support::ReadFileBytes;

namespace {

// A unit of `size` bytes: its header byte, then `fill`.
Bytes Unit(uint8_t header, size_t size, uint8_t fill) {
    Bytes unit(size, fill);
    unit[0] = header;
    return unit;
}

TEST(Mp4LayoutTest, HandMadeUnitsGiveTheHeadTheSamplesAndTheTables) {
    const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5};
    const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
    const Bytes idr = Unit(0x65, 300, 0x11);
    const Bytes p1 = Unit(0x41, 120, 0x22);
    const Bytes p2 = Unit(0x41, 90, 0x33);
    TempDir dir("mp4-layout");
    const fs::path out = dir / "hand.mp4";
    const uint32_t id = NewTask(out);
    const int32_t first =
        InputUnits(id, {WithStartCode(sps), WithStartCode(pps, 3), WithStartCode(idr)}, 0);
    ASSERT_EQ(first, int32_t(32 + 4 + sps.size() + 4 + pps.size() + 4 + idr.size()));
    ASSERT_EQ(InputUnits(id, {WithStartCode(p1)}, 40), int32_t(4 + p1.size()));
    ASSERT_EQ(InputUnits(id, {WithStartCode(p2, 3)}, 80), int32_t(4 + p2.size()));
    const int32_t moovSize = Mp4Muxer_Close(id, 25);
    // moov = 596 + s + p + 4k + 8N with one key frame and three samples.
    EXPECT_EQ(moovSize, int32_t(596 + sps.size() + pps.size() + 4 + 8 * 3));

    const Bytes file = ReadFileBytes(out);
    const uint32_t s0 = first - 32;
    const uint32_t s1 = 4 + p1.size();
    const uint32_t s2 = 4 + p2.size();
    EXPECT_EQ(file.size(), size_t{32} + s0 + s1 + s2 + moovSize);
    EXPECT_EQ(U32At(file, 24), 8 + s0 + s1 + s2);  // mdat
    EXPECT_EQ(U32At(file, 28), 0x6D646174u);
    // Each unit with a 4-byte length in place of its start code.
    EXPECT_EQ(U32At(file, 32), sps.size());
    EXPECT_TRUE(std::equal(sps.begin(), sps.end(), file.begin() + 36));
    EXPECT_EQ(U32At(file, 32 + s0), p1.size());
    EXPECT_TRUE(std::equal(p1.begin(), p1.end(), file.begin() + 32 + s0 + 4));
    EXPECT_EQ(U32At(file, 32 + s0 + s1), p2.size());
    EXPECT_TRUE(std::equal(p2.begin(), p2.end(), file.begin() + 32 + s0 + s1 + 4));

    const std::string stbl = "moov/trak#0/mdia/minf/stbl/";
    EXPECT_EQ(Entries32(file, stbl + "stsz"), (std::vector<uint32_t>{s0, s1, s2}));
    EXPECT_EQ(Entries32(file, stbl + "stco"), (std::vector<uint32_t>{32, 32 + s0, 32 + s0 + s1}));
    EXPECT_EQ(Entries32(file, stbl + "stss"), std::vector<uint32_t>{1});
    EXPECT_EQ(SttsRuns(file, stbl + "stts"), (std::vector<std::pair<uint32_t, uint32_t>>{{3, 24}}));
    // avcC: profile, compatibility and level from the SPS, then the SPS and the PPS.
    const auto avcC = FindBox(file, stbl + "stsd/avc1/avcC");
    ASSERT_TRUE(avcC);
    EXPECT_EQ(avcC->size, 19 + sps.size() + pps.size());
    EXPECT_EQ(file[avcC->offset + 9], sps[1]);
    EXPECT_EQ(file[avcC->offset + 11], sps[3]);
    EXPECT_TRUE(
        std::equal(pps.begin(), pps.end(), file.begin() + avcC->offset + avcC->size - pps.size()));
}

}  // namespace
