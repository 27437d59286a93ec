// The "STEPWISE" procedure's language: its keyword list and statement tables.
#include "statements/grammars.h"
#include "statements/grammar_options.h"
#include "statements/option_names.h"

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
// The count follows the array by itself and takes in the token classes at the head and the "$$$"
// end marker, 57 entries in all.
const int stepwise_keyword_count = static_cast<int>(sizeof stepwise_keywords / sizeof stepwise_keywords[0]);

namespace {

// The option tables, from the option lists (statements/option_names.h).
#include "statements/options/common_tables.inc"

// These four macros are the input of tables.inc: the option list to read and the names its bits,
// cells and tables get. They are defined again below with other values and no #undef here, so each
// inclusion has to leave them undefined.
#define LFX_OPTION_LIST "statements/options/stepwise_proc.def"
#define LFX_BIT_NAMES stepwise_proc_bit
#define LFX_CELL_NAMES stepwise_proc_cell
#define LFX_TABLE_NAMES stepwise_proc_tables
#include "statements/options/tables.inc"

#define LFX_OPTION_LIST "statements/options/stepwise_model.def"
#define LFX_BIT_NAMES stepwise_model_bit
#define LFX_CELL_NAMES stepwise_model_cell
#define LFX_TABLE_NAMES stepwise_model_tables
#include "statements/options/tables.inc"

// The PROC and MODEL rows use the tables made just above; WEIGHT and BY take shared ones, so they
// need no option list here.
constexpr statement_entry stepwise_statements[] = {
    {"PROC", statement_form::proc, stepwise_proc_cell::last, stepwise_proc_tables::options},
    {"MODEL", statement_form::model, stepwise_model_cell::last, stepwise_model_tables::options},
    {"WEIGHT", statement_form::variables, variables_cell::last, variables_tables::options},
    {"BY", statement_form::by, by_cell::last, by_tables::options},
};

}  // namespace

// The extern declaration in grammars.h gives this const object external linkage; without that
// include it would be local to this source.
const grammar_tables stepwise_grammar_tables = {
    "STEPWISE", stepwise_statements, static_cast<int>(sizeof stepwise_statements / sizeof stepwise_statements[0]),
    statistic_keywords, statistic_keyword_count};

}  // namespace lfx
