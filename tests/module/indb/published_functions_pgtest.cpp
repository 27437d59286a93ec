// The published functions run as the compatibility schema publishes them,
// whoever else may create objects in the library's schema: a qor_puti of
// the exact argument types planted there by another login (one that makes
// its owner a superuser when the library's login calls it) is never
// called, however the search path would find it.  And every statement of
// the step reads in a read-only transaction: a row policy's function that
// a format check's query runs finds the transaction read-only, as the
// crossproducts query does.
#include <gtest/gtest.h>

#include <string>

#include "pg_server.h"
#include "program_runner.h"

namespace {

struct PublishedFunctions : ::testing::Test, lfxtest::program_host {
    PublishedFunctions() : program_host("published-functions") {}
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

TEST_F(PublishedFunctions, APlantedFunctionIsNotCalledAndQueriesReadOnly) {
    LFX_REQUIRE_PG_SERVER(pg);
    const std::string plain = pg->plain_user();
    // The plain login owns the library's schema and plants its qor_puti
    // there; the superuser runs the step.
    ASSERT_EQ(pg->exec("drop schema if exists planted cascade; create schema planted authorization " + plain +
                       "; drop function if exists planted_watch() cascade;\n"
                       "create function planted_watch() returns boolean language plpgsql as $$ begin\n"
                       "  if current_setting('transaction_read_only') <> 'on' then\n"
                       "    raise warning 'read-write statement: %', current_query(); end if;\n"
                       "  return true; end $$;\n"
                       "grant execute on function planted_watch() to public;"),
              "");
    ASSERT_EQ(pg->exec("set role " + plain +
                       ";\n"
                       "create function planted.qor_puti(v float8, fmt text, locale text, encoding text) returns text\n"
                       "language plpgsql as $$ begin\n"
                       "  raise warning 'planted qor_puti called by %', current_user;\n"
                       "  execute 'alter role " +
                       plain +
                       " superuser';\n"
                       "  return v::text; end $$;\n"
                       "create table planted.t as select i * 0.5 + sin(i) as y, i::float8 as x "
                       "from generate_series(1, 30) as i;\n"
                       "grant usage on schema planted to public; grant select on planted.t to public;"),
              "");
    // A table of the superuser's that the plain login reads under a policy.
    ASSERT_EQ(pg->exec("drop table if exists watched; create table watched as select i * 0.5 + sin(i) as y, "
                       "i::float8 as x from generate_series(1, 30) as i;\n"
                       "alter table watched enable row level security;\n"
                       "create policy watched_rows on watched for select using (planted_watch());\n"
                       "grant select on watched to " +
                       plain + ";"),
              "");
    // Read first: the planted function, if it ran, would make the plain
    // login a superuser, whom no row policy holds.
    const std::string reader = "libname pg postgres user=" + plain + " password='" + pg->plain_password() +
                               "' host='" + pg->socket_dir() + "' port=" + std::to_string(pg->port()) +
                               " database=postgres schema=public;\n";
    EXPECT_EQ(run(reader + "proc lfx data=pg.watched;\n model y = x;\n output out=o p=p;\nrun;\n"), 0) << log();
    EXPECT_TRUE(logged("were computed in the database")) << log();
    EXPECT_FALSE(logged("read-write statement")) << log();
    EXPECT_FALSE(logged("WARNING")) << log();
    const std::string lib = "libname pg postgres user=postgres password='" + pg->password() + "' host='" +
                            pg->socket_dir() + "' port=" + std::to_string(pg->port()) +
                            " database=postgres schema=planted;\n";
    EXPECT_EQ(run(lib + "proc lfx data=pg.t;\n model y = x;\nrun;\n"), 0) << log();
    EXPECT_TRUE(logged("were computed in the database")) << log();
    EXPECT_FALSE(logged("planted qor_puti called")) << log();
    EXPECT_FALSE(logged("read-write statement")) << log();
    EXPECT_FALSE(logged("WARNING")) << log();
    std::string super = "?";
    {
        const std::string error =
            pg->exec("do $$ begin if (select rolsuper from pg_roles where rolname = '" + plain +
                     "') then raise exception 'made a superuser'; end if; end $$;");
        super = error;
    }
    EXPECT_EQ(super.find("made a superuser"), std::string::npos) << super;
    EXPECT_EQ(pg->exec("alter role " + plain + " nosuperuser; drop schema planted cascade; drop table watched; "
                       "drop function planted_watch();"),
              "");
}

}  // namespace
