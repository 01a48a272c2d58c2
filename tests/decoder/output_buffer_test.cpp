// The 16-byte aligned output buffer with its shift byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "decoder/output_buffer.h"

namespace {

TEST(DecoderOutputBuffer, StartsAtTheNextBoundaryAndRemembersTheDistance) {
    // Because the block is 16-aligned, block+offset lies exactly offset bytes past a boundary.
    alignas(16) uint8_t block[64] = {};
    for (size_t offset = 0; offset < 16; ++offset) {
        uint8_t* start = block + offset;
        uint8_t* buffer = ortivel::AlignInBlock(start);
        // Offset 3 sits 13 bytes before the next boundary. Offset 0 already lies on one, yet the
        // buffer still moves 16 bytes, so the byte in front exists there too.
        const size_t distance = offset == 0 ? 16 : 16 - offset;  // on a boundary: 16 bytes in
        EXPECT_EQ(buffer, start + distance) << offset;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 16, 0u);
        // The byte before the buffer holds the distance moved, and BlockOfAligned must lead back
        // to start from the buffer alone.
        EXPECT_EQ(buffer[-1], distance);
        EXPECT_EQ(ortivel::BlockOfAligned(buffer), start);
    }
}

// A small picture and a 4K one.
TEST(DecoderOutputBuffer, AllocatedBufferIsAlignedZeroedAndFreesItsBlock) {
    EXPECT_EQ(ortivel::PackedPictureBytes(34, 3), 34u * 3 * 2);
    for (const size_t bytes :
         {ortivel::PackedPictureBytes(34, 3), ortivel::PackedPictureBytes(3840, 2160)}) {
        uint8_t* buffer = ortivel::AllocAlignedBuffer(bytes);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 16, 0u);
        EXPECT_GE(buffer[-1], 1);
        EXPECT_LE(buffer[-1], 16);
        // Every byte of the picture must read zero after allocation.
        EXPECT_EQ(std::count(buffer, buffer + bytes, 0), static_cast<ptrdiff_t>(bytes)) << bytes;
        ortivel::FreeAlignedBuffer(buffer);  // a wrong block address fails under AddressSanitizer
    }
    ortivel::FreeAlignedBuffer(nullptr);
    uint8_t* plain = ortivel::AllocPlainBuffer(ortivel::PackedPictureBytes(3840, 2160));
    ASSERT_NE(plain, nullptr);
    plain[ortivel::PackedPictureBytes(3840, 2160) - 1] = 1;  // the whole block is writable
    ortivel::FreePlainBuffer(plain);
}

TEST(DecoderOutputBuffer, NoBufferForEmptySizes) {
    EXPECT_EQ(ortivel::PackedPictureBytes(0, 10), 0u);
    EXPECT_EQ(ortivel::PackedPictureBytes(10, -1), 0u);
    EXPECT_EQ(ortivel::AllocAlignedBuffer(0), nullptr);
    EXPECT_EQ(ortivel::AllocPlainBuffer(0), nullptr);
    // 8192 in each direction still gets a byte count, 134217728, while a width of 8193 yields 0.
    EXPECT_EQ(ortivel::PackedPictureBytes(8192, 8192), size_t(8192) * 8192 * 2);
    EXPECT_EQ(ortivel::PackedPictureBytes(8193, 8192), 0u);  // beyond what any codec decodes
}

}  // namespace
