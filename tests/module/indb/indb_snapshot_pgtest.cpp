// Another session changes the table while a step fits it in the database
// and then copies its rows for OUTPUT: an update, an insert, a delete and
// a dropped column, each committed after the crossproducts query began and
// before the copy.  The OUTPUT rows are those of the fit: as many as it
// used, their residuals summing to zero as an intercept model's do, none
// near the 1000 the update added.
//
// The change is made while the crossproducts query waits: a row-level
// security policy on the table calls a function that, in that query only,
// waits for an advisory lock the test holds.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "csv_rows.h"
#include "pg_server.h"

namespace {

using lfxtest::file_text;
using lfxtest::exec_on;

// Whether a session waits for the advisory lock in the crossproducts query.
bool gate_waiting(PGconn* watcher) {
    return lfxtest::count_active_sessions(
               watcher, "wait_event_type = 'Lock' AND wait_event = 'advisory' AND query LIKE '% AS fq%'") > 0;
}

struct change_case {
    const char* name;
    const char* sql;
    bool waits;  // the change waits for the step's transaction (a lock on the table)
};

TEST(IndbSnapshot, OutputRowsBelongToTheFitWhenTheTableChanges) {
    LFX_REQUIRE_PG_SERVER(pg);
    const int rows = 2000;
    ASSERT_EQ(pg->exec("drop function if exists snapgate() cascade; drop table if exists snap;\n"
                       "create function snapgate() returns boolean language plpgsql as $$ begin\n"
                       "  if current_query() like '% AS fq%' then perform pg_advisory_xact_lock_shared(7301); end if;\n"
                       "  return true; end $$;\n"
                       "grant execute on function snapgate() to public;"),
              "");
    const change_case cases[] = {
        {"an update", "update snap set y = y + 1000 where x1 > 0", false},
        {"an insert", "insert into snap select 5000 + i, i, -i from generate_series(1, 500) i", false},
        {"a delete", "delete from snap where x1 > 0", false},
        {"a dropped column", "alter table snap drop column x2", true},
    };
    PGconn* watcher = pg->connect();
    ASSERT_EQ(PQstatus(watcher), CONNECTION_OK) << PQerrorMessage(watcher);
    const std::string lfx = LFX_BINARY;
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pg->exec("drop table if exists snap;\n"
                           "create table snap (y float8, x1 float8, x2 float8);\n"
                           "insert into snap select 3 + 2 * sin(i) + 0.5 * cos(3 * i) + 0.1 * (i % 7), sin(i), "
                           "cos(3 * i) from generate_series(1, " +
                               std::to_string(rows + 500) +
                               ") i;\n"
                               "delete from snap where ctid in (select ctid from snap order by ctid limit 500);\n"
                               "grant select on snap to public;\n"
                               "alter table snap enable row level security;\n"
                               "create policy snapread on snap for select using (snapgate());"),
                  "");
        // Room at the start of the table, where inserted rows go first.
        ASSERT_EQ(pg->exec("vacuum snap"), "");
        PGconn* changer = pg->connect();
        ASSERT_EQ(PQstatus(changer), CONNECTION_OK) << PQerrorMessage(changer);
        ASSERT_EQ(exec_on(watcher, "SELECT pg_advisory_lock(7301)"), "");
        char pattern[] = "/tmp/lfx-pg-snapshot-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::filesystem::path dir = pattern;
        std::filesystem::create_directory(dir / "work");
        std::ofstream(dir / "p.lfx") << "libname pg postgres user=" << pg->plain_user() << " password='"
                                     << pg->plain_password() << "' host='" << pg->socket_dir()
                                     << "' port=" << pg->port() << " database=postgres schema=public;\n"
                                     << "proc lfx data=pg.snap outest=work.est;\n model y = x1 x2;\n"
                                     << " output out=work.o p=pred r=res;\nrun;\n";
        const std::string log = (dir / "log.txt").string(), work = (dir / "work").string(),
                          program = (dir / "p.lfx").string();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(lfx.c_str(), lfx.c_str(), "--work", work.c_str(), "--log", log.c_str(), "--listing",
                  (dir / "listing.txt").c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        bool waiting = false;
        for (int k = 0; k < 600 && !waiting; ++k) {
            waiting = gate_waiting(watcher);
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(waiting) << file_text(log);
        // The change, committed while the crossproducts query waits (or, for
        // one that waits for the table's lock, sent and left to finish).
        if (c.waits)
            ASSERT_EQ(PQsendQuery(changer, c.sql), 1) << PQerrorMessage(changer);
        else
            ASSERT_EQ(exec_on(changer, c.sql), "");
        ASSERT_EQ(exec_on(watcher, "SELECT pg_advisory_unlock(7301)"), "");
        int status = 0;
        // A safety net only: the step takes well under a second.
        const bool ended = lfxtest::wait_for_child(pid, 60, status);
        if (c.waits)
            while (PGresult* r = PQgetResult(changer)) PQclear(r);
        PQfinish(changer);
        const std::string text = file_text(log);
        ASSERT_TRUE(ended) << text;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << text;
        EXPECT_NE(text.find("were computed in the database"), std::string::npos) << text;
        const lfxtest::csv_rows out = lfxtest::read_csv_rows((dir / "work" / "o.csv").string());
        ASSERT_EQ(out.size(), static_cast<size_t>(rows) + 1) << text;
        size_t res = 0;
        while (res < out[0].size() && out[0][res] != "res") ++res;
        ASSERT_LT(res, out[0].size());
        double sum = 0, largest = 0;
        for (size_t i = 1; i < out.size(); ++i) {
            const double r = std::strtod(out[i][res].c_str(), nullptr);
            sum += r;
            largest = std::max(largest, std::fabs(r));
        }
        EXPECT_NEAR(sum, 0.0, 1e-8) << text;
        EXPECT_LT(largest, 10.0) << text;
        std::filesystem::remove_all(dir);
    }
    ASSERT_EQ(pg->exec("drop table if exists snap; drop function if exists snapgate() cascade;"), "");
    PQfinish(watcher);
}

}  // namespace
