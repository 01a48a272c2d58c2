// The renderer's scale step at large down-scales: the known four-colour picture, made directly as
// packed 4:2:2, comes out in its colours over the whole area, edges included.
#include <gtest/gtest.h>

#include <vector>

#include "playback/sws_render.h"
#include "playback_fixture.h"

namespace {

// Y, U, V of the quadrant colours in limited-range BT.601.
struct Yuv {
    uint8_t y, u, v;
};
constexpr Yuv kQuadrantYuv[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};

std::vector<uint8_t> QuadrantPicture(int width, int height) {
    std::vector<uint8_t> picture(static_cast<size_t>(width) * 2 * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2) {
            const Yuv& c = kQuadrantYuv[(y >= height / 2) * 2 + (x >= width / 2)];
            uint8_t* p = &picture[(static_cast<size_t>(y) * width + x) * 2];
            p[0] = c.y, p[1] = c.u, p[2] = c.y, p[3] = c.v;
        }
    }
    return picture;
}

// Every pixel away from the two centre lines has its quadrant's colour; returns the first that
// has not, as "x,y r,g,b", or an empty text.
std::string FirstWrongPixel(const RgbImage& image) {
    for (int y = 0; y < image.height; ++y) {
        if (std::abs(2 * y + 1 - image.height) <= 4) continue;  // rows that mix two quadrants
        const auto* row =
            reinterpret_cast<const uint32_t*>(image.pixels + size_t(y) * image.stride);
        for (int x = 0; x < image.width; ++x) {
            if (std::abs(2 * x + 1 - image.width) <= 4) continue;
            const uint32_t p = row[x];
            const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            const Rgb& want =
                kQuadrantColours[(2 * y >= image.height) * 2 + (2 * x >= image.width)];
            if (std::abs(r - want.r) > 8 || std::abs(g - want.g) > 8 || std::abs(b - want.b) > 8) {
                return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(r) + "," +
                       std::to_string(g) + "," + std::to_string(b);
            }
        }
    }
    return "";
}

TEST(Render, LargeDownScalesKeepColoursAndEdges) {
    struct Case {
        VideoSize picture, area;
    } cases[] = {
        {{3840, 2160}, {819, 512}},  // fast bilinear
        {{3840, 2160}, {1280, 720}}, {{1920, 1080}, {819, 512}}, {{2560, 1442}, {320, 180}},
        {{704, 576}, {819, 512}},  // no large down-scale: the bilinear path as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture.width << "x" << c.picture.height << " to "
                                        << c.area.width << "x" << c.area.height);
        FakeVideoArea area(c.area);
        CSwsRender render(&area);
        ASSERT_TRUE(render.CreateSurface(c.picture.width, c.picture.height));
        render.Render(QuadrantPicture(c.picture.width, c.picture.height).data());
        ASSERT_EQ(area.presented, 1);
        const bool drawn = area.Frames().WithLatest([&](const RgbImage& image) {
            EXPECT_EQ(image.width, c.area.width);
            EXPECT_EQ(image.height, c.area.height);
            EXPECT_EQ(FirstWrongPixel(image), "");
        });
        EXPECT_TRUE(drawn);
    }
}

// The filter by how much the picture shrinks: three kinds, each shrink compared with the others.
TEST(Render, ScaleChoicesByRatio) {
    const int beyondQuarter = ScaleFilterFor({3840, 2160}, {819, 512});
    const int beyondHalf = ScaleFilterFor({1920, 1080}, {819, 512});
    const int less = ScaleFilterFor({704, 576}, {819, 512});
    EXPECT_NE(beyondQuarter, beyondHalf);
    EXPECT_NE(beyondHalf, less);
    EXPECT_NE(beyondQuarter, less);
    EXPECT_EQ(ScaleFilterFor({7680, 4320}, {1280, 720}), beyondQuarter);
    EXPECT_EQ(ScaleFilterFor({3840, 2160}, {960, 540}), beyondHalf);   // exactly a quarter
    EXPECT_EQ(ScaleFilterFor({3840, 2160}, {1920, 1080}), less);       // exactly half
    EXPECT_EQ(ScaleFilterFor({3840, 2160}, {1000, 512}), beyondHalf);  // only one way beyond
}

}  // namespace
