/*
 * Turns the numbers, cells, headers, titles and footnotes of report tables into text.
 * find_template gives the layout registered under a table's name, or null, which the public
 * functions taking a template accept and answer from the table alone. shown_table then drops
 * hidden columns and adds marks and notes, and format_rows or format_column writes the cells: a
 * first pass over a column of estimates picks one format for it, a second writes each cell, and
 * the remaining cells go through format_value one by one. Axis ticks follow the same two-pass
 * plan. The shared state is the template registry and its name index, each built on first use and
 * only read afterwards.
 */
#include "output/format.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "data/variable_formats.h"
#include "parser/program.h"

namespace lfxhost::output {

namespace {

// std::to_chars with a precision writes what printf writes in the C locale
// (the digits correctly rounded, ties to even); a result too long for the
// buffer, or a number that is not finite, is left to printf.
template <typename... Format>
std::string printf_like(double v, const char* format, int precision, Format... how) {
    // The largest finite double has 309 digits before the point, so with a sign and a point the
    // buffer still has room for 89 decimals. A longer result makes to_chars fail, and snprintf
    // then writes as much as fits.
    char buffer[400];
    if (std::isfinite(v)) {
        // to_chars takes the notation before the precision, hence the pack in the middle. It
        // writes no terminating zero, so the string is built from the end pointer and not from the
        // buffer as a C string.
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, v, how..., precision);
        if (error == std::errc()) return std::string(buffer, static_cast<size_t>(end - buffer));
    }
    // Reached for NaN, infinities and results longer than the buffer. snprintf ends the text with
    // a zero byte even when it has to cut it, so the buffer can be returned as a C string.
    std::snprintf(buffer, sizeof buffer, format, precision, v);
    return buffer;
}

}  // namespace

// The decimals count from the point whatever the size of the number: 0.125 with two decimals gives
// "0.12", the exact tie going to the even digit.
std::string printf_fixed(double v, int decimals) { return printf_like(v, "%.*f", decimals, std::chars_format::fixed); }

