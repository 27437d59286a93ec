#include "output/graphs/marker_raster.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lfxhost::output::graphs {

namespace {

// A marker's centre is placed to an eighth of a pixel: its shape is drawn
// once for each of the 64 places and laid down from there.
constexpr int places = 8;
// Each pixel's cover is the share of 8 x 8 points inside the shape.
constexpr int samples = 8;

void put_u32(std::string& s, uint32_t v) {
    s += static_cast<char>(v >> 24);
    s += static_cast<char>((v >> 16) & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}

void chunk(std::string& png, const char* type, const std::string& data) {
    put_u32(png, static_cast<uint32_t>(data.size()));
    const size_t at = png.size();
    png.append(type, 4);
    png += data;
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(png.data() + at), static_cast<uInt>(png.size() - at));
    put_u32(png, static_cast<uint32_t>(crc));
}

std::string base64(const std::string& in) {
    static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i < in.size()) {
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
        if (i + 1 < in.size()) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += i + 1 < in.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// The pixels of the picture being drawn on this thread.
std::vector<float>& pixels() {
    thread_local std::vector<float> buffer;
    return buffer;
}

// Deflate with a stream made once per thread (its tables are large), by
// runs of a byte only: the pictures are runs of blank and of fully drawn
// pixels, and the search for longer matches cost twice the time for 1%.
bool deflate_rows(const std::string& rows, std::string& packed) {
    struct stream {
        z_stream z{};
        bool ready = false;
        ~stream() {
            if (ready) deflateEnd(&z);
        }
    };
    thread_local stream s;
    if (!s.ready) {
        if (deflateInit2(&s.z, 6, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return false;
        s.ready = true;
    } else if (deflateReset(&s.z) != Z_OK) {
        return false;
    }
    packed.resize(deflateBound(&s.z, static_cast<uLong>(rows.size())));
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rows.data()));
    s.z.avail_in = static_cast<uInt>(rows.size());
    s.z.next_out = reinterpret_cast<Bytef*>(packed.data());
    s.z.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&s.z, Z_FINISH) != Z_STREAM_END) return false;
    packed.resize(s.z.total_out);
    return true;
}

// The part of [a, b] inside [lo, lo + 1].
double overlap(double a, double b, double lo) { return std::max(0.0, std::min(b, lo + 1) - std::max(a, lo)); }

}  // namespace

marker_raster::marker_raster(int left, int top, int width, int height, int scale)
    : left_(left),
      top_(top),
      width_(std::max(1, width * scale)),
      height_(std::max(1, height * scale)),
      scale_(scale),
      alpha_(pixels()) {
    alpha_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0.0F);
}

void marker_raster::lay(int x, int y, float a) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || a <= 0) return;
    float& p = alpha_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
    p += a * (1 - p);
}

const marker_raster::stamp& marker_raster::shape(int kind, double r, int fx, int fy) const {
    // Drawn once per thread for each shape, size and scale.  A shape joins
    // the cache only when all its stamps are drawn: memory that runs out
    // on the way leaves the cache as it was, never a stamp without its
    // cover for the next picture of the thread to read.
    struct cached {
        int kind, scale;
        double r;
        std::vector<stamp> stamps;
    };
    thread_local std::vector<cached> cache;
    for (const cached& k : cache)
        if (k.kind == kind && k.r == r && k.scale == scale_) return k.stamps[static_cast<size_t>(fy * places + fx)];
    cached drawn{kind, scale_, r, std::vector<stamp>(places * places)};
    // In pixels: a ring's stroke is one unit wide about the radius.
    const double outer = (kind == 0 ? r + 0.5 : r) * scale_, inner = kind == 0 ? (r - 0.5) * scale_ : 0;
    const double outer2 = outer * outer, inner2 = kind == 0 ? inner * inner : -1;
    const int reach = static_cast<int>(std::ceil(outer)) + 1;
    for (int j = 0; j < places; ++j)
        for (int i = 0; i < places; ++i) {
            stamp& s = drawn.stamps[static_cast<size_t>(j * places + i)];
            s.dx = s.dy = -reach;
            s.size = 2 * reach + 1;
            s.cover.assign(static_cast<size_t>(s.size * s.size), 0.0F);
            const double ox = static_cast<double>(i) / places, oy = static_cast<double>(j) / places;
            for (int v = 0; v < s.size; ++v)
                for (int u = 0; u < s.size; ++u) {
                    int in = 0;
                    for (int b = 0; b < samples; ++b)
                        for (int a = 0; a < samples; ++a) {
                            const double x = s.dx + u + (a + 0.5) / samples - ox;
                            const double y = s.dy + v + (b + 0.5) / samples - oy;
                            const double d2 = x * x + y * y;
                            if (d2 <= outer2 && d2 >= inner2) ++in;
                        }
                    s.cover[static_cast<size_t>(v * s.size + u)] = static_cast<float>(in) / (samples * samples);
                }
        }
    if (cache.size() > 64) cache.clear();
    cache.push_back(std::move(drawn));  // all or nothing: its move cannot throw
    return cache.back().stamps[static_cast<size_t>(fy * places + fx)];
}

