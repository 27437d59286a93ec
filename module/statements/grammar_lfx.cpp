// The full procedure's language: its keyword list and statement tables.
#include "statements/grammars.h"
#include "statements/grammar_options.h"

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
    "CAXIS", "CFR$", "CFRAME", "CH$", "CHAR", "CHARACTER", "CHO$", "CHOCKING", "CHREF", "CIC", "CL$", "CLB",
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
const int lfx_keyword_count = static_cast<int>(sizeof lfx_keywords / sizeof lfx_keywords[0]);

namespace {

// ---- PROC ----------------------------------------------------------------

constexpr option_entry yes_no_mixed[] = {value("YES", -1, 1), value("NO", -1, 2), value("MIXED", -1, 3), end_of_table};

// STATS= lists of PLOTS=: the global one from bit 55, the FIT plot's from 79
// and the diagnostics panel's from 104, in one keyword order.
#define LFX_STATS_LIST(base)                                                                                      \
    flag("NOBS", (base) + 4), flag("NPARM", (base) + 5), flag("EDF", (base) + 6), flag("MSE", (base) + 7),        \
        flag("RSQUARE", (base) + 8), flag("ADJRSQ", (base) + 9), flag("SSE", (base) + 10),                        \
        flag("DEPMEAN", (base) + 11), flag("COEFFVAR", (base) + 12), flag("AIC", (base) + 13),                    \
        flag("BIC", (base) + 14), flag("CP", (base) + 15), flag("GMSEP", (base) + 16), flag("JP", (base) + 17),   \
        flag("PC", (base) + 18), flag("SBC", (base) + 19), flag("SP", (base) + 20), flag("DEFAULT", (base) + 21), \
        end_of_table
#define LFX_STATS_SINGLES(base) flag("NONE", (base)), flag("DEFAULT", (base) + 1), flag("ALL", (base) + 2), end_of_table

constexpr option_entry global_stats_single[] = {LFX_STATS_SINGLES(55)};
constexpr option_entry global_stats_list[] = {LFX_STATS_LIST(55)};
constexpr option_entry fit_stats_single[] = {LFX_STATS_SINGLES(80)};
constexpr option_entry fit_stats_list[] = {LFX_STATS_LIST(80)};
constexpr option_entry diagnostics_stats_single[] = {LFX_STATS_SINGLES(105)};
constexpr option_entry diagnostics_stats_list[] = {LFX_STATS_LIST(105)};
#undef LFX_STATS_LIST
#undef LFX_STATS_SINGLES

constexpr option_entry maxpoints_none[] = {flag("NONE", 31), end_of_table};
constexpr option_entry maxpoints_second() {
    option_entry e = integer_or("MAXPOINTS", 18, 1, 1e308, maxpoints_none);
    e.cell2 = 25;
    return e;
}

constexpr option_entry plots_global[] = {
    maxpoints_second(),
    flag("UNPACK/UNPACKPANEL", 32),
    flag("ONLY", 37),
    flag("MODELLABEL", 133),
    flag("USEALL", 134),
    flag("LABEL", 153),
    keyword_list("STATS", -1, global_stats_single, 58, global_stats_list),
    end_of_table};

constexpr option_entry diagnostics_options[] = {
    flag("UNPACK/UNPACKPANEL", 43), flag("LABEL", 156),
    keyword_list("STATS", 104, diagnostics_stats_single, 108, diagnostics_stats_list), end_of_table};
constexpr option_entry residuals_options[] = {flag("UNPACK/UNPACKPANEL", 44), flag("SMOOTH", 131), end_of_table};
constexpr option_entry partial_options[] = {flag("UNPACK/UNPACKPANEL", 45), end_of_table};
constexpr option_entry fit_options[] = {flag("NOLIMITS", 127), flag("NOCLM", 128), flag("NOCLI", 129),
                                        keyword_list("STATS", 79, fit_stats_single, 83, fit_stats_list),
                                        end_of_table};
constexpr option_entry maxvars_all[] = {flag("ALL", 130), end_of_table};
constexpr option_entry vifaxis_values[] = {value("LINEAR"), value("LOG", 154), end_of_table};
constexpr option_entry ridgeaxis_values[] = {value("LINEAR"), value("LOG", 155), end_of_table};
constexpr option_entry ridge_options[] = {integer_or("MAXVARS/VARSPERPLOT$", 20, 1, 1e308, maxvars_all),
                                          flag("COMMONAXES", 149),
                                          flag("UNPACK/UNPACKPANEL", 150),
                                          choice("VIFAXIS", -1, vifaxis_values),
                                          choice("RIDGEAXIS", -1, ridgeaxis_values),
                                          end_of_table};
constexpr option_entry label_157[] = {flag("LABEL", 157), end_of_table};
constexpr option_entry label_158[] = {flag("LABEL", 158), end_of_table};
constexpr option_entry label_159[] = {flag("LABEL", 159), end_of_table};
constexpr option_entry label_151[] = {flag("LABEL", 151), end_of_table};
constexpr option_entry label_152[] = {flag("LABEL", 152), end_of_table};
constexpr option_entry label_160[] = {flag("LABEL", 160), end_of_table};
constexpr option_entry label_148[] = {flag("LABEL", 148), end_of_table};
constexpr option_entry prediction_x() {
    option_entry e = valued("X", value_kind::variable, 19);
    e.bit = 136;
    return e;
}
constexpr option_entry predictions_options[] = {prediction_x(),        flag("NOLIMITS", 137),
                                                flag("NOCLM", 138),    flag("NOCLI", 139),
                                                flag("UNPACK/UNPACKPANEL", 140), flag("SMOOTH", 141),
                                                end_of_table};
constexpr option_entry dfbetas_options[] = {flag("UNPACK/UNPACKPANEL", 144), flag("LABEL", 145),
                                            flag("COMMONAXES", 146), end_of_table};
constexpr option_entry criteria_options[] = {flag("UNPACK/UNPACKPANEL", 162), flag("LABEL", 163),
                                             flag("LABELVARS", 164), end_of_table};
constexpr option_entry rsquare_plot_options[] = {flag("LABEL", 166), flag("LABELVARS", 167), end_of_table};
constexpr option_entry adjrsq_plot_options[] = {flag("LABEL", 169), flag("LABELVARS", 170), end_of_table};
constexpr option_entry cp_plot_options[] = {flag("LABEL", 172), flag("LABELVARS", 173), end_of_table};
constexpr option_entry aic_plot_options[] = {flag("LABEL", 175), flag("LABELVARS", 176), end_of_table};
constexpr option_entry bic_plot_options[] = {flag("LABEL", 178), flag("LABELVARS", 179), end_of_table};
constexpr option_entry sbc_plot_options[] = {flag("LABEL", 181), flag("LABELVARS", 182), end_of_table};

constexpr option_entry plot_requests[] = {
    flag("ALL", 35),
    flag("NONE", 36),
    flag_with("DIAGNOSTICS/DIAGNOSTICSPANEL$", 38, -1, diagnostics_options),
    flag_with("RESIDUALS/RESIDUALPANEL$/RESIDUALPLOT$", 39, -1, residuals_options),
    flag_with("PARTIAL/PARTIALPANEL$/PARTIALPLOT$", 40, -1, partial_options),
    flag_with("FIT/FITPLOT$", 41, -1, fit_options),
    flag_with("RIDGE/RIDGEPANEL/RIDGEPLOT", 42, -1, ridge_options),
    flag("QQ/QQPLOT$", 47),
    flag("RESIDUALHISTOGRAM", 48),
    flag_with("OBSERVEDBYPREDICTED", 49, -1, label_157),
    flag_with("RESIDUALBYPREDICTED", 50, -1, label_158),
    flag_with("RSTUDENTBYPREDICTED", 51, -1, label_159),
    flag("RF/RFPLOT$", 52),
    flag_with("COOKSD/COOKSDPLOT$", 53, -1, label_151),
    flag_with("RSTUDENTBYLEVERAGE", 54, -1, label_152),
    flag_with("PREDICTIONS/PREDICTIONPLOT$/PREDICTION$", 135, -1, predictions_options),
    flag_with("RESIDUALBOXPLOT/BOXPLOT$", 142, -1, label_160),
    flag_with("DFBETAS", 143, -1, dfbetas_options),
    flag_with("DFFITS", 147, -1, label_148),
    flag_with("CRITERIA/CRITERIONPANEL", 183, 161, criteria_options),
    flag_with("RSQUARE/RSQUAREPLOT$", 165, 161, rsquare_plot_options),
    flag_with("ADJRSQ/ADJRSQPLOT$", 168, 161, adjrsq_plot_options),
    flag_with("CP/CPPLOT$", 171, 161, cp_plot_options),
    flag_with("AIC/AICPLOT$", 174, 161, aic_plot_options),
    flag_with("BIC/BICPLOT$", 177, 161, bic_plot_options),
    flag_with("SBC/SBCPLOT$", 180, 161, sbc_plot_options),
    end_of_table};

constexpr option_entry plots_option() {
    option_entry e{"PLOTS/PLOT"};
    e.kind = value_kind::request_list;
    e.bit = 132;
    e.equals_bit = 34;
    e.parens = plots_global;
    e.values = plot_requests;
    return e;
}
constexpr option_entry gout_option() {
    option_entry e = valued("GOUT", value_kind::two_part_name, 16);
    e.cell2 = 17;
    return e;
}

constexpr option_entry proc_options[] = {
    flag("NOPRINT", 1),
    flag("SIMPLE/S$", 2),
    flag("USSCP/SSCP$", 3),
    flag("COVOUT", 4),
    flag("ALL", 5),
    flag("CORR/C", 6),
    flag("CP", 8),
    flag("SSE", 10),
    flag("MSE", 11),
    flag("ADJRSQ", 12),
    flag("SP", 13),
    flag("JP", 14),
    flag("PC", 15),
    flag("GMSEP", 16),
    flag("AIC", 17),
    flag("BIC", 18),
    flag("DEBUG$", 19),
    flag("SBC", 20),
    flag("RMSE", 21),
    flag("RSQUARE", 22),
    flag("PRESS", 23),
    flag("OUTSTB", 24),
    flag("OUTSEB", 25),
    flag("OUTVIF", 26),
    flag("GRAPHICS", 27),
    flag("TABLEOUT", 28),
    flag("EDF", 29),
    flag("LINEPRINTER/LP", 30),
    flag("LACKFIT", 33),
    data_in("DATA", 2),
    data_out("OUTSSCP", 3),
    data_out("OUTEST", 4),
    number("SINGULAR", 8),
    number("ALPHA", 9),
    integer("MAXMEMORY$/MAXM$", 12, 1),
    numbers("RIDGE", 13),
    numbers("PCOMIT", 14),
    data_in("ANNOTATE/ANNO$", 15),
    gout_option(),
    choice("USESQL$", 24, yes_no_mixed),
    plots_option(),
    end_of_table};

// ---- MODEL ---------------------------------------------------------------

constexpr option_entry scorr1_options[] = {flag("TESTS", 54), flag("SEQTESTS", 55), end_of_table};
constexpr option_entry scorr2_options[] = {flag("TESTS", 56), end_of_table};
constexpr option_entry details_values[] = {value("ALL", 51), value("STEPS", 52), value("SUMMARY", 53), end_of_table};
constexpr option_entry methods[] = {value("FORWARD/F$", -1, 1), value("BACKWARD/B", -1, 2), value("STEPWISE", -1, 3),
                                    value("MAXR", -1, 4),       value("MINR", -1, 5),       value("RSQUARE", -1, 6),
                                    value("NONE", -1, 7),       value("ADJRSQ", -1, 8),     value("CP", -1, 9),
                                    end_of_table};
constexpr option_entry model_details() {
    option_entry e = flag("DETAILS", 43);
    e.values = details_values;
    return e;
}

constexpr option_entry model_options[] = {
    flag("NOPRINT", 1),
    flag("NOINT", 2),
    flag("P", 3),
    flag("DW", 4),
    flag("XPX", 5),
    flag("I", 6),
    flag("COVB", 7),
    flag("CORRB", 8),
    flag("ALL", 9),
    flag("SS1", 10),
    flag("SS2", 11),
    flag("STB", 12),
    flag("TOL", 13),
    flag("VIF", 14),
    flag("RXY", 15),
    flag("R", 16),
    flag("CLM", 17),
    flag("CLI", 18),
    flag("INFLUENCE", 19),
    flag("COLLIN", 20),
    flag("SEQB", 21),
    flag("PARTIAL", 22),
    flag("COLLINOINT", 23),
    flag("ACOV", 24),
    flag("SPEC", 25),
    flag("PCORR1", 26),
    flag("PCORR2", 27),
    flag_with("SCORR1/PARTIALR2$", 28, -1, scorr1_options),
    flag_with("SCORR2", 29, -1, scorr2_options),
    flag("CP", 30),
    flag("B", 31),
    model_details(),
    flag("V6RSQUARE$", 51),
    flag("DWPROB", 57, 4),
    flag("WHITE/HCC", 58),
    flag("PARTIALDATA", 59),
    flag("LACKFIT", 60),
    append("SSE", 12, 32),
    append("MSE", 12, 33),
    append("ADJRSQ", 12, 34),
    append("SP", 12, 35),
    append("JP", 12, 36),
    append("PC", 12, 37),
    append("GMSEP", 12, 38),
    append("AIC", 12, 39),
    append("BIC", 12, 40),
    append("SBC", 12, 41),
    append("RMSE", 12, 42),
    append("OUTSTB", 12, 44),
    append("OUTSEB", 12, 45),
    append("OUTVIF", 12, 46),
    append("PRESS", 12, 47),
    append("CIC/CLB", 12, 48),
    append("RSQUARE", 12, 49),
    append("EDF", 12, 50),
    number("ALPHA", 4),
    method("SELECTION", 5, 0, methods),
    method("METHOD", 5, -10, methods),
    integer("INCLUDE", 6),
    number("SLENTRY/SLE$", 7),
    number("SLSTAY/SLS$", 8),
    integer("START", 9),
    integer("STOP", 10),
    integer("SELECT", 11),
    number("SIGMA", 13),
    integer("BEST", 14),
    valued("GROUPNAMES", value_kind::text_list, 15),
    numbers("RIDGE", 16),
    numbers("PCOMIT", 17),
    number("SINGULAR", 18),
    integer("MAXSTEP", 19),
    integer("HCCMETHOD/ACOVMETHOD/HCCME$", 20, 0, 3),
    end_of_table};

// ---- other statements ------------------------------------------------------

constexpr option_entry no_options[] = {end_of_table};

constexpr option_entry print_options[] = {
    flag("P", 1),          flag("DW", 2),           flag("XPX", 3),        flag("I", 4),
    flag("COVB", 5),       flag("CORRB", 6),        flag("ALL", 7),        flag("STB", 8),
    flag("TOL", 9),        flag("VIF", 10),         flag("R", 11),         flag("CLM", 12),
    flag("CLI", 13),       flag("INFLUENCE", 14),   flag("COLLIN", 15),    flag("PARTIAL", 16),
    flag("COLLINOINT", 17), flag("ANOVA", 18),      flag("SS1", 19),       flag("SS2", 20),
    flag("RXY", 21),       flag("SEQB", 22),        flag("ACOV", 23),      flag("SPEC", 24),
    flag("PCORR1", 25),    flag("PCORR2", 26),      flag("SCORR1", 27),    flag("SCORR2", 28),
    flag("MODELDATA", 29), flag("PARTIALDATA", 30), end_of_table};

constexpr option_entry test_options[] = {flag("PRINT", 1), end_of_table};

constexpr option_entry mstat_values[] = {value("EXACT", 4), value("F$"), value("APPROX$"), value("FAPPROX"),
                                         end_of_table};
constexpr option_entry mtest_options[] = {flag("PRINT", 1), flag("CANPRINT", 2), flag("DETAILS", 3),
                                          choice("MSTAT", -1, mstat_values), end_of_table};

constexpr option_entry names_with_bit(const char* k, int cell, int bit) {
    option_entry e = valued(k, value_kind::new_names, cell);
    e.bit = static_cast<int16_t>(bit);
    return e;
}
constexpr option_entry output_options[] = {
    data_out("OUT", 18),
    valued("P/PRED/PREDICTED", value_kind::new_names, 1),
    valued("STDP", value_kind::new_names, 2),
    names_with_bit("L95M", 3, 1),
    valued("LCLM", value_kind::new_names, 3),
    names_with_bit("U95M", 4, 1),
    valued("UCLM", value_kind::new_names, 4),
    names_with_bit("L95", 5, 1),
    valued("LCL", value_kind::new_names, 5),
    names_with_bit("U95", 6, 1),
    valued("UCL", value_kind::new_names, 6),
    valued("R/RESIDUAL", value_kind::new_names, 7),
    valued("STDR", value_kind::new_names, 8),
    valued("STUDENT", value_kind::new_names, 9),
    valued("COOKD", value_kind::new_names, 10),
    valued("H", value_kind::new_names, 11),
    valued("PRESS", value_kind::new_names, 12),
    valued("RSTUDENT", value_kind::new_names, 13),
    valued("DFFITS", value_kind::new_names, 14),
    valued("COVRATIO", value_kind::new_names, 15),
    valued("STDI", value_kind::new_names, 16),
    end_of_table};

constexpr option_entry plot_options[] = {
    flag("OVERLAY", 1),
    flag("NOCOLLECT", 3),
    flag("COLLECT", 4),
    flag("CLEAR", 5),
    flag("RIDGEPLOT", 9),
    flag("PRED", 10),
    flag("PRED95", 10, 30),
    flag("CONF", 11),
    flag("CONF95", 11, 30),
    flag("AIC", 12),
    flag("BIC", 13),
    flag("CP", 14),
    flag("EDF", 15),
    flag("GMSEP", 16),
    flag("IN", 17),
    flag("JP", 18),
    flag("MSE", 19),
    flag("NP", 20),
    flag("NOMODEL", 21),
    flag("NOSTAT", 22),
    flag("PC", 23),
    flag("SBC", 25),
    flag("SP", 26),
    flag("SSE", 27),
    flag("NOLINE", 28),
    flag("USEALL", 32),
    flag("NOLEGEND", 33),
    number("VPLOTS", 3),
    number("HPLOTS", 4),
    text("SYMBOL", 5),
    data_in("ANNOTATE/ANNO$", 6),
    text("NAME", 7),
    text("DESCRIPTION/DESC$", 8),
    name_or_text("CFRAME/CFR$", 9),
    name_or_text("CTEXT/CT$", 10),
    name_or_text("CAXIS/CAXES$/CA$", 11),
    numbers("HAXIS/HA$", 12),
    numbers("VAXIS/VA$", 13),
    numbers("HREF", 14),
    numbers("VREF", 15),
    name_or_text("CHREF/CH$", 16),
    name_or_text("CVREF/CV$", 17),
    number("LHREF/LH$", 18),
    number("LVREF/LV$", 19),
    name("LEGEND", 20),
    name_or_text("CLINE/CL$", 21),
    number("LLINE/LL$", 22),
    text("MODELLAB", 23),
    number("MODELHT", 24),
    name("MODELFONT", 25),
    number("STATHT", 26),
    name("STATFONT", 27),
    name_or_text("CMALLOWS/CMA$", 29),
    name_or_text("CHOCKING/CHO$", 30),
    end_of_table};

constexpr option_entry reweight_options[] = {flag("RESET/R", 1), flag("NOLIST/N", 5), number("WEIGHT/W$", 4),
                                             end_of_table};
constexpr option_entry paint_options[] = {flag("RESET/R", 1), flag("NOLIST/N", 5), text("SYMBOL/S$", 2),
                                          end_of_table};

constexpr option_entry yes_no_threads[] = {value("YES", 1), value("NO", 2), end_of_table};
constexpr option_entry yes_no_fanout[] = {value("YES", 13), value("NO", 14), end_of_table};
constexpr option_entry cpucount_values[] = {flag("MIN", 3), flag("MAX", 4), flag("ACTUAL", 5), end_of_table};
constexpr option_entry iomode_values[] = {value("BLOCK", 11), value("LINE", 12), end_of_table};
constexpr option_entry performance_options[] = {
    flag_or_choice("THREADS", 1, -1, yes_no_threads),
    flag("NOTHREADS", 2),
    integer_or("CPUCOUNT", 1, 1, 1024, cpucount_values),
    flag("DETAILS", 6),
    flag("NOTIMING$", 7),
    flag("PERFSTATUS$", 8),
    flag("ALLDETAILS$", 9, 6),
    flag("FORCE$", 10),
    choice("IOMODE$", -1, iomode_values),
    flag_or_choice("FANOUT$", 13, -1, yes_no_fanout),
    integer("FANCUTOFF$", 2),
    integer("FANBLOCKSIZE$", 3),
    end_of_table};

constexpr option_entry store_label() {
    option_entry e = text("LABEL", 5);
    e.bit = 3;
    return e;
}
constexpr option_entry store_options[] = {store_label(), end_of_table};

constexpr option_entry lookup_values[] = {value("AUTO", -1, 0), value("SELECT", -1, 1), value("LINEAR", -1, 2),
                                          value("BINARY", -1, 4), end_of_table};
constexpr option_entry metabase_access[] = {name("READ", -1), name("PROTECT", -1), end_of_table};
constexpr option_entry metabase_option() {
    option_entry e = name("METABASE/CATALOG/CAT/C", 12);
    e.parens = metabase_access;
    return e;
}
constexpr option_entry code_options[] = {
    name_or_text("FILE", 11),
    metabase_option(),
    valued("FORMAT", value_kind::format, 13),
    integer("LINESIZE/LS$", 14, 64, 254),
    choice("LOOKUP/LOOK", 15, lookup_values),
    name("GROUP", 17),
    flag("RESIDUALS/RES/RESIDUAL", 11),
    flag("NORESIDUALS/NORES/NORESIDUAL", 12),
    flag("ERRORS/ERR/ERROR", 13),
    flag("NOERRORS/NOERR/NOERROR", 14),
    flag("DUMMIES/DUM/DUMMY", 15),
    flag("NODUMMIES/NODUM/NODUMMY", 16),
    flag("IMPUTE/IMPUTATION$", 17),
    end_of_table};

constexpr statement_entry lfx_statements[] = {
    {"PROC", statement_form::proc, 25, proc_options},
    {"MODEL", statement_form::model, 20, model_options},
    {"BY", statement_form::by, 0, no_options},
    {"VAR/VARIABLES", statement_form::variables, 1, no_options},
    {"WEIGHT/WEIGHTS", statement_form::variables, 1, no_options},
    {"FREQ/FREQUENCY", statement_form::variables, 1, no_options},
    {"ADD", statement_form::variables, 1, no_options},
    {"DELETE", statement_form::variables, 1, no_options},
    {"ID", statement_form::id_variables, 1, no_options},
    {"REFIT", statement_form::none, 1, no_options},
    {"PRINT", statement_form::options_only, 1, print_options},
    {"TEST", statement_form::equations, 5, test_options},
    {"RESTRICT", statement_form::equations, 5, test_options},
    {"MTEST", statement_form::mtest, 5, mtest_options},
    {"OUTPUT", statement_form::output, 18, output_options},
    {"PLOT", statement_form::plot, 32, plot_options},
    {"REWEIGHT", statement_form::condition, 6, reweight_options},
    {"PAINT", statement_form::condition, 6, paint_options},
    {"PERFORMANCE$", statement_form::options_only, 3, performance_options},
    {"STORE/ITEMSTORE$", statement_form::store, 7, store_options},
    {"CODE", statement_form::code, 20, code_options},
};

}  // namespace

const grammar_tables lfx_grammar_tables = {"LFX", lfx_statements,
                                           static_cast<int>(sizeof lfx_statements / sizeof lfx_statements[0]),
    statistic_keywords, statistic_keyword_count};

}  // namespace lfx
