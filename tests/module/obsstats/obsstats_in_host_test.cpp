// The observation statistics against independent values: the sixteen
// OUTPUT statistics and DFBETAS per observation (R, checked again with
// statsmodels; tests/oracle/obsstats), the heteroscedasticity-consistent
// covariance (sandwich::vcovHC), White's direct test statistic and
// the partial regression residuals (lm); then the OUTPUT statement's own
// rules: names and labels, several dependents, BY groups, refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <deque>
#include <string>
#include <vector>

#include "contract/missing.h"
#include "frame/host_binding.h"
#include "frame/procedure_state.h"
#include "frame/subsystems.h"
#include "output/output_system.h"
#include "output/render.h"
#include "program_runner.h"

namespace {

using json = nlohmann::ordered_json;
using lfxhost::output::node;
using lfxhost::output::node_type;
using lfxhost::output::value;

constexpr double relative = 1e-9;
// The t and chi-square tails are computed to about 1.05e-8 relative.
constexpr double pvalue_tolerance = 1.053671212772351e-8;

const char* const statistics[16] = {"PRED", "STDP",  "LCLM", "UCLM", "LCL",   "UCL",      "RESIDUAL", "STDR",
                                    "STUDENT", "COOKD", "H",    "PRESS", "RSTUDENT", "DFFITS", "COVRATIO", "STDI"};

json read_json(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    return json::parse(in);
}

// A data set as written: header names, then cells as text.
struct csv_table {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;
    int column(const std::string& name) const {
        for (size_t k = 0; k < names.size(); ++k)
            if (names[k] == name) return static_cast<int>(k);
        return -1;
    }
};

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    return cells;
}

csv_table read_csv(const std::string& path) {
    csv_table t;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::string line;
    if (std::getline(in, line)) t.names = split(line);
    while (std::getline(in, line))
        if (!line.empty()) t.rows.push_back(split(line));
    return t;
}

// Compares a value with its expectation: a number, or null for ".".
void expect_number(const json& expected, bool missing, double got, double tolerance, const std::string& where) {
    if (expected.is_null()) {
        EXPECT_TRUE(missing) << where << ": expected \".\", got " << got;
        return;
    }
    const double e = expected.get<double>();
    ASSERT_FALSE(missing) << where << ": expected " << e << ", got a missing value";
    if (std::fabs(e) < 1e-3 && std::fabs(got - e) <= 1e-12) return;
    EXPECT_LE(std::fabs(got - e), tolerance * std::fabs(e)) << where << ": expected " << e << ", got " << got;
}

void expect_cell(const json& expected, const std::string& text, double tolerance, const std::string& where) {
    const bool missing = text.empty() || text == ".";
    expect_number(expected, missing, missing ? 0.0 : std::strtod(text.c_str(), nullptr), tolerance, where);
}

void expect_value(const json& expected, const value* got, double tolerance, const std::string& where) {
    ASSERT_NE(got, nullptr) << where << ": no such cell";
    const double x = got->t == value::type::integer ? static_cast<double>(got->integer) : got->number;
    expect_number(expected, lfx::is_missing(x) != 0, x, tolerance, where);
}

// A cell of a table, whether its rows are kept row by row or (a hidden
// table) by column; null when the table has no such cell.  The values
// handed out are kept for the test's life.
const value* cell(const node& n, size_t row, const std::string& column) {
    static std::deque<value> kept;
    if (row >= lfxhost::output::row_count(n)) return nullptr;
    for (size_t j = 0; j < n.columns.size(); ++j)
        if (n.columns[j].name == column) return &kept.emplace_back(lfxhost::output::cell_value(n, row, j));
    return nullptr;
}

struct ObsProgram : ::testing::Test, lfxtest::program_host {
    ObsProgram() : program_host("obsstats") {}

    std::vector<lfxhost::step_outcome> run(const std::string& program) {
        const std::string library = std::string(LFX_ORACLE_DIR "/obsstats/data");
        return lfxtest::run_program_in_process(session, "libname obs '" + library + "';\n" + program);
    }
    std::string log() { return session.log().copy(); }
    std::string work(const std::string& member) const { return dir + "/work/" + member + ".csv"; }

    // The objects named `name` of the last step, in order.
    std::vector<const node*> objects(const std::string& name) const {
        std::vector<const node*> found;
        const auto& steps = output->tree().steps;
        if (steps.empty()) return found;
        auto walk = [&](auto&& self, const node& n) -> void {
            if (n.type == node_type::level) {
                for (const auto& child : n.children) self(self, *child);
            } else if (n.name == name) {
                found.push_back(&n);
            }
        };
        for (const auto& n : steps.back().nodes) walk(walk, *n);
        return found;
    }
};

