/*
 * Turns drawing calls in graph units into SVG markup, appended piece by piece to one body string
 * that document() wraps in the svg element. Coordinates go through px and py, which flip the y
 * axis, and are printed by num; texts go through xml_escape. Markers are the stateful part: a run
 * with one look sits in an open group, so the other drawing calls first close it through
 * end_markers. Colours enter the markup as given, so callers pass results of svg_color. text_width
 * measures by the advance table of a font_face, and text() names that face's family first, so
 * layout and picture agree.
 */
#include "graphics/svg_canvas.h"

#include "graphics/font_metrics_table.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace lfxhost::graphics {

namespace {

// One flag for the whole process, read by marker() at each call, so a change affects canvases
// already in use.
bool merge_markers = true;

// Two decimals, without trailing zeros ("12.5", "3", "-0.25").
std::string num(double v) {
    // NaN and infinity would print as words that are not valid SVG numbers.
    if (!std::isfinite(v)) v = 0;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    // The point is still in the string while zeros are stripped, so 100 goes "100.00", "100.",
    // "100" and keeps its own zeros.
    std::string s = buffer;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A small negative such as -0.001 prints as "-0.00" and is stripped to "-0".
    return s == "-0" ? "0" : s;
}

// Reads up to the first NUL and strips only blanks, at both ends, so fixed-width padded names
// compare equal to the literals below. A blank name gives an empty string, which callers treat as
// a case of its own.
std::string upper_trimmed(std::string_view name) {
    std::string s;
    for (char c : name) {
        if (c == '\0') break;
        s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    size_t start = s.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : s.substr(start);
}

struct named_color {
    const char* name;
    const char* value;
};
// Searched from the top with whole-name comparison. Names must be in upper case, because the
// lookup folds its argument first, and the values are written into attributes unescaped.
const named_color color_table[] = {
    {"BLACK", "#000000"}, {"WHITE", "#ffffff"},  {"RED", "#cc0000"},      {"GREEN", "#008000"},
    {"BLUE", "#0033cc"},  {"CYAN", "#00a0a0"},   {"MAGENTA", "#b000b0"}, {"YELLOW", "#d0b000"},
    {"ORANGE", "#e07000"}, {"BROWN", "#804000"}, {"PINK", "#ff80c0"},    {"PURPLE", "#6a2c91"},
    {"GRAY", "#808080"},  {"GREY", "#808080"},   {"LIGRAY", "#c0c0c0"},  {"LIGHTGRAY", "#d3d3d3"},
    {"DARKGRAY", "#404040"}, {"NAVY", "#000080"}, {"MAROON", "#800000"}, {"OLIVE", "#808000"},
    {"TEAL", "#008080"},  {"LIME", "#00c000"},   {"GOLD", "#c8a000"},    {"SALMON", "#e08070"},
    {"STEELBLUE", "#4682b4"}, {"LIGHTBLUE", "#a0c8f0"}, {"LIGHTGREEN", "#a0e0a0"}, {"VIOLET", "#8a2be2"},
    {"CREAM", "#fffdd0"}, {"BEIGE", "#f5f5dc"},
};

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += '?';
                } else if (c < 0x80) {
                    out += static_cast<char>(c);
                } else {
                    // Whole UTF-8 sequences pass; a stray byte becomes '?'.
                    int n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
                    // The sequence needs n bytes after the lead byte, so a text cut off in the
                    // middle of a character fails here before its missing bytes are read.
                    bool ok = n > 0 && i + static_cast<size_t>(n) < text.size() + 0;
                    for (int k = 1; ok && k <= n; ++k)
                        ok = i + static_cast<size_t>(k) < text.size() &&
                             (static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0xC0) == 0x80;
                    if (!ok) {
                        out += '?';
                    } else {
                        out.append(text.substr(i, static_cast<size_t>(n) + 1));
                        // Skips the continuation bytes only; the loop's own increment steps over
                        // the lead byte.
                        i += static_cast<size_t>(n);
                    }
                }
        }
    }
    return out;
}