// to_chars has no upper-case form and writes "1.5e+06", so the letters are raised afterwards. The
// upper-case format string matters for the numbers that printf_like leaves to snprintf.
std::string printf_scientific(double v, int decimals, bool upper_case) {
    std::string s = printf_like(v, upper_case ? "%.*E" : "%.*e", decimals, std::chars_format::scientific);
    if (upper_case)
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Here the count is of significant digits, not decimals, and trailing zeros are dropped: 1234567
// with three digits gives "1.23e+06", and 2.5 stays "2.5".
std::string printf_general(double v, int digits) { return printf_like(v, "%.*g", digits, std::chars_format::general); }

// Shortens the exponent of the general form: in "1.2e+06" the part behind the 'e' is read as the
// integer 6 and written back without plus sign or leading zero, giving "1.2E6". A text without an
// 'e', "inf" and "nan" included, passes through as it is.
std::string graph_number_text(double v, int digits) {
    std::string s = printf_general(v, digits);
    const size_t e = s.find('e');
    if (e == std::string::npos) return s;
    return s.substr(0, e) + "E" + std::to_string(std::atoi(s.c_str() + e + 1));
}

namespace {

// Decimals a step's own digits need (2.5: one; 0.25: two; 5: none).
int step_decimals(double step) {
    // Multiplies by ten until the value is whole to within a millionth of itself: 0.25, 2.5, 25
    // makes two. The tolerance lets a step with rounding noise pass as whole, and the cap of eight
    // ends the loop for a step such as 1/3. The tolerance is a fraction of the value, so the
    // argument has to be zero or positive.
    int decimals = 0;
    for (double scaled = step; decimals < 8 && std::fabs(scaled - std::round(scaled)) > 1e-6 * scaled; scaled *= 10)
        ++decimals;
    return decimals;
}

// The significant digits that tell a tick value from its neighbours one
// step away: 1000005 beside 1000000, not 1E6 for both.
int tick_digits(double a, double step) {
    // Written as a negation so that a NaN step is caught along with zero and negative ones; the
    // logarithm below needs a positive, finite step.
    if (!(step > 0) || !std::isfinite(step)) return 3;
    const double e = std::floor(std::log10(step));
    // Digits from the value's leading place down to the step's leading place, plus those the
    // step's own digits add. For 1000002.5 with step 2.5 that is 6 - 0 + 1 + 1 = 8. The value must
    // not be zero, whose logarithm has no integer form; the callers skip zeros first.
    const int needed = static_cast<int>(std::floor(std::log10(a)) - e) + 1 + step_decimals(step / std::pow(10.0, e));
    // At least three digits, and no more than the fifteen decimal digits a double can be relied on
    // to hold.
    return std::clamp(needed, 3, 15);
}

// A value in the listing's E notation with at most `digits` significant
// digits: "5E-32", "-1.5E6", "1.000005E6".
std::string e_notation(double v, int digits) {
    // Scientific notation counts the digits behind the point, and one more stands before it, hence
    // digits - 1. With three digits 1500000 comes out as "1.50e+06" and leaves as "1.5E6".
    const std::string s = printf_scientific(v, digits - 1, false);
    const size_t e = s.find('e');
    if (e == std::string::npos) return s;
    std::string mantissa = s.substr(0, e);
    // Zeros are stripped only behind a decimal point, where they carry no value, and then the
    // point itself if nothing is left behind it: "5.00" becomes "5".
    if (mantissa.find('.') != std::string::npos) {
        while (mantissa.back() == '0') mantissa.pop_back();
        if (mantissa.back() == '.') mantissa.pop_back();
    }
    return mantissa + "E" + std::to_string(std::atoi(s.c_str() + e + 1));
}

}  // namespace

// Writes one text per tick, in the order given. The first pass settles for the whole axis whether
// E notation is used and with how many digits, so that the labels of one axis agree; the second
// writes them. A negative fixed_decimals means that the decimals are derived from the step.
std::vector<std::string> axis_tick_texts(const std::vector<double>& ticks, double step, bool log, int fixed_decimals) {
    // A copy, because ticks that are zero but for rounding are replaced by a true zero below.
    std::vector<double> values(ticks);
    bool e_axis = false;
    int digits = 3;
    for (double& v : values) {
        if (!std::isfinite(v)) continue;
        // A tick reached by adding steps can miss zero by a rounding error, such as 1e-17 with
        // step 0.1, and would force the axis into E notation. On a log axis a tiny value is a real
        // one and is kept.
        if (!log && std::fabs(v) < step * 1e-9) v = 0;
        const double a = std::fabs(v);
        if (a == 0) continue;
        // Ticks on a log axis have no common step, so each value stands in as its own step and
        // gets the digits of its own leading part.
        const int d = tick_digits(a, log ? a : step);
        digits = std::max(digits, d);
        // One qualifying tick turns the whole axis to E notation. A large value qualifies when it
        // needs no more digits than its exponent: 1000000 with step 500000 needs three against an
        // exponent of 6, so it does; 1000005 with step 5 needs seven, so it stays written out.
        if (a < 1e-4 || (a >= 1e6 && std::floor(std::log10(a)) >= d)) e_axis = true;
    }
    std::vector<std::string> texts;
    texts.reserve(values.size());
    // The missing test comes first because a NaN fails every comparison after it. Zero has its own
    // branch on an E axis since tick_digits cannot take its logarithm; on a fixed axis it gets the
    // same decimals as its neighbours, "0.0" for a step of 0.5. On a linear E axis the ticks share
    // the largest digit count found, on a log axis each uses its own.
    for (const double v : values) {
        if (!std::isfinite(v))
            texts.emplace_back(".");
        else if (v == 0 && e_axis)
            texts.emplace_back("0");
        else if (e_axis)
            texts.push_back(e_notation(v, log ? tick_digits(std::fabs(v), std::fabs(v)) : digits));
        else
            texts.push_back(printf_fixed(v, fixed_decimals >= 0 ? fixed_decimals : step_decimals(log ? v : step)));
    }
    return texts;
}

// The switch has no default label, so a compiler can warn when a new enumerator has no name here.
// The return after it serves values outside the enumeration.
const char* node_type_name(node_type t) {
    switch (t) {
        case node_type::level:
            return "level";
        case node_type::table:
            return "table";
        case node_type::matrix:
            return "matrix";
        case node_type::factoid:
            return "factoid";
        case node_type::text:
            return "text";
        case node_type::graph:
            return "graph";
    }
    return "text";
}

const char* column_kind_name(column_kind k) {
    switch (k) {
        case column_kind::number:
            return "number";
        case column_kind::integer:
            return "integer";
        case column_kind::text:
            return "text";
    }
    return "number";
}

namespace {

// The -1 means that no decimals are set. format_value reads the count for the fixed style alone: a
// p-value has four decimals and an integer none by its style, and an estimate chooses from its
// size.
column_format pv() { return {number_style::pvalue, -1}; }
column_format est() { return {number_style::estimate, -1}; }
column_format whole() { return {number_style::integer, -1}; }

using template_map = std::map<std::string, table_template>;

// The fitted model's report: estimates, analysis of variance, fit
// statistics, the data pass's matrices and the timing table.
void add_fitted_model_templates(template_map& t) {
    // --- fitted-model report ---
    t["Vesk.LFX.ParameterEstimates"] = {"Parameter Estimates",
                                        {{"Variable", "Variable"},
                                         {"DF", "DF"},
                                         {"Estimate", "Parameter Estimate"},
                                         {"StdErr", "Standard Error"},
                                         {"tValue", "t Value"},
                                         {"Probt", "Pr > |t|"},
                                         {"BetaWarning", "Beta Warning"},
                                         {"HCStdErr", "HC Standard Error"},
                                         {"HCCMethod", "HC Method"},
                                         {"HCTValue", "HC t Value"},
                                         {"HCProbt", "HC Pr > |t|"},
                                         {"TypeISS", "Type I SS"},
                                         {"TypeIISS", "Type II SS"},
                                         {"StandardizedEst", "Standardized Estimate"},
                                         {"SemiCorrTypeI", "Squared Semi-partial Corr Type I"},
                                         {"CumRSquare", "Cumulative R-Square"},
                                         {"FValueI", "F Value Type I"},
                                         {"ProbFI", "Pr > F Type I"},
                                         {"SeqFValueI", "Sequential F Value Type I"},
                                         {"SeqProbFI", "Sequential Pr > F Type I"},
                                         {"SqPartCorrTypeI", "Squared Partial Corr Type I"},
                                         {"SemiCorrTypeII", "Squared Semi-partial Corr Type II"},
                                         {"FValueII", "F Value Type II"},
                                         {"ProbFII", "Pr > F Type II"},
                                         {"SqPartCorrTypeII", "Squared Partial Corr Type II"},
                                         {"Tolerance", "Tolerance"},
                                         {"VarianceInflation", "Variance Inflation"},
                                         {"Label", "Label"}},
                                        {{"DF", whole()},
                                         {"Estimate", est()},
                                         {"StdErr", est()},
                                         {"tValue", {number_style::fixed, 2}},
                                         {"Probt", pv()},
                                         {"HCStdErr", est()},
                                         {"HCTValue", {number_style::fixed, 2}},
                                         {"HCProbt", pv()},
                                         {"HCLowerCL", est()},
                                         {"HCUpperCL", est()},
                                         {"TypeISS", est()},
                                         {"TypeIISS", est()},
                                         {"StandardizedEst", est()},
                                         {"SemiCorrTypeI", est()},
                                         {"CumRSquare", est()},
                                         {"FValueI", {number_style::fixed, 2}},
                                         {"ProbFI", pv()},
                                         {"SeqFValueI", {number_style::fixed, 2}},
                                         {"SeqProbFI", pv()},
                                         {"SqPartCorrTypeI", est()},
                                         {"SemiCorrTypeII", est()},
                                         {"FValueII", {number_style::fixed, 2}},
                                         {"ProbFII", pv()},
                                         {"SqPartCorrTypeII", est()},
                                         {"Tolerance", est()},
                                         {"VarianceInflation", est()},
                                         {"LowerCL", est()},
                                         {"UpperCL", est()}}};
    // The restriction rows' BetaWarning flag feeds the footnote on
    // their p-values; it is not a column to read.
    t["Vesk.LFX.ParameterEstimates"].unshown = {"BetaWarning"};
    // The mixed case of some keys does no harm, as find_template compares them in upper case. Two
    // keys must not differ by case alone, though, or one of them could not be found.
    t["Vesk.Lfx.SeqParmEst"] = {"Sequential Parameter Estimates", {}, {}};
    // --- end of fitted-model report ---
    t["Vesk.LFX.ANOVA"] = {
        "Analysis of Variance",
        {{"Source", "Source"},
         {"DF", "DF"},
         {"SS", "Sum of Squares"},
         {"MS", "Mean Square"},
         {"FValue", "F Value"},
         {"ProbF", "Pr > F"}},
        {{"DF", whole()}, {"SS", est()}, {"MS", est()}, {"FValue", {number_style::fixed, 2}}, {"ProbF", pv()}}};
    // An entry with empty maps still supplies the title. The headers then come from each column's
    // label or name, and the formats from the column's own properties in resolved_format.
    t["Vesk.LFX.FitStatistics"] = {"Fit Statistics", {}, {}};
    // The empty header for Label is deliberate in its effect: column_header takes an entry it
    // finds even when it is empty, so the column is headed by nothing instead of by its own label.
    t["Vesk.LFX.NObs"] = {"Number of Observations",
                          {{"Label", ""},
                           {"N", "N"},
                           {"NObsRead", "Number Read"},
                           {"NObsUsed", "Number Used"},
                           {"NObsMiss", "Number with Missing Values"},
                           {"SumFreqsRead", "Sum of Frequencies Read"},
                           {"SumFreqsUsed", "Sum of Frequencies Used"}},
                          {{"N", whole()}, {"NObsRead", whole()}, {"NObsUsed", whole()}, {"NObsMiss", whole()}},
                          {"Label", "N"}};
    t["Vesk.LFX.CrossProducts"] = {"Model Crossproducts X'X X'Y Y'Y", {}, {}};
    // No title of its own: the procedure labels the matrix Correlation or
    // Uncorrected Correlation.
    t["Vesk.LFX.Corr"] = {"", {}, {}};
    t["Vesk.LFX.InvXPX"] = {"X'X Inverse, Parameter Estimates, and SSE", {}, {}};
    t["Vesk.Lfx.CovB"] = {"Covariance of Estimates", {}, {}};
    t["Vesk.Lfx.CorrB"] = {"Correlation of Estimates", {}, {}};
    // The empty title makes table_title fall back to the table's own label.
    t["Common.Factoid"] = {"", {}, {}};
    // Unlike template names, column names are matched with their case, so the lower-case "time"
    // must stay as it is in both the header and the format map.
    t["Vesk.LFX.ScalableTiming"] = {"Timing",
                                    {{"CodeSection", "Code Section"}, {"Threads", "Threads"}, {"time", "Seconds"}},
                                    {{"Threads", whole()}, {"time", {number_style::fixed, 4}}}};
}

// The TEST and MTEST statements.
void add_hypothesis_templates(template_map& t) {
    // TEST: the F test of a hypothesis per dependent, and its
    // heteroscedasticity-consistent chi-square test.
    {
        table_template c{"Test Results",
                         {{"Dependent", "Dependent"},
                          {"Source", "Source"},
                          {"DF", "DF"},
                          {"MS", "Mean Square"},
                          {"FValue", "F Value"},
                          {"ProbF", "Pr > F"}},
                         {{"DF", whole()}, {"MS", est()}, {"FValue", {number_style::fixed, 2}}, {"ProbF", pv()}}};
        // A non-empty list shows these columns and drops every other column the table may bring.
        // Where the list is empty, columns are shown unless another rule hides them.
        c.shown = {"Dependent", "Source", "DF", "MS", "FValue", "ProbF"};
        // When the table sets this dynamic variable to a non-empty text, that text replaces "Test
        // Results" as the title.
        c.title_dynamic = "dyn_head";
        t["Vesk.LFX.TestANOVA"] = c;
        table_template a{"Test Results",
                         {{"DF", "DF"},
                          {"ChiSq", "Chi-Square"},
                          {"ProbChiSq", "Pr > ChiSq"},
                          {"HCCMethod", "Heteroscedasticity Correction"}},
                         {{"DF", whole()}, {"ChiSq", {number_style::fixed, 2}}, {"ProbChiSq", pv()}}};
        a.title_dynamic = "dyn_head";
        // The method's note, for the methods that correct the squared
        // residuals (HC1 to HC3).
        a.switched_footnotes = {{"_printFootnote", "_footnote"}};
        t["Vesk.LFX.ACovTestANOVA"] = a;
    }
    // MTEST: the multivariate statistics with S, M and N beneath the
    // title and the notes on the F approximations after the table; the
    // exact p-values only when they were asked for.
    {
        table_template m{"Multivariate Statistics and F Approximations",
                         {{"Statistic", "Statistic"},
                          {"Value", "Value"},
                          {"FValue", "F Value"},
                          {"NumDF", "Num DF"},
                          {"DenDF", "Den DF"},
                          {"ProbF", "Pr > F"},
                          {"PValue", "Exact p-Value"}},
                         {{"NumDF", whole()}, {"DenDF", whole()}, {"ProbF", pv()}, {"PValue", pv()}}};
        // table_view appends the text of this variable to the table's notes, and shown_table makes
        // a changed copy for its sake only if there is such a text.
        m.note_dynamics = {"dyn_head2"};
        // The two entries work differently. An empty second part means that the variable holds the
        // footnote itself; otherwise the variable is a flag, and the fixed text is printed when it
        // is a nonzero number.
        m.footnotes = {{"dyn_head1", ""}, {"p2flag", "The F statistic for Wilks' Lambda is exact."}};
        // The column stays hidden unless the table sets "exact" to a nonzero number; a table
        // without that variable hides it too.
        m.shown_when = {{"PValue", "exact"}};
        t["Vesk.LFX.MultStat"] = m;
        table_template c{"Canonical Correlations",
                         {{"Number", "Number"},
                          {"CanCorr", "Can Corr"},
                          {"AdjCanCorr", "Adjusted Can Corr"},
                          {"StdErr", "Approx Std Error"},
                          {"SquCanCorr", "Squared Can Corr"},
                          {"Eigenvalue", "Eigenvalue"},
                          {"Difference", "Difference"},
                          {"Proportion", "Proportion"},
                          {"Cumulative", "Cumulative"},
                          {"LikelihoodRatio", "Likelihood Ratio"},
                          {"FValue", "Approx F Value"},
                          {"NumDF", "Num DF"},
                          {"DenDF", "Den DF"},
                          {"ProbF", "Pr > F"}},
                         {{"Number", whole()}, {"NumDF", whole()}, {"DenDF", whole()}, {"ProbF", pv()}}};
        c.stub_columns = 1;  // the root's number
        t["Vesk.LFX.Canon"] = c;
    }
}

// Model selection.
void add_selection_templates(template_map& t) {
    // Model selection: the candidate tables before a step, the step's
    // estimates and condition-number bounds, the summary of the steps
    // and the all-subsets summary.
    {
        // Both spellings, ModelRSquare and ModelRsquare, are needed because column names are
        // looked up with their case. A column under a spelling not listed would lose its header
        // here and its format below.
        const std::map<std::string, std::string> candidate_headers = {{"Variable", "Variable"},
                                                                      {"Group", "Group"},
                                                                      {"DF", "DF"},
                                                                      {"NumDF", "Num DF"},
                                                                      {"DenDF", "Den DF"},
                                                                      {"Tolerance", "Tolerance"},
                                                                      {"PartialRSquare", "Partial R-Square"},
                                                                      {"ModelRSquare", "Model R-Square"},
                                                                      {"ModelRsquare", "Model R-Square"},
                                                                      {"FValue", "F Value"},
                                                                      {"ProbF", "Pr > F"}};
        const std::map<std::string, column_format> candidate_formats = {{"DF", whole()},
                                                                        {"NumDF", whole()},
                                                                        {"DenDF", whole()},
                                                                        {"Tolerance", est()},
                                                                        {"PartialRSquare", est()},
                                                                        {"ModelRSquare", est()},
                                                                        {"ModelRsquare", est()},
                                                                        {"FValue", {number_style::fixed, 2}},
                                                                        {"ProbF", pv()}};
        // Both candidate tables copy the same headers and formats and differ in their fallback
        // title, so a change to either map reaches both.
        table_template entry{"Entry Statistics", candidate_headers, candidate_formats};
        entry.title_dynamic = "dyn_head";
        t["Vesk.LFX.EntryStatistics"] = entry;
        table_template removal{"Removal Statistics", candidate_headers, candidate_formats};
        removal.title_dynamic = "dyn_head";
        t["Vesk.LFX.RemovalStatistics"] = removal;
        table_template estimates{"Parameter Estimates",
                                 {{"Variable", "Variable"},
                                  {"Estimate", "Parameter Estimate"},
                                  {"StdErr", "Standard Error"},
                                  {"TypeIISS", "Type II SS"},
                                  {"FValue", "F Value"},
                                  {"ProbF", "Pr > F"}},
                                 {{"Estimate", est()},
                                  {"StdErr", est()},
                                  {"TypeIISS", est()},
                                  {"FValue", {number_style::fixed, 2}},
                                  {"ProbF", pv()}}};
        // The effects INCLUDE= forced into every model are marked, and
        // the footnote the procedure switches on says so.
        estimates.unshown = {"ForcedIn"};
        // The flag column is hidden from the reader, yet table_view still reads it from the full
        // row. Where it is nonzero, the mark follows the cell of the marked column after one
        // blank, "X1 *".
        estimates.mark_flag = "ForcedIn";
        estimates.marked_column = "Variable";
        estimates.mark = "*";
        // The footnote hangs on its own variable and not on the marks, so a table can carry marked
        // rows without it if printFoot is zero or absent.
        estimates.footnotes = {{"printFoot", "* Forced into every model by INCLUDE=."}};
        t["Vesk.LFX.SelParmEst"] = estimates;
        t["Vesk.LFX.ConditionBounds"] = {"Bounds on Condition Number",
                                         {{"Lower", "Lower Bound"}, {"Upper", "Upper Bound"}},
                                         {{"Lower", est()}, {"Upper", est()}}};
        table_template summary{"Summary of Selection",
                               {{"Step", "Step"},
                                {"VarEntered", "Variable Entered"},
                                {"VarRemoved", "Variable Removed"},
                                {"GroupEntered", "Group Entered"},
                                {"GroupRemoved", "Group Removed"},
                                {"Label", "Label"},
                                {"NumberIn", "Number Vars In"},
                                {"PartialRSquare", "Partial R-Square"},
                                {"ModelRsquare", "Model R-Square"},
                                {"ModelRSquare", "Model R-Square"},
                                {"Cp", "C(p)"},
                                {"FValue", "F Value"},
                                {"ProbF", "Pr > F"}},
                               {{"Step", whole()},
                                {"NumberIn", whole()},
                                {"PartialRSquare", est()},
                                {"ModelRsquare", est()},
                                {"ModelRSquare", est()},
                                {"Cp", est()},
                                {"FValue", {number_style::fixed, 2}},
                                {"ProbF", pv()}}};
        summary.title_dynamic = "dyn_head";
        summary.stub_names = {"Step"};
        t["Vesk.LFX.SelectionSummary"] = summary;
        // Formats are given for the two counts alone. The statistics follow the decimals their own
        // columns carry, or are shown as estimates when they carry none.
        table_template subsets{"Subset Selection Summary",
                               {{"ModelIndex", "Model Index"},
                                {"NumInModel", "Number in Model"},
                                {"RSquare", "R-Square"},
                                {"Adjrsq", "Adjusted R-Square"},
                                {"Cp", "C(p)"},
                                {"AIC", "AIC"},
                                {"BIC", "BIC"},
                                {"GMSEP", "GMSEP"},
                                {"Jp", "J(p)"},
                                {"MSE", "MSE"},
                                {"PC", "PC"},
                                {"RMSE", "Root MSE"},
                                {"SBC", "SBC"},
                                {"Sp", "S(p)"},
                                {"SSE", "SSE"},
                                {"VarsInModel", "Variables in Model"}},
                               {{"ModelIndex", whole()}, {"NumInModel", whole()}}};
        subsets.unshown = {"Control"};
        // The index appears only when showModelIndex is a nonzero number. The Control column, by
        // contrast, is hidden whatever the table sets.
        subsets.shown_when = {{"ModelIndex", "showModelIndex"}};
        subsets.stub_names = {"ModelIndex", "NumInModel"};
        t["Vesk.LFX.SubsetSelSummary"] = subsets;
    }
}

// The data pass's statistics, the observation statistics and the
// collinearity diagnostics.
void add_observation_templates(template_map& t) {
    // The data pass's descriptive statistics.
    t["Vesk.LFX.SimpleStatistics"] = {"Descriptive Statistics",
                                      {{"Variable", "Variable"},
                                       {"Sum", "Sum"},
                                       {"Mean", "Mean"},
                                       {"UncorrectedSS", "Uncorrected SS"},
                                       {"Variance", "Variance"},
                                       {"StdDev", "Standard Deviation"},
                                       {"Label", "Label"}},
                                      {}};
    // Per-observation statistics: the observation number and the ID
    // variables head every panel of the table; the dependent's column
    // is headed by its name, the residual picture by its scale (one
    // character for each half unit of the studentized residual).
    {
        table_template o{"Output Statistics",
                         {{"Observation", "Observation"},
                          {"Weight", "Weight"},
                          {"Residual", "Residual"},
                          {"RStudent", "RStudent"},
                          {"Picture", "  -2-1 0 1 2"}},
                         {{"Observation", whole()}}};
        o.stub_columns = 1;
        o.stub_formats = {"IDNumVariable", "IDCharVariable"};
        o.dependent_column = "DepVar";
        o.spaced = {"Picture"};
        t["Vesk.Lfx.OutputStatistics"] = o;
    }
    // The partial regression residuals: the observation number (and an
    // ID) heads every panel.
    {
        table_template partial{"Partial Regression Data", {{"Observation", "Observation"}}, {{"Observation", whole()}}};
        partial.stub_columns = 1;
        partial.stub_formats = {"IDNumVariable", "IDCharVariable"};
        t["Vesk.Lfx.PartialData"] = partial;
    }
    t["Vesk.LFX.SpecTest"] = {"White's Test of the First and Second Moments",
                              {{"DF", "DF"}, {"ChiSq", "Chi-Square"}, {"ProbChiSq", "Pr > ChiSq"}},
                              {{"DF", whole()}, {"ChiSq", {number_style::fixed, 2}}, {"ProbChiSq", pv()}}};
    // Collinearity diagnostics: one proportion column per variable.
    {
        table_template c{"Collinearity Diagnostics",
                         {{"Number", "Number"}, {"Eigenvalue", "Eigenvalue"}, {"ConditionIndex", "Condition Index"}},
                         {{"Number", whole()}, {"Eigenvalue", est()}, {"ConditionIndex", est()}}};
        // A column belongs to the span by its format name and not its own name, since it is named
        // after a variable of the model. column_header therefore shows that name, and the span
        // header stands for the group.
        c.spanned_format = "VarProp";
        c.span_header = "Proportion of Variation";
        // The variable is called "head" for this table, not "dyn_head" as in the other templates.
        c.title_dynamic = "head";
        c.stub_columns = 1;  // the eigenvalue's number
        t["Vesk.LFX.CollinDiag"] = c;
    }
}

const template_map& registry() {
    // Built once, on the first call, and safe to reach from several threads at that moment as C++
    // guards the start of a local static. The map does not change afterwards, so pointers to its
    // entries stay good for the rest of the run.
    static const template_map templates = [] {
        template_map t;
        add_fitted_model_templates(t);
        add_hypothesis_templates(t);
        add_selection_templates(t);
        add_observation_templates(t);
        return t;
    }();
    return templates;
}

bool starts_with_ci(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    // This test comes before the loop because the loop indexes the string up to the prefix's
    // length. The casts to unsigned char below are needed since tolower is undefined for a
    // negative char.
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// A guess from the column's format and name, asked for only when the template sets no format. The
// two prefixes are compared without regard to case.
bool looks_like_pvalue(const column& c) {
    if (starts_with_ci(c.format, "PVALUE")) return true;
    if (starts_with_ci(c.name, "Prob") || starts_with_ci(c.name, "PValue")) return true;
    // "Pr" counts only with a capital behind it, so "PrF" is taken as a p-value while "Predicted"
    // and "Proportion" are not. The length test makes reading the third character valid.
    return c.name.size() > 2 && (c.name.rfind("Pr", 0) == 0) && std::isupper(static_cast<unsigned char>(c.name[2]));
}

// A value that rounds to zero shows no sign ("0.0000", never "-0.0000").
std::string fixed_text(double v, int decimals) {
    std::string s = printf_fixed(v, decimals);
    // With no digit from 1 to 9 the text is a rounded zero: -0.00004 at four decimals is "-0.0000"
    // and loses its sign. The number must be finite, since "-inf" has no such digit either; the
    // callers sort those out beforehand.
    if (s[0] == '-' && s.find_first_of("123456789") == std::string::npos) s.erase(0, 1);
    return s;
}

// Eight significant digits; a value from 1e7 to below 1e11 keeps all its
// integer digits and decimals up to eleven digits in all (100000000.87,
// never 1e+08 or a rounded 99999877), so a large mean or intercept stays
// readable and a column of them lines up.  An exponent is written with
// "E", as in the columns shown in one format (1.2345679E+12).
std::string estimate_text(double v) {
    // Catches negative zero too, which would otherwise print as "-0", and keeps zero away from the
    // logarithm below.
    if (v == 0) return "0";
    const double a = std::fabs(v);
    if (a < 1e7 || a >= 1e11) {
        std::string s = printf_general(v, 8);
        if (const size_t e = s.find('e'); e != std::string::npos) s[e] = 'E';
        return s;
    }
    // Digits before the point: 123456789.876 has nine, which leaves two decimals out of eleven
    // digits and gives "123456789.88".
    const int digits = static_cast<int>(std::floor(std::log10(a))) + 1;
    // The logarithm of a number just below 1e11 can round up to 11, which makes twelve digits and
    // a count of -1; the maximum turns that into no decimals.
    std::string s = fixed_text(v, std::max(0, 11 - digits));
    // The point is looked for first because zeros may be stripped only behind it: 20000000000 is
    // written without decimals and would otherwise shrink to "2".
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

// The text of a dynamic variable, empty when the table sets none.
std::string dynamic_text(const node& n, const std::string& name) {
    // A variable that is present but holds a number also gives an empty text; dynamic_flag is the
    // counterpart for numbers.
    auto it = n.dynamics.find(name);
    return it != n.dynamics.end() && it->second.t == value::type::text ? it->second.text : std::string();
}

// Cuts the padding of a fixed-width value, blanks and zero bytes alike, so that a mark appended to
// it stands one blank behind the last visible character.
std::string trimmed_right_text(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// Whether a value is a nonzero number.
bool nonzero(const value& v) {
    // A text, a missing value and an infinity all count as not set.
    if (v.t == value::type::integer) return v.integer != 0;
    return v.t == value::type::number && std::isfinite(v.number) && v.number != 0;
}

// Whether a dynamic variable is a nonzero number.
bool dynamic_flag(const node& n, const std::string& name) {
    auto it = n.dynamics.find(name);
    return it != n.dynamics.end() && nonzero(it->second);
}

// Whether the template shows a column given the table's dynamic variables.
bool switched_on(const node& n, const table_template* t, const std::string& column_name) {
    // A column with no entry in shown_when is shown. The template must not be null here;
    // shown_column tests that before it calls.
    auto it = t->shown_when.find(column_name);
    return it == t->shown_when.end() || dynamic_flag(n, it->second);
}

}  // namespace

// The lines keep the template's order: first its plain footnotes, then the switched ones. A null
// template has none.
std::vector<std::string> table_footnotes(const node& n, const table_template* t) {
    std::vector<std::string> lines;
    if (t == nullptr) return lines;
    for (const auto& [name, text] : t->footnotes) {
        // An empty template text marks a footnote whose words come from the table; a fixed text
        // needs its variable as a flag instead.
        if (text.empty()) {
            const std::string own = dynamic_text(n, name);
            if (!own.empty()) lines.push_back(own);
        } else if (dynamic_flag(n, name)) {
            lines.push_back(text);
        }
    }
    for (const auto& [flag, name] : t->switched_footnotes) {
        if (!dynamic_flag(n, flag)) continue;
        const std::string text = dynamic_text(n, name);
        if (!text.empty()) lines.push_back(text);
    }
    return lines;
}

namespace {

// Whether the template shows column j of the table.
bool shown_column(const node& n, const table_template* t, size_t j) {
    // Three tests have to agree: the list of shown columns, where an empty list means all of them,
    // the list of hidden ones, and the switch. Without a template every column is shown. The index
    // must be within the table's columns.
    return t == nullptr ||
           ((t->shown.empty() || std::find(t->shown.begin(), t->shown.end(), n.columns[j].name) != t->shown.end()) &&
            std::find(t->unshown.begin(), t->unshown.end(), n.columns[j].name) == t->unshown.end() &&
            switched_on(n, t, n.columns[j].name));
}

}  // namespace

// Returns the table itself when the template would change nothing, which saves copying all its
// rows, and otherwise a view kept in `storage`. The result refers to one or the other, so both
// must outlive its use.
const node& shown_table(const node& n, const table_template* t, node& storage) {
    bool same = true;
    for (size_t j = 0; same && j < n.columns.size(); ++j) same = shown_column(n, t, j);
    if (same && t != nullptr) {
        for (const std::string& name : t->note_dynamics) same = same && dynamic_text(n, name).empty();
        // A template with a row mark takes the copy without looking at the flags, as finding out
        // whether a row is marked would mean reading the rows.
        same = same && t->mark_flag.empty();
    }
    if (same) return n;
    storage = table_view(n, t);
    return storage;
}

// Builds a reduced copy of the table and leaves the original alone. The dynamic variables are not
// copied, so table_title, table_footnotes and the column switches have to be asked with the
// original table, not with the view.
node table_view(const node& n, const table_template* t) {
    node view;
    view.type = n.type;
    view.name = n.name;
    view.label = n.label;
    view.template_name = n.template_name;
    view.description = n.description;
    view.titles = n.titles;
    view.notes = n.notes;
    // The original positions of the columns that stay, in ascending order. Column k of the view is
    // column keep[k] of the table, for its heading and its cells alike.
    std::vector<size_t> keep;
    for (size_t j = 0; j < n.columns.size(); ++j)
        if (shown_column(n, t, j)) keep.push_back(j);
    if (t != nullptr)
        for (const std::string& name : t->note_dynamics) {
            const std::string text = dynamic_text(n, name);
            if (!text.empty()) view.notes.push_back(text);
        }
    for (size_t j : keep) view.columns.push_back(n.columns[j]);
    // The row mark: the flag's column in the table, the marked one in the
    // view.
    size_t flag = n.columns.size(), marked = keep.size();
    if (t != nullptr && !t->mark_flag.empty()) {
        for (size_t j = 0; j < n.columns.size(); ++j)
            if (n.columns[j].name == t->mark_flag) flag = j;
        for (size_t k = 0; k < keep.size(); ++k)
            if (n.columns[keep[k]].name == t->marked_column) marked = k;
    }
    for (const row& r : n.rows) {
        // A row may be shorter than the column list. As the kept positions ascend, such a row
        // loses cells at its end only, and the cells before them still stand under their own
        // columns.
        row cut;
        for (size_t j : keep)
            if (j < r.size()) cut.push_back(r[j]);
        // The flag is read from the original row, since its column is usually not in the view,
        // while the mark goes into the shortened one. Both positions are checked against the
        // length of this row, and a cell that is not text is left unmarked.
        if (flag < r.size() && marked < cut.size() && cut[marked].t == value::type::text) {
            if (nonzero(r[flag])) cut[marked].text = trimmed_right_text(cut[marked].text) + " " + t->mark;
        }
        view.rows.push_back(std::move(cut));
    }
    return view;
}

// Template names are matched without regard to case: the procedure writes
// some of them in mixed case ("Vesk.Lfx.NObs").
const table_template* find_template(const std::string& name) {
    // An index from upper-case name to the entry in the registry, built on the first call. It
    // holds pointers and no copies, which works because the registry neither changes nor moves. An
    // unknown name gives null.
    static const std::map<std::string, const table_template*> by_upper_name = [] {
        std::map<std::string, const table_template*> m;
        for (const auto& [key, value] : registry()) m.emplace(upper_case(key), &value);
        return m;
    }();
    auto it = by_upper_name.find(upper_case(name));
    return it == by_upper_name.end() ? nullptr : it->second;
}

// Names the special missing values, which are NaNs told apart by their bits. Infinities are named
// as well; a finite number, or a NaN without a known code, gives an empty string.
std::string special_missing_name(double v) {
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    // The bits are needed because a NaN compares unequal to everything, itself included, so the
    // kinds cannot be told apart as numbers.
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    if ((bits >> 48) != 0xFFFF) return {};
    // The code sits inverted in the third byte from the top: 0xBE there is the complement of 0x41,
    // the letter A, and gives ".A". The operator ~ works on a promoted int, so the outer cast cuts
    // the result back to one byte.
    const auto code = static_cast<uint8_t>(~static_cast<uint8_t>(bits >> 40));
    if (code == 0x2D) return "._";
    if (code >= 'A' && code <= 'Z') return std::string(".") + static_cast<char>(code);
    return {};
}

namespace {

// Columns that hold counts or degrees of freedom, whatever the table: shown
// as integers (a fractional value, a FREQ total or an approximate degrees of
// freedom, keeps its decimals).
bool count_column(const column& c) {
    // Names are compared whole and with their case. The list counts only when neither the
    // template, a p-value name nor the column's own decimals have settled the format.
    static const char* const names[] = {"DF",   "NumDF",    "DenDF",      "ErrorDF",   "Observation",
                                        "Step", "NumberIn", "NumInModel", "ModelIndex"};
    for (const char* name : names)
        if (c.name == name) return true;
    return false;
}

}  // namespace

// Settles a column's format by rank: the template's entry, then a name or format that looks like a
// p-value, the column's own decimals, an integer kind or count name, and last the estimate style.
// It does not return the automatic style.
column_format resolved_format(const column& c, const table_template* t) {
    column_format f;
    if (t != nullptr) {
        auto it = t->formats.find(c.name);
        if (it != t->formats.end()) f = it->second;
    }
    // The p-value test stands before the decimals, so a column named ProbF that carries four
    // decimals still shows "<.0001" and not "0.0000". Decimals that are negative or from 98 up
    // count as not given.
    if (f.style == number_style::automatic) {
        if (looks_like_pvalue(c))
            f.style = number_style::pvalue;
        else if (c.decimals >= 0 && c.decimals < 98)
            f = {number_style::fixed, c.decimals};
        else if (c.kind == column_kind::integer || count_column(c))
            f.style = number_style::integer;
        else
            f.style = number_style::estimate;
    }
    return f;
}

namespace {

// The decimal exponent of a non-zero value as shown to eight significant
// digits (9.99999999 shows as 1.0000000e+01).
int shown_exponent(double v) {
    // The exponent is read from the rounded text because the logarithm of 9.99999999 gives 0 where
    // the text shows 1, and the column would then be planned one digit too narrow.
    const std::string s = printf_scientific(v, 7, false);
    const size_t e = s.find('e');
    return e != std::string::npos ? std::atoi(s.c_str() + e + 1) : 0;
}

}  // namespace

namespace {

// The format of a column whose numbers are shown in one format chosen from
// all of them (see format_column), from the exponents of its finite
// non-zero numbers.
struct column_form {
    // Whether the column takes part at all, set by form_of. The callers feed see() only for such a
    // column, so `any` stays false for the others and cell_text hands their cells to format_value.
    bool whole = false;
    bool any = false;
    // Exponents of the largest and smallest magnitudes seen; they mean something only once `any`
    // is true.
    int largest = 0, smallest = 0;
    int decimals = 0;
    bool fixed = false;

    // To be called for every number of the column before settle(). Zeros and missing values have
    // no exponent and do not influence the choice.
    void see(double x) {
        if (!std::isfinite(x) || x == 0) return;
        const int e = shown_exponent(x);
        largest = any ? std::max(largest, e) : e;
        smallest = any ? std::min(smallest, e) : e;
        any = true;
    }
    void settle() {
        // Columns whose largest number lies from 1e7 to below 1e11 get eleven digits, others
        // eight, in step with estimate_text.
        const int significant = largest >= 7 && largest <= 10 ? 11 : 8;
        // Enough decimals to give the largest number its digits and the smallest at least four.
        // With 123.4 and 0.5 the exponents are 2 and -1, so the candidates are 8 - 1 - 2 = 5 and 3
        // + 1 = 4, and five decimals are used.
        decimals = std::max({0, significant - 1 - largest, 3 - smallest});
        // Fixed notation holds while the widest number needs at most fifteen digits and ten
        // decimals. A column with 250000 and 0.00002 needs eight decimals and 6 + 8 = 14 digits
        // and stays fixed; one with 0.00000002 beside it would need eleven decimals and goes to
        // scientific notation.
        fixed = largest <= 10 && decimals <= 10 && largest + 1 + decimals <= 15;
    }
};

// Decides which columns get a common format: number columns whose resolved style is the estimate.
// Factoids, integer and text columns, and p-values or fixed decimals are formatted cell by cell.
column_form form_of(const node& n, const column& c, const table_template* t) {
    column_form f;
    // A numeric ID variable is an identifier, each value shown as itself.
    f.whole = n.type != node_type::factoid && c.kind == column_kind::number && c.format != "IDNumVariable" &&
              resolved_format(c, t).style == number_style::estimate;
    return f;
}

std::string cell_text(const value& v, const column& c, const table_template* t, const column_form& f) {
    // Text, integers and missing values inside a column with a common format also go to
    // format_value, so the shared format touches finite numbers alone.
    if (!f.any || v.t != value::type::number || !std::isfinite(v.number)) return format_value(v, c, t);
    // An exact zero is a bare "0" whatever the column's decimals, which sets it apart from a small
    // number that rounds to "0.0000".
    if (v.number == 0) return std::string(1, '0');
    if (f.fixed) return fixed_text(v.number, f.decimals);
    // Seven decimals and the digit before the point make the eight significant digits by which
    // see() measured the exponents.
    return printf_scientific(v.number, 7, true);
}

}  // namespace

// Returns one text per row. A row too short to reach the column gives an empty text, and so does
// every row when the column does not exist.
std::vector<std::string> format_column(const node& n, size_t j, const table_template* t) {
    std::vector<std::string> cells(n.rows.size());
    if (j >= n.columns.size()) return cells;
    const column& c = n.columns[j];
    column_form f = form_of(n, c, t);
    if (f.whole)
        for (const row& r : n.rows)
            if (j < r.size() && r[j].t == value::type::number) f.see(r[j].number);
    // Must follow the pass over all rows, since a single later number can change the format of the
    // whole column. It also runs for a column without numbers, where its result is not used.
    f.settle();
    for (size_t i = 0; i < n.rows.size(); ++i)
        if (j < n.rows[i].size()) cells[i] = cell_text(n.rows[i][j], c, t, f);
    return cells;
}

// Gives the same texts as format_column called for each column, but plans all columns in one pass
// over the rows. The result has a full row of texts for every row of the table.
std::vector<std::vector<std::string>> format_rows(const node& n, const table_template* t,
                                                  const std::function<void()>& between_rows) {
    const size_t ncol = n.columns.size();
    std::vector<column_form> forms;
    forms.reserve(ncol);
    bool any_whole = false;
    for (const column& c : n.columns) {
        forms.push_back(form_of(n, c, t));
        any_whole = any_whole || forms.back().whole;
    }
    // Row by row: a table's rows are apart in memory, a column's cells
    // farther apart still.
    if (any_whole)
        for (const row& r : n.rows)
            for (size_t j = 0; j < ncol && j < r.size(); ++j)
                if (forms[j].whole && r[j].t == value::type::number) forms[j].see(r[j].number);
    for (column_form& f : forms) f.settle();
    std::vector<std::vector<std::string>> cells(n.rows.size());
    for (size_t i = 0; i < n.rows.size(); ++i) {
        // Called before row 0 and then before every 256th row, if a callback was given. The
        // planning pass above does not call it, and neither does a table without rows.
        if ((i & 255) == 0 && between_rows) between_rows();
        const row& r = n.rows[i];
        // Set to the full width first, so that a short row ends in empty texts and callers can
        // index any column. Cells beyond the last column are ignored.
        cells[i].resize(ncol);
        for (size_t j = 0; j < ncol && j < r.size(); ++j) cells[i][j] = cell_text(r[j], n.columns[j], t, forms[j]);
    }
    return cells;
}

// Formats one cell without looking at its neighbours. The order of the tests is the order of
// precedence: text and integers leave early, then missing values, then a value format, then the
// cell's own settings, and last those of the column.
std::string format_value(const value& v, const column& c, const table_template* t) {
    if (c.value_format != 0 && v.t == value::type::text) return id_value_text(0, v.text, false, c.value_format);
    if (v.t == value::type::text) return v.text;
    // An integer cell is written in full whatever style or decimals the column has.
    if (v.t == value::type::integer) return std::to_string(v.integer);
    const double x = v.number;
    // This stands before the value format and the styles so that no NaN or infinity reaches them;
    // the comparisons and roundings further down expect a finite number.
    if (std::isnan(x) || std::isinf(x)) {
        if (std::isinf(x)) return x > 0 ? "Infty" : "-Infty";
        const std::string special = special_missing_name(x);
        // The value named "._" is shown as an empty cell, a lettered one as its bare letter, "A"
        // for ".A", and any other NaN as a single point.
        if (special == "._") return "";
        if (!special.empty()) return special.substr(1);
        return ".";
    }
    if (c.value_format != 0) return id_value_text(x, {}, true, c.value_format);
    // A cell can overrule its column: one flagged as a p-value or carrying its own decimals keeps
    // that format even when the template names another.
    column_format f;
    if (v.pvalue)
        f.style = number_style::pvalue;
    else if (v.decimals >= 0 && v.decimals < 98)
        f = {number_style::fixed, v.decimals};
    else
        f = resolved_format(c, t);
    switch (f.style) {
        case number_style::pvalue: {
            // Tested on the number before rounding, so 0.00009999 gives "<.0001" although it would
            // round to 0.0001. Zero and negative values land here too.
            if (x < 0.0001) return "<.0001";
            std::string s = fixed_text(x, 4);
            // Drops the zero before the point, so 0.04567 becomes ".0457". A p-value of one,
            // "1.0000", does not begin with "0." and stays whole.
            if (s.rfind("0.", 0) == 0) s.erase(0, 1);
            return s;
        }
        case number_style::integer:
            // A fraction in such a column keeps its decimals through estimate_text: 3 gives "3"
            // and 2.5 gives "2.5". From 1e15 up the number is shortened as well, to "1E+15",
            // instead of being written out in full.
            if (x == std::floor(x) && std::fabs(x) < 1e15) return fixed_text(x, 0);
            return estimate_text(x);
        case number_style::fixed:
            // An F or t value beyond a trillion (a fit exact to rounding)
            // in significant digits, not twenty digits and ".00".
            if (std::fabs(x) >= 1e12) return estimate_text(x);
            return fixed_text(x, f.decimals);
        // Reached by the estimate style, as resolved_format has replaced the automatic one by now.
        default:
            return estimate_text(x);
    }
}

bool spanned_column(const column& c, const table_template* t) {
    return t != nullptr && !t->spanned_format.empty() && c.format == t->spanned_format;
}

// Looks for a title in three places: the dynamic variable the template names, the template's own
// title, and the table's label. A variable that is absent, empty or not a text falls through to
// the next.
std::string table_title(const node& n, const table_template* t) {
    if (t != nullptr && !t->title_dynamic.empty()) {
        auto it = n.dynamics.find(t->title_dynamic);
        if (it != n.dynamics.end() && it->second.t == value::type::text && !it->second.text.empty())
            return it->second.text;
    }
    return t != nullptr && !t->title.empty() ? t->title : n.label;
}

std::string column_header(const column& c, const table_template* t) {
    // Tested before the template's headers because a spanned column bears a variable's name. A
    // variable called Eigenvalue must not pick up the header meant for the table's own column of
    // that name.
    if (spanned_column(c, t)) return c.name;
    if (t != nullptr) {
        auto it = t->headers.find(c.name);
        // A header that is found is final, even an empty one. The label and then the name serve
        // only columns the template does not list.
        if (it != t->headers.end()) return it->second;
    }
    if (!c.label.empty()) return c.label;
    return c.name;
}

}  // namespace lfxhost::output
