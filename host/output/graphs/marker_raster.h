// Markers of one colour drawn into pixels, for a plot whose markers are too
// many to write one element each: the layer becomes one PNG picture placed
// over the plot.  Each marker is drawn antialiased as an SVG renderer draws
// it (the share of each pixel it covers) and laid over those before it, so
// that the picture shows what the markers one by one would show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lfxhost::output::graphs {

class marker_raster {
public:
    // The box (left, top, width, height) in picture units, whole units, drawn
    // at `scale` pixels a unit.
    marker_raster(int left, int top, int width, int height, int scale);
    marker_raster(const marker_raster&) = delete;
    marker_raster& operator=(const marker_raster&) = delete;

    // Shapes in picture units: an open circle with a stroke of width 1, a
    // filled circle, a filled axis-aligned rectangle.
    void ring(double cx, double cy, double r);
    void disc(double cx, double cy, double r);
    void rect(double x0, double y0, double x1, double y1);

    // The <image> element of the layer in `colour` ("#rrggbb"): a PNG of
    // one palette colour at 16 levels of opacity.
    std::string image_element(const std::string& colour) const;

    // The PNG file itself.
    std::string png(const std::string& colour) const;

private:
public:
    // A shape's cover of the pixels about its centre's pixel.
    struct stamp {
        int dx = 0, dy = 0, size = 0;  // offset of the first pixel from the centre's pixel
        std::vector<float> cover;
    };

private:
    const stamp& shape(int kind, double r, int fx, int fy) const;
    void put(const stamp& s, int px, int py);
    void lay(int x, int y, float a);
    int left_, top_, width_, height_, scale_;
    // Opacity of each pixel, rows from the top: the thread's buffer, kept
    // from one picture to the next.
    std::vector<float>& alpha_;
};

}  // namespace lfxhost::output::graphs