// The faces are function statics, so the returned reference stays valid for callers to keep. The
// advance pointers refer to the tables in font_metrics and are not copied.
const font_face& face_of(std::string_view font_name) {
    static const font_face sans{font_metrics::sans.family, "Helvetica, Arial, sans-serif",
                                font_metrics::sans.units_per_em, font_metrics::sans.advance};
    static const font_face serif{font_metrics::serif.family, "Times New Roman, Times, serif",
                                 font_metrics::serif.units_per_em, font_metrics::serif.advance};
    static const font_face mono{font_metrics::mono.family, "Courier New, Courier, monospace",
                                font_metrics::mono.units_per_em, font_metrics::mono.advance};
    const std::string s = upper_trimmed(font_name);
    auto starts = [&](const char* prefix) { return s.rfind(prefix, 0) == 0; };
    // Names match by prefix, so "TIMES NEW ROMAN" is serif. "DEJAVU SERIF" and "DEJAVU SANS MONO"
    // are spelled out because their first word alone does not tell the faces apart.
    if (starts("TIMES") || starts("HWTIMES") || starts("ROMAN") || starts("SERIF") || starts("DEJAVU SERIF"))
        return serif;
    if (starts("COUR") || starts("HWCOUR") || starts("MONO") || starts("DEJAVU SANS MONO")) return mono;
    return sans;
}

double text_width(std::string_view text, double height, const font_face& face) {
    const double per_em = face.units_per_em;
    auto advance = [&](uint32_t c) -> double {
        if (c >= 0x20 && c <= 0x7E) return face.advance[c - 0x20] / per_em;
        // The first 95 entries cover U+0020 to U+007E, so U+00A0 is at index 95. The gap between
        // the ranges has no entries, and the next test catches it.
        if (c >= 0xA0 && c <= 0xFF) return face.advance[95 + (c - 0xA0)] / per_em;
        if (c < 0xA0) return 0;  // control characters draw nothing
        // Beyond Latin-1: the width of "n" for alphabets, an em for the
        // wide scripts.
        return c >= 0x2E80 ? 1.0 : face.advance['n' - 0x20] / per_em;
    };
    double em = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\0') break;
        if (c < 0x80) {
            em += advance(c);
            continue;
        }
        // One UTF-8 sequence; a stray byte is drawn as "?" (xml_escape).
        const int n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // Keeps the payload bits of the lead byte; the loop shifts in six more per continuation
        // byte. For C3 A9 that is 3, then (3 << 6) | 0x29 = 0xE9, found at index 95 + 73 = 168.
        uint32_t code = n == 1 ? c & 0x1Fu : n == 2 ? c & 0x0Fu : c & 0x07u;
        bool ok = n > 0;
        for (int k = 1; ok && k <= n; ++k) {
            ok = i + static_cast<size_t>(k) < text.size() &&
                 (static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0xC0) == 0x80;
            if (ok) code = (code << 6) | (static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0x3Fu);
        }
        // Counts one "?" and moves on by a single byte, in step with what xml_escape writes.
        if (!ok) {
            em += advance('?');
            continue;
        }
        em += advance(code);
        i += static_cast<size_t>(n);
    }
    // height is a fraction of the picture's height; widths of its width.
    return em * height * device_height_px / device_width_px;
}

double text_width(std::string_view text, double height) { return text_width(text, height, face_of("")); }

std::string svg_color(std::string_view name) {
    const std::string c = known_svg_color(name);
    return c.empty() ? "#000000" : c;
}

