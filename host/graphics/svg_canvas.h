// A graph drawn as SVG: the host's device for graph segments.  Positions
// come in graph units (percent of the width and height, origin at the
// bottom left) and are written in pixels of a fixed-size picture.  Every
// text is escaped and every colour is a value of the host's own colour
// table, so no user text reaches the markup unescaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lfxhost::graphics {

inline constexpr double device_width_px = 640;
inline constexpr double device_height_px = 480;
// One character cell of the device, in graph units.
inline constexpr double cell_width = 1.25;   // 8 px
inline constexpr double cell_height = 2.5;   // 12 px

// Text with &, <, >, " and ' replaced by entities; control characters and
// bytes that cannot start valid UTF-8 become '?'.
std::string xml_escape(std::string_view text);

// The font family a text is drawn in: the family the picture names first
// and whose advance widths measure its texts (font_metrics_table.h, made
// from the font files by scripts/font_metrics), and the generic families
// named after it for a viewer that lacks it.
struct font_face {
    const char* family;   // "DejaVu Sans"
    const char* generic;  // "Helvetica, Arial, sans-serif"
    int units_per_em;
    const uint16_t* advance;  // U+0020..U+007E, then U+00A0..U+00FF
};

// The face of a font name (blank-padded, any case): SWISS, HELVETICA,
// ARIAL and SANS... draw sans-serif, TIMES, ROMAN, SERIF... serif, COURIER
// and MONO... monospaced; a blank or unknown name the sans-serif face.
const font_face& face_of(std::string_view font_name);

// The width of a text in graph units (x) at a height in graph units (y),
// by the advance widths of its face (the sans-serif one by default).
double text_width(std::string_view text, double height, const font_face& face);
double text_width(std::string_view text, double height);

// A colour name (blank-padded, any case) as an SVG colour: a named colour
// of the host's table, CXrrggbb, or gray levels GRAYnn; anything else is
// black.
std::string svg_color(std::string_view name);

// The same, empty for a name that is none of those (a blank name is
// black).
std::string known_svg_color(std::string_view name);

// SVG dash array of a line pattern (1 solid, 2.. dashed patterns).
std::string dash_array(int pattern);

class svg_canvas {
public:
    void line(double x1, double y1, double x2, double y2, int pattern, const std::string& color, double width = 1);
    // A poly-line; a missing (non-finite) point breaks it.  A line of a
    // million points takes a second: look, when given, is called every
    // few thousand points, and may throw to stop the drawing (the canvas
    // is then as it was before the line).
    void polyline(const std::vector<double>& xy, int pattern, const std::string& color, double width = 1,
                  void (*look)() = nullptr);
    // A marker whose centre falls on the pixel of an identical marker drawn
    // just before it (nothing drawn between them) is left out: it adds
    // nothing to the picture.  Markers that follow one another with one
    // look share a group that carries their colour.
    void marker(double x, double y, int symbol, double size, const std::string& color);
    void text(double x, double y, double angle, double height, const std::string& color, int align,
              std::string_view text, const font_face& face);
    void fill(double x0, double y0, double x1, double y1, const std::string& color);
    // The finished picture: a standalone document (with the XML prolog)
    // or the element alone for inline use.
    std::string document(std::string_view title, std::string_view description, bool standalone) const;
    bool empty() const { return body_.empty(); }

private:
    static double px(double x) { return x * device_width_px / 100.0; }
    static double py(double y) { return device_height_px - y * device_height_px / 100.0; }
    // Ends a run of markers: its group closes and the pixels it drew are
    // forgotten (what comes next may cover them).
    void end_markers();
    std::string body_;
    // The run of markers being drawn: their look (symbol, size, colour),
    // whether their group is open, and the pixels of their centres.
    std::string marker_look_;
    bool marker_group_open_ = false;
    std::unordered_set<uint64_t> marker_pixels_;
};

// Test hook: draws every marker as its own element, as many as there are
// points (on by default: identical markers on one pixel are drawn once).
void set_marker_merging(bool on);

}  // namespace lfxhost::graphics
