// What the user sees of a table in a POSTGRES library beyond its fit: a
// library without SCHEMA= finds the table in the server's current schema;
// an empty table is reported as the rows read locally report it; when the
// server fails on the crossproducts its own message shows; and no message
// names the private copy of a table's rows under WORK.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pg_server.h"
#include "program_runner.h"

namespace {

struct IndbTables : ::testing::Test, lfxtest::program_host {
    IndbTables() : program_host("indb-tables") {}
    std::string libname(lfxtest::pg_server* pg, const std::string& options = "schema=public") {
        return "libname pg postgres user=postgres password='" + pg->password() + "' host='" + pg->socket_dir() +
               "' port=" + std::to_string(pg->port()) + " database=postgres " + options + ";\n";
    }
    // Runs a program; the last step's return code and the log of the run.
    int64_t run(const std::string& program) {
        from_ = session.log().copy().size();
        const auto outcomes = lfxtest::run_program_in_process(session, program);
        return outcomes.empty() ? -1 : outcomes.back().return_code;
    }
    std::string log() { return session.log().copy().substr(from_); }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }

private:
    size_t from_ = 0;
};

const char* const private_copy = ".dbms-";

TEST_F(IndbTables, WithoutSchemaTheCurrentSchemaIsUsed) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists plain; create table plain as select i * 0.5 + sin(i) as y, i::float8 as x "
                       "from generate_series(1, 50) as i;"),
              "");
    EXPECT_EQ(run(libname(pg, "") + "proc lfx data=pg.plain outest=work.est;\n model y = x;\nrun;\n"), 0) << log();
    EXPECT_TRUE(logged("were computed in the database")) << log();
    EXPECT_FALSE(logged("ERROR")) << log();
    EXPECT_FALSE(logged("WARNING")) << log();
    EXPECT_TRUE(std::filesystem::exists(dir + "/work/est.csv"));
}

TEST_F(IndbTables, EmptyTableIsReportedAsLocally) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists nothing; create table nothing (y float8, x float8);"), "");
    const std::string step = "proc lfx data=pg.nothing%O outest=work.est;\n model y = x;\nrun;\n";
    auto with = [&](const char* options) {
        std::string s = step;
        s.replace(s.find("%O"), 2, options);
        return libname(pg) + s;
    };
    const int64_t local = run(with(" usesql=no"));
    EXPECT_TRUE(logged("ERROR: No observations were read from the data set PG.nothing.")) << log();
    EXPECT_FALSE(logged(private_copy)) << log();
    EXPECT_EQ(run(with("")), local) << log();
    EXPECT_TRUE(logged("ERROR: No observations were read from the data set PG.nothing.")) << log();
    EXPECT_FALSE(logged(private_copy)) << log();
}

TEST_F(IndbTables, ServerMessagesAndNoPrivateFiles) {
    LFX_REQUIRE_PG_SERVER(pg);
    // A view whose column fails to convert after its first row: the checks
    // (which read one row) pass, the crossproducts query fails.
    ASSERT_EQ(pg->exec("drop view if exists chg; create view chg as select i * 0.5 as y, "
                       "(case when i > 40 then 'abc' else i::text end)::float8 as x from generate_series(1, 50) as i;"
                       "drop table if exists dupcase; create table dupcase (x1 float8, \"X1\" float8, y float8);"
                       "drop table if exists longname; create table longname (y float8, "
                       "a_column_name_of_more_than_32_characters float8);"),
              "");
    EXPECT_NE(run(libname(pg) + "proc lfx data=pg.chg;\n model y = x;\nrun;\n"), 0);
    EXPECT_TRUE(logged("invalid input syntax for type double precision: \"abc\"")) << log();
    EXPECT_TRUE(logged("The database could not compute the crossproducts of PG.CHG (table \"public\".\"chg\"): "
                       "invalid input"))
        << log();
    EXPECT_FALSE(logged("ERROR:  ")) << log();
    EXPECT_FALSE(logged(private_copy)) << log();
    EXPECT_NE(run(libname(pg) + "proc lfx data=pg.dupcase;\n model y = x1;\nrun;\n"), 0);
    EXPECT_TRUE(logged("The columns x1 and X1 of PG.DUPCASE (table \"public\".\"dupcase\") differ only in case"))
        << log();
    EXPECT_FALSE(logged(private_copy)) << log();
    EXPECT_NE(run(libname(pg) + "proc lfx data=pg.longname;\n model y = y;\nrun;\n"), 0);
    EXPECT_TRUE(logged("The column a_column_name_of_more_than_32_characters of PG.LONGNAME")) << log();
    EXPECT_FALSE(logged(private_copy)) << log();
}

}  // namespace