// Tries the table, then CXrrggbb, then GRAYnn. The empty result means only "unknown", since a
// blank name has already returned black; svg_color relies on this to supply its default.
std::string known_svg_color(std::string_view name) {
    const std::string s = upper_trimmed(name);
    if (s.empty()) return "#000000";
    for (const named_color& c : color_table)
        if (s == c.name) return c.value;
    if (s.size() == 8 && s.compare(0, 2, "CX") == 0) {
        // All six digits are checked before they are copied, so nothing but hex digits can follow
        // the "#". CXFF8000 gives #ff8000.
        bool hex = true;
        for (size_t i = 2; i < 8; ++i) hex = hex && std::isxdigit(static_cast<unsigned char>(s[i]));
        if (hex) {
            std::string v(1, '#');
            for (size_t i = 2; i < 8; ++i) v += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
            return v;
        }
    }
    // The two digits are hexadecimal and serve as red, green and blue alike: GRAY4F gives #4f4f4f.
    // Plain GRAY was already found in the table.
    if (s.size() == 6 && s.compare(0, 4, "GRAY") == 0 && std::isxdigit(static_cast<unsigned char>(s[4])) &&
        std::isxdigit(static_cast<unsigned char>(s[5]))) {
        std::string v(1, '#');
        for (int k = 0; k < 3; ++k)
            for (size_t i = 4; i < 6; ++i) v += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
        return v;
    }
    return {};
}

std::string dash_array(int pattern) {
    // An empty result means a solid line, and callers then leave the attribute out. This covers
    // patterns up to 1 and those above 46.
    if (pattern <= 1 || pattern > 46) return "";
    static const char* const dashes[] = {"2,2", "6,3", "8,3,2,3", "10,4", "4,4", "12,3,3,3", "1,3", "6,6"};
    // The eight dashes repeat: pattern 2 takes the first, 9 the last, and 10 the first again.
    return dashes[(pattern - 2) % 8];
}

void svg_canvas::line(double x1, double y1, double x2, double y2, int pattern, const std::string& color,
                      double width) {
    // Comes before the check on the coordinates, so even a line that is not drawn ends the run of
    // markers.
    end_markers();
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return;
    body_ += "<line x1=\"" + num(px(x1)) + "\" y1=\"" + num(py(y1)) + "\" x2=\"" + num(px(x2)) + "\" y2=\"" +
             num(py(y2)) + "\" stroke=\"" + color + "\" stroke-width=\"" + num(width) + "\"";
    const std::string d = dash_array(pattern);
    if (!d.empty()) body_ += " stroke-dasharray=\"" + d + "\"";
    body_ += "/>\n";
}

void svg_canvas::polyline(const std::vector<double>& xy, int pattern, const std::string& color, double width,
                          void (*look)()) {
    end_markers();
    std::string points;
    int count = 0;
    // Writes the points gathered since the last break and starts afresh. A lone point between two
    // breaks has no segment and is dropped.
    auto flush = [&] {
        if (count >= 2) {
            body_ += "<polyline fill=\"none\" stroke=\"" + color + "\" stroke-width=\"" + num(width) + "\"";
            const std::string d = dash_array(pattern);
            if (!d.empty()) body_ += " stroke-dasharray=\"" + d + "\"";
            body_ += " points=\"" + points + "\"/>\n";
        }
        points.clear();
        count = 0;
    };
    // A look that throws (or memory that runs out) leaves none of the
    // line's pieces.
    const size_t mark = body_.size();
    try {
        // Takes coordinates in pairs; an odd value left at the end is ignored.
        for (size_t i = 0; i + 1 < xy.size(); i += 2) {
            // i counts coordinates, two per point, so look runs at the first point and then every
            // 4096 points.
            if (look != nullptr && i % 8192 == 0) look();
            if (!std::isfinite(xy[i]) || !std::isfinite(xy[i + 1])) {
                flush();
                continue;
            }
            if (!points.empty()) points += ' ';
            points += num(px(xy[i])) + "," + num(py(xy[i + 1]));
            ++count;
        }
        flush();
    } catch (...) {
        body_.resize(mark);
        throw;
    }
}

void set_marker_merging(bool on) { merge_markers = on; }

void svg_canvas::end_markers() {
    if (marker_group_open_) body_ += "</g>\n";
    marker_group_open_ = false;
    // Clearing the look makes the next marker open a new group even if it looks the same, because
    // a look built by marker() is never empty.
    marker_look_.clear();
    marker_pixels_.clear();
}

