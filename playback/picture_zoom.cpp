/*
 * Turns the zoom state into pixel rectangles. The factor and the centre are kept as fractions of
 * the picture. ZoomAt and Pan change them and then call KeepInside, so the visible window,
 * 1/factor wide, stays within 0..1. SourceCrop turns the state into a crop of a real picture size
 * with an even x and width. PictureDestination is separate from the zoom: it places the whole
 * picture in the video area, with black bars when fitToAspect is set.
 */
#include "playback/picture_zoom.h"

#include <algorithm>
#include <cmath>

namespace {

// Where `pointer` lies across a span starting at `start`, as a fraction from 0 to 1.
double FractionAcross(double pointer, int start, int length) {
    // A span of zero or negative length gives the middle, so zooming over an empty area zooms
    // about the centre. Pointers outside the picture count as its nearest edge.
    return length > 0 ? std::clamp((pointer - start) / length, 0.0, 1.0) : 0.5;
}

}  // namespace

void PictureZoom::ZoomAt(double factor, double pointerX, double pointerY,
                         const PictureRect& shown) {
    const double u = FractionAcross(pointerX, shown.x, shown.width);
    const double v = FractionAcross(pointerY, shown.y, shown.height);
    // The picture point under the pointer, as fractions of the picture.
    const double pointX = centreX_ + (u - 0.5) / factor_;
    // Before the factor changes, find the picture point under the pointer using the old factor.
    const double pointY = centreY_ + (v - 0.5) / factor_;
    factor_ = std::clamp(factor, 1.0, kMaxFactor);
    if (factor_ < 1.0 + 1e-9) factor_ = 1.0;  // steps back from a zoom land on exactly 1
    // Put the new centre where that point stays under the pointer. Example: factor 2, centre 0.5,
    // pointer at the right edge (u=1) gives point 0.75; at factor 4 the centre becomes
    // 0.75-0.125=0.625, which lies inside 0.125..0.875.
    centreX_ = pointX - (u - 0.5) / factor_;
    centreY_ = pointY - (v - 0.5) / factor_;
    KeepInside();
}

void PictureZoom::Pan(double dx, double dy, const PictureRect& shown) {
    // Without a shown size a drag cannot be turned into fractions, and dividing by it would be by
    // zero.
    if (shown.width <= 0 || shown.height <= 0) return;
    // The picture follows the pointer.
    centreX_ -= dx / shown.width / factor_;
    // A drag in area pixels is divided by the shown size to get a fraction of the view, then by
    // the factor to get a fraction of the whole picture.
    centreY_ -= dy / shown.height / factor_;
    KeepInside();
}

void PictureZoom::KeepInside() {
    // Half the visible fraction. At factor 1 the range collapses to 0.5..0.5, so an unzoomed view
    // is always centred.
    const double half = 0.5 / factor_;
    centreX_ = std::clamp(centreX_, half, 1.0 - half);
    centreY_ = std::clamp(centreY_, half, 1.0 - half);
}

PictureRect PictureZoom::SourceCrop(VideoSize picture) const {
    if (picture.Empty()) return {};
    // The largest even width not above the picture's, and never below 2, so the clamp below always
    // has a valid upper bound.
    const int evenWidth = std::max(2, picture.width & ~1);
    // Rounds half the width and doubles it, so the result is even. Example: 1918/3=639.3, half is
    // 319.7, rounded to 320, doubled to 640.
    int width = static_cast<int>(std::lround(picture.width / factor_ / 2)) * 2;
    width = std::clamp(width, 2, evenWidth);
    int height = static_cast<int>(std::lround(picture.height / factor_));
    height = std::clamp(height, 1, picture.height);
    const auto left = static_cast<int>(std::lround(centreX_ * picture.width - width / 2.0));
    const auto top = static_cast<int>(std::lround(centreY_ * picture.height - height / 2.0));
    // Clearing the low bit after the clamp can only move x left. The crop therefore stays inside
    // the picture and starts on a pixel pair.
    const int x = std::clamp(left, 0, std::max(0, picture.width - width)) & ~1;
    const int y = std::clamp(top, 0, picture.height - height);
    return {x, y, width, height};
}

PictureRect PictureDestination(VideoSize area, VideoSize picture, bool fitToAspect) {
    if (!fitToAspect || picture.Empty() || area.Empty()) return {0, 0, area.width, area.height};
    // Widen or heighten by whole pixels, whichever fits: width/height against the picture's.
    const auto wide = static_cast<int64_t>(area.width) * picture.height;
    const auto tall = static_cast<int64_t>(area.height) * picture.width;
    int width = area.width, height = area.height;
    if (wide > tall) {
        // Example: area 1000x500 with picture 640x480 gives wide=480000 and tall=320000. The width
        // becomes 320000/480≈667, the height stays 500, and x=(1000-667)/2=166.
        width = static_cast<int>(std::lround(static_cast<double>(tall) / picture.height));
    } else {
        height = static_cast<int>(std::lround(static_cast<double>(wide) / picture.width));
    }
    // Rounding a very thin shape can reach 0, so each side is kept at least one pixel.
    width = std::max(1, width);
    height = std::max(1, height);
    return {(area.width - width) / 2, (area.height - height) / 2, width, height};
}
