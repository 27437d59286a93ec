// The output of a run as a tree: per step, output levels holding tables,
// matrices, label/value lists, text and graphs, in the order the procedure
// sent them.  The listing, HTML and JSON renderers all read this tree.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lfxhost::output {

enum class node_type { level, table, matrix, factoid, text, graph };
const char* node_type_name(node_type t);

enum class column_kind { number, integer, text };
const char* column_kind_name(column_kind k);

struct column {
    std::string name;
    std::string label;
    column_kind kind = column_kind::number;
    std::string format;  // format or template name given with the column
    int width = 0;       // field width asked for (0: none)
    int decimals = -1;   // decimals asked for (-1: the output system chooses)
    // An ID variable's column whose variable has a format: the format's
    // number (data/variable_formats.h), which its values are shown in; 0
    // for none.
    int32_t value_format = 0;
};

struct value {
    enum class type { number, integer, text } t = type::number;
    double number = 0;
    int64_t integer = 0;
    std::string text;
    // A number's own format, where its column has none that fits every
    // entry (the entries of a label/value list): decimals (-1: the
    // column's) or the p-value form.
    int decimals = -1;
    bool pvalue = false;

    static value of_number(double v) {
        value x;
        x.number = v;
        return x;
    }
    static value of_integer(int64_t v) {
        value x;
        x.t = type::integer;
        x.integer = v;
        return x;
    }
    static value of_text(std::string v) {
        value x;
        x.t = type::text;
        x.text = std::move(v);
        return x;
    }
};

using row = std::vector<value>;

// The cells of a table kept column by column: the data of graphs, which may
// run to many thousands of rows, take 8 bytes a number this way instead of
// a value per cell.  Each column holds the kind its column declares.
struct compact_rows {
    struct column_cells {
        std::vector<double> numbers;    // number columns
        std::vector<int64_t> integers;  // integer columns
        std::vector<std::string> texts;  // text columns
    };
    std::vector<column_cells> columns;
    size_t count = 0;

    compact_rows() = default;
    compact_rows(const compact_rows&) = delete;
    compact_rows& operator=(const compact_rows&) = delete;
    ~compact_rows();

    // Appends a row whose values have the columns' kinds.
    void append(const std::vector<column>& kinds, row&& r);
    // The bytes the cells take (approximately: text beyond the string
    // objects is left out unless it is on the heap).
    size_t bytes() const;

    // Every table store alive in the process and the most there were at
    // once (tests and benchmarks read them).
    static int64_t live_bytes();
    static int64_t peak_bytes();
    static void reset_peak();
    // Brings the live count up to date (it follows the growth of the
    // columns as rows come; a finished table settles it).
    void recount();

private:
    size_t counted_ = 0;  // the bytes added to the live count
};

struct node {
    node_type type = node_type::text;
    std::string name;
    std::string label;
    std::string template_name;
    std::string description;
    std::string level_type;                       // levels: "Model", "Dependent", ...
    std::vector<std::string> titles;              // the title lines in effect when the object was made
    std::vector<std::string> notes;               // titles sent with the table itself
    std::vector<std::unique_ptr<node>> children;  // levels
    std::vector<column> columns;                  // tables, matrices, factoids, graphs
    std::vector<row> rows;
    // The rows of a hidden table, and of the graphs drawn from it, kept by
    // column (rows is then empty); shared by the table and its graphs.
    std::shared_ptr<compact_rows> compact;
    std::vector<std::string> lines;         // text
    std::map<std::string, value> dynamics;  // dynamic variables
    bool preformatted = false;
    std::string svg;  // device graphs: the picture, drawn inline in the HTML report
    bool open = false;  // a level or block not yet closed
    bool hidden = false;  // a data table that only feeds graphs: in the JSON, not shown
    // A preformatted block that asked for a new page before its first line
    // (a printer plot): the listing starts it at the top of a page.
    bool page_start = false;
};

// A table's rows whichever way they are kept.
size_t row_count(const node& n);
// The value of row i, column j (a missing number past the row's end).
value cell_value(const node& n, size_t i, size_t j);

struct step_output {
    std::string procedure;
    int64_t return_code = 0;
    // Why the step did not run, when it did not (its procedure could not
    // be loaded): only the HTML report shows such a step, with this text.
    std::string not_run;
    std::vector<std::unique_ptr<node>> nodes;
};

struct document {
    std::vector<step_output> steps;
};

}  // namespace lfxhost::output