// Every case of the oracle: the OUT= data set holds the sixteen statistics
// of R (and of statsmodels where it gives them), and the INFLUENCE table the
// DFBETAS.
TEST_F(ObsProgram, EveryStatisticMatchesRAndStatsmodels) {
    const json oracle = read_json(LFX_ORACLE_DIR "/obsstats/cases.json");
    const json second = read_json(LFX_ORACLE_DIR "/obsstats/statsmodels.json");
    ASSERT_FALSE(oracle["cases"].empty());
    for (const auto& [name, c] : oracle["cases"].items()) {
        SCOPED_TRACE(name);
        run(c["program"].get<std::string>());
        EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
        const csv_table out = read_csv(work("o"));
        const json& rows = c["rows"];
        ASSERT_EQ(out.rows.size(), rows.size());
        const std::vector<const node*> tables = objects("OutputStatistics");
        ASSERT_EQ(tables.size(), 1u);
        const node& table = *tables[0];
        ASSERT_EQ(table.rows.size(), rows.size());
        std::vector<std::string> dfbetas;
        for (const auto& col : table.columns)
            if (col.name.rfind("DFB_", 0) == 0) dfbetas.push_back(col.name);
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::string where = name + " observation " + std::to_string(i + 1);
            for (const char* statistic : statistics) {
                const int k = out.column(statistic);
                ASSERT_GE(k, 0) << statistic;
                expect_cell(rows[i][statistic], out.rows[i][static_cast<size_t>(k)], relative, where + " " + statistic);
            }
            const json& expected = rows[i]["DFBETAS"];
            ASSERT_EQ(dfbetas.size(), expected.size()) << where;
            for (size_t k = 0; k < dfbetas.size(); ++k)
                expect_value(expected[k], cell(table, i, dfbetas[k]), relative, where + " " + dfbetas[k]);
            // The table shows what the data set holds.
            expect_value(rows[i]["RSTUDENT"], cell(table, i, "RStudent"), relative, where + " RStudent");
            expect_value(rows[i]["H"], cell(table, i, "HatDiagonal"), relative, where + " HatDiagonal");
            // statsmodels, where it gives a value.
            for (const auto& [key, v] : second["cases"][name][i].items()) {
                if (key == "DFBETAS") {
                    for (size_t k = 0; k < v.size(); ++k)
                        expect_value(v[k], cell(table, i, dfbetas[k]), relative, where + " statsmodels " + dfbetas[k]);
                    continue;
                }
                expect_cell(v, out.rows[i][static_cast<size_t>(out.column(key))], relative,
                            where + " statsmodels " + key);
            }
        }
    }
}

// Regressors whose means (1e6, 1e5) are about 1e5 times their spread, with
// weights and a weight of 0: every statistic, DFBETAS, the HC0 matrix and
// White's test against exact arithmetic (tests/oracle/obsstats/exact_oracle.py).  Taken
// as x'Cx over the raw values, the leverage and all that rests on it lost
// five digits to cancellation between terms of 1e10.
TEST_F(ObsProgram, LargeMeansKeepTheirDigits) {
    const json oracle = read_json(LFX_ORACLE_DIR "/obsstats/exact.json")["largemeans"];
    run("proc lfx data=obs.largemeans; weight w; model y = x1 x2 / influence acov spec;"
        " output out=o p=PRED stdp=STDP r=RESIDUAL h=H stdi=STDI stdr=STDR student=STUDENT press=PRESS"
        " cookd=COOKD rstudent=RSTUDENT dffits=DFFITS covratio=COVRATIO; run; quit;");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    const csv_table out = read_csv(work("o"));
    const json& rows = oracle["rows"];
    ASSERT_EQ(out.rows.size(), rows.size());
    const std::vector<const node*> tables = objects("OutputStatistics");
    ASSERT_EQ(tables.size(), 1u);
    // The predictions are about 1e-10 off in absolute terms, since the
    // means themselves are rounded to double; the rest to 1e-9 relative.
    constexpr double tolerance = 1e-8;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string where = "observation " + std::to_string(i + 1);
        for (const auto& [key, v] : rows[i].items()) {
            if (key == "DFBETAS") {
                const char* names[3] = {"DFB_Intercept", "DFB_x1", "DFB_x2"};
                for (size_t k = 0; k < 3; ++k)
                    expect_value(v[k], cell(*tables[0], i, names[k]), tolerance, where + " " + names[k]);
                continue;
            }
            const int k = out.column(key);
            ASSERT_GE(k, 0) << key;
            const std::string& text = out.rows[i][static_cast<size_t>(k)];
            if (key == "PRED") {
                EXPECT_NEAR(std::strtod(text.c_str(), nullptr), v.get<double>(), 1e-9) << where;
                continue;
            }
            if (v.get<double>() == 0) {
                EXPECT_EQ(text, "0") << where << " " << key;
                continue;
            }
            expect_cell(v, text, tolerance, where + " " + key);
        }
    }
    const std::vector<const node*> acov = objects("ACovEst");
    ASSERT_EQ(acov.size(), 1u);
    const char* names[3] = {"Intercept", "x1", "x2"};
    size_t q = 0;
    for (size_t i = 0; i < 3; ++i)
        for (size_t k = 0; k <= i; ++k, ++q)
            expect_value(oracle["hc0"][q], cell(*acov[0], i, names[k]), tolerance, "ACovEst");
    // White's test: the products of raw values 1e6 apart lost the rank of
    // their crossproducts (3 degrees of freedom of 6) and the statistic.
    const std::vector<const node*> spec = objects("SpecTest");
    ASSERT_EQ(spec.size(), 1u);
    expect_value(oracle["white"]["DF"], cell(*spec[0], 0, "DF"), 0, "DF");
    expect_value(oracle["white"]["ChiSq"], cell(*spec[0], 0, "ChiSq"), tolerance, "ChiSq");
}

