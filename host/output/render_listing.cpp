// The listing: fixed-width text for the line and page size, with the title
// lines at the top of each page and a page number.  A table wider than the
// line is split into panels that repeat its leading text columns; a cell
// wider than the line is wrapped, never cut.  Texts are UTF-8: widths are
// listing columns (a character one, an East Asian wide character two), and
// a line is broken between characters.
#include <algorithm>
#include <string>
#include <vector>

#include "common/utf8_text.h"
#include "kernel/interrupt.h"
#include "output/format.h"
#include "output/render.h"

namespace lfxhost::output {

namespace {

// Listing columns of a text.
int cols(const std::string& text) {
    return static_cast<int>(lfx::common::utf8_columns(text.data(), static_cast<int64_t>(text.size())));
}

// The bytes of the start of a text that fills at most width columns (at
// least one character, so that a wide character in a one-column cell still
// moves on).
size_t fitting(const std::string& text, int width) {
    const auto n =
        static_cast<size_t>(lfx::common::utf8_prefix_bytes(text.data(), static_cast<int64_t>(text.size()), width));
    if (n > 0 || text.empty()) return n;
    return static_cast<size_t>(
        lfx::common::utf8_char_length(text.data(), static_cast<int64_t>(text.size()), 0, nullptr));
}

// An interrupt stops the listing once its grace is over (a table of
// thousands of rows and columns takes seconds): the rest of the step's
// output is left out, and a line says so.
struct listing_cut_short {};
void stop_when_grace_is_over() {
    if (interrupt_grace_over()) throw listing_cut_short{};
}

std::vector<std::string> wrap(const std::string& text, int width) {
    std::vector<std::string> lines;
    if (width < 1) width = 1;
    if (cols(text) <= width) {
        lines.push_back(text);
        return lines;
    }
    std::string current;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        std::string word = text.substr(i, j - i);
        i = j + 1;
        while (cols(word) > width) {
            if (!current.empty()) {
                lines.push_back(current);
                current.clear();
            }
            const size_t n = fitting(word, width);
            lines.push_back(word.substr(0, n));
            word.erase(0, n);
        }
        if (current.empty())
            current = word;
        else if (cols(current) + 1 + cols(word) <= width)
            current += " " + word;
        else {
            lines.push_back(current);
            current = word;
        }
    }
    if (!current.empty() || lines.empty()) lines.push_back(current);
    return lines;
}

std::string centred(const std::string& text, int width) {
    const int n = cols(text);
    if (n >= width) return text;
    return std::string(static_cast<size_t>((width - n) / 2), ' ') + text;
}

std::string rstrip(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class listing_writer {
public:
    listing_writer(int line_size, int page_size, listing_state& state) : ls_(line_size), ps_(page_size), st_(state) {}

    std::string take() { return std::move(out_); }

    void new_page(const std::vector<std::string>& titles) {
        ++st_.page;
        st_.titles = titles;
        st_.headings_due = false;
        st_.line = 0;
        if (st_.page > 1) out_ += '\f';
        const std::string number = std::to_string(st_.page);
        std::string first = titles.empty() ? std::string() : centred(titles[0], ls_);
        if (cols(first) + static_cast<int>(number.size()) + 1 > ls_) {
            put(rstrip(first));
            first.clear();
        }
        first.append(static_cast<size_t>(std::max(ls_ - static_cast<int>(number.size()) - cols(first), 0)), ' ');
        put(first + number);
        for (size_t i = 1; i < titles.size(); ++i)
            for (const std::string& l : wrap(titles[i], ls_)) put(rstrip(centred(l, ls_)));
        put("");
        head_end_ = out_.size();
        head_line_ = st_.line;
    }

    // Starts a page for a block that wants one of its own, unless the
    // current page, begun here with the same titles, holds only blank lines
    // below its head: those are taken back and the block goes there.
    void page_of_its_own(const std::vector<std::string>& titles) {
        if (head_end_ == std::string::npos || st_.page == 0 || titles != st_.titles || st_.headings_due) {
            new_page(titles);
            return;
        }
        out_.resize(head_end_);
        st_.line = head_line_;
    }

    // Starts a page when the titles changed, a step or BY group begins or
    // fewer than `need` lines are left.  A page that holds nothing yet
    // below its head is not left as a page of titles alone: the block
    // starts there, running over its foot when it is longer than a page.
    void ensure(const std::vector<std::string>& titles, int need) {
        if (st_.page == 0 || titles != st_.titles || st_.headings_due) {
            new_page(titles);
        } else if (st_.line + need > ps_) {
            if (head_end_ != std::string::npos)
                page_of_its_own(titles);
            else
                new_page(titles);
        }
    }

    // A blank line that would fall below the foot of a page is dropped: it
    // only separates blocks, and the next block starts a page anyway.  A
    // line of text on a full page starts the next one, unless the page
    // holds nothing below its head (its head alone fills it): the text then
    // goes there rather than leave a page of titles alone.
    void line(const std::string& text) {
        const std::string trimmed = rstrip(text);
        if (st_.line >= ps_) {
            if (trimmed.empty()) return;
            if (head_end_ == std::string::npos)
                new_page(st_.titles);
            else
                page_of_its_own(st_.titles);
        }
        if (!trimmed.empty()) head_end_ = std::string::npos;
        put(trimmed);
    }

    int line_size() const { return ls_; }
    int lines_left() const { return ps_ - st_.line; }

private:
    void put(const std::string& text) {
        out_ += text;
        out_ += '\n';
        ++st_.line;
    }

    int ls_;
    int ps_;
    listing_state& st_;
    std::string out_;
    // Where the head of the current page ends in out_ while nothing but
    // blank lines follows it (npos otherwise), and its line count.
    size_t head_end_ = std::string::npos;
    int head_line_ = 0;
};

void write_grid(listing_writer& w, const node& whole, bool headers) {
    stop_when_grace_is_over();
    const table_template* t = find_template(whole.template_name);
    node view;
    const node& n = shown_table(whole, t, view);
    const size_t ncol = n.columns.size();
    std::vector<bool> right(ncol);
    std::vector<int> width(ncol, 1);
    std::vector<std::string> head(ncol);
    for (size_t j = 0; j < ncol; ++j) {
        right[j] = n.columns[j].kind != column_kind::text;
        head[j] = headers ? column_header(n.columns[j], t) : std::string();
        width[j] = std::max(width[j], cols(head[j]));
    }
    const std::vector<std::vector<std::string>> cells = format_rows(n, t, stop_when_grace_is_over);
    for (const std::vector<std::string>& cells_of_row : cells)
        for (size_t j = 0; j < ncol; ++j) width[j] = std::max(width[j], cols(cells_of_row[j]));
    // A table wider than the line first narrows its columns to their
    // numbers and the longest word of their headers (the headers wrap), so
    // that as few panels as possible are needed.
    {
        int total = -2;
        for (size_t j = 0; j < ncol; ++j) total += width[j] + 2;
        if (headers && total > w.line_size())
            for (size_t j = 0; j < ncol; ++j) {
                int narrow = 1;
                for (size_t i = 0; i < n.rows.size(); ++i) narrow = std::max(narrow, cols(cells[i][j]));
                size_t from = 0;
                while (from <= head[j].size()) {
                    size_t to = head[j].find(' ', from);
                    if (to == std::string::npos) to = head[j].size();
                    narrow = std::max(narrow, cols(head[j].substr(from, to - from)));
                    from = to + 1;
                }
                width[j] = std::min(width[j], narrow);
            }
    }
    // Spanned columns widen together until the spanning header fits over
    // them between dashes.
    if (headers && t != nullptr && !t->span_header.empty()) {
        int count = 0, total = -2;
        for (size_t j = 0; j < ncol; ++j)
            if (spanned_column(n.columns[j], t)) {
                ++count;
                total += width[j] + 2;
            }
        const int need = cols(t->span_header) + 6;
        if (count > 0 && total < need)
            for (size_t j = 0; j < ncol; ++j)
                if (spanned_column(n.columns[j], t)) width[j] += (need - total + count - 1) / count;
    }
    const int ls = w.line_size();
    // Leading columns form the stub repeated in every panel: those the
    // template numbers, then leading text columns: the first one whenever
    // the widest number still fits beside it (a panel of numbers without the
    // row names cannot be read; headers wrap, numbers must not), a second
    // one while the stub stays within half the line.
    int widest_number = 0;
    for (size_t i = 0; i < n.rows.size(); ++i)
        for (size_t j = 0; j < ncol; ++j)
            if (right[j]) widest_number = std::max(widest_number, cols(cells[i][j]));
    size_t stub = 0;
    int stub_width = 0;
    size_t numbered = t != nullptr ? std::min(t->stub_columns, ncol) : 0;
    auto listed = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (t != nullptr)
        while (numbered < ncol && (listed(t->stub_formats, n.columns[numbered].format) ||
                                   listed(t->stub_names, n.columns[numbered].name)))
            ++numbered;
    while (stub < numbered && stub_width + width[stub] + 2 <= ls / 2) {
        stub_width += width[stub] + 2;
        ++stub;
    }
    while (stub < ncol && stub < 2 && !right[stub]) {
        const int with = stub_width + width[stub] + 2;
        const bool fits = with <= ls / 2 || (stub == 0 && widest_number > 0 && with + widest_number <= ls);
        if (!fits) break;
        stub_width = with;
        ++stub;
    }
    for (size_t j = stub; j < ncol; ++j) width[j] = std::min(width[j], std::max(1, ls - stub_width));
    // The longest word of each text column's cells and header: a text that
    // does not fit the rest of a panel's line wraps within what is left
    // (rather than move to a panel of its own, away from the row's
    // numbers) when that holds its longest word and a third of the line.
    std::vector<int> longest_word(ncol, 0);
    for (size_t j = stub; j < ncol; ++j) {
        if (right[j]) continue;
        auto see = [&](const std::string& text) {
            size_t from = 0;
            while (from <= text.size()) {
                size_t to = text.find(' ', from);
                if (to == std::string::npos) to = text.size();
                longest_word[j] = std::max(longest_word[j], cols(text.substr(from, to - from)));
                from = to + 1;
            }
        };
        see(head[j]);
        for (const std::vector<std::string>& cells_of_row : cells) see(cells_of_row[j]);
    }
    // Header words wrap within their column when the column is narrower.
    size_t start = stub;
    const std::string title = table_title(whole, t);
    do {
        std::vector<size_t> panel;
        for (size_t j = 0; j < stub; ++j) panel.push_back(j);
        int used = stub_width;
        size_t j = start;
        while (j < ncol) {
            if (j != start && used + width[j] > ls) {
                const int room = ls - used;
                if (right[j] || room < longest_word[j] || 3 * room < ls) break;
                width[j] = room;
            }
            panel.push_back(j);
            used += width[j] + 2;
            ++j;
        }
        start = j;
        std::vector<std::vector<std::string>> head_lines;
        size_t head_height = 0;
        for (size_t k : panel) {
            head_lines.push_back(wrap(head[k], width[k]));
            head_height = std::max(head_height, headers ? head_lines.back().size() : 0);
        }
        auto format_line = [&](const std::vector<std::string>& parts) {
            std::string s;
            for (size_t p = 0; p < panel.size(); ++p) {
                const size_t k = panel[p];
                const std::string& v = parts[p];
                const int pad = width[k] - cols(v);
                if (p > 0) s += "  ";
                if (right[k])
                    s += std::string(static_cast<size_t>(std::max(pad, 0)), ' ') + v;
                else
                    s += v + std::string(static_cast<size_t>(std::max(pad, 0)), ' ');
            }
            return s;
        };
        // The spanning header over the panel's spanned columns, centred
        // between dashes.
        std::string span_line;
        if (headers && t != nullptr && !t->span_header.empty()) {
            int pos = 0, from = -1, to = -1;
            for (size_t p = 0; p < panel.size(); ++p) {
                if (p > 0) pos += 2;
                if (spanned_column(n.columns[panel[p]], t)) {
                    if (from < 0) from = pos;
                    to = pos + width[panel[p]];
                }
                pos += width[panel[p]];
            }
            if (from >= 0) {
                const int span = to - from;
                std::string text = " " + t->span_header + " ";
                // Without room for a dash on each side the header stands
                // alone, centred, rather than with a dash on one side.
                const bool dashes = cols(text) + 2 <= span;
                if (!dashes)
                    text = t->span_header.substr(
                        0, static_cast<size_t>(lfx::common::utf8_prefix_bytes(
                               t->span_header.data(), static_cast<int64_t>(t->span_header.size()), std::max(span, 0))));
                const char fill = dashes ? '-' : ' ';
                const int left = (span - cols(text)) / 2;
                span_line = std::string(static_cast<size_t>(from), ' ') + std::string(static_cast<size_t>(left), fill) +
                            text + std::string(static_cast<size_t>(std::max(span - left - cols(text), 0)), fill);
            }
        }
        // Notes above the table (weight and frequency titles, with labels)
        // wrap within the line.
        std::vector<std::string> notes;
        for (const std::string& note : n.notes)
            for (const std::string& part : wrap(note, ls)) notes.push_back(part);
        auto write_heading = [&]() {
            if (!title.empty()) w.line(centred(title, std::min(ls, std::max(used, cols(title)))));
            for (const std::string& note : notes) w.line(note);
            if (!title.empty() || !notes.empty()) w.line("");
            if (!span_line.empty()) w.line(span_line);
            for (size_t h = 0; h < head_height; ++h) {
                std::vector<std::string> parts;
                for (size_t p = 0; p < panel.size(); ++p) {
                    const auto& hl = head_lines[p];
                    const size_t offset = head_height - hl.size();  // bottom-aligned headers
                    parts.push_back(h >= offset ? hl[h - offset] : std::string());
                }
                w.line(format_line(parts));
            }
        };
        const int heading_height = static_cast<int>(head_height) + (title.empty() && notes.empty() ? 0 : 2) +
                                   static_cast<int>(notes.size()) + (span_line.empty() ? 0 : 1);
        w.ensure(n.titles, heading_height + 2);
        write_heading();
        for (size_t i = 0; i < n.rows.size(); ++i) {
            stop_when_grace_is_over();
            std::vector<std::vector<std::string>> wrapped;
            size_t height = 1;
            for (size_t k : panel) {
                wrapped.push_back(wrap(cells[i][k], width[k]));
                height = std::max(height, wrapped.back().size());
            }
            if (w.lines_left() < static_cast<int>(height)) {
                w.ensure(n.titles, 1 << 30);
                write_heading();
            }
            for (size_t h = 0; h < height; ++h) {
                std::vector<std::string> parts;
                for (const auto& cell : wrapped) parts.push_back(h < cell.size() ? cell[h] : std::string());
                w.line(format_line(parts));
            }
        }
        w.line("");
    } while (start < ncol);
    const std::vector<std::string> footnotes = table_footnotes(whole, t);
    for (const std::string& note : footnotes)
        for (const std::string& part : wrap(note, ls)) w.line(part);
    if (!footnotes.empty()) w.line("");
}

void write_node(listing_writer& w, const node& n) {
    if (n.hidden) return;
    stop_when_grace_is_over();
    switch (n.type) {
        case node_type::level:
            for (const auto& child : n.children) write_node(w, *child);
            break;
        case node_type::table:
        case node_type::matrix:
            write_grid(w, n, true);
            break;
        case node_type::factoid:
            write_grid(w, n, false);
            break;
        case node_type::text: {
            if (n.page_start) {
                // A printer plot: a page of its own, sized for the page; its
                // label is its title in the other renderers.
                w.page_of_its_own(n.titles);
                for (const std::string& l : n.lines)
                    w.line(l.substr(0, static_cast<size_t>(lfx::common::utf8_prefix_bytes(
                                           l.data(), static_cast<int64_t>(l.size()), w.line_size()))));
                if (w.lines_left() > 0) w.line("");
                break;
            }
            w.ensure(n.titles, 2);
            if (!n.label.empty()) w.line(n.label);
            for (const std::string& l : n.lines) {
                if (l == "\x01") {
                    w.line(std::string(static_cast<size_t>(w.line_size()), '-'));
                    continue;
                }
                for (const std::string& part : wrap(l, w.line_size())) w.line(part);
            }
            w.line("");
            break;
        }
        case node_type::graph:
            // Graphs are drawn in the HTML report only.
            break;
    }
}

}  // namespace

std::string render_listing(const step_output& step, int line_size, int page_size, listing_state& state) {
    listing_writer w(line_size, page_size, state);
    try {
        for (const auto& n : step.nodes) write_node(w, *n);
    } catch (const listing_cut_short&) {
        w.line("");
        w.line(output_cut_short_text);
    }
    return w.take();
}

}  // namespace lfxhost::output