void svg_canvas::marker(double x, double y, int symbol, double size, const std::string& color) {
    // Returns without ending the run, so a missing point does not split the group.
    if (!std::isfinite(x) || !std::isfinite(y) || symbol < 0) return;
    const double cx = px(x), cy = py(y);
    // size is a percentage of the picture height and r half of it in pixels: 2.5 gives 12 pixels
    // and r = 6. The floor of 1.5 keeps tiny markers visible.
    const double r = std::max(1.5, size * device_height_px / 100.0 / 2.0);
    const bool filled = symbol == 8 || symbol == 9;
    // Markers of one look share a group carrying their paint.
    const std::string look = std::to_string(symbol) + " " + num(r) + " " + color;
    // A new look also empties the pixel set, so the first marker of a group is always drawn and no
    // group stays empty.
    if (look != marker_look_) {
        end_markers();
        marker_look_ = look;
        body_ += filled ? "<g fill=\"" + color + "\">\n"
                        : "<g fill=\"none\" stroke=\"" + color + "\" stroke-width=\"1\">\n";
        marker_group_open_ = true;
    }
    if (merge_markers) {
        // Packs the rounded centre into one key, x in the upper 32 bits and y in the lower. The
        // mask keeps the sign bits of a negative y out of the x half. Centres (100.2, 50.4) and
        // (99.8, 49.6) both round to (100, 50), so the second is left out.
        const auto ix = static_cast<uint64_t>(static_cast<int64_t>(std::lround(cx)) & 0xFFFFFFFF);
        const auto iy = static_cast<uint64_t>(static_cast<int64_t>(std::lround(cy)) & 0xFFFFFFFF);
        if (!marker_pixels_.insert((ix << 32) | iy).second) return;
    }
    const std::string d = num(2 * r);
    switch (symbol) {
        case 2:  // x
            // One diagonal down to the right, a move straight up by d, then the other diagonal
            // down to the left. The "-" put before d relies on d being positive, which the floor
            // on r ensures.
            body_ += "<path d=\"M" + num(cx - r) + " " + num(cy - r) + "l" + d + " " + d + "m0-" + d + "l-" + d + " " +
                     d + "\"/>\n";
            break;
        case 3: {  // star
            // The diagonals start 0.7 r from the centre on both axes and span 1.4 r, so their arms
            // are about as long as the upright ones (0.7 is close to 1/√2).
            const std::string e = num(1.4 * r);
            body_ += "<path d=\"M" + num(cx - r) + " " + num(cy) + "h" + d + "M" + num(cx) + " " + num(cy - r) + "v" +
                     d + "M" + num(cx - 0.7 * r) + " " + num(cy - 0.7 * r) + "l" + e + " " + e + "M" +
                     num(cx - 0.7 * r) + " " + num(cy + 0.7 * r) + "l" + e + "-" + e + "\"/>\n";
            break;
        }
        case 4:
            body_ += "<rect x=\"" + num(cx - r) + "\" y=\"" + num(cy - r) + "\" width=\"" + d + "\" height=\"" + d +
                     "\"/>\n";
            break;
        case 5:
        case 6: {
            // Symbol 5 is a diamond touching the four sides of the marker's box; 6 is a triangle
            // with its tip at the top and its base along the bottom.
            const std::string pts = symbol == 5 ? num(cx) + "," + num(cy - r) + " " + num(cx + r) + "," + num(cy) +
                                                      " " + num(cx) + "," + num(cy + r) + " " + num(cx - r) + "," +
                                                      num(cy)
                                                : num(cx) + "," + num(cy - r) + " " + num(cx + r) + "," +
                                                      num(cy + r) + " " + num(cx - r) + "," + num(cy + r);
            body_ += "<polygon points=\"" + pts + "\"/>\n";
            break;
        }
        case 7:
            body_ += "<circle cx=\"" + num(cx) + "\" cy=\"" + num(cy) + "\" r=\"" + num(r) + "\"/>\n";
            break;
        case 8:
        case 9:
            // Symbol 8 scales with the size at half the usual radius, while 9 is a dot of radius 1
            // whatever the size.
            body_ += "<circle cx=\"" + num(cx) + "\" cy=\"" + num(cy) + "\" r=\"" +
                     num(symbol == 8 ? r / 2 : 1.0) + "\"/>\n";
            break;
        default:  // plus
            body_ += "<path d=\"M" + num(cx - r) + " " + num(cy) + "h" + d + "M" + num(cx) + " " + num(cy - r) + "v" +
                     d + "\"/>\n";
    }
    // Closing the group here gives each marker its own when merging is off.
    if (!merge_markers) end_markers();
}