// Thirteen dependents: each gets its table and its OUT= variables (the
// pass once kept a fixed number of work blocks and, past about eleven
// dependents, stopped without a word: no table, no data set, code 0).
TEST_F(ObsProgram, ManyDependentsEachGetTheirStatistics) {
    const json oracle = read_json(LFX_ORACLE_DIR "/obsstats/exact.json")["many"];
    std::string names;
    for (const auto& [keyword, prefix] : {std::pair{"p", "p"}, std::pair{"h", "h"}, std::pair{"rstudent", "rs"}}) {
        names += std::string(" ") + keyword + "=";
        for (int d = 1; d <= 13; ++d) names.append(" ").append(prefix).append(std::to_string(d));
    }
    run("proc lfx data=obs.many; model y1-y13 = x1 x2 / r; output out=o" + names + "; run; quit;");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    EXPECT_EQ(objects("OutputStatistics").size(), 13u);
    const csv_table out = read_csv(work("o"));
    ASSERT_EQ(out.rows.size(), 10u);
    for (size_t d = 0; d < 13; ++d)
        for (size_t i = 0; i < 10; ++i) {
            const std::string where =
                std::string("y").append(std::to_string(d + 1)).append(" observation ").append(std::to_string(i + 1));
            const json& e = oracle[d][i];
            for (const auto& [key, var] : {std::pair{"PRED", "p"}, std::pair{"H", "h"}, std::pair{"RSTUDENT", "rs"}}) {
                const int k = out.column(std::string(var).append(std::to_string(d + 1)));
                ASSERT_GE(k, 0) << where << " " << key;
                expect_cell(e[key], out.rows[i][static_cast<size_t>(k)], relative, where + " " + key);
            }
        }
}

// HCCMETHOD=0 to 3, weighted and not, and leverage 1 left unadjusted: the
// HC columns of the estimates and the ACovEst matrix against vcovHC.
TEST_F(ObsProgram, HeteroscedasticityConsistentCovarianceMatchesSandwich) {
    const json oracle = read_json(LFX_ORACLE_DIR "/obsstats/cases.json");
    for (const auto& [name, c] : oracle["hcc"].items()) {
        SCOPED_TRACE(name);
        const std::string data = c["data"].get<std::string>();
        const std::string model = data == "leverage" ? "y = x1 x2 d" : "y = x1 x2";
        run("proc lfx data=obs." + data + ";" + (data == "weighted" ? " weight w;" : "") + " model " + model +
            " / acov clb hccmethod=" + std::to_string(c["method"].get<int>()) + "; run; quit;");
        EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
        const std::vector<const node*> estimates = objects("ParameterEstimates");
        const std::vector<const node*> acov = objects("ACovEst");
        ASSERT_EQ(estimates.size(), 1u);
        ASSERT_EQ(acov.size(), 1u);
        const size_t p = c["HCStdErr"].size();
        ASSERT_EQ(estimates[0]->rows.size(), p);
        for (const char* column : {"HCStdErr", "HCTValue", "HCProbt", "HCLowerCL", "HCUpperCL"})
            for (size_t k = 0; k < p; ++k)
                expect_value(c[column][k], cell(*estimates[0], k, column),
                             std::string(column) == "HCProbt" ? pvalue_tolerance : relative,
                             name + " " + column + " " + std::to_string(k));
        const json& packed = c["acov"];
        const node& matrix = *acov[0];
        ASSERT_EQ(matrix.rows.size(), p);
        std::vector<std::string> names;
        for (const auto& col : matrix.columns)
            if (col.name != "Row" && col.name != "Label") names.push_back(col.name);
        ASSERT_EQ(names.size(), p);
        size_t q = 0;
        for (size_t i = 0; i < p; ++i)
            for (size_t k = 0; k <= i; ++k, ++q) {
                expect_value(packed[q], cell(matrix, i, names[k]), relative, name + " ACovEst");
                expect_value(packed[q], cell(matrix, k, names[i]), relative, name + " ACovEst (upper)");
            }
    }
}

