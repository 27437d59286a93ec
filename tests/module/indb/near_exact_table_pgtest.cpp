// Near-exact fits on every path, read three ways.  The members of
// tests/oracle/near_exact_table/data hold an identity rounded to cents
// (total = round(1.0725 a + 0.98 b, 2) and a second one, total2, beside an
// ordinary dependent; a BY variable whose group 1 is near-exact and group 2
// ordinary; weights and frequencies) and, at mean 1e7, y on x1 and a
// near-exact yx on x1 and x2; var.csv a near-exact fit that ADD of a VAR
// column reaches, and deep.csv near-exact fits without an intercept at
// mean 1e6, with a fractional FREQ at mean 1e8 and under a restriction on
// the intercept and another parameter.  Each case of the table is a program run on
// the member read by the default (threaded) reader, under NOTHREADS and
// from a table of the private PostgreSQL server; every number it checks
// (tables of the output tree, OUTEST= rows and OUTPUT data set rows) is
// compared to 1e-9 relative (p-values 1e-8) with least squares over the rationals
// (tests/oracle/near_exact_table/near_exact_table_oracle.py, which gives
// an absolute floor where the exact value is 0 or small beside what it is
// computed from).  The case "noisy" runs the same paths on an ordinary fit:
// it checks the oracle's formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "csv_rows.h"
#include "output/output_tree.h"
#include "pg_server.h"
#include "program_runner.h"

