// How numbers look in the listing and the HTML report, and the templates
// that name a table's title, column headers and column formats.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "output/output_tree.h"

namespace lfxhost::output {

enum class number_style { automatic, pvalue, estimate, integer, fixed };

struct column_format {
    number_style style = number_style::automatic;
    int decimals = -1;  // for fixed
};

struct table_template {
    std::string title;
    std::map<std::string, std::string> headers;    // column name -> header
    std::map<std::string, column_format> formats;  // column name -> format
    // The columns the listing and the HTML report show, when not all: a
    // table may carry data columns that only the JSON document keeps.
    std::vector<std::string> shown = {};
    // Columns defined with this format name sit under one spanning header
    // with the text below, each headed by its own name.
    std::string spanned_format = {};
    std::string span_header = {};
    // A dynamic variable whose text, when the table sets it, is the title.
    std::string title_dynamic = {};
    // Leading columns that identify a row and head every listing panel even
    // when they hold numbers (the listing always repeats leading text
    // columns that fit).
    size_t stub_columns = 0;
    // Dynamic variables whose texts, when the table sets them, stand as
    // lines beneath the title.
    std::vector<std::string> note_dynamics = {};
    // Lines after the table: each names a dynamic variable and a text; with
    // no text the variable's own text is the line, otherwise the text is
    // the line when the variable is a nonzero integer.
    std::vector<std::pair<std::string, std::string>> footnotes = {};
    // Lines after those: each names a dynamic variable that switches the
    // line on (a nonzero integer) and the dynamic variable whose text is
    // the line.
    std::vector<std::pair<std::string, std::string>> switched_footnotes = {};
    // Columns shown only when the dynamic variable named beside them is a
    // nonzero integer.
    std::map<std::string, std::string> shown_when = {};
    // Data columns the listing and the HTML report leave out (the JSON
    // keeps them): flags that feed a footnote, control characters.
    std::vector<std::string> unshown = {};
    // Leading columns defined with one of these format names (the ID
    // variables) join the stub columns that head every listing panel.
    std::vector<std::string> stub_formats = {};
    // Leading columns of these names (those the table shows) identify a row
    // and join the stub columns too, numbers as they are.
    std::vector<std::string> stub_names = {};
    // A column headed by the name of the dependent variable whose output
    // level holds the table.
    std::string dependent_column = {};
    // A mark put after the text of `marked_column` in the rows whose
    // `mark_flag` column holds a nonzero number (the flag column itself is
    // unshown; a footnote says what the mark means).
    std::string mark_flag = {};
    std::string marked_column = {};
    std::string mark = {};
    // Columns whose blanks place what they show (a picture drawn with
    // characters): the HTML report keeps every blank, in a monospaced font,
    // as the listing does.
    std::vector<std::string> spaced = {};
};

// The template of a name, or null: a table without a template entry is
// rendered with defaults.
const table_template* find_template(const std::string& name);

// A table as the listing and the HTML report show it: its columns cut to
// those the template shows (every column when the template names none, less
// those its dynamic variables turn off), with the template's dynamic lines
// after its notes.
node table_view(const node& n, const table_template* t);

// The same view without a copy of the table where it would be the table
// itself (every column shown, nothing added to its notes, no row mark):
// `n`, else table_view(n, t) kept in `storage`.  Only the members that
// table_view sets are the view's.
const node& shown_table(const node& n, const table_template* t, node& storage);

// A cell as text: "." for the ordinary missing value, the letter for a
// special one, nothing for the blank one; p-values as .0123 or <.0001,
// estimates to about eight significant digits, integers as integers.
std::string format_value(const value& v, const column& c, const table_template* t);

// The cells of column j of a table or matrix as the listing and the HTML
// report show them.  A column of estimates (the style a column takes when
// neither the module nor the template gives it a format) is shown in one
// format chosen from all its values: fixed decimals when every non-zero
// value keeps at least four significant digits, the largest its eight (11
// from 1e7 to below 1e11), within fifteen digits and ten decimals; E
// notation with eight significant digits for the whole column otherwise.
// Other columns, and the rows of a factoid, are formatted cell by cell.
std::vector<std::string> format_column(const node& n, size_t j, const table_template* t);

// The cells of every column as format_column gives them, by row
// (cells[i][j]; empty past the end of a short row), made in passes over the
// rows; between_rows, when given, is called every 256 rows.
std::vector<std::vector<std::string>> format_rows(const node& n, const table_template* t,
                                                  const std::function<void()>& between_rows = {});

// The lines the template sets after a table (its footnotes), from the
// table's dynamic variables.
std::vector<std::string> table_footnotes(const node& n, const table_template* t);

// The style a column's numbers take: the template's, else the column's own
// decimals, else by what the column holds.
column_format resolved_format(const column& c, const table_template* t);

// The header shown above a column.
std::string column_header(const column& c, const table_template* t);

// The title shown above a table.
std::string table_title(const node& n, const table_template* t);

// Whether a column sits under the template's spanning header.
bool spanned_column(const column& c, const table_template* t);

// printf's "%.*f", "%.*e" ("%.*E" in upper case) and "%.*g" of a number,
// in the C locale: the same text, made several times faster.
std::string printf_fixed(double v, int decimals);
std::string printf_scientific(double v, int decimals, bool upper_case);
std::string printf_general(double v, int digits);

// A number as every graph writes it (tick values, inset statistics): "%.*g"
// with its exponent in the listing's E notation, "-5.1493E7" and "1.5E-7",
// never "-5.1493e+07".
std::string graph_number_text(double v, int digits);

// The tick values of one graph axis, in one notation for the whole axis.
// Fixed, with `fixed_decimals` decimals (when negative, as many as the step
// needs: 2.5 one, 0.25 two; on a log axis each value its own), unless a
// nonzero value is below 1e-4 in magnitude or, from a million up, needs more
// digits than tell it from its neighbours one step away: then every value
// is in the listing's E notation with the digits that tell them apart, and
// zero reads "0" ("-5E-32", "0", "5E-32"; "1000005" stays fixed beside
// "1000000").
std::vector<std::string> axis_tick_texts(const std::vector<double>& ticks, double step, bool log,
                                         int fixed_decimals = -1);

// The JSON spelling of a special missing value (".A", "._", ".I"), null
// text for the ordinary one and for NaNs, "Infinity"/"-Infinity".
std::string special_missing_name(double v);

}  // namespace lfxhost::output
