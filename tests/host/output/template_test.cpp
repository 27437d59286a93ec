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

// Estimates keep about eight significant digits; a value from 1e7 to 1e11
// keeps its integer digits and a few decimals instead, so a mean of 1e8 with
// a small spread does not print as "1e+08".
TEST(Templates, LargeEstimatesKeepTheirIntegerDigits) {
    column c;
    c.name = "Estimate";
    const table_template* t = find_template("Vesk.LFX.ParameterEstimates");
    const struct {
        double v;
        const char* text;
    } cases[] = {{100000000.8666, "100000000.87"}, {-100000123.4567, "-100000123.46"}, {99999999.7, "99999999.7"},
                 {12345678.9, "12345678.9"},          {1e12, "1e+12"},              {98765432109.5, "98765432110"},
                 {1.5e15, "1.5e+15"},               {99999876.576410308, "99999876.576"},               {0.000123456789, "0.00012345679"},  {2.5e-12, "2.5e-12"},
                 {0.7156402, "0.7156402"}};
    for (const auto& k : cases) {
        value v;
        v.t = value::type::number;
        v.number = k.v;
        EXPECT_EQ(format_value(v, c, t), k.text) << k.v;
    }
}

}  // namespace
}  // namespace lfxhost::output
