// PlanarToPackedYuy2 and its two implementations.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "decoder/yuy2.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Under AddressSanitizer these mark a byte range unreadable and then readable again, so any read
// of a poisoned stride gap fails the test.
#define POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
// Without the sanitizer they only evaluate their arguments. The gap test then still checks the
// output bytes, but a read of the gap goes unnoticed.
#define POISON(address, size) ((void)(address), (void)(size))
#define UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace {

using ortivel::PlanarToPackedYuy2;

using ConvertFn = void (*)(const uint8_t*, int32_t, const uint8_t*, const uint8_t*, uint8_t*,
                           int32_t, int32_t, int32_t);

// One routine under test, with the label that failure messages and traces print.
struct Implementation {
    const char* name;
    ConvertFn convert;
};

// Every implementation this machine can run.
std::vector<Implementation> Implementations() {
    // The dispatching entry and the portable loop are always listed. The portable one also serves
    // as the baseline in AllImplementationsGiveIdenticalBytes.
    std::vector<Implementation> all = {{"dispatch", ortivel::PlanarToPackedYuy2},
                                       {"portable", ortivel::PlanarToPackedYuy2Portable}};
#if ORTIVEL_HAVE_SSE2
    all.push_back({"sse2", ortivel::PlanarToPackedYuy2Sse2});
    // PlanarToPackedYuy2Avx2 is called to obtain a routine, and the AVX2 entry is added only when
    // that call returns a non-null pointer.
    if (ortivel::PlanarToPackedYuy2Avx2())
        all.push_back({"avx2", ortivel::PlanarToPackedYuy2Avx2()});
#endif
    return all;
}
// Built once during static initialization, so every test walks the same list.
const std::vector<Implementation> kImplementations = Implementations();

// A 4:2:0 picture whose planes end exactly after their last sample, so that any read past them
// lands in a heap redzone (AddressSanitizer).
struct Planar420 {
    int32_t width, height, yStride;
    std::vector<uint8_t> y, u, v;

    // Each plane ends right at its last sample, because the last row holds only its samples and
    // not a full stride. For w=5, h=3, stride=6, y has 6*2+5 = 17 bytes, and u and v each have
    // 3*1+3 = 6. Chroma rows are stride/2 apart, so callers pass an even stride.
    Planar420(int32_t w, int32_t h, int32_t stride, uint32_t seed)
        : width(w), height(h), yStride(stride) {
        const int32_t chromaWidth = (w + 1) / 2, chromaHeight = (h + 1) / 2;
        y.resize(size_t(stride) * (h - 1) + w);
        u.resize(size_t(stride / 2) * (chromaHeight - 1) + chromaWidth);
        v.resize(u.size());
        // A fixed seed per picture makes a failing case reproducible.
        std::mt19937 random(seed);
        for (auto* plane : {&y, &u, &v})
            for (auto& sample : *plane) sample = uint8_t(random());
    }

    // The per-pixel rule, written out independently of the library.
    std::vector<uint8_t> Expected() const {
        std::vector<uint8_t> out(size_t(width) * 2 * height);
        for (int32_t row = 0; row < height; ++row) {
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* pixel = &out[(size_t(row) * width + x) * 2];
                // Pixel pair x/2 and row pair row/2 share one chroma sample, and chroma rows are
                // yStride/2 apart, matching the constructor's layout.
                const size_t chroma = size_t(row / 2) * (yStride / 2) + x / 2;
                pixel[0] = y[size_t(row) * yStride + x];
                // Even pixels carry U and odd pixels carry V, which gives the Y U Y V order for
                // each pair.
                pixel[1] = (x % 2 == 0) ? u[chroma] : v[chroma];
            }
        }
        return out;
    }

    std::vector<uint8_t> Convert(ConvertFn convert) const {
        std::vector<uint8_t> out(size_t(width) * 2 * height);  // exactly the picture: no slack
        // The destination stride equals width*2, so rows sit back to back and a write past the
        // final pixel leaves the vector.
        convert(y.data(), yStride, u.data(), v.data(), out.data(), width, height, width * 2);
        return out;
    }
};

