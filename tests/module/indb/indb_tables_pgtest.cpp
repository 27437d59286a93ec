// What the user sees of a table in a POSTGRES library beyond its fit: a
// library without SCHEMA= finds the table in the server's current schema;
// an empty table is reported as the rows read locally report it; when the
// server fails on the crossproducts its own message shows; no message
// names the private copy of a table's rows under WORK; a view is a reason
// against the database; and data set options written in the program
// choose the rows read (DBCONDITION=, FIRSTOBS=, OBS=) and the schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "csv_rows.h"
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

// The kind of each column as the member's columns are read from the
// catalogue: integers of each size, floating point and numeric make
// numeric variables, texts and dates character ones (a varchar or char
// room for its declared length in characters of up to four UTF-8 bytes);
// the table is found by its name in upper case too.
TEST_F(IndbTables, EachColumnTypeMakesItsKindOfVariable) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists kinds; create table kinds (i2 int2, i4 int4, i8 int8, f4 float4, "
                       "f8 float8, nm numeric(12, 3), vc varchar(7), tx text, dt date, ch char(3));"
                       "insert into kinds select i, i, i, i / 2.0, sin(i), i / 3.0, 'v' || i, 't' || i, "
                       "date '2026-01-01' + i, 'c' from generate_series(1, 20) as i"),
              "");
    ASSERT_EQ(run(libname(pg) + "proc lfx data=pg.KINDS usesql=no;\n model f8 = i2 i4 i8 f4 nm;\nrun;\n"), 0) << log();
    std::ifstream file(dir + "/work/.dbms-PG/kinds.csv-metadata.json");
    std::stringstream text;
    text << file.rdbuf();
    const std::string expected[] = {
        R"("name": "i2",
      "type": "numeric")",
        R"("name": "i8",
      "type": "numeric")",
        R"("name": "f4",
      "type": "numeric")",
        R"("name": "nm",
      "type": "numeric")",
        R"("name": "vc",
      "type": "character",
      "length": 28)",
        R"("name": "tx",
      "type": "character")",
        R"("name": "dt",
      "type": "character")",
        R"("name": "ch",
      "type": "character",
      "length": 12)",
    };
    for (const std::string& e : expected) EXPECT_NE(text.str().find(e), std::string::npos) << e << "\n" << text.str();
}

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

// With the server's default search path ("$user", public) and a schema
// named after the login, a library without SCHEMA= finds a table as the
// server does: in the login's schema when it is there, else in public,
// where the rows are read, checked and summed.
TEST_F(IndbTables, WithoutSchemaTheSearchPathFindsTheTable) {
    LFX_REQUIRE_PG_SERVER(pg);
    const std::string user = pg->plain_user();
    ASSERT_EQ(pg->exec("drop schema if exists " + user + " cascade; create schema " + user + " authorization " + user +
                       "; drop table if exists near, shadowed; create table near as select i * 0.5 + sin(i) as y, "
                       "i::float8 as x from generate_series(1, 50) as i; create table shadowed as select * from "
                       "near; grant select on near, shadowed to " + user + "; create table " + user +
                       ".shadowed as select * from near limit 30; alter table " + user + ".shadowed owner to " + user +
                       ";"),
              "");
    const std::string lib = "libname pg postgres user=" + user + " password='" + pg->plain_password() + "' host='" +
                            pg->socket_dir() + "' port=" + std::to_string(pg->port()) + " database=postgres;\n";
    const struct {
        const char* member;
        const char* observations;
        const char* option;
    } cases[] = {{"near", "Number of Observations Read  50", "usesql=no"},
                 {"near", "Number of Observations Read  50", ""},
                 {"shadowed", "Number of Observations Read  30", ""}};
    for (const auto& c : cases) {
        const size_t listed = output->listing().size();
        const std::string step =
            std::string("proc lfx data=pg.") + c.member + " " + c.option + ";\n model y = x;\n output out=o p=p;\nrun;\n";
        EXPECT_EQ(run(lib + step), 0) << c.member << " " << c.option << "\n" << log();
        EXPECT_FALSE(logged("does not exist")) << log();
        EXPECT_FALSE(logged("ERROR")) << log();
        EXPECT_NE(output->listing().find(c.observations, listed), std::string::npos)
            << c.member << "\n" << output->listing().substr(listed);
        if (*c.option == '\0') {
            EXPECT_TRUE(logged("were computed in the database")) << c.member << "\n" << log();
        }
    }
    EXPECT_EQ(pg->exec("drop schema " + user + " cascade;"), "");
}

