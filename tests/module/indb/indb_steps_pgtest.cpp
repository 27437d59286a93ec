// Whole PROC LFX steps on a table of the private server, in the database
// and with USESQL=NO (every row read by the client): the fitted-model
// tables agree; what needs the rows (OUTPUT, PLOT, DW) is turned off in the
// database with its note; the crossproducts aggregate and the plain SQL
// sums give the crossproducts of the rows read locally; and, as a login
// that is not a superuser, what breaks in the database (a result that
// cannot be decoded, a dropped function, a revoked catalogue view or table)
// ends the step under DBMUST and falls back to the local results without.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "csv_rows.h"
#include "pg_server.h"
#include "program_runner.h"

namespace {

using lfxhost::output::node;
using lfxhost::output::value;

// The numbers of the fitted-model tables of some steps, by table name (in
// the order the tables came), each table's rows flattened.
using tables = std::map<std::string, std::vector<std::vector<double>>>;

// Agree to rel, relative to the larger of 1 and the value.
void expect_same_tables(const tables& a, const tables& b, double rel, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (const auto& [name, list] : a) {
        ASSERT_TRUE(b.count(name)) << what << ": no " << name;
        const auto& other = b.at(name);
        ASSERT_EQ(list.size(), other.size()) << what << ": " << name;
        for (size_t t = 0; t < list.size(); ++t) {
            ASSERT_EQ(list[t].size(), other[t].size()) << what << ": " << name << " " << t;
            for (size_t k = 0; k < list[t].size(); ++k) {
                const double x = list[t][k], y = other[t][k];
                if (std::isnan(x) || std::isnan(y))
                    EXPECT_EQ(std::isnan(x), std::isnan(y)) << what << ": " << name << " " << t << " cell " << k;
                else
                    EXPECT_NEAR(x, y, rel * std::max(1.0, std::fabs(x)))
                        << what << ": " << name << " table " << t << " cell " << k;
            }
        }
    }
}

using csv = lfxtest::csv_rows;

struct IndbSteps : ::testing::Test, lfxtest::program_host {
    IndbSteps() : program_host("indb-steps") {}

    std::string libname(lfxtest::pg_server* pg, const std::string& options = "", bool plain = false) {
        return "libname pg postgres user=" + (plain ? pg->plain_user() : pg->user()) + " password='" +
               (plain ? pg->plain_password() : pg->password()) + "' host='" + pg->socket_dir() +
               "' port=" + std::to_string(pg->port()) + " database=postgres schema=public " + options + ";\n";
    }
    // Runs a program; the last step's return code.
    int64_t run(const std::string& program) {
        first_step_ = output->tree().steps.size();
        log_from_ = session.log().copy().size();
        const auto outcomes = lfxtest::run_program_in_process(session, program);
        return outcomes.empty() ? -1 : outcomes.back().return_code;
    }
    // The log of the last run.
    std::string log() { return session.log().copy().substr(log_from_); }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
    // The fitted-model tables of the last run, the counts of observations
    // (with their hidden columns) first.
    tables fitted() const {
        tables out;
        const auto& steps = output->tree().steps;
        auto walk = [&](auto&& self, const node& n) -> void {
            if (n.name == "NObs" || n.name == "ANOVA" || n.name == "FitStatistics" || n.name == "ParameterEstimates" ||
                n.name == "DWStatistic") {
                std::vector<double> numbers;
                for (const auto& row : n.rows)
                    for (const value& v : row)
                        if (v.t == value::type::number)
                            numbers.push_back(v.number);
                        else if (v.t == value::type::integer)
                            numbers.push_back(static_cast<double>(v.integer));
                out[n.name].push_back(numbers);
            }
            for (const auto& child : n.children) self(self, *child);
        };
        for (size_t s = first_step_; s < steps.size(); ++s)
            for (const auto& n : steps[s].nodes) walk(walk, *n);
        return out;
    }
    csv work(const std::string& member) { return lfxtest::read_csv_rows(dir + "/work/" + member + ".csv"); }