TEST(DecoderConversion, SixteenByTwoExample) {
    // Luma equals its index and chroma is 100+m and 200+m, so every output byte shows where it
    // came from.
    std::vector<uint8_t> y(32), u(8), v(8);
    for (int i = 0; i < 32; ++i) y[i] = uint8_t(i);
    for (int i = 0; i < 8; ++i) u[i] = uint8_t(100 + i), v[i] = uint8_t(200 + i);
    std::vector<uint8_t> row0, row1;
    // Pair m of row 0 is Y 2m, U 100+m, Y 2m+1, V 200+m, and row 1 reuses the same chroma. For
    // m=3, row 0 gets 6, 103, 7, 203 and row 1 gets 22, 103, 23, 203.
    for (int m = 0; m < 8; ++m) {
        row0.insert(row0.end(),
                    {uint8_t(2 * m), uint8_t(100 + m), uint8_t(2 * m + 1), uint8_t(200 + m)});
        row1.insert(row1.end(),
                    {uint8_t(16 + 2 * m), uint8_t(100 + m), uint8_t(17 + 2 * m), uint8_t(200 + m)});
    }
    for (const Implementation& impl : kImplementations) {
        SCOPED_TRACE(impl.name);
        std::vector<uint8_t> out(64);
        impl.convert(y.data(), 16, u.data(), v.data(), out.data(), 16, 2, 32);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 32), row0);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 32, out.end()), row1);
    }
}

// Odd widths, widths that are not a multiple of 16 or 32, odd heights: every byte of the picture
// is written by the rule and nothing outside the planes or the picture is touched.
TEST(DecoderConversion, AnySizeMatchesTheRuleWithinBounds) {
    // The widths sit on both sides of 16, 32, 48 and 64 so that vector loops of either width meet
    // every remainder. The odd widths leave a lone last pixel.
    const int32_t widths[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 100, 353};
    const int32_t heights[] = {1, 2, 3, 4, 5, 17};
    for (const Implementation& impl : kImplementations) {
        for (int32_t width : widths) {
            for (int32_t height : heights) {
                SCOPED_TRACE(testing::Message() << impl.name << " " << width << "x" << height);
                // Tight even stride, and a wider one.
                for (int32_t stride : {width + (width & 1), width + (width & 1) + 24}) {
                    Planar420 picture(width, height, stride, uint32_t(width * 131 + height));
                    ASSERT_EQ(picture.Convert(impl.convert), picture.Expected());
                }
            }
        }
    }
}

TEST(DecoderConversion, AllImplementationsGiveIdenticalBytes) {
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        // Sizes run from 1x1 to 300x9, and the stride is even and up to 38 bytes wider than the
        // rounded-up width.
        const int32_t width = 1 + int32_t(random() % 300), height = 1 + int32_t(random() % 9);
        const int32_t stride = width + (width & 1) + 2 * int32_t(random() % 20);
        Planar420 picture(width, height, stride, uint32_t(random()));
        // The portable routine is also in kImplementations, so it is compared with itself as well.
        const std::vector<uint8_t> portable = picture.Convert(ortivel::PlanarToPackedYuy2Portable);
        for (const Implementation& impl : kImplementations) {
            ASSERT_EQ(picture.Convert(impl.convert), portable)
                << impl.name << " " << width << "x" << height << " stride " << stride;
        }
    }
}

// The bytes between the width and the stride belong to the codec: they are poisoned here, so a
// read of them fails under AddressSanitizer, and the output must not change with their content.
TEST(DecoderConversion, StrideLargerThanWidthSkipsTheGap) {
    const int32_t width = 40, height = 6, stride = 64;
    for (const Implementation& impl : kImplementations) {
        SCOPED_TRACE(impl.name);
        Planar420 picture(width, height, stride, 3);
        const std::vector<uint8_t> expected = picture.Expected();
        // Every row but the last has a gap, since the last row ends the vector at its final
        // sample.
        for (int32_t row = 0; row + 1 < height; ++row) {
            // With width 40 and stride 64, luma row r poisons bytes 64r+40 through 64r+63.
            POISON(picture.y.data() + row * stride + width, stride - width);
            // Six rows give three chroma rows, and only the first two are followed by a gap.
            // Chroma row r spans 32 bytes from 32r, and its 20 samples are followed by 12 poisoned
            // bytes.
            if (row + 1 < (height + 1) / 2) {
                POISON(picture.u.data() + row * stride / 2 + width / 2, (stride - width) / 2);
                POISON(picture.v.data() + row * stride / 2 + width / 2, (stride - width) / 2);
            }
        }
        const std::vector<uint8_t> out = picture.Convert(impl.convert);
        // The planes are made readable again right after the conversion, before anything else
        // touches them.
        UNPOISON(picture.y.data(), picture.y.size());
        UNPOISON(picture.u.data(), picture.u.size());
        UNPOISON(picture.v.data(), picture.v.size());
        EXPECT_EQ(out, expected);
    }
}