// Every step of one LIBNAME finds its table as the server finds an
// unqualified name, with the default search path ("$user", public: a
// schema named after the login that lacks the table) and with a role's own
// search path; and each spelling of the name is looked for along the whole
// path before the next: pg.base reads public.base, as the server's own
// "select ... from base" does, not the upper-case "BASE" of the login's
// schema, which pg.BASE (its spelling as written) reads.
TEST_F(IndbTables, EveryStepFindsItsTableAlongTheSearchPath) {
    LFX_REQUIRE_PG_SERVER(pg);
    const std::string user = pg->plain_user();
    ASSERT_EQ(pg->exec("drop schema if exists " + user + " cascade; drop schema if exists elsewhere cascade; create "
                       "schema " + user + " authorization " + user + "; create schema elsewhere authorization " +
                       user + "; drop table if exists near, base; create table near as select i * 0.5 + sin(i) as "
                       "y, i::float8 as x from generate_series(1, 40) as i; create table base as select i * 0.5 + "
                       "sin(i) as y, i::float8 as x from generate_series(1, 50) as i; grant select on near, base to " +
                       user + "; create table " + user + ".\"BASE\" as select * from base limit 30; alter table " +
                       user + ".\"BASE\" owner to " + user + ";"),
              "");
    const std::string lib = "libname pg postgres user=" + user + " password='" + pg->plain_password() + "' host='" +
                            pg->socket_dir() + "' port=" + std::to_string(pg->port()) + " database=postgres;\n";
    const struct {
        const char* member;
        const char* option;
        const char* observations;
        const char* elsewhere;  // with the role's search path, which lacks the login's schema
    } steps[] = {{"near", "", "Number of Observations Read  40", nullptr},
                 {"near", "", "Number of Observations Read  40", nullptr},
                 {"near", "usesql=no", "Number of Observations Read  40", nullptr},
                 {"base", "", "Number of Observations Read  50", nullptr},
                 {"base", "usesql=no", "Number of Observations Read  50", nullptr},
                 {"BASE", "", "Number of Observations Read  30", "Number of Observations Read  50"},
                 {"near", "", "Number of Observations Read  40", nullptr}};
    for (const char* path : {"", "elsewhere, public"}) {
        if (*path != '\0') {
            ASSERT_EQ(pg->exec("alter role " + user + " set search_path = " + path + ";"), "");
        }
        std::string program = lib;
        for (const auto& step : steps)
            program += std::string("proc lfx data=pg.") + step.member + " " + step.option + ";\n model y = x;\n" +
                       " output out=o p=p;\nrun;\n";
        const size_t listed = output->listing().size();
        const auto outcomes = lfxtest::run_program_in_process(session, program);
        ASSERT_EQ(outcomes.size(), std::size(steps)) << log();
        size_t at = listed;
        for (size_t k = 0; k < outcomes.size(); ++k) {
            SCOPED_TRACE(std::string(path) + " step " + std::to_string(k + 1) + " " + steps[k].member + " " +
                         steps[k].option);
            EXPECT_EQ(outcomes[k].return_code, 0) << log();
            const char* observations =
                *path != '\0' && steps[k].elsewhere != nullptr ? steps[k].elsewhere : steps[k].observations;
            const size_t found = output->listing().find(observations, at);
            EXPECT_NE(found, std::string::npos) << output->listing().substr(at);
            if (found != std::string::npos) at = found + 1;
        }
        EXPECT_FALSE(logged("does not exist")) << log();
        EXPECT_FALSE(logged("ERROR")) << log();
    }
    EXPECT_EQ(pg->exec("alter role " + user + " reset search_path; drop schema " + user +
                       " cascade; drop schema elsewhere cascade; drop table near, base;"),
              "");
}

// A character column of n characters has a format of n characters: an
// unused varchar(300) column, or two char(80) and a varchar(100), leave
// the formatted width of the row well within what the database returns.
TEST_F(IndbTables, CharacterColumnsCountTheirCharactersInTheWidth) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists remarks, labelled; create table remarks as select i * 0.5 + sin(i) as y, "
                       "i::float8 as x, ('remark ' || i)::varchar(300) as comment from generate_series(1, 40) as i; "
                       "create table labelled as select i * 0.5 + sin(i) as y, i::float8 as x, 'a'::char(80) as a, "
                       "'b'::char(80) as b, ('c' || i)::varchar(100) as c from generate_series(1, 40) as i;"),
              "");
    for (const char* table : {"remarks", "labelled"}) {
        EXPECT_EQ(run(libname(pg) + "proc lfx data=pg." + table + ";\n model y = x;\nrun;\n"), 0) << log();
        EXPECT_TRUE(logged("were computed in the database")) << table << "\n" << log();
        EXPECT_FALSE(logged("the database can return")) << table << "\n" << log();
    }
}

