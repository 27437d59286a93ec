// Texts of the device graphs are measured with the advance widths of the
// face the picture names first.  Each face draws texts rendered by
// rsvg-convert (scripts/setup installs it and the DejaVu fonts): the ink of
// a text starting at x ends where the measured width says, within the side
// bearings of its last glyph, so a text laid out to fit does fit.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/svg_canvas.h"

namespace {

using lfxhost::graphics::face_of;
using lfxhost::graphics::svg_canvas;
using lfxhost::graphics::text_width;

// Left and right ink column of each row band of the rendered picture.
struct ink {
    long left = -1, right = -1;
};

std::vector<unsigned char> render(const std::string& svg, unsigned& width, unsigned& height) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lfx-text-metrics-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "t.svg").string(), out = (dir / "t.png").string();
    std::ofstream(in) << svg;
    std::vector<unsigned char> rgba;
    const std::string command = "rsvg-convert -b white -o '" + out + "' '" + in + "'";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "rsvg-convert failed (scripts/setup installs librsvg2-bin): " << command;
        return rgba;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, out.c_str()) == 0) {
        ADD_FAILURE() << "cannot read " << out;
        return rgba;
    }
    image.format = PNG_FORMAT_RGBA;
    width = image.width, height = image.height;
    rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) ADD_FAILURE() << "cannot decode " << out;
    std::filesystem::remove_all(dir);
    return rgba;
}

TEST(TextMetrics, RenderedTextsEndWhereTheirMeasuredWidthSays) {
    struct sample {
        const char* font;
        const char* text;
    };
    // Digits, blanks and the equation's signs; narrow and wide letters;
    // each face.  The texts end in a glyph whose ink reaches its advance.
    const sample samples[] = {
        {"SWISS", "y = 0.0197 +2.0021 x"},
        {"SWISS", "1 2 3 4 5 6 7 8 9 0   11"},
        {"", "Circumference_at_breast_height"},
        {"HELVETICA", "iiiiiiii.lll,WWWWMM"},
        {"TIMES", "Rsq 0.9307 AdjRsq 0.9283 H"},
        {"COURIER", "iiiiii 12.25 WWW"},
        {"courier", "N     31 H"},
    };
    const double height = 2.5;  // graph units: 12 px
    svg_canvas canvas;
    std::vector<double> ends;
    for (size_t k = 0; k < std::size(samples); ++k) {
        const double y = 95 - 6.0 * k;
        canvas.text(5, y, 0, height, "#000000", 1, samples[k].text, face_of(samples[k].font));
        ends.push_back((5 + text_width(samples[k].text, height, face_of(samples[k].font))) * 6.4);
    }
    unsigned width = 0, rows = 0;
    const std::vector<unsigned char> rgba = render(canvas.document("t", "", true), width, rows);
    ASSERT_EQ(width, 640u);
    for (size_t k = 0; k < std::size(samples); ++k) {
        // The text's pixel rows: from its baseline up by the font size.
        const long bottom = static_cast<long>(480 - (95 - 6.0 * k) * 4.8), top = bottom - 14;
        long left = -1, right = -1;
        for (long y = std::max(0L, top); y < std::min<long>(rows, bottom + 1); ++y)
            for (long x = 0; x < static_cast<long>(width); ++x) {
                const unsigned char* p = &rgba[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4];
                if (255 - std::min({p[0], p[1], p[2]}) < 96) continue;
                if (left < 0 || x < left) left = x;
                right = std::max(right, x);
            }
        ASSERT_GE(left, 0) << samples[k].text << ": nothing drawn";
        EXPECT_NEAR(left, 32, 3) << samples[k].text;
        // Within 2.5 px (the last glyph's bearing and antialiasing) of the
        // measured end, on texts 100 to 260 px wide.
        EXPECT_NEAR(right + 1, ends[k], 2.5) << samples[k].font << " \"" << samples[k].text << "\"";
    }
}

TEST(TextMetrics, FaceOfAFontName) {
    EXPECT_STREQ(face_of("").family, "DejaVu Sans");
    EXPECT_STREQ(face_of("SWISS   ").family, "DejaVu Sans");
    EXPECT_STREQ(face_of("unknown").family, "DejaVu Sans");
    EXPECT_STREQ(face_of("times").family, "DejaVu Serif");
    EXPECT_STREQ(face_of("HWTIMES ").family, "DejaVu Serif");
    EXPECT_STREQ(face_of("Courier ").family, "DejaVu Sans Mono");
    // Blanks and digits: the width of "0" is the width of every digit, a
    // blank about half of it.
    const auto& sans = face_of("");
    EXPECT_DOUBLE_EQ(text_width("0123456789", 2.5, sans), 10 * text_width("0", 2.5, sans));
    EXPECT_NEAR(text_width(" ", 2.5, sans), text_width("0", 2.5, sans) / 2, 0.01 * text_width("0", 2.5, sans));
    // A character beyond the table has a width; a stray byte counts as "?".
    EXPECT_GT(text_width("\xc3\xa9\xe2\x82\xac", 2.5, sans), text_width("\xc3\xa9", 2.5, sans));
    EXPECT_DOUBLE_EQ(text_width("\xff", 2.5, sans), text_width("?", 2.5, sans));
}

}  // namespace
