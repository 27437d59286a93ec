// Checks of MTEST's tables against tests/oracle/mtest_exact/expected.json
// (exact rational arithmetic), shared by the in-host and in-database tests.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "contract/missing.h"
#include "output/output_tree.h"

namespace mtest_exact {

using json = nlohmann::json;
using lfxhost::output::node;

inline json read_expected() {
    std::ifstream in(LFX_ORACLE_DIR "/mtest_exact/expected.json");
    return json::parse(in);
}

inline bool is_code(double x, char c) { return std::bit_cast<uint64_t>(x) == lfx::missing_bits(c); }

// The number at row `row`, column `column` (a name, or "#j" by position).
inline double cell(const node& n, size_t row, const std::string& column) {
    size_t j = n.columns.size();
    if (column[0] == '#') {
        j = std::stoul(column.substr(1));
    } else {
        for (size_t c = 0; c < n.columns.size(); ++c)
            if (n.columns[c].name == column) j = c;
    }
    EXPECT_LT(j, n.columns.size()) << column;
    EXPECT_LT(row, lfxhost::output::row_count(n)) << n.name;
    if (j >= n.columns.size() || row >= lfxhost::output::row_count(n)) return std::nan("");
    const auto v = lfxhost::output::cell_value(n, row, j);
    return v.t == lfxhost::output::value::type::integer ? static_cast<double>(v.integer) : v.number;
}

// A number to 1e-9 of the exact one ("inf": the host's ".I").
inline void expect_exact(double got, const json& want, const std::string& what) {
    if (want.is_string()) {
        EXPECT_TRUE(is_code(got, 'I')) << what << ": " << got;
        return;
    }
    const double w = want.get<double>();
    EXPECT_NEAR(got, w, 1e-9 * std::fabs(w)) << what;
}

// A p-value to 1e-9.
inline void expect_p(double got, const json& want, const std::string& what) {
    EXPECT_NEAR(got, want.get<double>(), 1e-9) << what;
}

// One MTEST's MultStat table against case c: the four statistics, Rao's F
// of Wilks' lambda with its p-value, and with one root every exact F.
inline void expect_statistics(const node& t, const json& c, const std::string& where) {
    const char* names[] = {"wilks", "pillai", "hl", "roy"};
    for (size_t i = 0; i < 4; ++i) expect_exact(cell(t, i, "Value"), c[names[i]], where + " " + names[i]);
    const json& w = c["wilks_f"];
    expect_exact(cell(t, 0, "FValue"), w[0], where + " Wilks F");
    EXPECT_EQ(cell(t, 0, "NumDF"), w[1].get<double>()) << where;
    EXPECT_NEAR(cell(t, 0, "DenDF"), w[2].get<double>(), 1e-12) << where;
    expect_p(cell(t, 0, "ProbF"), w[3], where + " Wilks p");
    if (!c.contains("f")) return;
    for (size_t i = 0; i < 4; ++i) {
        expect_exact(cell(t, i, "FValue"), c["f"][0], where + " F of " + names[i]);
        expect_p(cell(t, i, "ProbF"), c["f"][3], where + " p of " + names[i]);
    }
}

// E and H of the PRINT tables (k-th of each) against case c, each element
// to 1e-9 of its scale sqrt(E_ii E_jj).
inline void expect_sscp(const std::vector<const node*>& E, const std::vector<const node*>& H, size_t k, const json& c,
                        const std::string& where) {
    ASSERT_GT(E.size(), k) << where;
    ASSERT_GT(H.size(), k) << where;
    for (const auto& [matrix, key] : {std::pair{E[k], "E"}, std::pair{H[k], "H"}}) {
        const json& m = c[key];
        const std::string columns[] = {"#1", "#2"};
        for (size_t i = 0; i < m.size(); ++i)
            for (size_t j = 0; j < m.size() && j < 2; ++j) {
                const double want = m[i][j].get<double>();
                const double scale = std::sqrt(m[i][i].get<double>() * m[j][j].get<double>());
                EXPECT_NEAR(cell(*matrix, i, columns[j]), want, 1e-9 * scale)
                    << where << " " << key << "(" << i << "," << j << ")";
            }
    }
}

// The tables named `name` of the last step of `tree`, in order.
inline std::vector<const node*> tables_named(const lfxhost::output::document& tree, const std::string& name) {
    std::vector<const node*> out;
    std::function<void(const node&)> visit = [&](const node& n) {
        if (n.type != lfxhost::output::node_type::level && n.name == name) out.push_back(&n);
        for (const auto& c : n.children) visit(*c);
    };
    for (const auto& n : tree.steps.back().nodes) visit(*n);
    return out;
}

}  // namespace mtest_exact