// A member names the table as written when one exists, else its lower-case
// form: with both "TWIN" and twin in the schema, PG.TWIN reads "TWIN".
TEST_F(IndbTables, TheTableAsWrittenWinsOverItsLowerCaseForm) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists \"TWIN\", twin; create table \"TWIN\" as select i * 0.5 + sin(i) as y, "
                       "i::float8 as x from generate_series(1, 30) as i; create table twin as select * from \"TWIN\" "
                       "limit 20;"),
              "");
    const size_t listed = output->listing().size();
    EXPECT_EQ(run(libname(pg) + "proc lfx data=pg.Twin;\n model y = x;\nrun;\n"), 0) << log();
    EXPECT_TRUE(logged("were computed in the database")) << log();
    EXPECT_NE(output->listing().find("Number of Observations Read  30", listed), std::string::npos)
        << output->listing().substr(listed);
    ASSERT_EQ(pg->exec("drop table \"TWIN\";"), "");
    const size_t again = output->listing().size();
    EXPECT_EQ(run(libname(pg) + "proc lfx data=pg.Twin;\n model y = x;\nrun;\n"), 0) << log();
    EXPECT_NE(output->listing().find("Number of Observations Read  20", again), std::string::npos)
        << output->listing().substr(again);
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
    // A table whose row policy fails on its rows after the first, for a
    // login that is not a superuser: the checks (which read one row) pass,
    // the crossproducts query fails.
    ASSERT_EQ(pg->exec("drop view if exists chg; drop table if exists chg; create table chg as select i, i * 0.5 as y, "
                       "i::float8 as x from generate_series(1, 50) as i;"
                       "create or replace function chg_row(i int) returns boolean language plpgsql as $$ begin "
                       "if i > 40 then raise exception 'row % may not be read', i; end if; return true; end $$;"
                       "alter table chg enable row level security; create policy chg_rows on chg using (chg_row(i));"
                       "grant select on chg to " + pg->plain_user() + ";"
                       "drop table if exists dupcase; create table dupcase (x1 float8, \"X1\" float8, y float8);"
                       "drop table if exists longname; create table longname (y float8, "
                       "a_column_name_of_more_than_32_characters float8);"),
              "");
    const std::string plain = "libname pg postgres user=" + pg->plain_user() + " password='" + pg->plain_password() +
                              "' host='" + pg->socket_dir() + "' port=" + std::to_string(pg->port()) +
                              " database=postgres schema=public;\n";
    EXPECT_NE(run(plain + "proc lfx data=pg.chg;\n model y = x;\nrun;\n"), 0);
    EXPECT_TRUE(logged("row 41 may not be read")) << log();
    EXPECT_TRUE(logged("The database could not compute the crossproducts of PG.CHG (table \"public\".\"chg\"): "))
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

// The server says which relations are views: a view is read locally, with
// its reason.
TEST_F(IndbTables, ViewIsAReasonAgainstTheDatabase) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop view if exists fitv; create view fitv as select i * 0.5 + sin(i) as y, i::float8 as x "
                       "from generate_series(1, 50) as i;"),
              "");
    EXPECT_EQ(run(libname(pg) + "options msglevel=i;\nproc lfx data=pg.fitv outest=work.est;\n model y = x;\nrun;\n"), 0)
        << log();
    EXPECT_TRUE(logged("NOTE: The data set DATA=PG.fitv.VIEW is not processed in the database for the following "
                       "reason:\n      The data set is a view."))
        << log();
    EXPECT_FALSE(logged("were computed in the database")) << log();
    EXPECT_TRUE(std::filesystem::exists(dir + "/work/est.csv"));
}

