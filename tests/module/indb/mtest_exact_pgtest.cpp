// MTEST on near-exact fits read from the private PostgreSQL server, against
// exact rational arithmetic (tests/oracle/mtest_exact): the test of y1 - y2
// in BY groups at means of 1e6 from the database's read, and under
// SQLGENERATION=DBMUST, where the database hands back its sums alone, a
// near-exact response's statistics missing (never a p-value) beside a
// transformed response that is not near-exact, tested as the rows test it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../hypotheses/mtest_exact_checks.h"
#include "csv_rows.h"
#include "pg_server.h"
#include "program_runner.h"

namespace {

using namespace mtest_exact;

struct MtestExactInDatabase : ::testing::Test, lfxtest::program_host {
    MtestExactInDatabase() : program_host("mtest-exact-db") {}
    const json e = read_expected();

    // Member `member` of the oracle's data as table `table` of float8 columns.
    static std::string table_sql(const std::string& member, const std::string& table) {
        const lfxtest::csv_rows rows = lfxtest::read_csv_rows(LFX_ORACLE_DIR "/mtest_exact/data/" + member + ".csv");
        std::string sql = "drop table if exists " + table + ";\ncreate table " + table + " (";
        for (size_t j = 0; j < rows[0].size(); ++j) sql += (j > 0 ? ", " : "") + rows[0][j] + " float8";
        sql += ");\ninsert into " + table + " values ";
        for (size_t i = 1; i < rows.size(); ++i) {
            sql += i > 1 ? ", (" : "(";
            for (size_t j = 0; j < rows[i].size(); ++j) sql += (j > 0 ? ", " : "") + rows[i][j];
            sql += ")";
        }
        return sql + ";\n";
    }
    static std::string libname(lfxtest::pg_server* pg, const char* options) {
        return "libname pg postgres user=" + pg->user() + " password='" + pg->password() + "' host='" +
               pg->socket_dir() + "' port=" + std::to_string(pg->port()) + " database=postgres schema=public" +
               options + ";\n";
    }
    std::string run(const std::string& text) {
        const size_t before = session.log().copy().size();
        lfxtest::run_program_in_process(session, text);
        return session.log().copy().substr(before);
    }
    std::vector<const node*> tables(const std::string& name) const { return tables_named(output->tree(), name); }
};

TEST_F(MtestExactInDatabase, ByGroupsAtLargeMeans) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec(table_sql("big", "mtest_big")), "");
    const std::string log =
        run(libname(pg, "") + "proc lfx data=pg.mtest_big; by g; model y1 y2 = x1 x2 / noprint; mtest y1 - y2 / print;"
                              " run; quit;");
    EXPECT_NE(log.find("were computed in the database"), std::string::npos) << log;
    const auto stats = tables("MultStat");
    ASSERT_EQ(stats.size(), 3u) << log;
    for (size_t g = 0; g < 3; ++g) {
        const std::string name = "big_difference_g" + std::to_string(g + 1);
        expect_sscp(tables("ErrorSSCP"), tables("HypothesisSSCP"), g, e[name], name);
        expect_statistics(*stats[g], e[name], name);
    }
}

TEST_F(MtestExactInDatabase, SumsOnlyLeaveAnUnknownErrorMatrixMissing) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec(table_sql("sums", "mtest_sums")), "");
    const std::string log =
        run(libname(pg, " sqlgeneration=dbmust") +
            "proc lfx data=pg.mtest_sums; var y2; model y = x1 x2 x3 / noprint;"
            " mtest x1 - 1.5, x2 + 2 / mstat=exact canprint; run;"
            " model y y2 = x1 x2 x3 / noprint; mtest y - y2, x3 / mstat=exact; run; quit;");
    EXPECT_NE(log.find("under SQLGENERATION=DBMUST the rows are not read back"), std::string::npos) << log;
    const auto stats = tables("MultStat"), canon = tables("CanCorr");
    ASSERT_EQ(stats.size(), 2u) << log;
    ASSERT_EQ(canon.size(), 1u) << log;
    for (size_t i = 0; i < 4; ++i)
        for (const char* column : {"Value", "FValue", "ProbF", "PValue"})
            EXPECT_TRUE(is_code(cell(*stats[0], i, column), '.')) << "row " << i << " " << column;
    for (const char* column : {"Eigenvalue", "LikelihoodRatio", "ProbF"})
        EXPECT_TRUE(is_code(cell(*canon[0], 0, column), '.')) << column;
    expect_statistics(*stats[1], e["sums_difference"], "y - y2, x3");
}

}  // namespace
