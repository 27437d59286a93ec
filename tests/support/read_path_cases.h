// The data of the read-path table: the same members sent through every way
// the procedure reads raw data must give the same counts, sums, error
// degrees of freedom and estimates, those of R
// (tests/oracle/read_paths/read_paths_oracle.R).  The members: six.csv
// (weight times frequency exactly 1), constant.csv (a variable constant
// over the used records but not over one of weight 0), edges.csv (weights
// 0, negative, missing and fractional, frequencies 0, fractional and large,
// missing values of every kind, a constant and a nearly constant
// variable) and a generated member of 18000 rows (320 kB: more than the
// bulk reader's buffer of 4096 records and the overlay's 256 kB for reading
// in pieces, so that their threads share it).  Each member also
// comes as NAME_by.csv: its rows twice, as BY groups g = 1 and g = 2.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "csv_rows.h"
#include "model_harness.h"
#include "output/output_tree.h"

namespace lfxtest::read_paths {

struct data_case {
    const char* name;        // the prefix of its keys in expected.csv
    const char* member;      // the member in the data library
    const char* statements;  // WEIGHT, FREQ and MODEL
};

inline void PrintTo(const data_case& c, std::ostream* out) { *out << c.name; }

inline const data_case cases[] = {
    {"six", "six", "weight w; freq f; model y = x;"},
    {"constant", "constant", "weight w; model y = x c;"},
    {"edges", "edges", "weight w; freq f; model y = x1 x2 c k;"},
    {"edges_plain", "edges", "model y = x1 x2;"},
    {"generated", "generated", "weight w; freq f; model y = x1 x2;"},
};

inline const std::vector<std::string> member_names = {"six", "constant", "edges", "generated"};

inline std::string number_text(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// Row i (1-based) of the generated member y,x1,x2,w,f: every value a
// multiple of 1/8, so that its text is exact (the R script makes the same
// rows).
inline std::string generated_row(int i) {
    const double x1 = ((i * 37) % 101) / 4.0;
    const int x2 = (i * 11) % 23 - 11;
    const double y = 3 + 0.5 * x1 - 0.25 * x2 + ((i * 7919) % 13 - 6) / 8.0 + (i % 5) / 2.0;
    static const double weights[] = {0.25, 0.5, 1, 2};
    static const double frequencies[] = {1, 2, 4};
    std::string w = number_text(weights[i % 4]), f = number_text(frequencies[i % 3]);
    if (i % 97 == 0) w = "0";
    if (i % 89 == 0) w = "-1";
    if (i % 83 == 0) w = ".";
    if (i % 79 == 0) f = "0.5";
    if (i % 73 == 0) f = "2.5";
    if (i % 71 == 0) f = ".";
    if (i % 1009 == 0) f = "1000";
    return (i % 59 == 0 ? std::string(".") : number_text(y)) + "," +
           (i % 61 == 0 ? std::string(".A") : number_text(x1)) + "," + std::to_string(x2) + "," + w + "," + f;
}

// The lines of a member (its header first).
inline std::vector<std::string> member_lines(const std::string& name) {
    std::vector<std::string> lines;
    if (name == "generated") {
        lines.push_back("y,x1,x2,w,f");
        for (int i = 1; i <= 18000; ++i) lines.push_back(generated_row(i));
        return lines;
    }
    std::ifstream in(std::string(LFX_ORACLE_DIR) + "/read_paths/data/" + name + ".csv");
    EXPECT_TRUE(in.good()) << name;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Writes every member and its BY copy into dir.
inline void write_members(const std::string& dir) {
    std::filesystem::create_directories(dir);
    for (const std::string& name : member_names) {
        const std::vector<std::string> lines = member_lines(name);
        std::ofstream plain(dir + "/" + name + ".csv"), by(dir + "/" + name + "_by.csv");
        for (const std::string& l : lines) plain << l << "\n";
        by << "g," << lines[0] << "\n";
        for (int g = 1; g <= 2; ++g)
            for (size_t k = 1; k < lines.size(); ++k) by << g << "," << lines[k] << "\n";
    }
}

inline const std::map<std::string, double>& expected() {
    static const std::map<std::string, double> e =
        model_test::read_expected(std::string(LFX_ORACLE_DIR) + "/read_paths/expected.csv");
    return e;
}

using lfxhost::output::node;
using lfxhost::output::node_type;

// The tables of a step by name, in order (one of each per BY group).
inline std::map<std::string, std::vector<const node*>> tables_of(const std::vector<std::unique_ptr<node>>& nodes) {
    std::map<std::string, std::vector<const node*>> out;
    std::function<void(const node&)> visit = [&](const node& n) {
        if (n.type != node_type::level) out[n.name].push_back(&n);
        for (const auto& c : n.children) visit(*c);
    };
    for (const auto& n : nodes) visit(*n);
    return out;
}

inline double cell(const node* n, size_t row, const std::string& column) {
    for (size_t j = 0; j < n->columns.size() && row < n->rows.size() && j < n->rows[row].size(); ++j) {
        if (n->columns[j].name != column) continue;
        const auto& v = n->rows[row][j];
        if (v.t == lfxhost::output::value::type::integer) return static_cast<double>(v.integer);
        if (v.t == lfxhost::output::value::type::number) return v.number;
    }
    return std::nan("");
}

inline std::string text_cell(const node* n, size_t row, const std::string& column) {
    for (size_t j = 0; j < n->columns.size() && row < n->rows.size() && j < n->rows[row].size(); ++j)
        if (n->columns[j].name == column) return n->rows[row][j].text;
    return "";
}

// The row whose first text column holds label (trailing blanks dropped).
inline const std::vector<lfxhost::output::value>* row_labelled(const node* n, const std::string& column,
                                                               const std::string& label) {
    for (size_t r = 0; r < n->rows.size(); ++r) {
        std::string t = text_cell(n, r, column);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        if (t == label) return &n->rows[r];
    }
    return nullptr;
}

inline bool near(double a, double e, double rel) { return std::fabs(a - e) <= rel * std::max(1.0, std::fabs(e)); }

// What one BY group of one path gave.
struct group_result {
    const node* nobs = nullptr;  // null for a special data set
    const node* anova = nullptr;
    const node* estimates = nullptr;
    // OUTSSCP= rows of the group: _NAME_ -> variable -> value; the count
    // row under "N".
    std::map<std::string, std::map<std::string, double>> sscp;
};

// The OUTSSCP= data set's rows per BY group (the value of g, or "" without
// BY variables).
inline std::map<std::string, std::map<std::string, std::map<std::string, double>>> read_outsscp(
    const std::string& path) {
    std::map<std::string, std::map<std::string, std::map<std::string, double>>> out;
    const csv_rows rows = read_csv_rows(path);
    if (rows.empty()) return out;
    const std::vector<std::string>& head = rows[0];
    for (size_t i = 1; i < rows.size(); ++i) {
        std::string group, type, name;
        std::map<std::string, double> values;
        for (size_t j = 0; j < head.size() && j < rows[i].size(); ++j) {
            if (head[j] == "g")
                group = rows[i][j];
            else if (head[j] == "_TYPE_")
                type = rows[i][j];
            else if (head[j] == "_NAME_")
                name = rows[i][j];
            else
                values[head[j]] = std::strtod(rows[i][j].c_str(), nullptr);
        }
        while (!type.empty() && type.back() == ' ') type.pop_back();
        out[group][type == "SSCP" ? name : type] = values;
    }
    return out;
}

// Compares one group with the expectations of case `name`; `what` names the
// path in the messages.  Counts and degrees of freedom must be equal; the
// sums, estimates and standard errors agree with R to the last digits.
inline void expect_as_r(const group_result& g, const std::string& name, const std::string& what) {
    const auto& e = expected();
    auto key = [&](const std::string& k) {
        const auto it = e.find(name + "." + k);
        EXPECT_NE(it, e.end()) << name << "." << k;
        return it == e.end() ? std::nan("") : it->second;
    };
    if (g.nobs != nullptr) {
        const struct {
            const char* column;
            const char* key;
        } counts[] = {{"NObsRead", "read"},
                      {"NObsUsed", "used"},
                      {"NObsMiss", "missing"},
                      {"SumFreqsRead", "freq_read"},
                      {"SumFreqsUsed", "freq_used"}};
        for (const auto& c : counts) EXPECT_EQ(cell(g.nobs, 0, c.column), key(c.key)) << what << ": " << c.column;
    }
    ASSERT_NE(g.anova, nullptr) << what;
    ASSERT_NE(g.estimates, nullptr) << what;
    ASSERT_GE(g.anova->rows.size(), 2u) << what;
    EXPECT_EQ(cell(g.anova, 1, "DF"), key("dfe")) << what << ": error DF";
    EXPECT_TRUE(near(cell(g.anova, 1, "SS"), key("sse"), 1e-9)) << what << ": SSE " << cell(g.anova, 1, "SS");
    const double p = cell(g.anova, 0, "ProbF");
    EXPECT_NEAR(p, key("probf"), 1e-12 + 1e-7 * key("probf")) << what << ": Pr > F";
    for (size_t r = 0; r < g.estimates->rows.size(); ++r) {
        std::string v = text_cell(g.estimates, r, "Variable");
        while (!v.empty() && v.back() == ' ') v.pop_back();
        if (e.count(name + ".aliased." + v) != 0) {
            EXPECT_EQ(cell(g.estimates, r, "DF"), 0) << what << ": " << v << " is a linear combination";
            continue;
        }
        EXPECT_TRUE(near(cell(g.estimates, r, "Estimate"), key("est." + v), 1e-9))
            << what << ": estimate of " << v << " " << number_text(cell(g.estimates, r, "Estimate"));
        EXPECT_TRUE(near(cell(g.estimates, r, "StdErr"), key("se." + v), 1e-9))
            << what << ": standard error of " << v << " " << number_text(cell(g.estimates, r, "StdErr"));
    }
    if (g.sscp.empty()) return;
    // Each sum relative to the scale sqrt(S(i,i) S(j,j)) of its row and
    // column.
    for (const auto& [row, values] : g.sscp) {
        for (const auto& [column, v] : values) {
            if (row == "N") {
                EXPECT_EQ(v, key("freq_used")) << what << ": OUTSSCP= count of " << column;
                continue;
            }
            const double s = key("sscp." + row + "." + column);
            const double scale = std::sqrt(key("sscp." + row + "." + row) * key("sscp." + column + "." + column));
            EXPECT_LE(std::fabs(v - s), 1e-12 * scale) << what << ": OUTSSCP= " << row << " " << column;
        }
    }
}

// The groups of a step's tables and OUTSSCP= rows (`groups` BY groups).
inline std::vector<group_result> groups_of(const std::vector<std::unique_ptr<node>>& nodes, const std::string& outsscp,
                                           size_t groups, const std::string& what) {
    std::vector<group_result> out(groups);
    auto t = tables_of(nodes);
    const auto sscp = outsscp.empty() ? decltype(read_outsscp("")){} : read_outsscp(outsscp);
    for (size_t k = 0; k < groups; ++k) {
        if (t["NObs"].size() == groups) out[k].nobs = t["NObs"][k];
        EXPECT_EQ(t["ANOVA"].size(), groups) << what;
        EXPECT_EQ(t["ParameterEstimates"].size(), groups) << what;
        if (t["ANOVA"].size() == groups) out[k].anova = t["ANOVA"][k];
        if (t["ParameterEstimates"].size() == groups) out[k].estimates = t["ParameterEstimates"][k];
        if (!outsscp.empty()) {
            const auto it = sscp.find(groups > 1 ? std::to_string(k + 1) : std::string());
            EXPECT_NE(it, sscp.end()) << what << ": OUTSSCP= group " << k + 1;
            if (it != sscp.end()) out[k].sscp = it->second;
        }
    }
    return out;
}

// The note on records not used, for a count of them.
inline std::string nonpositive_note(double count) {
    const auto n = static_cast<long long>(count);
    return std::to_string(n) + (n == 1 ? " observation has" : " observations have") +
           " a non-positive weight or frequency and";
}

}  // namespace lfxtest::read_paths
