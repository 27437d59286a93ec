// The full procedure's language: its keyword list and statement tables.
#include "statements/grammars.h"
#include "statements/grammar_options.h"
#include "statements/option_names.h"

namespace lfx {

using namespace grammar_options;

// Generated from the grammar's keyword list; do not reorder.
const char* const lfx_keywords[] = {
    "ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME", "DATETIME", "MISSING",
    "VLITERAL", "CATNAME", "QORDS", "RESERVED1", "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5", "&", "(",
    ")", "*", "+", ",", "-", "/", ":", "<", "<=", "=", ">", ">=", "ACOV", "ACOVMETHOD", "ACTUAL", "ADD",
    "ADJRSQ", "ADJRSQ.", "ADJRSQPLOT$", "AIC", "AIC.", "AICPLOT$", "ALL", "ALLDETAILS$", "ALLOBS", "ALPHA",
    "ALT", "AND", "ANNO$", "ANNOTATE", "ANOVA", "APPROX$", "AUTO", "B", "BACKWARD", "BEST", "BIC", "BIC.",
    "BICPLOT$", "BINARY", "BLOCK", "BOXPLOT$", "BY", "C", "CA$", "CANPRINT", "CAT", "CATALOG", "CAXES$",
    "CAXIS", "CFR$", "CFRAME", "CH$", "CHAR", "CHARACTER", "CHECKSUBSETS",
    "CHO$", "CHOCKING", "CHREF", "CIC", "CL$", "CLB",
    "CLEAR", "CLI", "CLINE", "CLM", "CMA$", "CMALLOWS", "CODE", "COEFFVAR", "COLLECT", "COLLIN", "COLLINOINT",
    "COMMONAXES", "CONF", "CONF95", "COOKD", "COOKD.", "COOKSD", "COOKSDPLOT$", "CORR", "CORRB", "COVB",
    "COVOUT", "COVRATIO", "COVRATIO.", "CP", "CP.", "CPPLOT$", "CPUCOUNT", "CRITERIA", "CRITERIONPANEL",
    "CT$", "CTEXT", "CV$", "CVREF", "DATA", "DEBUG$", "DEFAULT", "DELETE", "DEPMEAN", "DESC$", "DESCENDING",
    "DESCRIPTION", "DETAILS", "DFBETAS", "DFBETAS.", "DFFITS", "DFFITS.", "DIAGNOSTICS", "DIAGNOSTICSPANEL$",
    "DUM", "DUMMIES", "DUMMY", "DW", "DWPROB", "EDF", "EDF.", "EQ", "ERR", "ERROR", "ERRORS", "EXACT", "F$",
    "FANBLOCKSIZE$", "FANCUTOFF$", "FANOUT$", "FAPPROX", "FILE", "FIT", "FITPLOT$", "FORCE$", "FORMAT",
    "FORWARD", "FREQ", "FREQUENCY", "GE", "GMSEP", "GMSEP.", "GOUT", "GRAPHICS", "GROUP", "GROUPNAMES", "GT",
    "H", "H.", "HA$", "HAXIS", "HCC", "HCCME$", "HCCMETHOD", "HPLOTS", "HREF", "I", "ID", "IMPUTATION$",
    "IMPUTE", "IN", "IN.", "INCLUDE", "INFLUENCE", "INTERCEP", "INTERCEPT", "IOMODE$", "ITEMSTORE$", "JP",
    "JP.", "L95", "L95.", "L95M", "L95M.", "LABEL", "LABELVARS", "LACKFIT", "LCL", "LCL.", "LCLM", "LCLM.",
    "LE", "LEGEND", "LFX", "LH$", "LHREF", "LINE", "LINEAR", "LINEPRINTER", "LINESIZE", "LL$", "LLINE", "LOG",
    "LOOK", "LOOKUP", "LP", "LS$", "LT", "LV$", "LVREF", "MAX", "MAXM$", "MAXMEMORY$", "MAXPOINTS", "MAXR",
    "MAXSTEP", "MAXVARS", "METABASE", "METHOD", "MIN", "MINR", "MIXED", "MODEL", "MODELDATA", "MODELFONT",
    "MODELHT", "MODELLAB", "MODELLABEL", "MSE", "MSE.", "MSTAT", "MTEST", "N", "NAME", "NE", "NO", "NOBS",
    "NOCLI", "NOCLM", "NOCOLLECT", "NODUM", "NODUMMIES", "NODUMMY", "NOERR", "NOERROR", "NOERRORS", "NOINT",
    "NOLEGEND", "NOLIMITS", "NOLINE", "NOLIST", "NOMODEL", "NONE", "NOPRINT", "NORES", "NORESIDUAL",
    "NORESIDUALS", "NOSTAT", "NOTHREADS", "NOTIMING$", "NOTSORTED", "NP", "NP.", "NPARM", "NPP.", "NQQ.",
    "NUMERIC", "OBS.", "OBSERVEDBYPREDICTED", "ONLY", "OR", "OUT", "OUTEST", "OUTPUT", "OUTSEB", "OUTSSCP",
    "OUTSTB", "OUTSTORE", "OUTVIF", "OVERLAY", "P", "P.", "PAINT", "PARTIAL", "PARTIALDATA", "PARTIALPANEL$",
    "PARTIALPLOT$", "PARTIALR2$", "PC", "PC.", "PCOMIT", "PCORR1", "PCORR2", "PERFORMANCE$", "PERFSTATUS$",
    "PLOT", "PLOTS", "PRED", "PRED.", "PRED95", "PREDICTED", "PREDICTED.", "PREDICTION$", "PREDICTIONPLOT$",
    "PREDICTIONS", "PRESS", "PRESS.", "PRINT", "PROTECT", "QQ", "QQPLOT$", "R", "R.", "READ", "REFIT", "RES",
    "RESET", "RESIDUAL", "RESIDUAL.", "RESIDUALBOXPLOT", "RESIDUALBYPREDICTED", "RESIDUALHISTOGRAM",
    "RESIDUALPANEL$", "RESIDUALPLOT$", "RESIDUALS", "RESTRICT", "REWEIGHT", "RF", "RFPLOT$", "RIDGE",
    "RIDGEAXIS", "RIDGEPANEL", "RIDGEPLOT", "RMSE", "RMSE.", "RSQ.", "RSQUARE", "RSQUAREPLOT$", "RSTUDENT",
    "RSTUDENT.", "RSTUDENTBYLEVERAGE", "RSTUDENTBYPREDICTED", "RXY", "S$", "SBC", "SBC.", "SBCPLOT$",
    "SCORR1", "SCORR2", "SELECT", "SELECTION", "SEQB", "SEQTESTS", "SIGMA", "SIMPLE", "SINGULAR", "SLE$",
    "SLENTRY", "SLS$", "SLSTAY", "SMOOTH", "SP", "SP.", "SPEC", "SS1", "SS2", "SSCP$", "SSE", "SSE.", "START",
    "STATFONT", "STATHT", "STATS", "STATUS", "STB", "STDI", "STDI.", "STDP", "STDP.", "STDR", "STDR.",
    "STEPS", "STEPWISE", "STOP", "STORE", "STUDENT", "STUDENT.", "SUMMARY", "SYMBOL", "TABLEOUT", "TEST",
    "TESTS", "THREADS", "TO", "TOL", "U95", "U95.", "U95M", "U95M.", "UCL", "UCL.", "UCLM", "UCLM.", "UNDO",
    "UNPACK", "UNPACKPANEL", "USEALL", "USESQL$", "USSCP", "V6RSQUARE$", "VA$", "VAR", "VARIABLES",
    "VARSPERPLOT$", "VAXIS", "VIF", "VIFAXIS", "VPLOTS", "VREF", "W$", "WEIGHT", "WEIGHTS", "WHITE", "X",
    "XPX", "YES", "^=", "_ALL_", "_CHARACTER_", "_CHAR_", "_NUMERIC_", "{", "|", "}", "$$$",
};
// Counts the closing "$$$" as well, which the packing code finds as entry count - 1. An entry's
// number is its position plus 1, so "&", after the 19 token classes, is 20; inserting a text
// shifts the number of every later one.
const int lfx_keyword_count = static_cast<int>(sizeof lfx_keywords / sizeof lfx_keywords[0]);

namespace {

// The option tables, from the option lists (statements/option_names.h).
#include "statements/options/common_tables.inc"

// The include below reads these four macros: the option list to expand, and the names for its
// bits, cells and tables. Each later block defines the same macros with other values, which C++
// allows only after they have been undefined. tables.inc is read again for every list, so it
// cannot carry an include guard. The expansion lands in the unnamed namespace, which keeps the
// tables local to this source file.
#define LFX_OPTION_LIST "statements/options/proc.def"
#define LFX_BIT_NAMES proc_bit
#define LFX_CELL_NAMES proc_cell
#define LFX_TABLE_NAMES proc_tables
#include "statements/options/tables.inc"

// All four values must change together from block to block. A name left over from the PROC block
// would tie the MODEL options to PROC's bits or cells.
#define LFX_OPTION_LIST "statements/options/model.def"
#define LFX_BIT_NAMES model_bit
#define LFX_CELL_NAMES model_cell
#define LFX_TABLE_NAMES model_tables
#include "statements/options/tables.inc"

// REFIT has the form none, yet its row in lfx_statements still names a last cell and an option
// table, so it needs a block like the others.
#define LFX_OPTION_LIST "statements/options/refit.def"
#define LFX_BIT_NAMES refit_bit
#define LFX_CELL_NAMES refit_cell
#define LFX_TABLE_NAMES refit_tables
#include "statements/options/tables.inc"

// PRINT has the form options_only, so this list holds all that its row adds to the statement's
// name.
#define LFX_OPTION_LIST "statements/options/print.def"
#define LFX_BIT_NAMES print_bit
#define LFX_CELL_NAMES print_cell
#define LFX_TABLE_NAMES print_tables
#include "statements/options/tables.inc"

// TEST and RESTRICT both use these tables, so an option added to test.def is accepted in both
// statements, and a change of cell affects both.
#define LFX_OPTION_LIST "statements/options/test.def"
#define LFX_BIT_NAMES test_bit
#define LFX_CELL_NAMES test_cell
#define LFX_TABLE_NAMES test_tables
#include "statements/options/tables.inc"

// MTEST has its own form and its own list; an option added to test.def does not reach it.
#define LFX_OPTION_LIST "statements/options/mtest.def"
#define LFX_BIT_NAMES mtest_bit
#define LFX_CELL_NAMES mtest_cell
#define LFX_TABLE_NAMES mtest_tables
#include "statements/options/tables.inc"

// These are the options of the OUTPUT statement only. The statistic keywords such as P. and R.
// come from the shared statistic_keywords table, passed to the grammar separately.
#define LFX_OPTION_LIST "statements/options/output.def"
#define LFX_BIT_NAMES output_bit
#define LFX_CELL_NAMES output_cell
#define LFX_TABLE_NAMES output_tables
#include "statements/options/tables.inc"

// Used by the PLOT statement alone. The PLOTS keyword is a different entry of the keyword list and
// has no row of its own in lfx_statements.
#define LFX_OPTION_LIST "statements/options/plot.def"
#define LFX_BIT_NAMES plot_bit
#define LFX_CELL_NAMES plot_cell
#define LFX_TABLE_NAMES plot_tables
#include "statements/options/tables.inc"

// REWEIGHT and PAINT have the same form, condition, but separate lists, so an option wanted in
// both has to be added to both .def files.
#define LFX_OPTION_LIST "statements/options/reweight.def"
#define LFX_BIT_NAMES reweight_bit
#define LFX_CELL_NAMES reweight_cell
#define LFX_TABLE_NAMES reweight_tables
#include "statements/options/tables.inc"

// The bits and cells of this list are named apart from those of REWEIGHT, so code that handles
// both statements must pick the names that match the statement.
#define LFX_OPTION_LIST "statements/options/paint.def"
#define LFX_BIT_NAMES paint_bit
#define LFX_CELL_NAMES paint_cell
#define LFX_TABLE_NAMES paint_tables
#include "statements/options/tables.inc"

// The '$' belongs to the statement's spelling, PERFORMANCE$, in the keyword list and the statement
// row; the C++ names here go without it.
#define LFX_OPTION_LIST "statements/options/performance.def"
#define LFX_BIT_NAMES performance_bit
#define LFX_CELL_NAMES performance_cell
#define LFX_TABLE_NAMES performance_tables
#include "statements/options/tables.inc"

// One block serves two spellings, because STORE and ITEMSTORE$ share a single statement row.
#define LFX_OPTION_LIST "statements/options/store.def"
#define LFX_BIT_NAMES store_bit
#define LFX_CELL_NAMES store_cell
#define LFX_TABLE_NAMES store_tables
#include "statements/options/tables.inc"

// Like the blocks above, this one must come before lfx_statements, whose rows use the cell and
// table names of every list.
#define LFX_OPTION_LIST "statements/options/code.def"
#define LFX_BIT_NAMES code_bit
#define LFX_CELL_NAMES code_cell
#define LFX_TABLE_NAMES code_tables
#include "statements/options/tables.inc"

// A slash separates spellings of the same statement: "VAR/VARIABLES" is one row with two names.
// Apart from PROC, each name is spelled as in lfx_keywords, '$' included, so the two lists must be
// kept in step. The last two columns must come from the same option list, since the options refer
// to that list's cells. Statements that take variables share variables_tables; ID does too, though
// its form is id_variables.
constexpr statement_entry lfx_statements[] = {
    {"PROC", statement_form::proc, proc_cell::last, proc_tables::options},
    {"MODEL", statement_form::model, model_cell::last, model_tables::options},
    {"BY", statement_form::by, by_cell::last, by_tables::options},
    {"VAR/VARIABLES", statement_form::variables, variables_cell::last, variables_tables::options},
    {"WEIGHT/WEIGHTS", statement_form::variables, variables_cell::last, variables_tables::options},
    {"FREQ/FREQUENCY", statement_form::variables, variables_cell::last, variables_tables::options},
    {"ADD", statement_form::variables, variables_cell::last, variables_tables::options},
    {"DELETE", statement_form::variables, variables_cell::last, variables_tables::options},
    {"ID", statement_form::id_variables, variables_cell::last, variables_tables::options},
    {"REFIT", statement_form::none, refit_cell::last, refit_tables::options},
    {"PRINT", statement_form::options_only, print_cell::last, print_tables::options},
    {"TEST", statement_form::equations, test_cell::last, test_tables::options},
    {"RESTRICT", statement_form::equations, test_cell::last, test_tables::options},
    {"MTEST", statement_form::mtest, mtest_cell::last, mtest_tables::options},
    {"OUTPUT", statement_form::output, output_cell::last, output_tables::options},
    {"PLOT", statement_form::plot, plot_cell::last, plot_tables::options},
    {"REWEIGHT", statement_form::condition, reweight_cell::last, reweight_tables::options},
    {"PAINT", statement_form::condition, paint_cell::last, paint_tables::options},
    {"PERFORMANCE$", statement_form::options_only, performance_cell::last, performance_tables::options},
    {"STORE/ITEMSTORE$", statement_form::store, store_cell::last, store_tables::options},
    {"CODE", statement_form::code, code_cell::last, code_tables::options},
};

}  // namespace

// The statement count is taken from the array, so a new row needs no change here. The statistic
// table lives in grammar_builders.cpp and comes with its own count; that count is a constant, so
// its value here does not depend on which source file is initialized first.
const grammar_tables lfx_grammar_tables = {"LFX", lfx_statements,
                                           static_cast<int>(sizeof lfx_statements / sizeof lfx_statements[0]),
    statistic_keywords, statistic_keyword_count};

}  // namespace lfx
