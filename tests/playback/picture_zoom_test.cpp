// The zoom into the picture, where a picture goes in the area, and the snapshot's file name.
#include <gtest/gtest.h>

#include <functional>

#include "playback/picture_zoom.h"
#include "playback/snapshot_name.h"

namespace {

// Most crop cases use a 320x240 picture, so at 2x the crop is 160x120 and at 8x it is 40x30.
const VideoSize kPicture{320, 240};
const PictureRect kShown{0, 0, 320, 240};  // drawn at its own size, so area = picture pixels

// Each case runs its steps on a fresh PictureZoom, then compares SourceCrop for its picture
// against crop, given as x, y, width, height in picture pixels.
struct CropCase {
    const char* what;
    std::function<void(PictureZoom&)> steps;
    VideoSize picture;
    PictureRect crop;
};

// Zooming keeps the picture point under the pointer fixed. At 2x on (160, 120) the crop starts at
// 160 - 0.5 * 160 = 80. A 20x zoom at the centre is held at 8x, giving 160 - 0.5 * 40 = 140.
TEST(PictureZoomTest, CropsThePartTheViewShows) {
    const CropCase cases[] = {
        {"unzoomed: the whole picture", [](PictureZoom&) {}, kPicture, {0, 0, 320, 240}},
        {"2x at the top left corner",
         [](PictureZoom& z) { z.ZoomAt(2, 0, 0, kShown); },
         kPicture,
         {0, 0, 160, 120}},
        {"2x at the centre",
         [](PictureZoom& z) { z.ZoomAt(2, 160, 120, kShown); },
         kPicture,
         {80, 60, 160, 120}},
        // The point under the pointer (240, 180) stays under it: 180 + 0.75 * 80 = 240.
        {"4x at the bottom right quadrant's centre",
         [](PictureZoom& z) { z.ZoomAt(4, 240, 180, kShown); },
         kPicture,
         {180, 135, 80, 60}},
        {"4x as two steps of 2x at the same point",
         [](PictureZoom& z) {
             // The cases read the first argument as the level to reach, not a factor to apply: 2
             // then 4 ends at 4x, and 4 then 0.5 ends at 1x below.
             z.ZoomAt(2, 240, 180, kShown);
             z.ZoomAt(4, 240, 180, kShown);
         },
         kPicture,
         {180, 135, 80, 60}},
        {"20x is held at 8x",
         [](PictureZoom& z) { z.ZoomAt(20, 160, 120, kShown); },
         kPicture,
         {140, 105, 40, 30}},
        {"back to 1x shows the whole picture again",
         [](PictureZoom& z) {
             z.ZoomAt(4, 300, 10, kShown);
             z.ZoomAt(0.5, 300, 10, kShown);
         },
         kPicture,
         {0, 0, 320, 240}},
        {"a pointer outside the drawn picture counts as its edge",
         [](PictureZoom& z) {
             // The pointer (-50, 999) is held to (0, 240), so at 2x the crop starts at x 0 and y
             // 240 - 120 = 120.
             z.ZoomAt(2, -50, 999, {0, 0, 320, 240});
         },
         kPicture,
         {0, 120, 160, 120}},
        {"dragging right and down past the edge stops at the top left",
         [](PictureZoom& z) {
             z.ZoomAt(2, 160, 120, kShown);
             z.Pan(1000, 1000, kShown);
         },
         kPicture,
         {0, 0, 160, 120}},
        {"dragging left and up past the edge stops at the bottom right",
         [](PictureZoom& z) {
             z.ZoomAt(2, 160, 120, kShown);
             z.Pan(-1000, -1000, kShown);
         },
         kPicture,
         {160, 120, 160, 120}},
        {"a drag of 40 area pixels at 2x moves the crop by 20 picture pixels",
         [](PictureZoom& z) {
             // Panning moves the crop against the drag: from (80, 60), a drag of -40, 40 gives x
             // 80 + 20 and y 60 - 20.
             z.ZoomAt(2, 160, 120, kShown);
             z.Pan(-40, 40, kShown);
         },
         kPicture,
         {100, 40, 160, 120}},
        {"a drag on a picture drawn twice as large moves half as far",
         [](PictureZoom& z) {
             // Here one picture pixel is two area pixels, so at 2x a 40-pixel drag moves the crop
             // 40 / 4 = 10 picture pixels, from (80, 60) to (90, 50).
             z.ZoomAt(2, 320, 240, {0, 0, 640, 480});
             z.Pan(-40, 40, {0, 0, 640, 480});
         },
         kPicture,
         {90, 50, 160, 120}},
        {"unzoomed, a drag does nothing",
         [](PictureZoom& z) { z.Pan(-40, 40, kShown); },
         kPicture,
         {0, 0, 320, 240}},
        // 100 / 3 = 33.3 columns become 34 from an even column; 16.5 rows round to 17.
        {"packed 4:2:2: x and width even",
         [](PictureZoom& z) {
             z.ZoomAt(3, 50, 25, {0, 0, 100, 50});
         },
         {100, 50},
         {32, 17, 34, 17}},
        {"an empty picture has no crop",
         [](PictureZoom& z) { z.ZoomAt(2, 0, 0, kShown); },
         {0, 0},
         {0, 0, 0, 0}},
    };
    for (const CropCase& c : cases) {
        PictureZoom zoom;
        c.steps(zoom);
        EXPECT_EQ(zoom.SourceCrop(c.picture), c.crop) << c.what;
    }
}

// Fitting scales by the smaller ratio and centres the picture: 640x480 into 1920x1080 scales by
// 2.25 to 1440 wide, leaving (1920 - 1440) / 2 = 240 on each side. Without fit, or with no
// picture, the whole area is used.
TEST(PictureZoomTest, PlacesThePictureFittedOrFilling) {
    struct Case {
        VideoSize area, picture;
        bool fit;
        PictureRect destination;
    } const cases[] = {
        {{1920, 1080}, {640, 480}, false, {0, 0, 1920, 1080}},   // fills, shape lost
        {{1920, 1080}, {640, 480}, true, {240, 0, 1440, 1080}},  // bars left and right
        {{800, 600}, {1920, 1080}, true, {0, 75, 800, 450}},     // bars above and below
        {{1920, 1080}, {3840, 2160}, true, {0, 0, 1920, 1080}},  // the same shape
        {{1920, 1080}, {0, 0}, true, {0, 0, 1920, 1080}},        // no picture yet
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PictureDestination(c.area, c.picture, c.fit), c.destination)
            << c.area.width << "x" << c.area.height << " " << c.picture.width << "x"
            << c.picture.height << " fit " << c.fit;
    }
}

