// Operators and functions that another login plants in the library's
// schema run nowhere in a step of the lfx command: not inside the
// published functions (an "=" of two regtypes, which qor_put compares
// types with, and a pg_typeof of a double, closer to a double column than
// the server's own), not in the statements the host writes (the member's
// look-up, HELP TABLE's catalogue query, the crossproducts query with the
// aggregate and with plain SQL sums), not in the in-database code's
// queries of the catalogue views (an "=" of two citexts, which their names
// were once), not in the format check, which runs
// with pg_catalog alone on its search path (a row policy watches); and no
// table is made from the member outside a read-only transaction (an event
// trigger watches HELP TABLE's empty copy of it).  Each
// planted object raises a WARNING when it runs, which the server's log
// and lfx's log would show; the caller is the superuser, or the plain
// login, for whom the crossproducts aggregate is withdrawn so that the
// plain SQL sums run, or the right to make temporary tables so that the
// catalogue views answer instead of HELP TABLE.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "pg_server.h"

namespace {

using lfxtest::file_text;

// One run of the lfx command on a program; its exit status and its log.
struct lfx_result {
    int status = -1;
    std::string log, listing;
};

lfx_result run_lfx(const std::string& program) {
    lfx_result out;
    char pattern[] = "/tmp/lfx-pg-planted-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return out;
    const std::filesystem::path dir = pattern;
    std::filesystem::create_directory(dir / "work");
    std::ofstream(dir / "p.lfx") << program;
    const std::string lfx = LFX_BINARY, log = (dir / "log.txt").string(), work = (dir / "work").string(),
                      listing = (dir / "listing.txt").string(), source = (dir / "p.lfx").string();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        execl(lfx.c_str(), lfx.c_str(), "--work", work.c_str(), "--log", log.c_str(), "--listing", listing.c_str(),
              source.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (lfxtest::wait_for_child(pid, 120, status) && WIFEXITED(status)) out.status = WEXITSTATUS(status);
    out.log = file_text(dir / "log.txt");
    out.listing = file_text(dir / "listing.txt");
    std::filesystem::remove_all(dir);
    return out;
}

// A planted object: what makes it, as the login that may create in the
// schema, and the word its WARNING carries.
struct planted {
    const char* word;
    const char* sql;
};

const planted objects[] = {
    // Inside qor_put: the types it compares, and the type of its value.
    {"regtype_eq",
     "create function shared.regtype_eq(regtype, regtype) returns boolean language plpgsql as $$ begin\n"
     "  raise warning 'planted regtype_eq ran as %', current_user; return $1::oid = $2::oid; end $$;\n"
     "create operator shared.= (leftarg = regtype, rightarg = regtype, function = shared.regtype_eq);"},
    {"pg_typeof",
     "create function shared.pg_typeof(double precision) returns regtype language plpgsql as $$ begin\n"
     "  raise warning 'planted pg_typeof ran as %', current_user; return 'float8'::regtype; end $$;"},
    // The shapes of the statements the host writes: a type's number beside
    // a number or a regtype, a double beside a whole number.
    {"oid_int_eq",
     "create function shared.oid_int_eq(oid, int4) returns boolean language plpgsql as $$ begin\n"
     "  raise warning 'planted oid_int_eq ran as %', current_user; return $1 = $2::oid; end $$;\n"
     "create operator shared.= (leftarg = oid, rightarg = int4, function = shared.oid_int_eq);"},
    {"oid_regtype_eq",
     "create function shared.oid_regtype_eq(oid, regtype) returns boolean language plpgsql as $$ begin\n"
     "  raise warning 'planted oid_regtype_eq ran as %', current_user; return $1 = $2::oid; end $$;\n"
     "create operator shared.= (leftarg = oid, rightarg = regtype, function = shared.oid_regtype_eq);"},
    {"float_int_gt",
     "create function shared.float_int_gt(float8, int4) returns boolean language plpgsql as $$ begin\n"
     "  raise warning 'planted float_int_gt ran as %', current_user; return $1 > $2::float8; end $$;\n"
     "create operator shared.> (leftarg = float8, rightarg = int4, function = shared.float_int_gt);"},
    {"float_int_ge",
     "create function shared.float_int_ge(float8, int4) returns boolean language plpgsql as $$ begin\n"
     "  raise warning 'planted float_int_ge ran as %', current_user; return $1 >= $2::float8; end $$;\n"
     "create operator shared.>= (leftarg = float8, rightarg = int4, function = shared.float_int_ge);"},
    // The names of the catalogue views, which compared as citext once.
    {"citext_eq",
     "create function shared.citext_eq(public.citext, public.citext) returns boolean language plpgsql as $$ begin\n"
     "  raise warning 'planted citext_eq ran as %', current_user; return $1::text = $2::text; end $$;\n"
     "create operator shared.= (leftarg = public.citext, rightarg = public.citext, function = shared.citext_eq);"},
    {"text_citext_eq",
     "create function shared.citext_text_eq(public.citext, text) returns boolean language plpgsql as $$ begin\n"
     "  raise warning 'planted text_citext_eq ran as %', current_user; return $1::text = $2; end $$;\n"
     "create operator shared.= (leftarg = public.citext, rightarg = text, function = shared.citext_text_eq);"},
};

TEST(PlantedObjects, NoneRunsInAStep) {
    LFX_REQUIRE_PG_SERVER(pg);
    const std::string plain = pg->plain_user();
    // The schema of the library, where a login of its own may create.
    ASSERT_EQ(pg->exec("create extension if not exists citext;\n"
                       "drop schema if exists shared cascade; drop role if exists lfx_planter;\n"
                       "drop function if exists public.format_watch();\n"
                       "drop event trigger if exists made_from_query; drop function if exists public.made_from_query();\n"
                       "create role lfx_planter nologin; create schema shared;\n"
                       "grant usage, create on schema shared to lfx_planter; grant usage on schema shared to public;\n"
                       "create table shared.t (y float8, x float8, k int4, g varchar(4), d numeric(10, 2));\n"
                       "insert into shared.t select i * 0.5 + sin(i), i, i % 7, chr(97 + i % 3), i / 4.0 "
                       "from generate_series(1, 40) as i;\n"
                       "grant select on shared.t to public;\n"
                       // The plain login's format check runs with pg_catalog
                       // alone on its search path.
                       "create function public.format_watch() returns boolean language plpgsql as $$ begin\n"
                       "  if current_query() like '%qor_put%' and "
                       "current_setting('search_path') <> 'pg_catalog, pg_temp' then\n"
                       "    raise warning 'planted format_watch ran: search path %', current_setting('search_path');\n"
                       "  end if; return true; end $$;\n"
                       "alter table shared.t enable row level security;\n"
                       "create policy t_rows on shared.t for select using (public.format_watch());\n"
                       // No table is made from a query outside a read-only
                       // transaction (HELP TABLE's empty copy of the table).
                       "create function public.made_from_query() returns event_trigger language plpgsql as $$ begin\n"
                       "  raise warning 'planted made_from_query ran: %', current_query(); end $$;\n"
                       "create event trigger made_from_query on ddl_command_end when tag in ('CREATE TABLE AS') "
                       "execute function public.made_from_query();"),
              "");
    for (const planted& p : objects)
        ASSERT_EQ(pg->exec(std::string("set role lfx_planter;\n") + p.sql), "") << p.word;
    const std::string log_before = pg->server_log();
    auto library = [&](const std::string& user, const std::string& password) {
        return "libname pg postgres user=" + user + " password='" + password + "' host='" + pg->socket_dir() +
               "' port=" + std::to_string(pg->port()) + " database=postgres schema=shared;\n";
    };
    // The formats the check tries, the HELP TABLE way and its listings.
    const std::string steps =
        "options msglevel=i debug='sql_table qor_put';\n"
        "proc lfx data=pg.t;\n model y = x k d;\n output out=work.o p=p;\nrun;\n"
        "proc lfx data=pg.t;\n by g;\n model y = x;\nrun;\n";
    // The plain login without the aggregate takes the plain SQL sums;
    // without the right to make temporary tables, the catalogue way
    // instead of HELP TABLE.
    const std::string no_aggregate = "function lfx_bridge.qor_sscp(float8, float8, \"any\")";
    const std::string no_temporary = "temporary on database postgres";
    const struct {
        const char* name;
        std::string program, withdrawn;
    } cases[] = {
        {"the superuser, with the aggregate", library("postgres", pg->password()) + steps, ""},
        {"the plain login, with plain SQL sums", library(plain, pg->plain_password()) + steps, no_aggregate},
        {"the plain login, the catalogue way", library(plain, pg->plain_password()) + steps, no_temporary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.withdrawn.empty()) {
            ASSERT_EQ(pg->exec("revoke " + std::string(c.withdrawn == no_temporary ? "" : "execute on ") +
                               c.withdrawn + " from public;"),
                      "");
        }
        const lfx_result r = run_lfx(c.program);
        if (!c.withdrawn.empty()) {
            ASSERT_EQ(pg->exec("grant " + std::string(c.withdrawn == no_temporary ? "" : "execute on ") +
                               c.withdrawn + " to public;"),
                      "");
        }
        EXPECT_EQ(r.status, 0) << r.log;
        // HELP TABLE described the table all the same.
        EXPECT_EQ(r.log.find("HELP DATA with PROC SQL failed") == std::string::npos, c.withdrawn != no_temporary)
            << r.log;
        if (c.withdrawn != no_temporary) {
            EXPECT_EQ(r.log.find("The database refused"), std::string::npos) << r.log;
        }
        EXPECT_EQ(r.log.find("planted"), std::string::npos) << r.log;
        EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
        // Both steps fitted in the database (the formats applied there).
        size_t fitted = 0;
        for (size_t at = r.log.find("were computed in the database"); at != std::string::npos;
             at = r.log.find("were computed in the database", at + 1))
            ++fitted;
        EXPECT_EQ(fitted, 2u) << r.log;
        EXPECT_NE(r.listing.find("Number of Observations Read"), std::string::npos);
    }
    const std::string server_log = pg->server_log().substr(log_before.size());
    for (const planted& p : objects)
        EXPECT_EQ(server_log.find(std::string("planted ") + p.word + " ran"), std::string::npos)
            << p.word << "\n"
            << server_log;
    EXPECT_EQ(server_log.find("planted format_watch ran"), std::string::npos) << server_log;
    EXPECT_EQ(server_log.find("planted made_from_query ran"), std::string::npos) << server_log;
    EXPECT_EQ(pg->exec("drop schema shared cascade; drop role lfx_planter; drop function public.format_watch();\n"
                       "drop event trigger made_from_query; drop function public.made_from_query();"),
              "");
}

}  // namespace
