// The "RSQUARE" procedure's language: its keyword list and statement tables.
#include "statements/grammars.h"
#include "statements/grammar_options.h"
#include "statements/option_names.h"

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
// 76 entries with "$$$", so the keywords are numbered 1 to 76 and the descriptor's nonterminals
// start at 77.
const int rsquare_keyword_count = static_cast<int>(sizeof rsquare_keywords / sizeof rsquare_keywords[0]);

namespace {

// The option tables, from the option lists (statements/option_names.h).
#include "statements/options/common_tables.inc"

// This procedure has its own PROC options, so a change to proc.def has no effect here. The
// rsquare_ prefix keeps its names apart from those of the full language.
#define LFX_OPTION_LIST "statements/options/rsquare_proc.def"
#define LFX_BIT_NAMES rsquare_proc_bit
#define LFX_CELL_NAMES rsquare_proc_cell
#define LFX_TABLE_NAMES rsquare_proc_tables
#include "statements/options/tables.inc"

// The same macros again for the MODEL options, which are likewise separate from model.def.
#define LFX_OPTION_LIST "statements/options/rsquare_model.def"
#define LFX_BIT_NAMES rsquare_model_bit
#define LFX_CELL_NAMES rsquare_model_cell
#define LFX_TABLE_NAMES rsquare_model_tables
#include "statements/options/tables.inc"

// A smaller set than the full language, with WEIGHT in one spelling only, since WEIGHTS is not in
// rsquare_keywords. WEIGHT, FREQ and BY use the tables of common_tables.inc, so a change there
// affects both procedures.
constexpr statement_entry rsquare_statements[] = {
    {"PROC", statement_form::proc, rsquare_proc_cell::last, rsquare_proc_tables::options},
    {"MODEL", statement_form::model, rsquare_model_cell::last, rsquare_model_tables::options},
    {"WEIGHT", statement_form::variables, variables_cell::last, variables_tables::options},
    {"FREQ/FREQUENCY", statement_form::variables, variables_cell::last, variables_tables::options},
    {"BY", statement_form::by, by_cell::last, by_tables::options},
};

}  // namespace

// The statistic keywords are the very table that the full language uses, so a new entry there
// appears in both grammars.
const grammar_tables rsquare_grammar_tables = {
    "RSQUARE", rsquare_statements, static_cast<int>(sizeof rsquare_statements / sizeof rsquare_statements[0]),
    statistic_keywords, statistic_keyword_count};

}  // namespace lfx