// The name is the record's start time plus pictureMs - firstFrameMs, with colons turned to
// hyphens: 7480 - 5000 = 2480 ms gives 10-00-02.480. The subtraction is taken modulo 2^32, so
// 0x100 - 0xffffff00 gives 512. A record text without a time gives a fixed name.
TEST(SnapshotNameTest, NamesThePicturesWallClockTime) {
    struct Case {
        const char* record;
        uint32_t firstFrameMs, pictureMs;
        const char* name;
    } const cases[] = {
        {"2030-05-07 10:00:00 - 2030-05-07 10:00:04 H264", 5000, 7480,
         "Mirovan 2030-05-07 10-00-02.480"},
        {"2030-05-07 10:00:00 - 2030-05-07 10:00:04 H264", 0, 7480,
         "Mirovan 2030-05-07 10-00-00.000"},  // no first frame yet
        {"2030-12-31 23:59:59 - 2031-01-01 00:10:00", 1000, 2500,
         "Mirovan 2031-01-01 00-00-00.500"},
        {"2030-05-07 10:00:00 - 2030-05-07 10:00:04", 0xffffff00u, 0x100u,
         "Mirovan 2030-05-07 10-00-00.512"},  // the 32-bit frame clock wrapped
        {"front door", 5000, 7480, "Mirovan snapshot"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SnapshotBaseName(c.record, c.firstFrameMs, c.pictureMs), c.name) << c.record;
    }
}

}  // namespace