// White's test: the statistic, its degrees of freedom (the rank statsmodels'
// het_white counts) and p; a 0/1 regressor's square repeats it, and a
// rescaled regressor changes nothing.  The test needs no other
// per-observation statistic: with graphics off, and in the PRINT that
// repeats the report after an OUTPUT statement, it is the same.
TEST_F(ObsProgram, WhitesTestMatchesItsDirectStatistic) {
    const json oracle = read_json(LFX_ORACLE_DIR "/obsstats/cases.json");
    const json second = read_json(LFX_ORACLE_DIR "/obsstats/statsmodels.json");
    for (const auto& [name, c] : oracle["white"].items()) {
        const std::string model = "model " + c["model"].get<std::string>() + " / spec;";
        const std::string data = "obs." + c["data"].get<std::string>();
        const struct {
            const char* how;
            std::string program;
            size_t tables;
        } runs[] = {{"graphics on", "proc lfx data=" + data + "; " + model + " run; quit;", 1},
                    {"plots=none", "proc lfx data=" + data + " plots=none; " + model + " run; quit;", 1},
                    {"reprinted", "proc lfx data=" + data + " plots=none; " + model +
                                      " run; output out=o p=p; run; print; run; quit;",
                     2}};
        for (const auto& r : runs) {
            SCOPED_TRACE(name + " " + r.how);
            run(r.program);
            EXPECT_EQ(log().find("do not vary"), std::string::npos) << log();
            const std::vector<const node*> tables = objects("SpecTest");
            ASSERT_EQ(tables.size(), r.tables) << log();
            for (const node* table : tables) {
                expect_value(c["DF"], cell(*table, 0, "DF"), 0, name + " DF");
                expect_value(second["white"][name]["het_white_df"], cell(*table, 0, "DF"), 0,
                             name + " het_white DF");
                expect_value(c["ChiSq"], cell(*table, 0, "ChiSq"), relative, name + " ChiSq");
                expect_value(c["ProbChiSq"], cell(*table, 0, "ProbChiSq"), pvalue_tolerance, name + " ProbChiSq");
            }
        }
    }
}

// The partial regression residuals the pass leaves in the records of its
// file: for every regressor and the intercept the residuals of the column
// and of y on the other model columns; x3 = x1 + x2 is left out of the fit.
std::vector<std::vector<double>> partial_records;

int32_t read_partial_records(lfx::statement_node* first) {
    lfx::set_dispatcher_for_testing(nullptr);
    const int32_t rc = lfx::run_statements(first);
    lfx::set_dispatcher_for_testing(&read_partial_records);
    lfx::procedure_state* s = lfx::current_state();
    const int32_t m = s->nvars + 1 - s->ndep;
    const int64_t length = 18 + 3 * int64_t{m};
    partial_records.clear();
    lfx::xcpntd(s->obs_stats_file, 0.0);
    for (int64_t i = 0; i < static_cast<int64_t>(s->nobs_read); ++i) {
        std::vector<double> record(static_cast<size_t>(length));
        if (lfx::xcread(s->obs_stats_file, record.data(), 8 * length) != 0) break;
        partial_records.push_back(record);
    }
    return rc;
}

TEST_F(ObsProgram, PartialRegressionResidualsMatchLm) {
    const json oracle = read_json(LFX_ORACLE_DIR "/obsstats/cases.json")["partial"];
    lfx::set_dispatcher_for_testing(&read_partial_records);
    run(oracle["program"].get<std::string>());
    lfx::set_dispatcher_for_testing(nullptr);
    const json& columns = oracle["columns"];
    const int m = 5;  // intercept, x1 .. x4
    ASSERT_EQ(partial_records.size(), columns["x1"]["u"].size());
    int j = 0;
    for (const auto& [name, expected] : columns.items()) {
        for (size_t i = 0; i < partial_records.size(); ++i) {
            const std::vector<double>& r = partial_records[i];
            const std::string where = name + " observation " + std::to_string(i + 1);
            const double u = r[static_cast<size_t>(17 + m + j)], v = r[static_cast<size_t>(17 + 2 * m + j)];
            if (name == "x3") {
                // The residual of a column the others determine is rounding.
                EXPECT_LE(std::fabs(u), 1e-9) << where;
            } else {
                expect_number(expected["u"][i], lfx::is_missing(u) != 0, u, 1e-8, where + " u");
            }
            expect_number(expected["v"][i], lfx::is_missing(v) != 0, v, 1e-8, where + " v");
        }
        ++j;
    }
}

