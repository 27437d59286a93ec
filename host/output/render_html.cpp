// The HTML report: one self-contained page; graphs are drawn inline as SVG.
// Every text that comes from the procedure or the data is escaped.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8_text.h"
#include "kernel/interrupt.h"
#include "output/format.h"
#include "output/graphs/graph_template.h"
#include "output/render.h"

namespace lfxhost::output {

std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto length = static_cast<int64_t>(text.size());
    for (int64_t i = 0; i < length;) {
        const char c = text[static_cast<size_t>(i)];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // A whole UTF-8 character as it is; a byte of none (a text cut
            // short before it got here) as the replacement character, so
            // that the page stays UTF-8.
            int32_t code = 0;
            const int32_t n = lfx::common::utf8_char_length(text.data(), length, i, &code);
            if (code < 0)
                out += "\xEF\xBF\xBD";
            else
                out.append(text, static_cast<size_t>(i), static_cast<size_t>(n));
            i += n;
            continue;
        }
        ++i;
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t')
                    out += ' ';
                else
                    out += c;
        }
    }
    return out;
}

namespace {

const char style[] =
    "body{font-family:sans-serif;margin:1.5em;color:#111}"
    "table{border-collapse:collapse;margin:0.5em 0 1.5em}"
    "caption{font-weight:bold;padding:0.3em}"
    "th,td{border:1px solid #bbb;padding:0.15em 0.5em}"
    "th{background:#eef}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}"
    ".spaced{white-space:pre;font-family:monospace}"
    ".titles p{text-align:center;margin:0.2em;font-weight:bold}"
    "section.level{margin-left:0.5em}"
    "pre{background:#f7f7f7;padding:0.5em}"
    "svg{display:block;margin:0.5em 0 1.5em}"
    "p.cut-short{font-weight:bold;color:#a00}";

std::string number(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", v);
    return buffer;
}

bool numeric_column(const node& n, size_t j) {
    if (n.columns[j].kind == column_kind::text) return false;
    for (const row& r : n.rows)
        if (j < r.size() && r[j].t == value::type::text) return false;
    return true;
}

double as_double(const value& v) {
    if (v.t == value::type::integer) return static_cast<double>(v.integer);
    if (v.t == value::type::number) return v.number;
    return std::nan("");
}

// False when an interrupt stopped the drawing (nothing is written).
bool write_svg(std::string& out, const node& n) {
    // The graph's template draws it; a graph without one of ours, or whose
    // data lack every column its template names, falls back to a scatter.
    try {
        if (std::string svg = graphs::render_graph_svg(n); !svg.empty()) {
            out += svg;
            return true;
        }
    } catch (const graphs::drawing_stopped&) {
        return false;
    }
    std::vector<size_t> numeric;
    for (size_t j = 0; j < n.columns.size(); ++j)
        if (numeric_column(n, j)) numeric.push_back(j);
    const std::string what = html_escape(n.template_name.empty() ? n.name : n.template_name);
    const std::string title = html_escape(!n.label.empty() ? n.label : n.name);
    if (numeric.empty() || row_count(n) == 0) {
        out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"480\" height=\"120\" role=\"img\"><title>" + title +
               "</title><rect x=\"1\" y=\"1\" width=\"478\" height=\"118\" fill=\"#fafafa\" stroke=\"#888\"/>"
               "<text x=\"240\" y=\"55\" text-anchor=\"middle\" font-size=\"14\">" +
               title + "</text><text x=\"240\" y=\"80\" text-anchor=\"middle\" font-size=\"12\" fill=\"#555\">Graph " +
               what + "</text></svg>\n";
        return true;
    }
    // A scatter of the second numeric column against the first, or of the
    // only one against the observation number.
    const bool by_index = numeric.size() == 1;
    const size_t xc = numeric[0];
    const size_t yc = by_index ? numeric[0] : numeric[1];
    std::vector<std::pair<double, double>> points;
    for (size_t i = 0; i < row_count(n); ++i) {
        const double x = by_index ? static_cast<double>(i + 1) : as_double(cell_value(n, i, xc));
        const double y = as_double(cell_value(n, i, yc));
        if (std::isfinite(x) && std::isfinite(y)) points.emplace_back(x, y);
    }
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    if (!points.empty()) {
        x0 = x1 = points[0].first;
        y0 = y1 = points[0].second;
        for (auto& [x, y] : points) {
            x0 = std::min(x0, x), x1 = std::max(x1, x);
            y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    }
    if (x1 == x0) x0 -= 1, x1 += 1;
    if (y1 == y0) y0 -= 1, y1 += 1;
    const double W = 480, H = 360, L = 60, R = 20, T = 30, B = 50;
    auto sx = [&](double x) { return L + (x - x0) / (x1 - x0) * (W - L - R); };
    auto sy = [&](double y) { return H - B - (y - y0) / (y1 - y0) * (H - T - B); };
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"480\" height=\"360\" role=\"img\"><title>" + title +
           "</title><text x=\"240\" y=\"18\" text-anchor=\"middle\" font-size=\"14\">" + title + "</text>";
    out += "<rect x=\"60\" y=\"30\" width=\"400\" height=\"280\" fill=\"none\" stroke=\"#888\"/>";
    for (auto& [x, y] : points)
        out += "<circle cx=\"" + number(sx(x)) + "\" cy=\"" + number(sy(y)) + "\" r=\"3\" fill=\"#2a5db0\"/>";
    const std::string xl = html_escape(by_index                      ? std::string("Observation")
                                       : n.columns[xc].label.empty() ? n.columns[xc].name
                                                                     : n.columns[xc].label);
    const std::string yl = html_escape(n.columns[yc].label.empty() ? n.columns[yc].name : n.columns[yc].label);
    out += "<text x=\"260\" y=\"345\" text-anchor=\"middle\" font-size=\"12\">" + xl + "</text>";
    out += "<text x=\"15\" y=\"170\" text-anchor=\"middle\" font-size=\"12\" transform=\"rotate(-90 15 170)\">" + yl +
           "</text>";
    out += "<text x=\"60\" y=\"325\" font-size=\"10\">" + number(x0) +
           "</text><text x=\"460\" y=\"325\" font-size=\"10\" text-anchor=\"end\">" + number(x1) + "</text>";
    out += "<text x=\"55\" y=\"310\" font-size=\"10\" text-anchor=\"end\">" + number(y0) +
           "</text><text x=\"55\" y=\"38\" font-size=\"10\" text-anchor=\"end\">" + number(y1) + "</text>";
    out += "</svg>\n";
    return true;
}

// A character of an XML name (of an element or an attribute).
bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == ':' || c == '.';
}

// Calls on_attribute(name, value_begin, value_end) for every quoted
// attribute of every tag of a picture's markup, in order.  Texts between
// tags, comments and character data are passed over: escaped user text
// never reads as an attribute.
// A picture's markup is read and copied in pieces of this size, between
// which the writer may be told to stop.
constexpr size_t picture_piece = size_t{1} << 20;

// Calls on_attribute(name, value_begin, value_end) for every quoted
// attribute of every tag of a picture's markup, in order.  Texts between
// tags, comments and character data are passed over: escaped user text
// never reads as an attribute.  Asks stop() after each piece of the markup
// read; false when it said to stop.
template <typename OnAttribute, typename Stop>
bool for_each_attribute(const std::string& svg, OnAttribute on_attribute, Stop stop) {
    const size_t n = svg.size();
    size_t i = 0;
    size_t next_check = picture_piece;
    while ((i = svg.find('<', i)) != std::string::npos) {
        if (i >= next_check) {
            if (stop()) return false;
            next_check = i + picture_piece;
        }
        if (svg.compare(i, 4, "<!--") == 0) {
            const size_t end = svg.find("-->", i + 4);
            i = end == std::string::npos ? n : end + 3;
            continue;
        }
        if (svg.compare(i, 9, "<![CDATA[") == 0) {
            const size_t end = svg.find("]]>", i + 9);
            i = end == std::string::npos ? n : end + 3;
            continue;
        }
        ++i;
        while (i < n && svg[i] != '>') {
            if (!is_name_char(svg[i])) {
                ++i;
                continue;
            }
            const size_t name_begin = i;
            while (i < n && is_name_char(svg[i])) ++i;
            const size_t name_end = i;
            while (i < n && svg[i] == ' ') ++i;
            if (i >= n || svg[i] != '=') continue;
            ++i;
            while (i < n && svg[i] == ' ') ++i;
            if (i >= n || (svg[i] != '"' && svg[i] != '\'')) continue;
            const char quote = svg[i];
            const size_t value_begin = ++i;
            const size_t value_end = svg.find(quote, i);
            if (value_end == std::string::npos) return true;
            on_attribute(std::string_view(svg).substr(name_begin, name_end - name_begin), value_begin, value_end);
            i = value_end + 1;
        }
    }
    return true;
}

// Appends svg[from, to) to out a piece at a time; false when stop() said
// to stop between two pieces.
template <typename Stop>
bool append_in_pieces(std::string& out, const std::string& svg, size_t from, size_t to, Stop stop) {
    while (to - from > picture_piece) {
        out.append(svg, from, picture_piece);
        from += picture_piece;
        if (stop()) return false;
    }
    out.append(svg, from, to - from);
    return true;
}

// with_unique_ids appending to out, asking stop() between pieces of the
// markup; false (out then holds a part of the picture) when it said to stop.
template <typename Stop>
bool append_with_unique_ids(std::string& out, const std::string& svg, const std::string& prefix, Stop stop) {
    // Most pictures define no id: they are taken as they are.
    if (svg.find("id=") == std::string::npos) return append_in_pieces(out, svg, 0, svg.size(), stop);
    std::set<std::string, std::less<>> ids;
    if (!for_each_attribute(
            svg,
            [&](std::string_view name, size_t b, size_t e) {
                if (name == "id") ids.emplace(svg, b, e - b);
            },
            stop))
        return false;
    if (ids.empty()) return append_in_pieces(out, svg, 0, svg.size(), stop);
    // The picture again, each id and each reference to one (url(#id) in any
    // attribute, "#id" in an href) with the prefix.
    out.reserve(out.size() + svg.size() + svg.size() / 16);
    size_t copied = 0;
    auto prefix_at = [&](size_t at) {
        out.append(svg, copied, at - copied);
        out += prefix;
        copied = at;
    };
    if (!for_each_attribute(
            svg,
            [&](std::string_view name, size_t b, size_t e) {
                const std::string_view v = std::string_view(svg).substr(b, e - b);
                if (name == "id") {
                    prefix_at(b);
                } else if (name == "href" || name == "xlink:href") {
                    if (v.size() > 1 && v[0] == '#' && ids.count(v.substr(1)) != 0) prefix_at(b + 1);
                } else {
                    for (size_t k = v.find("url(#"); k != std::string_view::npos; k = v.find("url(#", k + 5)) {
                        const size_t id_begin = k + 5;
                        const size_t id_end = v.find(')', id_begin);
                        if (id_end != std::string_view::npos && ids.count(v.substr(id_begin, id_end - id_begin)) != 0)
                            prefix_at(b + id_begin);
                    }
                }
            },
            stop))
        return false;
    return append_in_pieces(out, svg, copied, svg.size(), stop);
}

}  // namespace

