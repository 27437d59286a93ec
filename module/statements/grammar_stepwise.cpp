// The "STEPWISE" procedure's language: its keyword list and statement tables.
#include "statements/grammars.h"
#include "statements/grammar_options.h"

namespace lfx {

using namespace grammar_options;

// Generated from the grammar's keyword list; do not reorder.
const char* const stepwise_keywords[] = {
    "ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME", "DATETIME", "MISSING",
    "VLITERAL", "CATNAME", "QORDS", "RESERVED1", "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5",
    "$MAXMEMORY", "(", ")", "-", "/", ":", "=", "B", "BACKWARD", "BY", "CHAR", "CHARACTER", "DATA",
    "DESCENDING", "DETAILS", "F", "FORWARD", "INCLUDE", "MAXM$", "MAXR", "MINR", "MODEL", "NOINT",
    "NOTSORTED", "NUMERIC", "SLE", "SLENTRY", "SLS", "SLSTAY", "START", "STEPWISE", "STOP", "WEIGHT", "_ALL_",
    "_CHARACTER_", "_CHAR_", "_NUMERIC_", "$$$",
};
const int stepwise_keyword_count = static_cast<int>(sizeof stepwise_keywords / sizeof stepwise_keywords[0]);

namespace {

constexpr option_entry proc_options[] = {data_in("DATA", 2), integer("$MAXMEMORY/MAXM$", 12, 1), end_of_table};

constexpr option_entry model_options[] = {
    flag("NOINT", 1),    flag("FORWARD/F", 2),  flag("BACKWARD/B", 3),    flag("STEPWISE", 4),
    flag("MAXR", 5),     flag("MINR", 6),       flag("DETAILS", 7),       integer("INCLUDE", 4),
    number("SLENTRY/SLE", 5), number("SLSTAY/SLS", 6), integer("START", 7), integer("STOP", 8),
    end_of_table};

constexpr option_entry no_options[] = {end_of_table};

constexpr statement_entry stepwise_statements[] = {
    {"PROC", statement_form::proc, 12, proc_options},
    {"MODEL", statement_form::model, 8, model_options},
    {"WEIGHT", statement_form::variables, 1, no_options},
    {"BY", statement_form::by, 0, no_options},
};

}  // namespace

const grammar_tables stepwise_grammar_tables = {
    "STEPWISE", stepwise_statements, static_cast<int>(sizeof stepwise_statements / sizeof stepwise_statements[0]),
    statistic_keywords, statistic_keyword_count};

}  // namespace lfx