namespace {

using json = nlohmann::json;
using lfxhost::output::node;
using lfxhost::output::node_type;

struct table_case {
    const char* name;     // the key of its checks in expected.json
    const char* member;   // cents, reps or big
    const char* options;  // PROC LFX options beside DATA=, OUTEST= and OUTSEB
    const char* program;  // the statements after the PROC statement
};

#define OBS_OUTPUT                                                                                          \
    " output out=work.o p=p stdp=sp stdr=sr student=st rstudent=rs cookd=cd dffits=df h=h lclm=l1 uclm=u1" \
    " lcl=l2 ucl=u2 r=res press=pr;"

const table_case cases[] = {
    {"plain", "cents", "", "model total = a b c / ss1 seqb pcorr1 scorr1; run;"},
    {"hcc0", "cents", "", "model total = a b c / acov hcc hccmethod=0 spec; run;"},
    {"hcc1", "cents", "", "model total = a b c / acov hcc hccmethod=1; run;"},
    {"hcc2", "cents", "", "model total = a b c / acov hcc hccmethod=2; run;"},
    {"hcc3", "cents", "", "model total = a b c / acov hcc hccmethod=3; run;"},
    {"obs", "cents", "", "model total = a b c / clm cli r dw;" OBS_OUTPUT " run;"},
    {"restrict", "cents", "", "model total = a b c; restrict c = 0; run;"},
    {"test", "cents", "", "model total = a b c; test a = 1.0725; test c = 0; run;"},
    {"mtest", "cents", "", "model total noisy = a b c; mtest c / print; mtest total - noisy, c / print; run;"},
    {"delete_add", "cents", "", "model total = a b c; run; delete c; run; add c; run;"},
    {"reweight", "cents", "",
     "model total = a b c / dw; run; reweight obs. = 3; run; reweight undo; run; reweight obs. = 5 / weight = 2.5; "
     "run;"},
    {"weight_freq", "cents", "", "weight w; freq f; model total = a b c;" OBS_OUTPUT " run; reweight obs. = 3; run;"},
    {"by", "cents", "", "by g; model mixed = a b c / ss1 hcc hccmethod=3;" OBS_OUTPUT " run;"},
    {"two_dependents", "cents", "", "model total total2 = a b c; run;"},
    {"forward", "cents", "", "model total = a b c / selection=forward; run;"},
    {"backward", "cents", "", "model total = a b c / selection=backward sls=0.2; run;"},
    {"stepwise", "cents", "", "model total = a b c / selection=stepwise; run;"},
    {"maxr", "cents", "", "model total = a b c / selection=maxr; run;"},
    {"minr", "cents", "", "model total = a b c / selection=minr; run;"},
    {"two_selection", "cents", "", "model noisy total = a b c / selection=backward sls=0.2; run;"},
    {"lackfit", "reps", "", "model total = a b c / lackfit; run;"},
    {"sscp_backward", "cents", "outsscp=work.s noprint",
     "model total = a b c; run; quit; proc lfx data=work.s; model total = a b c / selection=backward sls=0.2; run;"},
    {"rsquare", "cents", "", "model total = a b c / selection=rsquare adjrsq cp sse mse rmse; run;"},
    {"cp", "cents", "", "model total = a b c / selection=cp; run;"},
    {"ridge", "cents", "", "model total = a b c / ridge=0 0.05 pcomit=1; run;"},
    {"big_restrict_intercept", "big", "", "model y = x1; restrict intercept = 0; run;"},
    {"big_delete", "big", "", "model yx = x1 x2; run; delete x2; run;"},
    {"noisy", "cents", "",
     "model noisy = a b c / ss1 seqb pcorr1 scorr1 acov hcc hccmethod=2 spec clm cli r dw;" OBS_OUTPUT " run;"},
    // The near-exact model reached by ADD of a VAR column, and what follows
    // it (TEST, OUTPUT, REWEIGHT, UNDO).
    {"var_add", "var", "",
     "var x2 x3; model y = x1; run; add x2; print; run; test x2 = 3;" OBS_OUTPUT
     " run; reweight obs. = 3; run; reweight undo; run;"},
    {"var_add_weight", "var", "",
     "weight w; var x2 x3; model y = x1; run; add x2; print; run; reweight obs. = 3; run; reweight undo; run;"},
    // From sums: the near-exact fit's "." stays with it; DELETE and ADD fit
    // ordinary models.
    {"sscp_delete", "var", "outsscp=work.s noprint",
     "model y = x1 x2 x3; run; quit; proc lfx data=work.s; var x3; model y = x1 x2; run; delete x2; print; run; "
     "add x3; print; run;"},
    // Without an intercept at mean 1e6, FREQ of 1.5 .. 3.5 at mean 1e8, and
    // a restriction on the intercept and another parameter.
    {"deep_noint", "deep", "", "model yu = u v / noint; run;"},
    {"deep_freq", "deep", "", "freq f; model yz = z v; run;"},
    {"deep_restrict", "deep", "", "model yr = u v; restrict intercept + v = 0.5; run;"},
};

enum class read_mode { threaded, nothreads, database };
const char* mode_name(read_mode m) {
    return m == read_mode::threaded ? "default read" : m == read_mode::nothreads ? "NOTHREADS" : "database";
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A member's rows as a table of float8 columns.
std::string table_sql(const std::string& member) {
    const lfxtest::csv_rows rows = lfxtest::read_csv_rows(LFX_ORACLE_DIR "/near_exact_table/data/" + member + ".csv");
    std::string sql = "drop table if exists " + member + ";\ncreate table " + member + " (";
    for (size_t j = 0; j < rows[0].size(); ++j) sql += (j > 0 ? ", " : "") + rows[0][j] + " float8";
    sql += ");\ninsert into " + member + " values ";
    for (size_t i = 1; i < rows.size(); ++i) {
        sql += i > 1 ? ", (" : "(";
        for (size_t j = 0; j < rows[i].size(); ++j) sql += (j > 0 ? ", " : "") + rows[i][j];
        sql += ")";
    }
    return sql + ";\n";
}

struct NearExactTable : ::testing::Test, lfxtest::program_host {
    NearExactTable() : program_host("near-exact-table") {}

    // The tables of the last step by name, in order.
    std::map<std::string, std::vector<const node*>> tables() const {
        std::map<std::string, std::vector<const node*>> out;
        std::function<void(const node&)> visit = [&](const node& n) {
            if (n.type != node_type::level) out[n.name].push_back(&n);
            for (const auto& c : n.children) visit(*c);
        };
        for (const auto& n : output->tree().steps.back().nodes) visit(*n);
        return out;
    }
};

// The number a check names, or a text saying why there is none.
struct found {
    double value = std::nan("");
    std::string missing;
};

found table_value(const std::map<std::string, std::vector<const node*>>& tables, const json& check) {
    found f;
    const auto it = tables.find(check["table"].get<std::string>());
    const size_t k = check["k"].get<size_t>();
    if (it == tables.end() || it->second.size() <= k) {
        f.missing = "no table " + check["table"].get<std::string>() + " #" + std::to_string(k);
        return f;
    }
    const node& n = *it->second[k];
    auto column = [&](const std::string& name) -> long {
        if (name[0] == '#') return std::stol(name.substr(1));
        for (size_t j = 0; j < n.columns.size(); ++j)
            if (n.columns[j].name == name) return static_cast<long>(j);
        return -1;
    };
    const long j = column(check["col"].get<std::string>());
    if (j < 0) {
        f.missing = "no column " + check["col"].get<std::string>();
        return f;
    }
    long row = -1;
    const size_t count = lfxhost::output::row_count(n);
    if (check["row"].is_number()) {
        row = check["row"].get<long>();
    } else {
        const long key = column(check["row"][0].get<std::string>());
        for (size_t r = 0; key >= 0 && r < count && row < 0; ++r)
            if (trimmed(lfxhost::output::cell_value(n, r, key).text) == check["row"][1].get<std::string>())
                row = static_cast<long>(r);
    }
    if (row < 0 || static_cast<size_t>(row) >= count) {
        f.missing = "no row " + check["row"].dump();
        return f;
    }
    const auto v = lfxhost::output::cell_value(n, row, j);
    if (v.t == lfxhost::output::value::type::integer) f.value = static_cast<double>(v.integer);
    else if (v.t == lfxhost::output::value::type::number) f.value = v.number;
    else f.missing = "text '" + v.text + "'";
    return f;
}

bool same_field(const std::string& text, const std::string& wanted) {
    char* end = nullptr;
    const double a = std::strtod(text.c_str(), &end);
    if (!text.empty() && *end == '\0') {
        char* e2 = nullptr;
        const double b = std::strtod(wanted.c_str(), &e2);
        if (*e2 == '\0') return a == b || std::fabs(a - b) <= 1e-12 * std::fabs(b);
    }
    return trimmed(text) == wanted;
}

found data_value(const std::vector<lfxtest::csv_record_map>& rows, const std::string& member, const json& check) {
    found f;
    size_t k = check["k"].get<size_t>();
    for (const auto& r : rows) {
        bool match = true;
        for (const auto& [name, wanted] : check["row"].items()) {
            const auto it = r.find(name);
            match = match && it != r.end() && same_field(it->second, wanted.get<std::string>());
        }
        if (!match || k-- > 0) continue;
        const auto it = r.find(check["col"].get<std::string>());
        if (it == r.end()) {
            f.missing = "no variable " + check["col"].get<std::string>();
        } else {
            char* end = nullptr;
            f.value = std::strtod(it->second.c_str(), &end);
            if (it->second.empty() || *end != '\0') f.missing = "'" + it->second + "'";
        }
        return f;
    }
    f.missing = "no row " + check["row"].dump() + " #" + check["k"].dump() + " in " + member;
    return f;
}

// How many of a case's checks the step's tables and data sets fail (the
// database's read skips those marked "local"); the first six are written
// to `first`.
int failed_checks(const json& checks, bool db, const std::map<std::string, std::vector<const node*>>& named,
                  std::map<std::string, std::vector<lfxtest::csv_record_map>>& data, std::ostringstream& first) {
    int bad = 0;
    for (const json& check : checks) {
        if (db && check.contains("local")) continue;
        found f;
        if (check.contains("table")) {
            f = table_value(named, check);
        } else {
            const std::string member = check["data"].get<std::string>();
            f = data_value(data[member], member, check);
        }
        if (check.contains("missing")) {
            // A number the data cannot give: "." (a text or NaN).
            if (f.missing.find("no ") == 0 || (f.missing.empty() && !std::isnan(f.value))) {
                if (++bad <= 6) first << "\n  " << check.dump() << " got " << f.value << " " << f.missing;
            }
            continue;
        }
        const double v = check["v"].get<double>();
        const double floor = check.contains("abs") ? check["abs"].get<double>() : 0.0;
        const double rel = check.contains("rel") ? check["rel"].get<double>() : 1e-9;
        const bool ok = f.missing.empty() && std::fabs(f.value - v) <= std::max(rel * std::fabs(v), floor);
        if (ok) continue;
        if (++bad <= 6) {
            char line[128];
            std::snprintf(line, sizeof line, " got %.12g, exact %.12g", f.value, v);
            first << "\n  " << check.dump() << (f.missing.empty() ? std::string(line) : " " + f.missing);
        }
    }
    return bad;
}

TEST_F(NearExactTable, EveryPathAgreesWithExactLeastSquares) {
    LFX_REQUIRE_PG_SERVER(pg);
    json expected;
    {
        std::ifstream in(LFX_ORACLE_DIR "/near_exact_table/expected.json");
        ASSERT_TRUE(in.good());
        expected = json::parse(in);
    }
    ASSERT_EQ(pg->exec(table_sql("cents") + table_sql("big") + table_sql("reps") + table_sql("var") + table_sql("deep")),
              "");
    const std::string libname = "libname pg postgres user=" + pg->user() + " password='" + pg->password() +
                                "' host='" + pg->socket_dir() + "' port=" + std::to_string(pg->port()) +
                                " database=postgres schema=public;\n";
    std::ostringstream summary;
    int failed_cells = 0;
    for (const read_mode mode : {read_mode::threaded, read_mode::nothreads, read_mode::database}) {
        for (const table_case& c : cases) {
            const std::string where = std::string(c.name) + ", " + mode_name(mode);
            const bool db = mode == read_mode::database;
            std::string text = std::string(mode == read_mode::nothreads ? "options nothreads;\n" : "options threads;\n") +
                               (db ? libname : "libname m '" LFX_ORACLE_DIR "/near_exact_table/data';\n") +
                               "proc lfx data=" + (db ? "pg." : "m.") + c.member + " outest=work.est outseb " +
                               c.options + ";\n" + c.program + "\nquit;\n";
            std::filesystem::remove(dir + "/work/est.csv");
            std::filesystem::remove(dir + "/work/o.csv");
            const size_t before = session.log().copy().size();
            const auto outcomes = lfxtest::run_program_in_process(session, text);
            const std::string log = session.log().copy().substr(before);
            ASSERT_FALSE(outcomes.empty()) << where;
            // From TYPE=SSCP sums a near-exact error SS is refused with a
            // warning (return code 4); every other case runs clean.
            const bool sums_only = std::string(c.name).rfind("sscp_", 0) == 0;
            EXPECT_EQ(outcomes.back().return_code, sums_only ? 4 : 0) << where << "\n" << log;
            if (sums_only) {
                EXPECT_NE(log.find("is below the precision of the sums of squares and crossproducts"), std::string::npos)
                    << where << "\n" << log;
            }
            if (db) {
                EXPECT_NE(log.find("were computed in the database"), std::string::npos) << where << "\n" << log;
            }
            const auto named = tables();
            std::map<std::string, std::vector<lfxtest::csv_record_map>> data;
            for (const char* member : {"est", "o"})
                if (std::filesystem::exists(dir + "/work/" + member + ".csv"))
                    data[member] = lfxtest::read_csv_records(dir + "/work/" + member + ".csv");
            const json& checks = expected.at(c.name);
            ASSERT_GT(checks.size(), 0u) << where;
            std::ostringstream first;
            const int bad = failed_checks(checks, db, named, data, first);
            if (bad > 0) {
                ++failed_cells;
                ADD_FAILURE() << where << ": " << bad << " of " << checks.size() << " numbers wrong" << first.str()
                              << "\n" << (bad > 0 && log.size() < 4000 ? log : "");
            }
            summary << where << ": " << (bad == 0 ? "pass" : "FAIL " + std::to_string(bad) + "/" +
                                                                std::to_string(checks.size()))
                    << "\n";
        }
    }
    std::printf("%s%d of %zu cells fail\n", summary.str().c_str(), failed_cells, 3 * std::size(cases));
}

// Under SQLGENERATION=DBMUST the database hands back only its sums: a
// near-exact fit's error sum of squares cannot be told from their rounding,
// so it is shown as missing with a warning that says where the rows are;
// an ordinary dependent of the same step is fitted as usual.
TEST_F(NearExactTable, SumsOnlyFromTheDatabaseRefuseANearExactFit) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec(table_sql("cents")), "");
    const std::string libname = "libname pg postgres user=" + pg->user() + " password='" + pg->password() +
                                "' host='" + pg->socket_dir() + "' port=" + std::to_string(pg->port()) +
                                " database=postgres schema=public sqlgeneration=dbmust;\n";
    const size_t before = session.log().copy().size();
    const auto outcomes =
        lfxtest::run_program_in_process(session, libname + "proc lfx data=pg.cents;\nmodel total noisy = a b c;\nrun;\nquit;\n");
    const std::string log = session.log().copy().substr(before);
    ASSERT_FALSE(outcomes.empty());
    EXPECT_EQ(outcomes.back().return_code, 4) << log;  // the warning's
    EXPECT_NE(log.find("were computed in the database"), std::string::npos) << log;
    const std::string warning =
        "WARNING: The error sum of squares of total is below the precision of the sums of squares and crossproducts "
        "the database computed, and under SQLGENERATION=DBMUST the rows are not read back to compute it again";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    EXPECT_EQ(log.find("error sum of squares of noisy"), std::string::npos) << log;
    EXPECT_EQ(log.find("no observations"), std::string::npos) << log;
    const auto named = tables();
    const auto anova = named.find("ANOVA");
    ASSERT_TRUE(anova != named.end() && anova->second.size() == 2) << log;
    for (int k = 0; k < 2; ++k) {
        const node& n = *anova->second[k];
        long ss = -1;
        for (size_t j = 0; j < n.columns.size(); ++j)
            if (n.columns[j].name == "SS") ss = static_cast<long>(j);
        ASSERT_GE(ss, 0);
        const auto v = lfxhost::output::cell_value(n, 1, ss);
        const bool shown = v.t == lfxhost::output::value::type::number && !std::isnan(v.number);
        // total (k = 0) is refused, noisy (k = 1) is not.
        EXPECT_EQ(shown, k == 1) << "dependent " << k << ": '" << v.text << "'\n" << log;
    }
}