    // Weights (negative, NULL, NaN, infinite), frequencies below 1 and
    // NULL, missing and NaN analysis values, two BY variables with NULLs.
    static void make_table(lfxtest::pg_server* pg, const std::string& name = "fit", int rows = 600) {
        ASSERT_EQ(pg->exec("drop table if exists " + name + ";\ncreate table " + name + R"SQL( (g int4, c varchar(8), y float8, x1 float8, x2 numeric(10,3), x3 int4, w float8, f float8);
insert into )SQL" + name + R"SQL(
select g, c, case when i % 29 = 0 then 'NaN'::float8 else 1 + 2 * x1 - 0.5 * x2::float8 + 0.1 * x3 + sin(i) end,
       x1, x2, x3, w, f
from (select i, case when i % 10 = 0 then null else i % 3 end as g,
             case when i % 9 = 0 then null when i % 9 = 1 then '' else 'k' || (i % 2)::text end as c,
             case when i % 31 = 0 then null else cos(i) * 3 end as x1, (i % 7)::numeric(10,3) as x2,
             (i * 7919) % 101 as x3,
             case when i % 13 = 0 then -1 when i % 17 = 0 then null when i % 19 = 0 then 'NaN'::float8
                  when i % 37 = 0 then 'Infinity'::float8 else 1 + (i % 4) * 0.25 end as w,
             case when i % 11 = 0 then 0.5 when i % 23 = 0 then null else 1 + (i % 3) * 0.7 end as f
      from generate_series(1, )SQL" + std::to_string(rows) + R"SQL() as i) as s
order by i;
)SQL"),
                  "");
    }

private:
    size_t first_step_ = 0;
    size_t log_from_ = 0;
};

const char* const computed_in_database = "were computed in the database";
// The private copy of a table's rows under WORK, which no message names.
const char* const private_copy_marker = ".dbms-";

TEST_F(IndbSteps, WholeRunInTheDatabaseAgreesWithTheLocalRun) {
    LFX_REQUIRE_PG_SERVER(pg);
    make_table(pg);
    const char* const variants[] = {"", "weight w;\n freq f;\n", "weight w;\n freq f;\n by g;\n",
                                    "freq f;\n by descending c;\n"};
    for (const char* v : variants) {
        const std::string body = " model y = x1 x2 x3;\n " + std::string(v) + "run;\n";
        ASSERT_EQ(run(libname(pg) + "proc lfx data=pg.fit;\n" + body), 0) << log();
        EXPECT_TRUE(logged(computed_in_database)) << v << log();
        const tables in_database = fitted();
        ASSERT_EQ(run(libname(pg) + "proc lfx data=pg.fit usesql=no;\n" + body), 0) << log();
        EXPECT_FALSE(logged(computed_in_database)) << v;
        const tables local = fitted();
        ASSERT_EQ(in_database.count("ANOVA"), 1u) << v;
        ASSERT_EQ(in_database.count("ParameterEstimates"), 1u) << v;
        expect_same_tables(in_database, local, 1e-10, v);
    }
}

// BY values the procedure takes as equal are one group in the database as
// they are when the rows are read here: texts that differ only in trailing
// blanks ('a', 'a ', 'a  '; NULL, '' and '  ' are all blank), or only past
// the variable's length (a text column is a variable of 200 characters).
TEST_F(IndbSteps, ByValuesThatCompareEqualAreOneGroupInTheDatabase) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec(R"SQL(
drop table if exists eqby;
create table eqby (g varchar(8), t text, y float8, x float8, f float8);
insert into eqby
select (array['a', 'a ', 'a  ', 'b', null, '', '  '])[1 + i % 7],
       case when i % 5 = 0 then repeat('y', 199) else repeat('z', 200) || (i % 3)::text end,
       (i % 50) * (1 + i % 2) + sin(i), i % 50, 1 + i % 2
from generate_series(1, 1000) as i;
)SQL"),
              "");
    struct variant {
        const char* by;
        size_t groups;
    } variants[] = {{"by g;\n", 3}, {"by t;\n", 2}, {"by descending g t;\n", 6}};
    for (const variant& v : variants) {
        const std::string body = std::string(" model y = x;\n freq f;\n ") + v.by + "run;\n";
        ASSERT_EQ(run(libname(pg) + "proc lfx data=pg.eqby usesql=no;\n" + body), 0) << log();
        const tables local = fitted();
        ASSERT_EQ(local.at("NObs").size(), v.groups) << v.by;
        ASSERT_EQ(run(libname(pg) + "proc lfx data=pg.eqby;\n" + body), 0) << log();
        EXPECT_TRUE(logged(computed_in_database)) << v.by << log();
        expect_same_tables(fitted(), local, 1e-10, std::string("aggregate, ") + v.by);
        ASSERT_EQ(pg->exec("ALTER AGGREGATE lfx_bridge.qor_sscp(float8, float8, \"any\") RENAME TO qor_sscp_off"), "");
        const int64_t rc = run(libname(pg) + "proc lfx data=pg.eqby;\n" + body);
        ASSERT_EQ(pg->exec("ALTER AGGREGATE lfx_bridge.qor_sscp_off(float8, float8, \"any\") RENAME TO qor_sscp"), "");
        ASSERT_EQ(rc, 0) << log();
        EXPECT_TRUE(logged(computed_in_database)) << v.by << log();
        expect_same_tables(fitted(), local, 1e-10, std::string("plain SQL sums, ") + v.by);
    }
}

// What the database reports of the rows agrees with the rows read here:
// without FREQ, the frequencies read (a hidden column of the counts; none
// under BY groups, which are read record by record, one per row without
// them, as the bulk read counts); decimal values beyond the range of
// doubles (1e400, -1e400) and NaN are missing with a note, values below it
// (1e-400) zero, where the database used to fail and the local copy to end
// the step.
TEST_F(IndbSteps, CountsAndDecimalsBeyondDoublesAsTheRowsReadLocally) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec(R"SQL(
drop table if exists dec;
create table dec (g int4, y float8, x numeric, x2 float8);
insert into dec
select i % 3, 2 * i + sin(i) + (i % 7),
       case i when 7 then 1e400 when 20 then -1e400 when 33 then 1e-400 when 41 then 'NaN' else i end, i % 7
from generate_series(1, 60) as i;
)SQL"),
              "");
    const std::string note = "NOTE: The variable x of the data set PG.DEC has 3 values that are not finite numbers "
                             "(NaN, an infinity or beyond the range of numbers), read as missing.";
    for (const char* by : {"by g;\n", ""}) {
        const std::string body = std::string(" model y = x x2;\n ") + by + "run;\n";
        ASSERT_EQ(run(libname(pg) + "proc lfx data=pg.dec usesql=no;\n" + body), 0) << log();
        EXPECT_TRUE(logged(note)) << log();
        EXPECT_FALSE(logged(private_copy_marker)) << log();
        const tables local = fitted();
        ASSERT_EQ(local.at("NObs").size(), *by != '\0' ? 3u : 1u);
        ASSERT_EQ(run(libname(pg) + "proc lfx data=pg.dec;\n" + body), 0) << log();
        EXPECT_TRUE(logged(computed_in_database)) << by << log();
        EXPECT_TRUE(logged(note)) << log();
        expect_same_tables(fitted(), local, 1e-10, std::string("aggregate, ") + by);
        ASSERT_EQ(pg->exec("ALTER AGGREGATE lfx_bridge.qor_sscp(float8, float8, \"any\") RENAME TO qor_sscp_off"), "");
        const int64_t rc = run(libname(pg) + "proc lfx data=pg.dec;\n" + body);
        ASSERT_EQ(pg->exec("ALTER AGGREGATE lfx_bridge.qor_sscp_off(float8, float8, \"any\") RENAME TO qor_sscp"), "");
        ASSERT_EQ(rc, 0) << log();
        EXPECT_TRUE(logged(computed_in_database)) << by << log();
        EXPECT_TRUE(logged(note)) << log();
        expect_same_tables(fitted(), local, 1e-10, std::string("plain SQL sums, ") + by);
    }
}

