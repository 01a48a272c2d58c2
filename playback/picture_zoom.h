// Digital zoom into the picture and where the picture goes in the video area, without Qt: the
// window changes the zoom, the renderer (on the stream thread) reads a copy of it and cuts the
// zoomed part out of the full-resolution picture before scaling it.
#pragma once

struct VideoSize {
    int width = 0;
    int height = 0;
    bool operator==(const VideoSize&) const = default;
    bool Empty() const { return width <= 0 || height <= 0; }
};

struct PictureRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PictureRect&) const = default;
    VideoSize Size() const { return {width, height}; }
};

// A zoom factor from 1 to 8 and the point of the picture at the centre of the view, as fractions
// of the picture's width and height, kept so that the view never leaves the picture.
class PictureZoom {
public:
    static constexpr double kMaxFactor = 8.0;

    double Factor() const { return factor_; }
    double CentreX() const { return centreX_; }
    double CentreY() const { return centreY_; }

    // Sets the factor (kept within 1..8) so that the picture point under (pointerX, pointerY)
    // stays there; `shown` is where the picture is drawn in the area, in area pixels.
    void ZoomAt(double factor, double pointerX, double pointerY, const PictureRect& shown);
    // Moves the view with a drag of (dx, dy) area pixels over a picture drawn at `shown`.
    void Pan(double dx, double dy, const PictureRect& shown);
    void Reset() { *this = {}; }

    // The part of a picture of size `picture` that the view shows, in picture pixels. Its x and
    // width are even, so it starts and ends on whole pixel pairs of packed 4:2:2.
    PictureRect SourceCrop(VideoSize picture) const;

private:
    void KeepInside();

    double factor_ = 1.0;
    double centreX_ = 0.5;
    double centreY_ = 0.5;
};

// Where a picture goes in an area: the whole area, or with `fitToAspect` the largest rectangle
// of the picture's shape, centred (the rest are black bars). An empty picture fills the area.
PictureRect PictureDestination(VideoSize area, VideoSize picture, bool fitToAspect);

// What the video area asks of the renderer besides its size.
struct PictureView {
    PictureZoom zoom;
    bool fitToAspect = false;
};
