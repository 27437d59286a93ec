#include <gtest/gtest.h>

#include "output/format.h"

namespace lfxhost::output {
namespace {

// The procedure names some templates in mixed case; the registry finds them
// all the same, and an unknown name has no entry (the renderers then use
// their defaults).
TEST(Templates, NamesMatchWithoutRegardToCase) {
    const table_template* exact = find_template("Vesk.LFX.NObs");
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(find_template("Vesk.Lfx.NObs"), exact);
    EXPECT_EQ(find_template("vesk.lfx.nobs"), exact);
    EXPECT_EQ(find_template("Vesk.LFX.NoSuchTable"), nullptr);
}

}  // namespace
}  // namespace lfxhost::output

namespace lfxhost::output {
namespace {

// A table may carry data columns that only the JSON keeps: the listing and
// the HTML show the template's columns, in the table's order.
TEST(Templates, ViewKeepsTheColumnsTheTemplateShows) {
    node n;
    n.type = node_type::table;
    n.template_name = "Vesk.Lfx.NObs";
    for (const char* name : {"Label", "N", "NObsRead", "NObsUsed"}) {
        column c;
        c.name = name;
        n.columns.push_back(c);
    }
    n.rows.push_back({value{}, value{}, value{}, value{}});
    const node view = table_view(n, find_template(n.template_name));
    ASSERT_EQ(view.columns.size(), 2u);
    EXPECT_EQ(view.columns[0].name, "Label");
    EXPECT_EQ(view.columns[1].name, "N");
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0].size(), 2u);
    EXPECT_EQ(table_view(n, nullptr).columns.size(), 4u);
}

}  // namespace
}  // namespace lfxhost::output

namespace lfxhost::output {
namespace {

// How one value of a column of a table's template reads.
struct shown_value {
    const char* table;
    const char* column;
    double v;
    const char* text;
};

// Estimates keep about eight significant digits; a value from 1e7 to 1e11
// keeps its integer digits and a few decimals instead, so a mean of 1e8 with
// a small spread does not print as "1e+08".  Fixed decimals (F and t values)
// hold for numbers a reader can take in; beyond a trillion, significant
// digits.  An exponent is written "E", as in a column shown in E notation,
// so that an F value and the mean squares beside it read alike.
TEST(Templates, LargeValuesReadAsNumbers) {
    const char* estimates = "Vesk.LFX.ParameterEstimates";
    const char* anova = "Vesk.LFX.ANOVA";
    const shown_value cases[] = {{estimates, "Estimate", 100000000.8666, "100000000.87"},
                                 {estimates, "Estimate", -100000123.4567, "-100000123.46"},
                                 {estimates, "Estimate", 99999999.7, "99999999.7"},
                                 {estimates, "Estimate", 12345678.9, "12345678.9"},
                                 {estimates, "Estimate", 1e12, "1E+12"},
                                 {estimates, "Estimate", 98765432109.5, "98765432110"},
                                 {estimates, "Estimate", 1.5e15, "1.5E+15"},
                                 {estimates, "Estimate", 99999876.576410308, "99999876.576"},
                                 {estimates, "Estimate", 0.000123456789, "0.00012345679"},
                                 {estimates, "Estimate", 2.5e-12, "2.5E-12"},
                                 {estimates, "Estimate", 0.7156402, "0.7156402"},
                                 {anova, "FValue", 14903090662850035712.0, "1.4903091E+19"},
                                 {anova, "FValue", -2.5e13, "-2.5E+13"},
                                 {anova, "FValue", 999999999999.4, "999999999999.40"},
                                 {anova, "FValue", 180.3112, "180.31"}};
    for (const shown_value& k : cases) {
        column c;
        c.name = k.column;
        value v;
        v.t = value::type::number;
        v.number = k.v;
        EXPECT_EQ(format_value(v, c, find_template(k.table)), k.text) << k.column << " " << k.v;
    }
}

}  // namespace
}  // namespace lfxhost::output

