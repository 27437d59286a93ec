// The annotate processor: draws the observations of an ANNOTATE= data set
// into the current graph segment.  Variables (any case): FUNCTION (LABEL,
// MOVE, DRAW, SYMBOL, POINT, BAR; others are passed over), X, Y, XSYS and
// YSYS ('2' data values, the default; '1' percent of the plot area; '3'
// percent of the graph), TEXT, COLOR, SIZE (text height in cells),
// POSITION ('4' left, '5' centre, '6' right aligned at the point), STYLE
// (symbol name) and LINE (line pattern).  The processor reads only the data
// set itself: no value of it names a file, an image or a program to run.
#include <cmath>
#include <map>
#include <string>

#include "contract/graphics_records.h"
#include "data/csv.h"
#include "data/data_service.h"
#include "graphics/graphics_service.h"
#include "graphics/svg_canvas.h"

namespace lfxhost::graphics {

// The segment being drawn, from graphics_routines.cpp.
svg_canvas* current_canvas();

namespace {

std::string upper(std::string_view s) {
    std::string out;
    for (char c : s) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

int32_t host_annotate_process(void* p) {
    auto* r = static_cast<lfx::gfx_annotate_request*>(p);
    svg_canvas* canvas = current_canvas();
    if (r == nullptr || canvas == nullptr || r->haxis == nullptr || r->vaxis == nullptr) return 1;
    auto* member = static_cast<input_member*>(r->data_set);
    if (member == nullptr || member->tag != input_member_tag || member->path.empty()) return 1;
    if (!fetch_pending_rows(*member).empty()) return 1;
    csv_reader reader;
    std::string error;
    if (!reader.open(member->path, error)) return 1;
    std::map<std::string, size_t> column;
    csv_record record;
    try {
        if (!reader.next(record)) return 0;
        for (size_t k = 0; k < record.size(); ++k) column[upper(record.field(k))] = k;
        const double* area = r->area;
        double cx = 0, cy = 0;  // the pen
        while (reader.next(record)) {
            auto text_of = [&](const char* name) -> std::string {
                auto it = column.find(name);
                return it != column.end() && it->second < record.size() ? std::string(record.field(it->second))
                                                                         : std::string();
            };
            auto number_of = [&](const char* name, double fallback) {
                double v = 0;
                const std::string t = text_of(name);
                return !t.empty() && parse_number(t, v) == number_kind::number ? v : fallback;
            };
            const std::string function = upper(text_of("FUNCTION"));
            const std::string xsys = text_of("XSYS"), ysys = text_of("YSYS");
            double x = number_of("X", NAN), y = number_of("Y", NAN);
            auto place = [&](double v, const std::string& sys, const lfx::gfx_axis_block* axis, int k) {
                const double lo = area != nullptr ? area[k] : 0, hi = area != nullptr ? area[k + 2] : 100;
                if (sys == "1") return axis->origin_x * (k == 0) + axis->origin_y * (k == 1) + v / 100.0 * axis->length;
                if (sys == "3") return v;
                (void)lo, (void)hi;
                return v * axis->scale + axis->offset;
            };
            if (std::isfinite(x)) x = place(x, xsys, r->haxis, 0);
            if (std::isfinite(y)) y = place(y, ysys, r->vaxis, 1);
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            const std::string color = svg_color(text_of("COLOR"));
            const double size = number_of("SIZE", 1.0) * cell_height;
            if (function == "LABEL") {
                const std::string pos = text_of("POSITION");
                const int align = pos == "4" ? 2 : pos == "6" ? 1 : 4;
                canvas->text(x, y, number_of("ANGLE", 0), size, color, align, text_of("TEXT"), face_of(text_of("STYLE")));
            } else if (function == "MOVE") {
                cx = x, cy = y;
            } else if (function == "DRAW") {
                canvas->line(cx, cy, x, y, static_cast<int>(number_of("LINE", 1)), color);
                cx = x, cy = y;
            } else if (function == "SYMBOL" || function == "POINT") {
                canvas->marker(x, y, function == "POINT" ? 9 : 1, size, color);
            } else if (function == "BAR") {
                canvas->fill(cx, cy, x, y, color);
            }
        }
    } catch (const csv_error&) {
        return 1;
    }
    return 0;
}

}  // namespace lfxhost::graphics
