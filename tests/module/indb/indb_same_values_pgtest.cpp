// The fit in the database and the fit of the rows read locally take the
// same values: multi-byte BY texts make the same groups (a varchar(n)
// holds n characters; a longer text is cut between characters, never
// inside one), and a real (float4) column is the same double on both
// paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "csv_rows.h"
#include "pg_server.h"
#include "program_runner.h"

namespace {

struct IndbSameValues : ::testing::Test, lfxtest::program_host {
    IndbSameValues() : program_host("indb-same-values") {}
    std::string libname(lfxtest::pg_server* pg) {
        return "libname pg postgres user=postgres password='" + pg->password() + "' host='" + pg->socket_dir() +
               "' port=" + std::to_string(pg->port()) + " database=postgres schema=public;\n";
    }
    int64_t run(const std::string& program) {
        const auto outcomes = lfxtest::run_program_in_process(session, program);
        return outcomes.empty() ? -1 : outcomes.back().return_code;
    }
    std::string log() { return session.log().copy(); }
    lfxtest::csv_rows work(const std::string& member) { return lfxtest::read_csv_rows(dir + "/work/" + member + ".csv"); }
    // The fit of pg.same BY `by` in the database and locally: both OUTEST=
    // data sets.
    void fit_both(lfxtest::pg_server* pg, const std::string& by, const std::string& tag, lfxtest::csv_rows& in_db,
                  lfxtest::csv_rows& local) {
        const size_t before = log().size();
        const std::string step = " outest=work.%;\n model y = x;\n" + (by.empty() ? "" : " by " + by + ";\n") + "run;\n";
        auto named = [&](const std::string& name) {
            const size_t at = step.find('%');
            return step.substr(0, at) + name + step.substr(at + 1);
        };
        ASSERT_EQ(run(libname(pg) + "proc lfx data=pg.same" + named("db" + tag)), 0) << log().substr(before);
        EXPECT_NE(log().find("were computed in the database", before), std::string::npos) << log().substr(before);
        ASSERT_EQ(run(libname(pg) + "proc lfx data=pg.same usesql=no" + named("lo" + tag)), 0) << log().substr(before);
        in_db = work("db" + tag);
        local = work("lo" + tag);
    }
};

// The values of a column of a data set, header excluded.
std::vector<std::string> column_of(const lfxtest::csv_rows& rows, const std::string& name) {
    std::vector<std::string> out;
    if (rows.empty()) return out;
    const auto at = std::find(rows[0].begin(), rows[0].end(), name);
    if (at == rows[0].end()) return out;
    const size_t k = static_cast<size_t>(at - rows[0].begin());
    for (size_t i = 1; i < rows.size(); ++i) out.push_back(rows[i][k]);
    return out;
}

// Estimates of the two paths equal to 1e-12 relative.
void expect_same_estimates(const lfxtest::csv_rows& a, const lfxtest::csv_rows& b, const std::string& what) {
    for (const char* name : {"Intercept", "x"}) {
        const std::vector<std::string> x = column_of(a, name), y = column_of(b, name);
        ASSERT_EQ(x.size(), y.size()) << what << " " << name;
        ASSERT_FALSE(x.empty()) << what << " " << name;
        for (size_t i = 0; i < x.size(); ++i) {
            const double u = std::strtod(x[i].c_str(), nullptr), v = std::strtod(y[i].c_str(), nullptr);
            EXPECT_NEAR(u, v, 1e-12 * std::max(1.0, std::fabs(u))) << what << " " << name << " row " << i;
        }
    }
}

TEST_F(IndbSameValues, MultiByteTextsAndRealsAreTheSameOnBothPaths) {
    LFX_REQUIRE_PG_SERVER(pg);
    // g: four-character texts of two-byte letters; t: texts past the 200
    // bytes of a text column, cut there in the middle of a two-byte letter
    // ('a' and 99 of them take 199 bytes, as the shortest does in full);
    // x: reals whose shortest decimal text is not their value.
    ASSERT_EQ(pg->exec("drop table if exists same;\n"
                       "create table same (g varchar(4), t text, y float8, x float4);\n"
                       "insert into same select (array['\u00e9\u00e9\u00e91', '\u00e9\u00e9\u00e92', 'a\u00e9', "
                       "'a\u00e9\u00e91'])[1 + i % 4], 'a' || repeat('\u00e9', 99) || "
                       "(array['', '\u00e91', '\u00e92'])[1 + i % 3], "
                       "1 + 0.25 * i + sin(i) + (i % 4), (i / 3.0 + 0.1)::float4 from generate_series(1, 120) i;"),
              "");
    lfxtest::csv_rows db, lo;
    fit_both(pg, "", "0", db, lo);
    expect_same_estimates(db, lo, "no BY");
    // Four groups on both paths, each the text as the table holds it.
    fit_both(pg, "g", "1", db, lo);
    const std::vector<std::string> expected = {"a\u00e9", "a\u00e9\u00e91", "\u00e9\u00e9\u00e91", "\u00e9\u00e9\u00e92"};
    EXPECT_EQ(column_of(db, "g"), expected) << log();
    EXPECT_EQ(column_of(lo, "g"), expected) << log();
    expect_same_estimates(db, lo, "BY g");
    // One group: every value cut to the same 199 bytes, whole letters.
    fit_both(pg, "t", "2", db, lo);
    std::string whole = "a";
    for (int k = 0; k < 99; ++k) whole += "\u00e9";
    const std::vector<std::string> cut = {whole};
    EXPECT_EQ(column_of(db, "t"), cut) << log();
    EXPECT_EQ(column_of(lo, "t"), cut) << log();
    expect_same_estimates(db, lo, "BY t");
}

}  // namespace