// DBCONDITION=, FIRSTOBS= and OBS= written in the program are reasons
// against the database; the rows read locally are those the server gives
// for the same condition, offset and limit (a table it made of them fits
// the same), and a quoted semicolon stays inside its text.
TEST_F(IndbTables, DataSetOptionsChooseTheRowsRead) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists sub; create table sub as select i as id, i * 0.5 + 3 * sin(i) as y, "
                       "i::float8 as x, (case when i % 3 = 0 then 'a;b' else 'k' end)::varchar(4) as c "
                       "from generate_series(1, 100) as i order by i;"
                       "drop table if exists sub_ref; create table sub_ref as select * from sub "
                       "where (c = 'a;b' and x > 10) offset 2 limit 28;"),
              "");
    auto estimates = [&](const std::string& data) {
        EXPECT_EQ(run(libname(pg) + "options msglevel=i;\nproc lfx data=" + data +
                      " outest=work.est edf;\n model y = x;\nrun;\n"),
                  0)
            << log();
        const lfxtest::csv_rows est = lfxtest::read_csv_rows(dir + "/work/est.csv");
        std::vector<double> out;
        for (const char* name : {"Intercept", "x", "_RMSE_", "_EDF_"})
            for (size_t k = 0; est.size() > 1 && k < est[0].size(); ++k)
                if (est[0][k] == name) out.push_back(std::stod(est[1][k]));
        EXPECT_EQ(out.size(), 4u) << (est.empty() ? std::string() : est[0][0]);
        return out;
    };
    const std::vector<double> chosen =
        estimates("pg.sub(dbcondition=\"c = 'a;b' and x > 10\" firstobs=3 obs=30)");
    EXPECT_TRUE(logged("The option DBCONDITION=c = 'a;b' and x > 10 prevents processing in the database.")) << log();
    EXPECT_TRUE(logged("The data set option FIRSTOBS=3 prevents processing in the database.")) << log();
    EXPECT_TRUE(logged("The data set option OBS=30 prevents processing in the database.")) << log();
    ASSERT_EQ(chosen.size(), 4u);
    EXPECT_EQ(chosen[3], 26);  // 28 rows read, two parameters
    const std::vector<double> reference = estimates("pg.sub_ref");
    EXPECT_TRUE(logged("were computed in the database")) << log();
    ASSERT_EQ(reference.size(), 4u);
    // The reference is summed in the database: equal to rounding.
    for (size_t k = 0; k < reference.size(); ++k)
        EXPECT_NEAR(chosen[k], reference[k], 1e-10 * std::max(1.0, std::fabs(reference[k])));
    // Text that would end the condition is refused before anything runs;
    // a function that writes fails in the read-only transaction.
    ASSERT_EQ(pg->exec("drop sequence if exists sub_seq; create sequence sub_seq;"), "");
    EXPECT_NE(run(libname(pg) + "proc lfx data=pg.sub(dbcondition=\"x > 1); drop table sub; --\");\n model y = x;\nrun;\n"),
              0);
    EXPECT_TRUE(logged("DBCONDITION= must be a single SQL condition")) << log();
    EXPECT_EQ(pg->exec("select 1 from sub limit 1;"), "");
    EXPECT_NE(run(libname(pg) + "proc lfx data=pg.sub(dbcondition=\"nextval('sub_seq') > 0\");\n model y = x;\nrun;\n"),
              0);
    EXPECT_TRUE(logged("read-only transaction")) << log();
}

// SCHEMA= as a data set option: the table is found, checked and summed in
// the database in that schema, and the listing says where SCHEMA= came from.
TEST_F(IndbTables, SchemaAsADataSetOption) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("create schema if not exists other; drop table if exists other.elsewhere; "
                       "create table other.elsewhere as select i * 0.5 + sin(i) as y, i::float8 as x "
                       "from generate_series(1, 40) as i;"),
              "");
    EXPECT_EQ(run(libname(pg) + "options sql_ip_trace=note;\nproc lfx data=pg.elsewhere(schema=other);\n model y = x;\nrun;\n"),
              0)
        << log();
    EXPECT_TRUE(logged("   SCHEMA=other was set by the user as a data set option.")) << log();
    EXPECT_TRUE(logged("were computed in the database")) << log();
    EXPECT_FALSE(logged("ERROR")) << log();
    // The library's SCHEMA= is listed as such.
    ASSERT_EQ(pg->exec("drop table if exists here; create table here as select * from other.elsewhere;"), "");
    EXPECT_EQ(run(libname(pg) + "options sql_ip_trace=note;\nproc lfx data=pg.here;\n model y = x;\nrun;\n"), 0)
        << log();
    EXPECT_TRUE(logged("   SCHEMA= was not specified as a data set option.\n   SCHEMA=public was set by the user as a "
                       "LIBNAME option."))
        << log();
    EXPECT_FALSE(logged("SCHEMA=public was set by the user as a data set option")) << log();
}

}  // namespace