// Two dependents in one reading (mode 2): names after a keyword go to the
// dependents in order, labels name the dependent and the confidence level,
// a name too many is dropped with a warning, and the values agree with the
// one-dependent fit.
TEST_F(ObsProgram, OutputNamesLabelsAndSeveralDependents) {
    const json oracle = read_json(LFX_ORACLE_DIR "/obsstats/cases.json");
    run("proc lfx data=obs.basic alpha=0.1; model y x2 = x1; output out=two pred=a b c r=r1 lclm=low; run; quit;");
    EXPECT_NE(log().find("More PRED names were given than the model has dependent variables"), std::string::npos)
        << log();
    const csv_table out = read_csv(work("two"));
    const std::vector<std::string> names = {"x1", "x2", "y", "a", "b", "low", "r1"};
    EXPECT_EQ(out.names, names);
    ASSERT_EQ(out.rows.size(), 24u);
    std::ifstream meta(work("two") + "-metadata.json");
    ASSERT_TRUE(meta.good());
    const std::string text((std::istreambuf_iterator<char>(meta)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Predicted Value of y"), std::string::npos) << text;
    EXPECT_NE(text.find("Predicted Value of x2"), std::string::npos) << text;
    EXPECT_NE(text.find("Lower Bound of 90% Confidence Limit for the Mean"), std::string::npos) << text;

    // The same dependent alone through the statistics file (mode 1).
    run("proc lfx data=obs.basic alpha=0.1; model y = x1; output out=one pred=a r=r1 lclm=low; run; quit;");
    const csv_table one = read_csv(work("one"));
    for (size_t i = 0; i < 24; ++i)
        for (const char* v : {"a", "r1", "low"})
            EXPECT_EQ(out.rows[i][static_cast<size_t>(out.column(v))], one.rows[i][static_cast<size_t>(one.column(v))])
                << v << " " << i;
    // And the second dependent's prediction is y's counterpart for x2.
    run("proc lfx data=obs.basic; model x2 = x1; output out=x2only p=b; run; quit;");
    const csv_table x2only = read_csv(work("x2only"));
    for (size_t i = 0; i < 24; ++i) {
        const double a = std::strtod(out.rows[i][4].c_str(), nullptr);
        const double b = std::strtod(x2only.rows[i][static_cast<size_t>(x2only.column("b"))].c_str(), nullptr);
        EXPECT_NEAR(a, b, 1e-12 * std::fabs(b)) << i;
    }
    (void)oracle;
}

// The OUT= data set reads back as input, and a BY-group run appends each
// group's rows through the statement's one definition.
TEST_F(ObsProgram, OutputReadsBackAndAppendsAcrossByGroups) {
    std::ofstream(dir + "/g.csv") << "g,x,y\n1,1,2\n1,2,3.5\n1,3,3.9\n1,4,6\n2,1,5\n2,2,4\n2,3,2.5\n2,5,1\n";
    lfxtest::run_program_in_process(session, "libname t '" + dir +
                                                 "';\nproc lfx data=t.g; by g; model y = x; output out=t.o p=p "
                                                 "r=r h=h; run; quit;\nproc lfx data=t.o; model r = h; run; quit;");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    const csv_table out = read_csv(dir + "/o.csv");
    EXPECT_EQ(out.names, (std::vector<std::string>{"g", "x", "y", "p", "r", "h"}));
    ASSERT_EQ(out.rows.size(), 8u);
    // Each group's residuals sum to zero about its own line.
    for (int g = 0; g < 2; ++g) {
        double sum = 0;
        for (int i = 0; i < 4; ++i) sum += std::strtod(out.rows[static_cast<size_t>(4 * g + i)][4].c_str(), nullptr);
        EXPECT_NEAR(sum, 0, 1e-12) << g;
    }
}

// Each statement its own data set (without OUT= the host names one), and
// the 95% keywords with another ALPHA refused (message 600, no data set).
TEST_F(ObsProgram, OutputDataSetsAndRefusal) {
    run("proc lfx data=obs.basic; model y x2 = x1; output p=a; output out=o2 p=b1 b2; run; quit;");
    const csv_table first = read_csv(work("data1"));
    EXPECT_EQ(first.names, (std::vector<std::string>{"x1", "x2", "y", "a"}));
    EXPECT_EQ(first.rows.size(), 24u);
    const csv_table out = read_csv(work("o2"));
    EXPECT_EQ(out.names, (std::vector<std::string>{"x1", "x2", "y", "b1", "b2"}));
    EXPECT_EQ(out.rows.size(), 24u);
    run("proc lfx data=obs.basic alpha=0.1; model y = x1; output out=o3 l95=low; run; quit;");
    EXPECT_NE(log().find("ALPHA= is 0.1"), std::string::npos) << log();
    std::ifstream none(work("o3"));
    EXPECT_FALSE(none.good());
}

// The printed residual statistics: the sums of squared residuals and of
// squared PRESS residuals, and PRESS in the state for the OUTEST= rows.
TEST_F(ObsProgram, ResidualStatisticsAndPress) {
    const json oracle = read_json(LFX_ORACLE_DIR "/obsstats/cases.json");
    run(oracle["cases"]["weighted_zero"]["program"].get<std::string>());
    double sse = 0, press = 0;
    const csv_table out = read_csv(work("o"));
    const csv_table data = read_csv(LFX_ORACLE_DIR "/obsstats/data/weighted.csv");
    for (size_t i = 0; i < out.rows.size(); ++i) {
        const double w = std::strtod(data.rows[i][static_cast<size_t>(data.column("w"))].c_str(), nullptr);
        const json& row = oracle["cases"]["weighted_zero"]["rows"][i];
        if (w > 0 && !row["PRESS"].is_null()) {
            sse += w * row["RESIDUAL"].get<double>() * row["RESIDUAL"].get<double>();
            press += w * row["PRESS"].get<double>() * row["PRESS"].get<double>();
        }
    }
    const std::vector<const node*> factoids = objects("ResidualStatistics");
    ASSERT_EQ(factoids.size(), 1u);
    ASSERT_EQ(factoids[0]->rows.size(), 3u);
    auto entry = [&](size_t k) {
        for (const value& v : factoids[0]->rows[k])
            if (v.t == value::type::number) return v.number;
        return std::nan("");
    };
    EXPECT_NEAR(entry(0), 0, 1e-9);
    EXPECT_NEAR(entry(1), sse, 1e-9 * sse);
    EXPECT_NEAR(entry(2), press, 1e-9 * press);
}

// The column of a table by name, or null.
const lfxhost::output::column* column_named(const node& n, const std::string& name) {
    for (const auto& c : n.columns)
        if (c.name == name) return &c;
    return nullptr;
}

// Every text line of the last step.
std::string text_lines(const lfxhost::output::document& doc) {
    std::string all;
    auto walk = [&](auto&& self, const node& n) -> void {
        for (const std::string& line : n.lines) all += line + "\n";
        for (const auto& child : n.children) self(self, *child);
    };
    if (!doc.steps.empty())
        for (const auto& n : doc.steps.back().nodes) walk(walk, *n);
    return all;
}

// A pass that the OUTPUT statement cut down (predictions, with the PRESS
// residuals the OUTEST= data set needs) leaves the file not current: the
// next OUTPUT statement, in this RUN group or a later one, gets every
// statistic it asks for (R's rstudent, cooks.distance and the standard
// errors), and _PRESS_ is R's.
TEST_F(ObsProgram, StatisticsFileIsCurrentOnlyWhenComplete) {
    const json oracle = read_json(LFX_ORACLE_DIR "/obsstats/statistics_file.json")["full"];
    run("proc lfx data=obs.stackloss outest=est press plots=none; model y = x1 x2 x3;"
        " output out=o1 p=p r=r; output out=o2 cookd=c stdi=s rstudent=rs; run;"
        " output out=o3 stdr=sr; run; quit;");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    const csv_table o2 = read_csv(work("o2")), o3 = read_csv(work("o3"));
    ASSERT_EQ(o2.rows.size(), 21u);
    ASSERT_EQ(o3.rows.size(), 21u);
    for (size_t i = 0; i < 21; ++i) {
        const std::string where = "observation " + std::to_string(i + 1);
        expect_cell(oracle["RSTUDENT"][i], o2.rows[i][static_cast<size_t>(o2.column("rs"))], relative, where + " rs");
        expect_cell(oracle["STDI"][i], o2.rows[i][static_cast<size_t>(o2.column("s"))], relative, where + " s");
        expect_cell(oracle["COOKD"][i], o2.rows[i][static_cast<size_t>(o2.column("c"))], relative, where + " c");
        expect_cell(oracle["STDR"][i], o3.rows[i][static_cast<size_t>(o3.column("sr"))], relative, where + " sr");
    }
    const csv_table est = read_csv(work("est"));
    ASSERT_EQ(est.rows.size(), 1u);
    expect_cell(oracle["PRESS"], est.rows[0][static_cast<size_t>(est.column("_PRESS_"))], relative, "_PRESS_");
}

// A restriction that removes a regressor leaves the fit of the reduced
// model: every statistic is that of lm on y = x1 x2, the error degrees of
// freedom counting the restriction, in the OUT= data set and the printed
// table alike.
TEST_F(ObsProgram, RestrictedFitHasTheReducedModelsStatistics) {
    const json oracle = read_json(LFX_ORACLE_DIR "/obsstats/statistics_file.json")["restricted"];
    run("proc lfx data=obs.stackloss plots=none; model y = x1 x2 x3 / r influence; restrict x3 = 0;"
        " output out=o p=p h=h stdr=sr student=st cookd=c rstudent=rs dffits=df covratio=cr stdi=si; run; quit;");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    const csv_table o = read_csv(work("o"));
    ASSERT_EQ(o.rows.size(), 21u);
    const struct {
        const char* statistic;
        const char* name;
    } columns[] = {{"PRED", "p"},     {"H", "h"},         {"STDR", "sr"},      {"STUDENT", "st"}, {"COOKD", "c"},
                   {"RSTUDENT", "rs"}, {"DFFITS", "df"}, {"COVRATIO", "cr"}, {"STDI", "si"}};
    for (const auto& c : columns) {
        ASSERT_GE(o.column(c.name), 0) << c.name;
        for (size_t i = 0; i < 21; ++i)
            expect_cell(oracle[c.statistic][i], o.rows[i][static_cast<size_t>(o.column(c.name))], relative,
                        std::string(c.statistic) + " of observation " + std::to_string(i + 1));
    }
    const std::vector<const node*> printed = objects("OutputStatistics");
    ASSERT_EQ(printed.size(), 1u);
    for (size_t i = 0; i < 21; ++i) {
        const std::string where = "printed, observation " + std::to_string(i + 1);
        expect_value(oracle["STUDENT"][i], cell(*printed[0], i, "StudentResidual"), relative, where);
        expect_value(oracle["COOKD"][i], cell(*printed[0], i, "CooksD"), relative, where);
        expect_value(oracle["RSTUDENT"][i], cell(*printed[0], i, "RStudent"), relative, where);
    }
}

// Without error degrees of freedom the HC columns are missing, as the
// ordinary ones are, for every method.
TEST_F(ObsProgram, HeteroscedasticityConsistentColumnsNeedErrorDf) {
    std::ofstream(dir + "/three.csv") << "x,z,y\n1,2,3\n2,1,5\n3,5,4\n";
    for (int method = 0; method <= 3; ++method) {
        SCOPED_TRACE(method);
        lfxtest::run_program_in_process(session, "libname t '" + dir + "';\nproc lfx data=t.three plots=none; model y = x z"
                                                 " / acov clb hccmethod=" + std::to_string(method) + "; run; quit;");
        const std::vector<const node*> estimates = objects("ParameterEstimates");
        ASSERT_EQ(estimates.size(), 1u) << log();
        ASSERT_EQ(estimates[0]->rows.size(), 3u);
        for (size_t k = 0; k < 3; ++k)
            for (const char* column : {"StdErr", "HCStdErr", "HCTValue", "HCProbt", "HCLowerCL", "HCUpperCL"})
                expect_value(nullptr, cell(*estimates[0], k, column), 0, std::string(column) + " " + std::to_string(k));
    }
}

// ALPHA=0.025: every limit column says 97.5%, as the estimates table does,
// and the limits are R's.
TEST_F(ObsProgram, ConfidenceLabelsKeepTheUnroundedPercent) {
    const json oracle = read_json(LFX_ORACLE_DIR "/obsstats/statistics_file.json")["alpha"];
    run("proc lfx data=obs.stackloss alpha=0.025; model y = x1 x2 x3 / clm cli clb; run; quit;");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    const std::vector<const node*> estimates = objects("ParameterEstimates");
    ASSERT_EQ(estimates.size(), 1u);
    EXPECT_NE(column_named(*estimates[0], "LowerCL")->label.find("97.5%"), std::string::npos);
    for (const char* column : {"LowerCL", "UpperCL"})
        for (size_t k = 0; k < 4; ++k)
            expect_value(oracle[column][k], cell(*estimates[0], k, column), relative, column);
    const std::vector<const node*> printed = objects("OutputStatistics");
    const std::vector<const node*> graphed = objects("PhantomOutputStatistics");
    ASSERT_EQ(printed.size(), 1u);
    ASSERT_EQ(graphed.size(), 1u);
    const struct {
        const char* column;
        const char* statistic;
        const char* label;
    } limits[] = {{"LowerCLMean", "LCLM", "97.5% CL Mean (lower)"},
                  {"UpperCLMean", "UCLM", "97.5% CL Mean (upper)"},
                  {"LowerCL", "LCL", "97.5% CL Predict (lower)"},
                  {"UpperCL", "UCL", "97.5% CL Predict (upper)"}};
    for (const auto& l : limits) {
        for (const node* table : {printed[0], graphed[0]}) {
            const lfxhost::output::column* c = column_named(*table, l.column);
            ASSERT_NE(c, nullptr) << table->name << " " << l.column;
            EXPECT_EQ(c->label, l.label) << table->name;
        }
        for (size_t i = 0; i < 21; ++i)
            expect_value(oracle[l.statistic][i], cell(*printed[0], i, l.column), relative,
                         std::string(l.column) + " " + std::to_string(i + 1));
    }
}

// REWEIGHT without a WEIGHT or FREQ variable: the printed tables show the
// weights the refit used, with its note; before it, neither.  The refit's
// report (with the model's P) comes before the PRINT statement's table.
TEST_F(ObsProgram, ReweightShowsTheWeightColumn) {
    const json oracle = read_json(LFX_ORACLE_DIR "/obsstats/statistics_file.json")["reweight"];
    run("proc lfx data=obs.stackloss plots=none; model y = x1 x2 x3 / p; run; reweight obs. = 21; print p; run;"
        " quit;");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    const std::vector<const node*> tables = objects("OutputStatistics");
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(column_named(*tables[0], "Weight"), nullptr);
    for (size_t k = 1; k < 3; ++k) {
        ASSERT_NE(column_named(*tables[k], "Weight"), nullptr);
        for (size_t i = 0; i < 21; ++i) {
            const std::string where = "table " + std::to_string(k) + " observation " + std::to_string(i + 1);
            expect_value(oracle["Weight"][i], cell(*tables[k], i, "Weight"), 0, where + " Weight");
            expect_value(oracle["PRED"][i], cell(*tables[k], i, "PredictedValue"), relative, where + " PRED");
            expect_value(oracle["RESIDUAL"][i], cell(*tables[k], i, "Residual"), relative, where + " RESIDUAL");
        }
    }
    const std::string lines = text_lines(output->tree());
    EXPECT_NE(lines.find("The Weight column shows the weights"), std::string::npos) << lines;
}

// A numeric ID's format reaches its column (decimals and width) and the
// labels of the graphs' points; an ID without a format gets neither.
TEST_F(ObsProgram, IdFormatsReachTablesAndLabels) {
    std::ofstream data(dir + "/ids.csv");
    data << "code,plain,name,x,y\n";
    const double xs[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const double ys[] = {2.1, 3.9, 6.2, 7.8, 10.1, 12.2, 13.8, 16.1, 18.0, 19.9, 22.2, 40.0};
    for (int i = 0; i < 12; ++i)
        data << 1000 + 1234.5 * i << "," << 88.5 + i << ",n" << i + 1 << "," << xs[i] << "," << ys[i] << "\n";
    data.close();
    std::ofstream(dir + "/ids.csv-metadata.json")
        << R"({"variables": [{"name": "code", "type": "numeric", "format": "COMMA10.2"},)"
        << R"( {"name": "plain", "type": "numeric"}, {"name": "name", "type": "character", "length": 4}]})";
    const struct {
        const char* ids;
        const char* label;  // of the last observation, an outlier of Cook's D
    } cases[] = {{"code plain name", "14,579.50"}, {"plain code", "99.5"}, {"name", "n12"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids);
        lfxtest::run_program_in_process(session, "libname t '" + dir + "';\nproc lfx data=t.ids plots(label)=cooksd; id " +
                                                     c.ids + "; model y = x / p; run; quit;");
        EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
        const std::vector<const node*> printed = objects("OutputStatistics");
        ASSERT_EQ(printed.size(), 1u);
        const lfxhost::output::column* code = column_named(*printed[0], "code");
        if (code != nullptr) {
            EXPECT_EQ(code->decimals, 2);
            EXPECT_EQ(code->width, 10);
        }
        const lfxhost::output::column* plain = column_named(*printed[0], "plain");
        if (plain != nullptr) {
            EXPECT_EQ(plain->decimals, -1);
        }
        const std::vector<const node*> graphed = objects("PhantomOutputStatistics");
        ASSERT_EQ(graphed.size(), 1u);
        const value* label = cell(*graphed[0], 11, "CooksDLabel");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text, c.label);
    }
}

// ID values show in their variables' formats wherever they are shown: the
// observation tables of the listing and the HTML report, the log's
// REWEIGHT lines and the labels of the graphs' points.
TEST_F(ObsProgram, IdValuesShowInTheirFormatsEverywhere) {
    std::ofstream data(dir + "/fmt.csv");
    data << "money,amount,name,x,y\n1234.5,1234.5,abcdef,1,2.1\n99.99,10.25,xy,2,3.9\n1000000,1000000,ghijkl,3,6.2\n"
            "5,5,m,4,7.8\n12,12,nopq,5,10.1\n-7.5,-7.5,rs,6,12.2\n0,0,tuvw,7,13.8\n3,3,z,8,30\n";
    data.close();
    std::ofstream(dir + "/fmt.csv-metadata.json")
        << R"({"variables": [{"name": "money", "type": "numeric", "format": "DOLLAR14.2"},)"
        << R"( {"name": "amount", "type": "numeric", "format": "COMMA12.1"},)"
        << R"( {"name": "name", "type": "character", "length": 8, "format": "$3."}]})";
    lfxtest::run_program_in_process(session, "libname t '" + dir + "';\nproc lfx data=t.fmt plots(label)=cooksd;"
                                             " id money amount name; model y = x / r; run; reweight obs. = 3; run;"
                                             " quit;");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    const std::string listing = output->listing();
    const std::string html = lfxhost::output::render_html(output->tree());
    EXPECT_NE(listing.find("\n          3  $1,000,000.00  1,000,000.0  ghi  "), std::string::npos) << listing;
    for (const char* shown : {"$1,234.50", "1,234.5", "-$7.50", "$99.99", " abc "})
        EXPECT_NE(listing.find(shown), std::string::npos) << shown;
    for (const char* shown : {">$1,000,000.00<", ">1,000,000.0<", ">ghi<", ">$1,234.50<"})
        EXPECT_NE(html.find(shown), std::string::npos) << shown;
    for (const char* whole : {"abcdef", "ghijkl", "1000000.00"}) {
        EXPECT_EQ(listing.find(whole), std::string::npos) << whole;
        EXPECT_EQ(html.find(whole), std::string::npos) << whole;
    }
    EXPECT_NE(log().find("Observation 3 ($1,000,000.00, 1,000,000.0, ghi) has weight 0."), std::string::npos) << log();
    // The outlier of Cook's D, observation 8, is labelled by its first ID.
    const std::vector<const node*> graphed = objects("PhantomOutputStatistics");
    ASSERT_FALSE(graphed.empty());
    const value* label = cell(*graphed[0], 7, "CooksDLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text, "$3.00");
}

// Crossproducts-only input has no observations: the options that need
// them are switched off with a note, and OUTPUT makes no rows.
TEST_F(ObsProgram, CrossproductsOnlyInputHasNoObservationStatistics) {
    lfxtest::run_program_in_process(session, "libname e '" + std::string(LFX_ORACLE_DIR) +
                                                 "/../e2e/data';\nproc lfx data=e.corr; model y = x1 / p r influence; "
                                                 "output out=o p=p; run; quit;");
    EXPECT_NE(log().find("Observation statistics need raw observations"), std::string::npos) << log();
    EXPECT_TRUE(objects("OutputStatistics").empty());
}

// The DFBETAS column name: "DFB_" and the name cut to 28 characters.
TEST(DfbetasName, CutsTheNameTo28Characters) {
    char out[33] = {};
    EXPECT_EQ(lfx::make_dfbetas_name("x1", 2, out), 6);
    EXPECT_EQ(std::string(out, 6), "DFB_x1");
    const std::string long_name = "a_very_long_regressor_name_of_32_c";
    EXPECT_EQ(lfx::make_dfbetas_name(long_name.c_str(), 28, out), 32);
    EXPECT_EQ(std::string(out, 32), "DFB_" + long_name.substr(0, 28));
    EXPECT_EQ(lfx::make_dfbetas_name(long_name.c_str(), 32, out), 32);
    EXPECT_EQ(std::string(out, 32), "DFB_" + long_name.substr(0, 28));
}

}  // namespace