void svg_canvas::text(double x, double y, double angle, double height, const std::string& color, int align,
                      std::string_view text, const font_face& face) {
    end_markers();
    if (!std::isfinite(x) || !std::isfinite(y) || text.empty()) return;
    // Font size in pixels, never below 1.
    const double size = std::max(1.0, height * device_height_px / 100.0);
    // The position is the bottom of the text box; the baseline sits a
    // little above it.
    const double a = angle * M_PI / 180.0;
    const double lift = 0.22 * size;
    // The lift is taken at right angles to the text. With size 12 it is 2.64 pixels: straight up
    // at angle 0, and to the left at 90, where the text reads upwards.
    const double bx = px(x) - std::sin(a) * lift, by = py(y) - std::cos(a) * lift;
    // Only the low three bits of align choose the horizontal anchor; higher bits are ignored, so
    // 12 centres as 4 does.
    const char* anchor = (align & 7) == 4 ? "middle" : (align & 7) == 2 ? "end" : "start";
    // The family measured is named first, so that the renderer draws the
    // widths the layout used.
    body_ += "<text x=\"" + num(bx) + "\" y=\"" + num(by) + "\" font-family=\"'" + face.family + "', " + face.generic +
             "\" font-size=\"" + num(size) + "\" fill=\"" + color + "\" text-anchor=\"" + anchor + "\"";
    // Angles run counterclockwise, while SVG's rotate turns clockwise on its downward y axis,
    // hence the minus. Turning about the text's own anchor leaves that point in place.
    if (angle != 0) body_ += " transform=\"rotate(" + num(-angle) + " " + num(bx) + " " + num(by) + ")\"";
    body_ += " xml:space=\"preserve\">" + xml_escape(text) + "</text>\n";
}

void svg_canvas::fill(double x0, double y0, double x1, double y1, const std::string& color) {
    end_markers();
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
    // The corners may come in any order, and the y flip swaps top and bottom anyway. fill(0, 0,
    // 100, 10) gives top = min(480, 432) = 432 and height 48.
    const double left = std::min(px(x0), px(x1)), top = std::min(py(y0), py(y1));
    body_ += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(std::fabs(px(x1) - px(x0))) +
             "\" height=\"" + num(std::fabs(py(y1) - py(y0))) + "\" fill=\"" + color + "\"/>\n";
}

std::string svg_canvas::document(std::string_view title, std::string_view description, bool standalone) const {
    std::string out;
    if (standalone) out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The cast to int makes to_string write "640" rather than "640.000000".
    const std::string w = std::to_string(static_cast<int>(device_width_px));
    const std::string h = std::to_string(static_cast<int>(device_height_px));
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w +
           " " + h +
           "\" role=\"img\" font-family=\"'DejaVu Sans', Helvetica, Arial, sans-serif\">\n<title>" + xml_escape(title) +
           "</title>\n<desc>" + xml_escape(description) +
           "</desc>\n<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    // The body is finished markup, its texts escaped when they were drawn; escaping it again would
    // destroy the tags.
    out += body_;
    // Closes an open marker group in the output only. The canvas is unchanged, so document() can
    // be called repeatedly and drawing can go on afterwards.
    if (marker_group_open_) out += "</g>\n";
    out += "</svg>\n";
    return out;
}

}  // namespace lfxhost::graphics
