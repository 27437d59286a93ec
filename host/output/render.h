// The three renderings of the output tree.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "output/output_tree.h"

namespace lfxhost::output {

// What each destination says where an interrupt's grace ended its writing
// (kernel/interrupt.h): the listing and the HTML report as this sentence,
// once a step; the JSON document as the step's "truncated": true.
inline constexpr char output_cut_short_text[] =
    "The rest of this step's output is left out: the run was stopped by an interrupt.";
// What a destination says where memory ran out while it was written: the
// listing and the HTML report as this sentence, the JSON document as the
// step's "truncated": true.  The other destinations go on with what they
// could write.
inline constexpr char output_lost_text[] =
    "The rest of this step's output is left out: memory ran out while it was written.";

struct listing_state {
    int page = 0;
    int line = 0;                     // lines written on the current page
    std::vector<std::string> titles;  // the titles of the current page
    // A step or a BY group begins: its first output starts a page with its
    // headings, even when its titles are those of the page before.
    bool headings_due = false;
};

// One step's output as listing text for the line and page size.
std::string render_listing(const step_output& step, int line_size, int page_size, listing_state& state);

// The whole run as one self-contained HTML page.
std::string render_html(const document& doc);

// The same page written piece by piece as the output comes: its head, each
// step's heading, each output object of the step, the step's end, the
// page's end.  Titles already shown are not repeated across pieces.
class html_stream {
public:
    html_stream();
    ~html_stream();
    html_stream(const html_stream&) = delete;
    html_stream& operator=(const html_stream&) = delete;
    // The page's head, in pieces that need no memory of their own.
    static std::array<std::string_view, 3> begin_document_pieces();
    static std::string begin_document();
    std::string begin_step(const std::string& procedure);
    std::string write(const node& n);
    // Pictures of statistical graphs drawn beforehand (on threads), by node:
    // write() takes a graph's picture from here when it is there (null:
    // none).
    void set_pictures(const std::unordered_map<const node*, std::string>* pictures);
    // The sentence that says the step's output stops here (an interrupt's
    // grace is over), once a step: empty when it was said already.
    std::string cut_short();
    static std::string end_step(int64_t return_code);
    // The whole section of a step that did not run, saying why.
    static std::string step_not_run(const std::string& procedure, const std::string& why);
    // The same, without the reason and with no memory of its own.
    static std::string_view step_not_run();
    // The same into `buffer`, with no memory of its own.
    static std::string_view end_step(int64_t return_code, char (&buffer)[128]);
    // The paragraph of output_lost_text.
    static std::string_view lost_text();
    static std::string_view end_document();

private:
    struct state;
    std::unique_ptr<state> state_;
};

// The JSON document written piece by piece: `sink` receives the text in
// order.  The document is the one render_json makes, but for the order of
// each step's keys ("rc" comes after "output", when the step is over) and
// for "truncated": true after "rc" in a step whose output an interrupt cut
// short (a level's children, a table's rows or a graph's values left out
// where its grace ended, or the rest of the step's output objects).  A
// graph names only a node written whole before it as the one that holds
// its data.
class json_stream {
public:
    using sink = std::function<void(std::string_view)>;
    explicit json_stream(sink out) : out_(std::move(out)) { open_.reserve(64); }
    // The texts of the document's and a step's frame need no memory of
    // their own: a step begun is ended, and the document stays well formed,
    // however little memory is left.
    void begin_document();
    void begin_step(const std::string& procedure);
    // A node of the step; nothing once the step's output was lost (lose()).
    // A node cut off by an exception is closed where it stands, the step
    // marked truncated and the exception passed on.
    void write(const node& n);
    // The rest of the step's output is left out.
    void cut_short() { cut_short_ = true; }
    // The rest of the step's output is left out, and the step is marked
    // truncated: this document lost some of it (memory ran out).
    void lose() {
        cut_short_ = true;
        lost_ = true;
    }
    // Ends the step begun, if one is.
    void end_step(int64_t return_code);
    void end_document();

    // The text of the last rows kept by column written as a table's rows,
    // kept (up to this many bytes) to be written again for the next table
    // that shares them.
    static constexpr size_t kept_rows_limit = size_t{1} << 27;
    struct kept_rows {
        std::weak_ptr<const compact_rows> store;
        size_t count = 0;
        std::vector<column> columns;
        std::string text;
    };

    // The node of the step that holds rows kept by column, written whole
    // (a table's rows or a graph's data), by its place: its index in the
    // step's output, then in each level's children.  A graph drawn from the
    // same rows names that place ("data_from") instead of writing them
    // again.
    struct data_source {
        std::weak_ptr<const compact_rows> store;
        size_t count = 0;
        std::vector<column> columns;
        std::vector<size_t> place;  // empty: none yet
        std::vector<size_t> at;     // the place of the node being written
    };

private:
    // Hands text to the sink, following the brackets it opens and closes,
    // so that a node cut off by an exception (memory that ran out) can be
    // closed where it stands and the document stays well formed.
    void emit(std::string_view text);
    void close_to(size_t depth);

    sink out_;
    sink emit_ = [this](std::string_view text) { emit(text); };
    std::vector<char> open_;  // the brackets open, outermost first
    bool in_string_ = false;
    bool escaped_ = false;
    bool key_ = false;  // the string open is an object's member name
    char last_ = 0;     // the last character outside strings that is not blank
    bool first_step_ = true;
    bool first_node_ = true;
    bool cut_short_ = false;
    bool lost_ = false;
    bool step_open_ = false;
    size_t nodes_ = 0;  // the step's output objects begun
    kept_rows kept_;
    data_source source_;
};

// The whole run as JSON: {"steps": [{"procedure", "rc", "output": [...]}]}.
std::string render_json(const document& doc);

// One step of that document: {"procedure", "rc", "output": [...]}.
nlohmann::ordered_json step_json(const step_output& step);

// A picture's markup with every id it defines, and every reference to one
// (url(#id), href="#id"), given the prefix: pictures that number their ids
// alike can stand in one page.
std::string with_unique_ids(const std::string& svg, const std::string& prefix);

// HTML text with &, <, >, " and ' escaped.
std::string html_escape(const std::string& text);

}  // namespace lfxhost::output