std::string with_unique_ids(const std::string& svg, const std::string& prefix) {
    std::string out;
    append_with_unique_ids(out, svg, prefix, [] { return false; });
    return out;
}

namespace {

bool same_text(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The titles of the first output at any depth of a level.
const std::vector<std::string>* first_titles(const node& n) {
    if (n.type != node_type::level) return &n.titles;
    for (const auto& child : n.children)
        if (const std::vector<std::string>* t = first_titles(*child)) return t;
    return nullptr;
}

class html_writer {
public:
    std::string out;
    const std::unordered_map<const node*, std::string>* pictures = nullptr;
    // The headings of the step and of the levels being written: a title
    // that says the same as one of them is not repeated below it.
    std::vector<std::string> headings;
    // Whether this step's output was cut short (said once a step).
    bool cut = false;
    // The graphs of the page so far, which number their pictures' ids.
    int64_t graph_count = 0;

    // Half a second after an interrupt the rest of the step's output is
    // left out: a paragraph says so where the writing stops.
    void cut_short() {
        if (cut) return;
        cut = true;
        out += std::string("<p class=\"cut-short\">") + output_cut_short_text + "</p>\n";
    }

    // A step begins: its first output shows its titles, whatever the last
    // step showed.
    void new_section() { shown_.clear(); }

    void titles(const std::vector<std::string>& all) {
        std::vector<std::string> t;
        for (const std::string& line : all)
            if (std::none_of(headings.begin(), headings.end(),
                             [&](const std::string& h) { return same_text(h, line); }))
                t.push_back(line);
        if (t == shown_) return;
        shown_ = t;
        if (t.empty()) return;
        out += "<div class=\"titles\">";
        for (const std::string& line : t) out += "<p>" + html_escape(line) + "</p>";
        out += "</div>\n";
    }

    // A level's heading: its label (its name when it has none), or the title
    // line of its output that names it ("Model: MODEL1" for the level
    // MODEL1, "Dependent Variable: y" for the level y, "Dependent Variable:
    // y1 Height" for a dependent y1 with a label), as the listing shows it.
    static std::string level_heading(const node& n) {
        const std::string heading = !n.label.empty() ? n.label : n.name;
        if (heading.empty()) return heading;
        if (const std::vector<std::string>* t = first_titles(n))
            for (const std::string& line : *t) {
                const std::string named = ": " + heading;
                const size_t at = line.find(named);
                if (at == std::string::npos || at == 0) continue;
                const size_t end = at + named.size();
                if (end == line.size() || line[end] == ' ') return line;
            }
        return heading;
    }

    void grid(const node& whole, bool headers) {
        const table_template* t = find_template(whole.template_name);
        node view;
        const node& n = shown_table(whole, t, view);
        // A table of a million rows takes a while to format: an interrupt
        // whose grace ends meanwhile leaves the table out.
        struct grace_over {};
        std::vector<std::vector<std::string>> cells;
        try {
            cells = format_rows(n, t, [] {
                if (interrupt_grace_over()) throw grace_over{};
            });
        } catch (const grace_over&) {
            cut_short();
            return;
        }
        titles(n.titles);
        std::vector<bool> spaced(n.columns.size(), false);
        if (t != nullptr)
            for (size_t j = 0; j < n.columns.size(); ++j)
                spaced[j] = std::find(t->spaced.begin(), t->spaced.end(), n.columns[j].name) != t->spaced.end();
        out += "<table data-name=\"" + html_escape(n.name) + "\"";
        if (!n.template_name.empty()) out += " data-template=\"" + html_escape(n.template_name) + "\"";
        out += ">";
        const std::string caption = table_title(whole, t);
        if (!caption.empty() || !n.notes.empty()) {
            out += "<caption>" + html_escape(caption);
            for (const std::string& note : n.notes) out += "<br>" + html_escape(note);
            out += "</caption>";
        }
        if (headers) {
            out += "<thead>";
            // A row with the spanning header over the spanned columns.
            if (t != nullptr && !t->span_header.empty()) {
                std::string span_row;
                bool any = false;
                for (size_t j = 0; j < n.columns.size();) {
                    size_t k = j;
                    while (k < n.columns.size() && spanned_column(n.columns[k], t) == spanned_column(n.columns[j], t))
                        ++k;
                    const bool spanned = spanned_column(n.columns[j], t);
                    any = any || spanned;
                    span_row += "<th colspan=\"" + std::to_string(k - j) + "\">" +
                                (spanned ? html_escape(t->span_header) : std::string()) + "</th>";
                    j = k;
                }
                if (any) out += "<tr>" + span_row + "</tr>";
            }
            out += "<tr>";
            for (size_t j = 0; j < n.columns.size(); ++j)
                out += std::string(spaced[j] ? "<th class=\"spaced\">" : "<th>") +
                       html_escape(column_header(n.columns[j], t)) + "</th>";
            out += "</tr></thead>";
        }
        out += "<tbody>\n";
        bool stopped = false;
        for (size_t i = 0; i < n.rows.size(); ++i) {
            if ((i & 255) == 0 && interrupt_grace_over()) {
                stopped = true;
                break;
            }
            const row& r = n.rows[i];
            out += "<tr>";
            for (size_t j = 0; j < n.columns.size(); ++j) {
                const bool text = j >= r.size() || r[j].t == value::type::text;
                out += spaced[j] ? "<td class=\"spaced\">" : text ? "<td>" : "<td class=\"n\">";
                if (j < r.size()) out += html_escape(cells[i][j]);
                out += "</td>";
            }
            out += "</tr>\n";
        }
        out += "</tbody></table>\n";
        if (stopped) {
            cut_short();
            return;
        }
        for (const std::string& note : table_footnotes(whole, t)) out += "<p>" + html_escape(note) + "</p>\n";
    }

    // A level that holds no output at any depth is left out, heading and
    // all (the procedure may open a level whose tables it then skips).
    static bool holds_output(const node& n) {
        if (n.hidden) return false;
        if (n.type != node_type::level) return true;
        for (const auto& child : n.children)
            if (holds_output(*child)) return true;
        return false;
    }

    void node_out(const node& n) {
        if (n.hidden) return;
        switch (n.type) {
            case node_type::level: {
                if (!holds_output(n)) break;
                out += "<section class=\"level\" data-name=\"" + html_escape(n.name) + "\">";
                const std::string heading = level_heading(n);
                if (!heading.empty()) out += "<h3>" + html_escape(heading) + "</h3>";
                out += "\n";
                headings.push_back(heading);
                for (const auto& child : n.children) {
                    if (cut || interrupt_grace_over()) {
                        cut_short();
                        break;
                    }
                    node_out(*child);
                }
                headings.pop_back();
                out += "</section>\n";
                break;
            }
            case node_type::table:
            case node_type::matrix:
                grid(n, true);
                break;
            case node_type::factoid:
                grid(n, false);
                break;
            case node_type::text: {
                titles(n.titles);
                if (!n.label.empty()) out += "<p><b>" + html_escape(n.label) + "</b></p>";
                if (n.preformatted) {
                    out += "<pre>";
                    for (const std::string& l : n.lines) out += html_escape(l) + "\n";
                    out += "</pre>\n";
                } else {
                    for (const std::string& l : n.lines)
                        out += l == "\x01" ? std::string("<hr>\n") : "<p>" + html_escape(l) + "</p>\n";
                }
                break;
            }
            case node_type::graph: {
                titles(n.titles);
                // Every picture numbers its ids from the start: in one page
                // each takes its own prefix, or url(#c0) in a later picture
                // would name the first picture's clip path.
                const std::string prefix = "g" + std::to_string(++graph_count) + "-";
                if (!n.svg.empty()) {
                    const size_t begin = out.size();
                    out += "<figure class=\"device-graph\">";
                    if (!picture(n.svg, prefix, begin)) break;
                    out += "</figure>\n";
                    break;
                }
                if (pictures != nullptr)
                    if (auto it = pictures->find(&n); it != pictures->end() && !it->second.empty()) {
                        picture(it->second, prefix, out.size());
                        break;
                    }
                std::string svg;
                if (!write_svg(svg, n)) cut_short();
                picture(svg, prefix, out.size());
                break;
            }
        }
    }

private:
    std::vector<std::string> shown_;

    // Appends a picture with its ids made unique in the page.  A picture of
    // a million points is tens of megabytes: an interrupt whose grace ends
    // while it is copied leaves it out (the page back as it was at begin)
    // and says the output was cut short; false then.
    bool picture(const std::string& svg, const std::string& prefix, size_t begin) {
        if (append_with_unique_ids(out, svg, prefix, [] { return interrupt_grace_over(); })) return true;
        out.resize(begin);
        cut_short();
        return false;
    }
};

}  // namespace

struct html_stream::state {
    html_writer w;
};

html_stream::html_stream() : state_(std::make_unique<state>()) {}
html_stream::~html_stream() = default;

std::array<std::string_view, 3> html_stream::begin_document_pieces() {
    return {"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>lfx output</title>\n<style>",
            style, "</style>\n</head>\n<body>\n"};
}

std::string html_stream::begin_document() {
    std::string out;
    for (const std::string_view piece : begin_document_pieces()) out += piece;
    return out;
}

std::string html_stream::begin_step(const std::string& procedure) {
    html_writer& w = state_->w;
    const std::string heading = "The " + procedure + " Procedure";
    w.out = "<section class=\"step\">\n<h2>" + html_escape(heading) + "</h2>\n";
    w.headings = {heading};
    w.cut = false;
    w.new_section();
    return std::move(w.out);
}

std::string html_stream::write(const node& n) {
    html_writer& w = state_->w;
    w.out.clear();
    w.node_out(n);
    return std::move(w.out);
}

std::string html_stream::cut_short() {
    html_writer& w = state_->w;
    w.out.clear();
    w.cut_short();
    return std::move(w.out);
}

void html_stream::set_pictures(const std::unordered_map<const node*, std::string>* pictures) {
    state_->w.pictures = pictures;
}

std::string html_stream::end_step(int64_t return_code) {
    std::string out;
    if (return_code != 0) out += "<p>The step ended with return code " + std::to_string(return_code) + ".</p>\n";
    out += "</section>\n";
    return out;
}

std::string_view html_stream::end_step(int64_t return_code, char (&buffer)[128]) {
    if (return_code == 0) return "</section>\n";
    const int n = std::snprintf(buffer, sizeof buffer, "<p>The step ended with return code %lld.</p>\n</section>\n",
                                static_cast<long long>(return_code));
    return std::string_view(buffer, static_cast<size_t>(std::clamp<int>(n, 0, sizeof buffer - 1)));
}

std::string html_stream::step_not_run(const std::string& procedure, const std::string& why) {
    return "<section class=\"step\">\n<h2>" + html_escape("The " + procedure + " Procedure") +
           "</h2>\n<p class=\"cut-short\">The step did not run: " + html_escape(why) + "</p>\n</section>\n";
}

std::string_view html_stream::step_not_run() {
    return "<section class=\"step\">\n<p class=\"cut-short\">A step did not run: the log says why.</p>\n"
           "</section>\n";
}

std::string_view html_stream::lost_text() {
    static constexpr char text[] = "<p class=\"cut-short\">The rest of this step's output is left out: memory ran out "
                                   "while it was written.</p>\n";
    return text;
}

std::string_view html_stream::end_document() { return "</body>\n</html>\n"; }

std::string render_html(const document& doc) {
    html_stream h;
    std::string out = h.begin_document();
    for (const step_output& step : doc.steps) {
        if (!step.not_run.empty()) {
            out += html_stream::step_not_run(step.procedure, step.not_run);
            continue;
        }
        out += h.begin_step(step.procedure);
        for (const auto& n : step.nodes) out += h.write(*n);
        out += h.end_step(step.return_code);
    }
    out += html_stream::end_document();
    return out;
}

}  // namespace lfxhost::output