void marker_raster::put(const stamp& s, int px, int py) {
    const int x0 = px + s.dx, y0 = py + s.dy;
    const int u0 = std::max(0, -x0), u1 = std::min(s.size, width_ - x0);
    const int v0 = std::max(0, -y0), v1 = std::min(s.size, height_ - y0);
    for (int v = v0; v < v1; ++v) {
        float* row = alpha_.data() + static_cast<size_t>(y0 + v) * static_cast<size_t>(width_);
        const float* cover = s.cover.data() + static_cast<size_t>(v * s.size);
        for (int u = u0; u < u1; ++u) {
            float& p = row[x0 + u];
            p += cover[u] * (1 - p);
        }
    }
}

namespace {
// A coordinate in pixels as a whole pixel and an eighth of one.
void place(double at, int& whole, int& part) {
    const double q = std::round(at * places);
    if (!std::isfinite(q) || std::fabs(q) > 1e9) {
        whole = -1000000, part = 0;
        return;
    }
    const auto k = static_cast<long long>(q);
    whole = static_cast<int>(k >= 0 ? k / places : -((-k + places - 1) / places));
    part = static_cast<int>(k - static_cast<long long>(whole) * places);
}
}  // namespace

void marker_raster::ring(double cx, double cy, double r) {
    int x, fx, y, fy;
    place((cx - left_) * scale_, x, fx);
    place((cy - top_) * scale_, y, fy);
    put(shape(0, r, fx, fy), x, y);
}

void marker_raster::disc(double cx, double cy, double r) {
    int x, fx, y, fy;
    place((cx - left_) * scale_, x, fx);
    place((cy - top_) * scale_, y, fy);
    put(shape(1, r, fx, fy), x, y);
}

void marker_raster::rect(double x0, double y0, double x1, double y1) {
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
    const double a = (std::min(x0, x1) - left_) * scale_, b = (std::max(x0, x1) - left_) * scale_;
    const double c = (std::min(y0, y1) - top_) * scale_, d = (std::max(y0, y1) - top_) * scale_;
    // The pixels it touches, within the picture (a rectangle far outside
    // touches none).
    auto first = [](double v, int n) { return static_cast<int>(std::floor(std::clamp(v, 0.0, static_cast<double>(n)))); };
    auto last = [](double v, int n) { return static_cast<int>(std::floor(std::clamp(v, -1.0, n - 1.0))); };
    const int i0 = first(a, width_), i1 = last(b, width_);
    const int j0 = first(c, height_), j1 = last(d, height_);
    for (int j = j0; j <= j1; ++j) {
        const double h = overlap(c, d, j);
        for (int i = i0; i <= i1; ++i) lay(i, j, static_cast<float>(h * overlap(a, b, i)));
    }
}

std::string marker_raster::png(const std::string& colour) const {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_u32(header, static_cast<uint32_t>(width_));
    put_u32(header, static_cast<uint32_t>(height_));
    header += std::string("\x04\x03\x00\x00\x00", 5);  // 4 bits, palette, deflate, no filter, no interlace
    chunk(png, "IHDR", header);
    // One colour at 16 levels of opacity: index k is the colour at k / 15.
    // A pixel's opacity is kept to within 1/30: the edges of the markers
    // shade as finely as the eye tells them apart, and the file is half
    // as long as with 256 levels.
    const int red = colour.size() == 7 ? hex(colour[1]) * 16 + hex(colour[2]) : 0;
    const int green = colour.size() == 7 ? hex(colour[3]) * 16 + hex(colour[4]) : 0;
    const int blue = colour.size() == 7 ? hex(colour[5]) * 16 + hex(colour[6]) : 0;
    std::string palette, opacity;
    for (int k = 0; k < 16; ++k) {
        palette += static_cast<char>(red);
        palette += static_cast<char>(green);
        palette += static_cast<char>(blue);
        opacity += static_cast<char>(k * 17);
    }
    chunk(png, "PLTE", palette);
    chunk(png, "tRNS", opacity);
    std::string rows;
    const size_t row_bytes = (static_cast<size_t>(width_) + 1) / 2;
    rows.reserve((row_bytes + 1) * static_cast<size_t>(height_));
    for (int y = 0; y < height_; ++y) {
        rows += '\0';  // no filter
        const float* p = &alpha_[static_cast<size_t>(y) * static_cast<size_t>(width_)];
        auto level = [](float a) { return static_cast<int>(std::clamp(a, 0.0F, 1.0F) * 15 + 0.5F); };
        for (int x = 0; x < width_; x += 2)
            rows += static_cast<char>((level(p[x]) << 4) | (x + 1 < width_ ? level(p[x + 1]) : 0));
    }
    std::string packed;
    if (!deflate_rows(rows, packed)) return {};
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return png;
}

std::string marker_raster::image_element(const std::string& colour) const {
    const std::string file = png(colour);
    if (file.empty()) return {};
    char box[128];
    std::snprintf(box, sizeof box, "<image x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" preserveAspectRatio=\"none\" href=\"",
                  left_, top_, width_ / scale_, height_ / scale_);
    return box + std::string("data:image/png;base64,") + base64(file) + "\"/>";
}

}  // namespace lfxhost::output::graphs
