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
    std::vector<std::string> lines;         // text
    std::map<std::string, value> dynamics;  // dynamic variables
    bool preformatted = false;
    bool open = false;  // a level or block not yet closed
    // A preformatted block that asked for a new page before its first line
    // (a printer plot): the listing starts it at the top of a page.
    bool page_start = false;
};

struct step_output {
    std::string procedure;
    int64_t return_code = 0;
    std::vector<std::unique_ptr<node>> nodes;
};

struct document {
    std::vector<step_output> steps;
};

}  // namespace lfxhost::output