// A table named in mixed case is found by the name as written, in the
// database and when its rows are read here (in BY order, which reads them
// again), beside a table of the lower-case name.
TEST_F(IndbSteps, MixedCaseTableNameAsWritten) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists \"MixT\", mixt; create table \"MixT\" as select i % 2 as g, "
                       "i * 0.5 + sin(i) as y, i::float8 as x from generate_series(1, 30) as i; "
                       "create table mixt as select * from \"MixT\" limit 20;"),
              "");
    struct variant {
        const char* name;
        const char* options;
        double rows;
    } variants[] = {{"MixT", "", 30}, {"MixT", " usesql=no", 30}, {"mixt", "", 20}, {"mixt", " usesql=no", 20}};
    for (const variant& v : variants) {
        const std::string what = std::string(v.name) + v.options;
        ASSERT_EQ(run(libname(pg) + "proc lfx data=pg." + v.name + v.options + ";\n model y = x;\n by g;\nrun;\n"), 0)
            << what << log();
        EXPECT_EQ(logged(computed_in_database), *v.options == '\0') << what << log();
        const tables t = fitted();
        ASSERT_EQ(t.at("NObs").size(), 2u) << what;
        EXPECT_EQ(t.at("NObs")[0][0] + t.at("NObs")[1][0], v.rows) << what;
    }
}

// The diagnostic switch that adds a member's options from a macro variable
// to the table's name in the generated SQL leaves the fit in the database:
// the server is not sent options it has no syntax for.
TEST_F(IndbSteps, TableOptionsOfTheDiagnosticSwitchKeepTheFitInTheDatabase) {
    LFX_REQUIRE_PG_SERVER(pg);
    make_table(pg);
    const std::string body = "proc lfx data=pg.fit;\n model y = x1 x2 x3;\n weight w;\nrun;\n";
    ASSERT_EQ(run(libname(pg) + body), 0) << log();
    const tables plain = fitted();
    ASSERT_EQ(run("options msglevel=i debug='sqldsopts';\n%let sqldsopts_fit=NULLCHAR=NO DBTYPE='x';\n" + libname(pg) +
                  body),
                  0)
        << log();
    EXPECT_TRUE(logged(computed_in_database)) << log();
    EXPECT_FALSE(logged("WARNING")) << log();
    EXPECT_FALSE(logged("ERROR")) << log();
    expect_same_tables(fitted(), plain, 1e-12, "with table options");
}

// Under DBMUST the step runs in the database only: OUTPUT and PLOT, which
// need the rows, are passed over with their notes.  The rows of a table
// come in no fixed order, so DW is off with its note whichever way the
// crossproducts are computed.  Without DBMUST an OUTPUT statement reads the
// rows and writes what the local run writes.
TEST_F(IndbSteps, RowLevelRequestsInTheDatabase) {
    LFX_REQUIRE_PG_SERVER(pg);
    make_table(pg);
    const std::string dw_note =
        "NOTE: The Durbin-Watson statistic is not available when the crossproducts are computed in the "
        "POSTGRES database.";
    struct request {
        const char* options;  // of the library
        const char* statements;
        const char* note;
    } requests[] = {
        {"sqlgeneration=dbmust", " output out=work.o p=pred r=res;\n",
         "NOTE: OUTPUT statements are ignored when the crossproducts are computed in the database."},
        {"sqlgeneration=dbmust", " plot y*x1;\n",
         "NOTE: PLOT statements are ignored when the crossproducts are computed in the database."},
        {"sqlgeneration=dbmust", "", dw_note.c_str()},
        {"", "", dw_note.c_str()},
        {"usesql=no", "",
         "NOTE: The Durbin-Watson statistic is not available for a table of the POSTGRES database, whose rows come "
         "in no fixed order."},
    };
    for (const request& r : requests) {
        const bool dw = *r.statements == '\0';
        const bool local = std::string(r.options) == "usesql=no";
        const std::string body = std::string(" model y = x1 x2") + (dw ? " / dw" : "") + ";\n weight w;\n" +
                                 r.statements + "run;\n";
        ASSERT_EQ(run(libname(pg, local ? "" : r.options) + "proc lfx data=pg.fit" + (local ? " usesql=no" : "") +
                      ";\n" + body),
                  0)
            << log();
        EXPECT_EQ(logged(computed_in_database), !local) << log();
        EXPECT_TRUE(logged(r.note)) << r.note << "\n" << log();
        const tables in_database = fitted();
        EXPECT_EQ(in_database.count("DWStatistic"), 0u) << r.note;
        ASSERT_EQ(run(libname(pg) + "proc lfx data=pg.fit usesql=no;\n model y = x1 x2;\n weight w;\nrun;\n"), 0)
            << log();
        expect_same_tables(in_database, fitted(), 1e-10, r.note);
    }
    // Nothing was written by the OUTPUT statement under DBMUST.
    EXPECT_FALSE(std::ifstream(dir + "/work/o.csv").good());
    // Without DBMUST the OUTPUT statement reads the rows (in the order the
    // table gives them, so both sets are sorted by a key before they are
    // compared), with and without BY groups: in each group the rows read
    // are the group's own.
    for (const char* by : {"", " by g;\n"}) {
        SCOPED_TRACE(*by != '\0' ? "with BY groups" : "without BY groups");
        const std::string output =
            std::string(" model y = x1 x2;\n weight w;\n output out=work.%O p=pred r=res;\n") + by + "run;\n";
        auto with = [&](const char* name) {
            std::string b = output;
            b.replace(b.find("%O"), 2, name);
            return b;
        };
        ASSERT_EQ(run(libname(pg) + "proc lfx data=pg.fit;\n" + with("odb")), 0) << log();
        EXPECT_TRUE(logged(computed_in_database)) << log();
        EXPECT_FALSE(logged("OUTPUT statements are ignored"));
        ASSERT_EQ(run(libname(pg) + "proc lfx data=pg.fit usesql=no;\n" + with("olo")), 0) << log();
        // Within a BY group the table gives its rows in no fixed order: both
        // sets of rows sorted by the columns read from the table.
        auto sorted = [](csv rows) {
            std::vector<size_t> keys;
            for (size_t j = 0; j < rows[0].size(); ++j)
                if (rows[0][j] != "pred" && rows[0][j] != "res") keys.push_back(j);
            std::sort(rows.begin() + 1, rows.end(), [&](const auto& x, const auto& y) {
                for (size_t j : keys)
                    if (x[j] != y[j]) return x[j] < y[j];
                return false;
            });
            return rows;
        };
        const csv a = sorted(work("odb")), b = sorted(work("olo"));
        ASSERT_GT(a.size(), 500u);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i].size(), b[i].size()) << i;
            for (size_t j = 0; j < a[i].size(); ++j) {
                char* e1 = nullptr;
                char* e2 = nullptr;
                const double x = std::strtod(a[i][j].c_str(), &e1), y = std::strtod(b[i][j].c_str(), &e2);
                if (i > 0 && !a[i][j].empty() && *e1 == '\0' && *e2 == '\0')
                    EXPECT_NEAR(x, y, 1e-10 * std::max(1.0, std::fabs(y))) << "row " << i << " " << a[0][j];
                else
                    EXPECT_EQ(a[i][j], b[i][j]) << "row " << i << " column " << j;
            }
        }
    }
}

