// The "RSQUARE" procedure's language: its keyword list and statement tables.
#include "statements/grammars.h"
#include "statements/grammar_options.h"

namespace lfx {

using namespace grammar_options;

// Generated from the grammar's keyword list; do not reorder.
const char* const rsquare_keywords[] = {
    "ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME", "DATETIME", "MISSING",
    "VLITERAL", "CATNAME", "QORDS", "RESERVED1", "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5",
    "$MAXMEMORY", "(", ")", "-", "/", ":", "=", "ADJRSQ", "AIC", "ALL", "B", "BIC", "BY", "C", "CHAR",
    "CHARACTER", "CORR", "COVOUT", "CP", "DATA", "DEBUG", "DESCENDING", "FREQ", "FREQUENCY", "GMSEP",
    "INCLUDE", "JP", "MAXM$", "MODEL", "MSE", "NOINT", "NOPRINT", "NOTSORTED", "NUMERIC", "OUTEST", "OUTSSCP",
    "PC", "RMSE", "RSQUARE", "S", "SBC", "SELECT", "SIGMA", "SIMPLE", "SINGULAR", "SP", "SSCP", "SSE",
    "START", "STOP", "USSCP", "WEIGHT", "_ALL_", "_CHARACTER_", "_CHAR_", "_NUMERIC_", "$$$",
};
const int rsquare_keyword_count = static_cast<int>(sizeof rsquare_keywords / sizeof rsquare_keywords[0]);

namespace {

// The statistics bits that PROC RSQUARE and its MODEL statement share.
#define LFX_RSQUARE_STATISTICS                                                                            \
    flag("CP", 8), flag("B", 9), flag("SSE", 10), flag("MSE", 11), flag("ADJRSQ", 12), flag("SP", 13),   \
        flag("JP", 14), flag("PC", 15), flag("GMSEP", 16), flag("AIC", 17), flag("BIC", 18),              \
        flag("DEBUG", 19), flag("SBC", 20), flag("RMSE", 21)

constexpr option_entry proc_options[] = {
    flag("NOPRINT", 1),       flag("SIMPLE/S", 2),       flag("USSCP/SSCP", 3),   flag("COVOUT", 4),
    flag("ALL", 5),           flag("CORR/C", 6),         flag("NOINT", 7),        LFX_RSQUARE_STATISTICS,
    data_in("DATA", 2),       data_out("OUTSSCP", 3),    data_out("OUTEST", 4),   integer("INCLUDE", 5),
    integer("STOP", 7),       number("SINGULAR", 8),     integer("SELECT", 9),    number("SIGMA", 10),
    integer("START", 11),     integer("$MAXMEMORY/MAXM$", 12, 1),                 end_of_table};

constexpr option_entry model_options[] = {LFX_RSQUARE_STATISTICS, integer("INCLUDE", 5), integer("START", 6),
                                          integer("STOP", 7),     integer("SELECT", 9),  number("SIGMA", 10),
                                          end_of_table};
#undef LFX_RSQUARE_STATISTICS

constexpr option_entry no_options[] = {end_of_table};

constexpr statement_entry rsquare_statements[] = {
    {"PROC", statement_form::proc, 12, proc_options},
    {"MODEL", statement_form::model, 10, model_options},
    {"WEIGHT", statement_form::variables, 1, no_options},
    {"FREQ/FREQUENCY", statement_form::variables, 1, no_options},
    {"BY", statement_form::by, 0, no_options},
};

}  // namespace

const grammar_tables rsquare_grammar_tables = {
    "RSQUARE", rsquare_statements, static_cast<int>(sizeof rsquare_statements / sizeof rsquare_statements[0]),
    statistic_keywords, statistic_keyword_count};

}  // namespace lfx