// Under DBMUST too the "." of the near-exact fit is that model's: DELETE
// and ADD then fit ordinary models from the same sums (the checks of the
// case sscp_delete, whose TYPE=SSCP sums are the rows' too).
TEST_F(NearExactTable, SumsOnlyFromTheDatabaseRefitAfterANearExactFit) {
    LFX_REQUIRE_PG_SERVER(pg);
    json expected;
    {
        std::ifstream in(LFX_ORACLE_DIR "/near_exact_table/expected.json");
        ASSERT_TRUE(in.good());
        expected = json::parse(in);
    }
    ASSERT_EQ(pg->exec(table_sql("var")), "");
    const std::string libname = "libname pg postgres user=" + pg->user() + " password='" + pg->password() +
                                "' host='" + pg->socket_dir() + "' port=" + std::to_string(pg->port()) +
                                " database=postgres schema=public sqlgeneration=dbmust;\n";
    const size_t before = session.log().copy().size();
    const auto outcomes = lfxtest::run_program_in_process(
        session, libname + "proc lfx data=pg.var;\nvar x3; model y = x1 x2; run; delete x2; print; run; add x3; print; "
                           "run;\nquit;\n");
    const std::string log = session.log().copy().substr(before);
    ASSERT_FALSE(outcomes.empty());
    EXPECT_EQ(outcomes.back().return_code, 4) << log;
    EXPECT_NE(log.find("under SQLGENERATION=DBMUST the rows are not read back"), std::string::npos) << log;
    std::map<std::string, std::vector<lfxtest::csv_record_map>> data;
    std::ostringstream first;
    const int bad = failed_checks(expected.at("sscp_delete"), true, tables(), data, first);
    EXPECT_EQ(bad, 0) << first.str() << "\n" << log;
}