// The crossproducts (OUTSSCP=) from the server's aggregate, from the plain
// SQL sums (the aggregate renamed away) and from the rows read locally.
// The counts are exact; the sums agree to 1e-12 relative.  With parallel
// plans forced, the aggregate's combine function joins the workers' parts.
TEST_F(IndbSteps, AggregateAndPlainSumsGiveTheLocalCrossproducts) {
    LFX_REQUIRE_PG_SERVER(pg);
    make_table(pg, "fit", 3000);
    // The server logs the statements of this login, so that the test sees
    // which query the bridge sent.
    ASSERT_EQ(pg->exec("ALTER ROLE " + pg->user() + " SET log_statement = 'all'"), "");
    auto aggregate_queries = [&] {
        const std::string log = pg->server_log();
        size_t n = 0;
        for (size_t at = 0; (at = log.find("lfx_bridge.qor_sscp(t.w, t.fq, t.x1", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    const char* const bys[] = {"", "by g;\n", "by c g;\n"};
    int k = 0;
    for (const char* by : bys) {
        const std::string tag = std::to_string(++k);
        auto program = [&](const std::string& name, const char* options) {
            return libname(pg) + "proc lfx data=pg.fit " + options + " outsscp=work." + name + tag +
                   " noprint;\n model y = x1 x2 x3;\n weight w;\n freq f;\n " + by + "run;\n";
        };
        const size_t before = aggregate_queries();
        ASSERT_EQ(run(program("agg", "")), 0) << log();
        EXPECT_TRUE(logged(computed_in_database));
        EXPECT_EQ(aggregate_queries(), before + 1) << by;
        ASSERT_EQ(pg->exec("ALTER AGGREGATE lfx_bridge.qor_sscp(float8, float8, \"any\") RENAME TO qor_sscp_off"), "");
        ASSERT_EQ(run(program("sql", "")), 0) << log();
        EXPECT_TRUE(logged(computed_in_database));
        EXPECT_EQ(aggregate_queries(), before + 1) << by;
        ASSERT_EQ(pg->exec("ALTER AGGREGATE lfx_bridge.qor_sscp_off(float8, float8, \"any\") RENAME TO qor_sscp"), "");
        ASSERT_EQ(run(program("loc", "usesql=no")), 0) << log();
        const csv local = work("loc" + tag);
        ASSERT_GT(local.size(), 4u) << by;
        for (const char* way : {"agg", "sql"}) {
            const csv db = work(way + tag);
            ASSERT_EQ(db.size(), local.size()) << way << by;
            for (size_t i = 0; i < db.size(); ++i) {
                ASSERT_EQ(db[i].size(), local[i].size());
                const bool counts = i > 0 && db[i].size() > 1 && db[i][k == 1 ? 0 : k] == "N";
                for (size_t j = 0; j < db[i].size(); ++j) {
                    char* e1 = nullptr;
                    char* e2 = nullptr;
                    const double x = std::strtod(db[i][j].c_str(), &e1);
                    const double y = std::strtod(local[i][j].c_str(), &e2);
                    if (i == 0 || db[i][j].empty() || *e1 != '\0' || *e2 != '\0' || counts)
                        EXPECT_EQ(db[i][j], local[i][j]) << way << " " << by << " row " << i << " column " << j;
                    else
                        EXPECT_NEAR(x, y, 1e-12 * std::max(1.0, std::fabs(y)))
                            << way << " " << by << " row " << i << " column " << local[0][j];
                }
            }
        }
    }
    // The combine function joins parallel parts: forced parallel plans
    // give the serial sums, the counts exactly.
    PGconn* c = pg->connect();
    ASSERT_EQ(PQstatus(c), CONNECTION_OK);
    auto one = [&](const char* sql) {
        PGresult* r = PQexec(c, sql);
        std::string out = PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : PQresultErrorMessage(r);
        PQclear(r);
        return out;
    };
    // x1 with a mean large beside its spread: each worker sums about its
    // own first row, and the combine function moves the sums to one centre.
    const char* const query = "SELECT lfx_bridge.qor_sscp(w, f, x1 + 1e7, x2::float8, x3::float8) FROM fit";
    PQclear(PQexec(c, "SET max_parallel_workers_per_gather = 0"));
    const std::string serial = one(query);
    // The values in one array (the form for rows longer than a call's
    // arguments) give the same sums.
    EXPECT_EQ(one("SELECT lfx_bridge.qor_sscp(w, f, ARRAY[x1 + 1e7, x2::float8, x3::float8]) FROM fit"), serial);
    PQclear(PQexec(c, "SET max_parallel_workers_per_gather = 4; SET parallel_leader_participation = off; "
                      "SET parallel_setup_cost = 0; SET parallel_tuple_cost = 0; SET min_parallel_table_scan_size = 0"));
    std::string whole_plan;
    {
        PGresult* r = PQexec(c, (std::string("EXPLAIN (ANALYZE, COSTS OFF) ") + query).c_str());
        for (int i = 0; i < PQntuples(r); ++i) whole_plan += std::string(PQgetvalue(r, i, 0)) + "\n";
        PQclear(r);
    }
    EXPECT_NE(whole_plan.find("Partial Aggregate"), std::string::npos) << whole_plan;
    EXPECT_EQ(whole_plan.find("Workers Launched: 0"), std::string::npos) << whole_plan;
    const std::string parallel = one(query);
    PQfinish(c);
    std::vector<double> a, b;
    for (const std::string* text : {&serial, &parallel}) {
        std::vector<double>& v = text == &serial ? a : b;
        const char* p = text->c_str();
        ASSERT_EQ(*p, '{') << *text;
        while (*p != '\0' && *p != '}') {
            char* end = nullptr;
            v.push_back(std::strtod(p + 1, &end));
            p = end;
        }
    }
    // 6 counts, 3 sums, 6 crossproducts, the centre, the smallest and the
    // largest values (3 each).
    ASSERT_EQ(a.size(), 6u + 3u + 6u + 9u);
    ASSERT_EQ(a.size(), b.size());
    for (size_t k2 = 0; k2 < 6; ++k2) {
        if (k2 != 4)
            EXPECT_EQ(a[k2], b[k2]) << k2;
        else
            EXPECT_NEAR(a[k2], b[k2], 1e-12 * std::max(1.0, std::fabs(a[k2]))) << k2;
    }
    for (size_t k2 = 18; k2 < 24; ++k2) EXPECT_EQ(a[k2], b[k2]) << k2;
    // The centres differ: the means and the sums about them agree.
    auto means_and_corrected = [](const std::vector<double>& v) {
        const double w = v[4];
        std::vector<double> out;
        for (int k = 0; k < 3; ++k) out.push_back(v[15 + k] + v[6 + k] / w);
        int at = 9;
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j <= k; ++j) out.push_back(v[at++] - v[6 + k] * v[6 + j] / w);
        return out;
    };
    const std::vector<double> ma = means_and_corrected(a), mb = means_and_corrected(b);
    for (size_t k2 = 0; k2 < ma.size(); ++k2)
        EXPECT_NEAR(ma[k2], mb[k2], 1e-12 * std::max(1.0, std::fabs(ma[k2]))) << k2;
}

// The aggregate gathers used rows in blocks and applies a block at once;
// the rows still waiting are applied when a state is finished, handed from
// a parallel worker, or combined.  A table of 1000 rows (not a whole number
// of blocks) with missing and unused rows inside the blocks and large means
// beside small spreads, its 100 values in one array (the form for rows of
// more values than a call takes) and its first 97 as arguments: serially,
// with forced parallel workers, and per partition of a partitioned copy
// (partial states combined as they are, without serialization), the
// counts, extremes, means and corrected crossproducts are those of exact
// sums (tests/oracle/pg_sscp/sscp_blocks.py, which describes the table).
TEST_F(IndbSteps, AggregateBlocksAgreeWithExactSums) {
    LFX_REQUIRE_PG_SERVER(pg);
    const int values = 100;
    std::string columns, exprs, list;
    for (int k = 1; k <= values; ++k) {
        const std::string K = std::to_string(k);
        columns += ", x" + K + " float8";
        exprs += ",\n  case when i % 37 = 0 and i % 100 + 1 = " + K + " then null when i % 41 = 0 and (i * 7) % 100 + 1 = " +
                 K + " then 'NaN'::float8 else (((i * " + std::to_string(2 * k + 1) + ") % 23) / 8.0 + 1000000 * " +
                 std::to_string(k % 4) + ")::float8 end";
    }
    ASSERT_EQ(pg->exec("drop table if exists blk, blkp;\ncreate table blk (i int4, w float8, f float8" + columns +
                       ");\ninsert into blk select i,\n"
                       "  case when i % 13 = 0 then -1 when i % 29 = 0 then null else 1 + (i % 4) * 0.25 end,\n"
                       "  case when i % 11 = 0 then 0.5 when i % 31 = 0 then 'Infinity'::float8\n"
                       "       else 1 + i % 3 + 0.5 * (i % 2) end" +
                       exprs +
                       "\nfrom generate_series(1, 1000) as i order by i;\nanalyze blk;\n"
                       "create table blkp (like blk) partition by range (i);\n"
                       "create table blkp1 partition of blkp for values from (1) to (300);\n"
                       "create table blkp2 partition of blkp for values from (300) to (650);\n"
                       "create table blkp3 partition of blkp for values from (650) to (1001);\n"
                       "insert into blkp select * from blk order by i;\nanalyze blkp;"),
              "");
    // The exact sums: for 97 and for 100 values, "p P", the counts, P lines
    // of mean, low and high, the triangle of corrected crossproducts.
    struct exact {
        std::vector<double> counts, means, lows, highs, cross;
    };
    std::map<int, exact> expected;
    {
        std::ifstream in(LFX_ORACLE_DIR "/pg_sscp/sscp_blocks.txt");
        ASSERT_TRUE(in.good());
        std::string tag;
        int p = 0;
        while (in >> tag >> p) {
            ASSERT_EQ(tag, "p");
            exact& e = expected[p];
            e.counts.resize(6);
            for (double& c : e.counts) in >> c;
            e.means.resize(static_cast<size_t>(p));
            e.lows.resize(static_cast<size_t>(p));
            e.highs.resize(static_cast<size_t>(p));
            for (int k = 0; k < p; ++k) in >> e.means[k] >> e.lows[k] >> e.highs[k];
            e.cross.resize(static_cast<size_t>(p) * (p + 1) / 2);
            for (double& c : e.cross) in >> c;
            ASSERT_TRUE(in.good()) << p;
        }
        ASSERT_EQ(expected.size(), 2u);
    }
    PGconn* c = pg->connect();
    ASSERT_EQ(PQstatus(c), CONNECTION_OK);
    auto lines = [&](const std::string& sql) {
        PGresult* r = PQexec(c, sql.c_str());
        std::string out;
        if (PQresultStatus(r) == PGRES_TUPLES_OK)
            for (int i = 0; i < PQntuples(r); ++i) out += std::string(PQgetvalue(r, i, 0)) + "\n";
        else
            out = PQresultErrorMessage(r);
        PQclear(r);
        return out;
    };
    // The plan has the texts of "plan" and not the text of "not_plan".
    auto check = [&](const std::string& table, int p, const std::vector<std::string>& plan,
                     const std::string& not_plan) {
        SCOPED_TRACE(table + ", " + std::to_string(p) + " values, " + plan.back());
        std::string xs;
        for (int k = 1; k <= p; ++k) xs += (k > 1 ? ", x" : "x") + std::to_string(k);
        const std::string query =
            "SELECT lfx_bridge.qor_sscp(w, f, " + (p > 97 ? "ARRAY[" + xs + "]" : xs) + ") FROM " + table;
        const std::string explained = lines("EXPLAIN (ANALYZE, COSTS OFF) " + query);
        for (const std::string& step : plan) EXPECT_NE(explained.find(step), std::string::npos) << explained;
        EXPECT_EQ(explained.find(not_plan), std::string::npos) << explained;
        const std::string text = lines(query);
        std::vector<double> v;
        const char* at = text.c_str();
        ASSERT_EQ(*at, '{') << text;
        while (*at != '\0' && *at != '}') {
            char* end = nullptr;
            v.push_back(std::strtod(at + 1, &end));
            at = end;
        }
        const size_t n = static_cast<size_t>(p), tri = n * (n + 1) / 2;
        ASSERT_EQ(v.size(), 6 + 4 * n + tri);
        const exact& e = expected.at(p);
        for (size_t k = 0; k < 6; ++k) EXPECT_EQ(v[k], e.counts[k]) << "count " << k;
        const double w = v[4];
        const double* sums = v.data() + 6;
        const double* cross = sums + n;
        const double* centre = cross + tri;
        const double* low = centre + n;
        const double* high = low + n;
        for (size_t k = 0; k < n; ++k) {
            EXPECT_NEAR(centre[k] + sums[k] / w, e.means[k], 1e-13 * std::max(1.0, std::fabs(e.means[k]))) << k;
            EXPECT_EQ(low[k], e.lows[k]) << k;
            EXPECT_EQ(high[k], e.highs[k]) << k;
        }
        size_t at_kj = 0;
        for (size_t k = 0; k < n; ++k)
            for (size_t j = 0; j <= k; ++j, ++at_kj) {
                const double corrected = cross[at_kj] - sums[k] * sums[j] / w;
                const double scale = std::sqrt(e.cross[k * (k + 1) / 2 + k] * e.cross[j * (j + 1) / 2 + j]);
                EXPECT_NEAR(corrected, e.cross[at_kj], 1e-12 * scale) << k << ", " << j;
            }
    };
    for (int p : {97, values}) {
        PQclear(PQexec(c, "RESET ALL; SET max_parallel_workers_per_gather = 0"));
        check("blk", p, {"Aggregate"}, "Partial");
        PQclear(PQexec(c, "SET max_parallel_workers_per_gather = 4; SET parallel_leader_participation = off; "
                          "SET parallel_setup_cost = 0; SET parallel_tuple_cost = 0; "
                          "SET min_parallel_table_scan_size = 0"));
        check("blk", p, {"Gather", "Partial Aggregate"}, "Workers Launched: 0");
        PQclear(PQexec(c, "RESET ALL; SET max_parallel_workers_per_gather = 0; SET enable_partitionwise_aggregate = on"));
        check("blkp", p, {"Append", "Partial Aggregate"}, "Gather");
    }
    // A weight and a frequency of 1 (what the bridge passes without WEIGHT
    // or FREQ) skip the record rule's tests; a frequency of 1.5 goes
    // through them and counts as 1.  The same rows all one way, all the
    // other, and the two ways mixed inside the blocks: the same numbers to
    // the bit, serially and per partition.
    for (int p : {97, values}) {
        std::string xs;
        for (int k = 1; k <= p; ++k) xs += (k > 1 ? ", x" : "x") + std::to_string(k);
        for (const char* table : {"blk", "blkp"}) {
            SCOPED_TRACE(std::string(table) + ", " + std::to_string(p) + " values, weights and frequencies of 1");
            PQclear(PQexec(c, "RESET ALL; SET max_parallel_workers_per_gather = 0; "
                              "SET enable_partitionwise_aggregate = on"));
            auto sums = [&](const std::string& wf) {
                return lines("SELECT lfx_bridge.qor_sscp(" + wf + ", " + (p > 97 ? "ARRAY[" + xs + "]" : xs) +
                             ") FROM " + table);
            };
            const std::string ones = sums("1, 1");
            ASSERT_EQ(ones.substr(0, 6), "{1000,") << ones;
            EXPECT_EQ(sums("1, 1.5"), ones);
            EXPECT_EQ(sums("1, CASE WHEN i % 3 = 0 THEN 1.5 ELSE 1 END"), ones);
            // Missing weights among them.
            const std::string w = "CASE WHEN i % 7 = 0 THEN 'NaN' WHEN i % 11 = 0 THEN NULL ELSE 1 END::float8";
            EXPECT_EQ(sums(w + ", CASE WHEN i % 2 = 0 THEN 1.5 ELSE 1 END"), sums(w + ", 1"));
        }
    }
    PQfinish(c);
}

// The aggregate applies a block with the vectors the processor has (AVX2
// where there is AVX2) and otherwise with plain ones; the extremes choose
// the first of equal values, so that a zero keeps the sign of the first
// smallest or largest in each lane.  Beside it the server loads the same
// library built to take the plain vectors anywhere (lfx_sscp_plain): on
// rows of 1 to 24 values with zeros of both signs in every lane as the
// smallest and as the largest values, missing values, weights and
// frequencies, large means and partial blocks, both give the same numbers
// to the bit.
TEST_F(IndbSteps, AggregateSumsAreTheSameWhicheverVectors) {
    LFX_REQUIRE_PG_SERVER(pg);
    const int values = 24;
    std::string columns, exprs;
    for (int k = 1; k <= values; ++k) {
        const std::string K = std::to_string(k), ik = "(i * " + K + ")";
        columns += ", x" + K + " float8";
        exprs += ",\n  ";
        if (k <= 4)  // after the first row, zeros: negative ones, then positive ones within the first block
            exprs += std::string("case when i = 1 then ") + (k <= 2 ? "1" : "-1") + " when i < " +
                     std::to_string(16 + 8 * k) + " then '-0'::float8 else 0 end";
        else
            exprs += "case when " + ik + " % 7 = 0 then 0 when " + ik + " % 11 = 0 then '-0' when " + ik +
                     " % 97 = 0 then null when " + ik + " % 89 = 0 then 'NaN' when " + ik +
                     " % 83 = 0 then '-Infinity' when i % 3 = 0 then " + ik + " % 5 else sin" + ik + " * 1000 + " + K +
                     "e6 end::float8";
    }
    ASSERT_EQ(pg->exec("drop table if exists vec;\ncreate table vec (i int4, w float8, f float8" + columns +
                       ");\ninsert into vec select i,\n"
                       "  case when i % 17 = 0 then -1 when i % 19 = 0 then null when i % 23 = 0 then 0\n"
                       "       when i % 4 = 0 then 2.5 else 1 end,\n"
                       "  case when i % 29 = 0 then 0.5 when i % 31 = 0 then 'NaN' when i % 5 = 0 then 1.5\n"
                       "       when i % 6 = 0 then 3 else 1 end" +
                       exprs +
                       "\nfrom generate_series(1, 2000) as i order by i;\nanalyze vec;\n"
                       "create function sscp_plain_add(internal, float8, float8, variadic \"any\") returns internal\n"
                       "  as 'lfx_sscp_plain', 'qor_sscp_add' language c immutable;\n"
                       "create function sscp_plain_result(internal) returns float8[]\n"
                       "  as 'lfx_sscp_plain', 'qor_sscp_result' language c immutable strict;\n"
                       "create aggregate sscp_plain(float8, float8, variadic \"any\")\n"
                       "  (sfunc = sscp_plain_add, stype = internal, finalfunc = sscp_plain_result);"),
              "");
    PGconn* c = pg->connect();
    ASSERT_EQ(PQstatus(c), CONNECTION_OK);
    PQclear(PQexec(c, "SET max_parallel_workers_per_gather = 0"));
    std::string xs;
    for (int p = 1; p <= values; ++p) {
        xs += (p > 1 ? ", x" : "x") + std::to_string(p);
        for (const char* wf : {"w, f", "1, 1"}) {
            const std::string query = std::string("SELECT lfx_bridge.qor_sscp(") + wf + ", " + xs +
                                      ")::text, sscp_plain(" + wf + ", " + xs + ")::text FROM vec";
            PGresult* r = PQexec(c, query.c_str());
            ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
            const std::string chosen = PQgetvalue(r, 0, 0), plain = PQgetvalue(r, 0, 1);
            PQclear(r);
            ASSERT_EQ(chosen.substr(0, 6), "{2000,") << chosen;
            EXPECT_EQ(chosen, plain) << p << " values, " << wf;
        }
    }
    PQfinish(c);
    EXPECT_EQ(pg->exec("drop aggregate sscp_plain(float8, float8, variadic \"any\");\n"
                       "drop function sscp_plain_add(internal, float8, float8, variadic \"any\");\n"
                       "drop function sscp_plain_result(internal);\ndrop table vec;"),
              "");
}

// A login without the TEMP privilege: the HELP TABLE way (a temporary
// table) is refused, the catalogue way answers, and the fit runs in the
// database.  The refused way is a note, neither a warning nor an error:
// the step ends with 0.
TEST_F(IndbSteps, RefusedHelpTableWayIsANote) {
    LFX_REQUIRE_PG_SERVER(pg);
    make_table(pg);
    ASSERT_EQ(pg->exec("REVOKE TEMPORARY ON DATABASE postgres FROM PUBLIC"), "");
    const int64_t rc = run(libname(pg, "", true) + "proc lfx data=pg.fit;\n model y = x1 x2 x3;\nrun;\n");
    ASSERT_EQ(pg->exec("GRANT TEMPORARY ON DATABASE postgres TO PUBLIC"), "");
    EXPECT_EQ(rc, 0) << log();
    EXPECT_TRUE(logged(computed_in_database)) << log();
    EXPECT_TRUE(logged("NOTE: The database refused the statement (SQLSTATE 42501)")) << log();
    EXPECT_TRUE(logged("NOTE: HELP DATA with PROC SQL failed.")) << log();
    EXPECT_FALSE(logged("WARNING")) << log();
    EXPECT_FALSE(logged("ERROR")) << log();
    EXPECT_FALSE(logged(pg->plain_password()));
}

// As a login that is not a superuser: each way the database path breaks
// ends the step under DBMUST, and without DBMUST the step falls back to the
// results of USESQL=NO (or to its error, when the table itself cannot be
// read).
TEST_F(IndbSteps, BrokenDatabasePathUnderDbmustAndFallback) {
    LFX_REQUIRE_PG_SERVER(pg);
    make_table(pg);
    const std::string body = " model y = x1 x2 x3;\n weight w;\n freq f;\n by g;\nrun;\n";
    ASSERT_EQ(run(libname(pg, "", true) + "proc lfx data=pg.fit;\n" + body), 0) << log();
    EXPECT_TRUE(logged(computed_in_database)) << log();
    ASSERT_EQ(run(libname(pg, "", true) + "proc lfx data=pg.fit usesql=no;\n" + body), 0) << log();
    const tables local = fitted();
    struct breakage {
        const char* what;
        const char* apply;
        const char* undo;
        bool table_unreadable;
        int64_t fallback_rc;
    } cases[] = {
        // The aggregate answers with a vector of the wrong length.
        {"a result that cannot be decoded",
         "ALTER AGGREGATE lfx_bridge.qor_sscp(float8, float8, \"any\") RENAME TO qor_sscp_real;\n"
         "CREATE FUNCTION lfx_bridge.short_step(float8[], float8, float8, VARIADIC float8[]) RETURNS float8[] "
         "LANGUAGE sql IMMUTABLE AS 'SELECT ARRAY[1, 2, 3]::float8[]';\n"
         "CREATE AGGREGATE lfx_bridge.qor_sscp(float8, float8, VARIADIC float8[]) "
         "(SFUNC = lfx_bridge.short_step, STYPE = float8[]);",
         "DROP AGGREGATE lfx_bridge.qor_sscp(float8, float8, float8[]);\n"
         "DROP FUNCTION lfx_bridge.short_step(float8[], float8, float8, float8[]);\n"
         "ALTER AGGREGATE lfx_bridge.qor_sscp_real(float8, float8, \"any\") RENAME TO qor_sscp;",
         false, 0},
        {"a dropped function", "DROP FUNCTION syslib.qor_littleendian();",
         "CREATE FUNCTION syslib.qor_littleendian() RETURNS int4 LANGUAGE sql IMMUTABLE AS 'SELECT 1';\n"
         "GRANT EXECUTE ON FUNCTION syslib.qor_littleendian() TO PUBLIC;",
         false, 0},
        // The fit falls back to the rows, with the server's refusal as a
        // warning: return code 4.
        {"a revoked catalogue view", "REVOKE SELECT ON dbc.functions FROM PUBLIC;",
         "GRANT SELECT ON dbc.functions TO PUBLIC;", false, 4},
        {"a revoked table", "REVOKE SELECT ON fit FROM lfx_plain;", "GRANT SELECT ON fit TO lfx_plain;", true, 1012},
    };
    for (const breakage& b : cases) {
        ASSERT_EQ(pg->exec(b.apply), "") << b.what;
        EXPECT_EQ(run(libname(pg, "sqlgeneration=dbmust", true) + "proc lfx data=pg.fit;\n" + body), 1012)
            << b.what << "\n" << log();
        EXPECT_TRUE(logged("must be processed in the database (SQLGENERATION=DBMUST), but it cannot be."))
            << b.what << "\n" << log();
        EXPECT_TRUE(logged("ERROR")) << b.what;
        EXPECT_FALSE(logged(computed_in_database)) << b.what;
        const int64_t rc = run(libname(pg, "", true) + "proc lfx data=pg.fit;\n" + body);
        EXPECT_FALSE(logged(computed_in_database)) << b.what;
        if (b.table_unreadable) {
            EXPECT_EQ(rc, b.fallback_rc) << b.what << "\n" << log();
            EXPECT_TRUE(logged("permission denied for table fit")) << log();
            EXPECT_EQ(run(libname(pg, "", true) + "proc lfx data=pg.fit usesql=no;\n" + body), rc);
            EXPECT_TRUE(logged("permission denied for table fit")) << log();
        } else {
            EXPECT_EQ(rc, b.fallback_rc) << b.what << "\n" << log();
            expect_same_tables(fitted(), local, 1e-10, b.what);
        }
        EXPECT_FALSE(logged(pg->plain_password()));
        ASSERT_EQ(pg->exec(b.undo), "") << b.what;
    }
    // Repaired, the database path works again.
    ASSERT_EQ(run(libname(pg, "", true) + "proc lfx data=pg.fit;\n" + body), 0) << log();
    EXPECT_TRUE(logged(computed_in_database)) << log();
    expect_same_tables(fitted(), local, 1e-10, "repaired");
}

}  // namespace