namespace lfxhost::output {
namespace {

// A column of estimates is shown in one format chosen from all its values:
// fixed decimals that give the largest eight significant digits and every
// value at least four; E notation for the whole column when no such
// format fits.  Fixed-format columns and factoids keep their cell formats.
TEST(Templates, ColumnsOfEstimatesShareOneFormat) {
    const struct {
        node_type type;
        std::vector<double> values;
        std::vector<const char*> shown;
    } cases[] = {
        {node_type::table, {-39.919674420124, 0.7156402004852835, -0.15212251914865174},
         {"-39.919674", "0.715640", "-0.152123"}},
        {node_type::table, {0.0449001434, 7.5860263e-06, 0.955}, {"0.044900143", "0.000007586", "0.955000000"}},
        {node_type::table, {0.0449001434, 7.5860263e-09, 0.955}, {"4.4900143E-02", "7.5860263E-09", "9.5500000E-01"}},
        {node_type::table, {100000106.90410526, 246.48618045117618}, {"100000106.90", "246.49"}},
        {node_type::table, {17.523809523809522, 0, -0.0}, {"17.523810", "0", "0"}},
        {node_type::table, {9.999999999, 0.5}, {"10.000000", "0.500000"}},
        {node_type::factoid, {3.2433639181852327, 17.523809523809522}, {"3.2433639", "17.52381"}},
    };
    for (const auto& k : cases) {
        node n;
        n.type = k.type;
        column c;
        c.name = "Estimate";
        c.kind = column_kind::number;
        n.columns.push_back(c);
        for (const double x : k.values) {
            value v;
            v.t = value::type::number;
            v.number = x;
            n.rows.push_back({v});
        }
        const std::vector<std::string> shown = format_column(n, 0, nullptr);
        ASSERT_EQ(shown.size(), k.shown.size());
        for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], k.shown[i]) << k.values[i];
    }
}

}  // namespace
}  // namespace lfxhost::output

namespace lfxhost::output {
namespace {

// The multivariate statistics: S, M and N beneath the title, the notes on
// the F approximations after the table, and the exact p-values only when
// the table says they were computed.
TEST(Templates, MultivariateStatisticsFollowTheirDynamicVariables) {
    const table_template* t = find_template("Vesk.LFX.MultStat");
    ASSERT_NE(t, nullptr);
    auto table = [](int64_t exact, int64_t p2flag, const char* head1) {
        node n;
        n.type = node_type::table;
        n.template_name = "Vesk.LFX.MultStat";
        for (const char* name : {"Statistic", "Value", "FValue", "NumDF", "DenDF", "ProbF", "PValue"}) {
            column c;
            c.name = name;
            n.columns.push_back(c);
        }
        n.rows.push_back(row(7, value{}));
        value flag;
        flag.t = value::type::integer;
        flag.integer = exact;
        n.dynamics["exact"] = flag;
        flag.integer = p2flag;
        n.dynamics["p2flag"] = flag;
        value text;
        text.t = value::type::text;
        text.text = "S=2 M=0 N=10.5";
        n.dynamics["dyn_head2"] = text;
        text.text = head1;
        n.dynamics["dyn_head1"] = text;
        return n;
    };
    const node approximate = table(0, 1, "Roy's bound");
    node view = table_view(approximate, t);
    ASSERT_EQ(view.columns.size(), 6u);
    EXPECT_EQ(view.columns.back().name, "ProbF");
    EXPECT_EQ(view.rows[0].size(), 6u);
    EXPECT_EQ(view.notes, std::vector<std::string>{"S=2 M=0 N=10.5"});
    EXPECT_EQ(table_footnotes(approximate, t),
              (std::vector<std::string>{"Roy's bound", "The F statistic for Wilks' Lambda is exact."}));
    EXPECT_EQ(column_header(view.columns[3], t), "Num DF");

    const node exact = table(1, 0, "");
    view = table_view(exact, t);
    ASSERT_EQ(view.columns.size(), 7u);
    EXPECT_EQ(view.columns.back().name, "PValue");
    EXPECT_TRUE(table_footnotes(exact, t).empty());

    // Degrees of freedom show as whole numbers when they are.
    value df;
    df.number = 6;
    EXPECT_EQ(format_value(df, view.columns[3], t), "6");
    df.number = 28.955223880597014;
    EXPECT_EQ(format_value(df, view.columns[4], t), "28.955224");
}

}  // namespace
}  // namespace lfxhost::output
