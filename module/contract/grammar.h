// The procedure's statement language, as data the host parser interprets:
// for each of the three procedure names a keyword list and, statement by
// statement, a declarative table of its options (keywords with their
// aliases, the option bit or value cell each sets, the kind of value and
// its range).  The grammar builders hand the tables to the host through a
// grammar_descriptor.
#pragma once

#include <cstdint>

#include "contract/statement_records.h"

namespace lfx {

// The kind of value an option takes after "=" (or none).
enum class value_kind : uint8_t {
    flag,           // no value: sets its bits
    number,         // a number (integer, decimal, date, time or datetime)
    integer,        // an integer constant
    quoted_text,    // a quoted string
    name,           // a name
    name_or_text,   // a name or a quoted string
    format,         // a format name such as BEST12. or $8.
    numeric_list,   // numbers, a TO b [BY c], optionally in parentheses
    data_in,        // a data set opened for input
    data_out,       // a data set opened for output
    two_part_name,  // GOUT=: library part in cell, catalog part in cell2
    variable,       // one variable name: a one-element list of its number
    choice,         // one keyword of `values` (each sets bits or a cell value)
    method_list,    // SELECTION=/METHOD=: code list `code` then -(choice value)
    append_code,    // appends `code` to the numeric list in `cell`
    text_list,      // one or more quoted texts, a list of 32-character texts
    keyword_list,   // one keyword of `values`, or a parenthesised list of `parens` (sets list_bit)
    new_names,      // one or more new variable names (a1-a3 ranges), a list of 32-character texts
    request_list,   // one request of `values`, or a parenthesised list of them (PLOTS=)
};

// One option of a statement (or of a parenthesised option group).
struct option_entry {
    const char* keywords;  // "SLENTRY/SLE$": the keyword and its aliases
    value_kind kind = value_kind::flag;
    int16_t bit = -1;          // set whenever the option is given
    int16_t bit2 = -1;         // a second bit set with it
    int16_t cell = -1;         // the value cell
    int16_t cell2 = -1;        // a second value cell (MAXPOINTS= second value, GOUT= catalog)
    double low = -1e308;       // range of a number or integer
    double high = 1e308;
    double code = 0;           // append_code: the code; method_list: the first element; choice: the cell value
    const option_entry* values = nullptr;  // choice / keyword_list / optional "=" choices of a flag
    const option_entry* parens = nullptr;  // options accepted in parentheses after the keyword
    int16_t bare_bit = -1;     // set only when no "=" follows (THREADS, FANOUT)
    int16_t equals_bit = -1;   // set only when "=" follows (PLOTS=)
    int16_t list_bit = -1;     // keyword_list: set when the values are parenthesised
};

// The fixed part of a statement, read by a hand-written sub-parser before
// (or in place of) its options.
enum class statement_form : uint8_t {
    options_only,   // options directly after the keyword (PERFORMANCE, PRINT)
    proc,           // PROC name options
    model,          // [label:] MODEL dependents = regressors [/ options]
    by,             // BY [DESCENDING] var ... [NOTSORTED]
    variables,      // a variable list in cell 1
    id_variables,   // a variable list in cell 1 (ID)
    none,           // no operands (REFIT)
    equations,      // [label:] TEST/RESTRICT equations [/ options]
    mtest,          // [label:] MTEST [equations] [/ options]
    output,         // OUTPUT OUT= and keyword=names
    plot,           // PLOT requests [/ options]
    condition,      // REWEIGHT / PAINT condition [/ options]
    store,          // STORE [OUT=] name [/ options]
    code,           // [label:] CODE options
};

struct statement_entry {
    const char* keywords;  // "VAR/VARIABLES"
    statement_form form;
    int16_t last_cell;             // the statement has cells 0 to last_cell
    const option_entry* options;   // ends with an entry whose keywords is null
};

// Statistic keywords of PLOT, REWEIGHT and PAINT (written with a trailing
// period) and their token codes.
struct statistic_keyword {
    const char* keyword;  // "PRED."
    int16_t code;         // -1
    bool ninety_five;     // L95M. U95M. L95. U95.: also sets node bit 31
};

struct grammar_tables {
    const char* name;  // "LFX", "STEPWISE", "RSQUARE"
    const statement_entry* statements;
    int statement_count;
    const statistic_keyword* statistics;  // the statistic keywords the grammar knows
    int statistic_count;
};

}  // namespace lfx