TEST(DecoderConversion, DestinationStrideLeavesTheRowEndsAlone) {
    // Each output row has 36 picture bytes followed by 10 bytes that the routine must leave
    // unchanged.
    const int32_t width = 18, height = 3, dstStride = width * 2 + 10;
    // Width 18 is even, so a stride of 18 also gives chroma rows of 9 samples.
    Planar420 picture(width, height, width, 11);
    const std::vector<uint8_t> expected = picture.Expected();
    for (const Implementation& impl : kImplementations) {
        SCOPED_TRACE(impl.name);
        // The 0xEE fill makes any write outside the picture visible.
        std::vector<uint8_t> out(size_t(dstStride) * height, 0xEE);
        impl.convert(picture.y.data(), width, picture.u.data(), picture.v.data(), out.data(), width,
                     height, dstStride);
        for (int32_t row = 0; row < height; ++row) {
            const uint8_t* line = out.data() + row * dstStride;
            EXPECT_TRUE(std::equal(line, line + width * 2, expected.begin() + row * width * 2));
            EXPECT_EQ(std::vector<uint8_t>(line + width * 2, line + dstStride),
                      std::vector<uint8_t>(dstStride - width * 2, 0xEE));
        }
    }
}

TEST(DecoderConversion, EmptySizesWriteNothing) {
    // Zero width, zero height and negative width must each return without writing. out stays all
    // zero only if none of the three calls touches it.
    uint8_t plane[4] = {1, 2, 3, 4};
    uint8_t out[8] = {};
    for (const Implementation& impl : kImplementations) {
        impl.convert(plane, 2, plane, plane, out, 0, 2, 0);
        impl.convert(plane, 2, plane, plane, out, 2, 0, 4);
        impl.convert(plane, 2, plane, plane, out, -2, 2, 4);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(8, 0)) << impl.name;
    }
}

TEST(DecoderConversion, GeneralLayoutsFollowTheirSubsampling) {
    const int32_t width = 5, height = 3;
    // 4:2:0 through the general routine gives the same bytes as the fast one.
    Planar420 picture(width, height, 6, 5);
    std::vector<uint8_t> general(width * 2 * height);
    // In these calls the chroma stride and the horizontal and vertical shifts follow the chroma
    // planes. A stride of 6 means chroma rows of 3, and shifts 1 and 1 give 4:2:0.
    ortivel::AnyPlanarToPackedYuy2(picture.y.data(), 6, picture.u.data(), picture.v.data(), 3, 1, 1,
                                   general.data(), width, height, width * 2);
    EXPECT_EQ(general, picture.Expected());

    // 4:2:2 keeps each row's own chroma; 4:4:4 takes the chroma of each pair's first pixel.
    std::vector<uint8_t> y(width * height, 9), u(width * height), v(width * height);
    // U sample i holds i and V holds 100+i, so each chroma byte of the output names its source
    // index.
    for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(i), v[i] = uint8_t(100 + i);
    std::vector<uint8_t> out(width * 2 * height);
    ortivel::AnyPlanarToPackedYuy2(y.data(), width, u.data(), v.data(), 3, 1, 0, out.data(), width,
                                   height, width * 2);
    // Chroma stride 3 with no vertical shift means row 1 reads the chroma row starting at index 3.
    // Pixel 0's U lands at output byte 2*5+1 = 11.
    EXPECT_EQ(out[2 * width + 1], u[3 * 1 + 0]);  // row 1, pixel 0: U of 4:2:2 row 1
    EXPECT_EQ(out[2 * width + 3], v[3 * 1 + 0]);
    ortivel::AnyPlanarToPackedYuy2(y.data(), width, u.data(), v.data(), width, 0, 0, out.data(),
                                   width, height, width * 2);
    // With no shifts, pair 1 of row 1 starts at byte 2*5+4 = 14 and takes index width+2 = 7, the
    // sample of pixel 2.
    EXPECT_EQ(out[2 * width + 4 + 1], u[width + 2]);  // row 1, pair 1: U of pixel 2
    EXPECT_EQ(out[2 * width + 4 + 3], v[width + 2]);
    // Grey: chroma is 128.
    ortivel::AnyPlanarToPackedYuy2(y.data(), width, nullptr, nullptr, 0, 0, 0, out.data(), width,
                                   height, width * 2);
    // Only row 0 is checked. Byte 2x+1 is the chroma byte of pixel x, whether U or V.
    for (int32_t x = 0; x < width; ++x) EXPECT_EQ(out[2 * x + 1], 128);
}

}  // namespace