// The same under DBMUST on the sums-alone table's rows
// (tests/oracle/near_exact_sums): COVOUT rows, the ridge row at 0, TEST's
// numerator, all resting on the near-exact y's error sum of squares, are
// missing, with one warning for the fit; the ridge row at 0.05 and the
// ordinary y2 are the exact values.
TEST_F(NearExactTable, DatabaseSumsLeaveWhatRestsOnTheErrorMissing) {
    LFX_REQUIRE_PG_SERVER(pg);
    json expected;
    {
        std::ifstream in(LFX_ORACLE_DIR "/near_exact_sums/expected.json");
        ASSERT_TRUE(in.good());
        expected = json::parse(in);
    }
    const lfxtest::csv_rows rows = lfxtest::read_csv_rows(LFX_ORACLE_DIR "/near_exact_sums/data/rows.csv");
    std::string sql = "drop table if exists sums_rows;\ncreate table sums_rows (";
    for (size_t j = 0; j < rows[0].size(); ++j) sql += (j > 0 ? ", " : "") + rows[0][j] + " float8";
    sql += ");\ninsert into sums_rows values ";
    for (size_t i = 1; i < rows.size(); ++i) {
        sql += i > 1 ? ", (" : "(";
        for (size_t j = 0; j < rows[i].size(); ++j) sql += (j > 0 ? ", " : "") + (rows[i][j].empty() ? "null" : rows[i][j]);
        sql += ")";
    }
    ASSERT_EQ(pg->exec(sql + ";\n"), "");
    const std::string libname = "libname pg postgres user=" + pg->user() + " password='" + pg->password() +
                                "' host='" + pg->socket_dir() + "' port=" + std::to_string(pg->port()) +
                                " database=postgres schema=public sqlgeneration=dbmust;\n";
    std::filesystem::remove(dir + "/work/est.csv");
    const size_t before = session.log().copy().size();
    const auto outcomes = lfxtest::run_program_in_process(
        session, libname +
                     "proc lfx data=pg.sums_rows outest=work.est covout tableout outseb ridge=0 0.05 pcomit=1;\n"
                     "model y y2 = x1 x2 x3 / ss1 ss2 seqb pcorr1 acov;\nt1: test x2 = -2;\nrun;\nquit;\n");
    const std::string log = session.log().copy().substr(before);
    ASSERT_FALSE(outcomes.empty());
    EXPECT_EQ(outcomes.back().return_code, 4) << log;
    const std::string warning = "WARNING: The error sum of squares of y is below the precision";
    const size_t first = log.find(warning);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << "warned more than once:\n" << log;
    EXPECT_NE(log.find("SQLGENERATION=DBMUST"), std::string::npos) << log;

    // TEST: y's numerator rests on two lost error sums, y2's is exact.
    const auto named = tables();
    const auto test = named.find("TestANOVA");
    ASSERT_TRUE(test != named.end()) << log;
    json check = {{"table", "TestANOVA"}, {"k", 0}, {"col", "MS"}, {"row", 0}};
    const found lost = table_value(named, check);
    EXPECT_TRUE(lost.missing.find("text") == 0 || (lost.missing.empty() && std::isnan(lost.value)))
        << "y's numerator MS " << lost.value << " " << lost.missing;
    check["row"] = 2;
    const found ms = table_value(named, check);
    const double want = expected["y2"]["t1"]["ms"].get<double>();
    EXPECT_TRUE(ms.missing.empty() && std::fabs(ms.value - want) <= 1e-9 * want) << ms.value << " " << want;

    // OUTEST=: no number where the error is unknown; the known ridge row.
    const auto est = lfxtest::read_csv_records(dir + "/work/est.csv");
    int cov_rows = 0, ridge_rows = 0;
    for (const auto& r : est) {
        if (r.at("_DEPVAR_") != "y") continue;
        const std::string type = r.at("_TYPE_");
        if (type == "COV" || type == "SEB" || type == "STDERR") {
            cov_rows += type == "COV";
            for (const char* v : {"Intercept", "x1", "x2", "x3"}) EXPECT_EQ(r.at(v), "") << type << " " << v;
        }
        if (type == "RIDGE" && r.at("_RIDGE_") == "0") {
            ++ridge_rows;
            EXPECT_EQ(r.at("_RMSE_"), "") << "ridge at 0";
        }
        if (type == "RIDGE" && r.at("_RIDGE_") == "0.05") {
            ++ridge_rows;
            const double rmse = std::strtod(r.at("_RMSE_").c_str(), nullptr);
            const double exact = expected["y"]["ridge"]["ridge_0.05_rmse"].get<double>();
            EXPECT_NEAR(rmse, exact, 1e-9 * exact);
        }
    }
    EXPECT_EQ(cov_rows, 4);
    EXPECT_EQ(ridge_rows, 2);
}

}  // namespace
