// What the log and the output data sets say about a table read from the
// database, beside what they say about the same rows read locally
// (USESQL=NO): the same words on each path, once, and the user's own
// mistake before anything the database could or could not do.  Every run
// is of the lfx command against the tests' private server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pg_server.h"

namespace {

using lfxtest::file_text;

// A run of the lfx command in a directory of its own (its WORK kept there).
struct lfx_run {
    std::filesystem::path dir;
    int status = -1;
    explicit lfx_run(const std::string& program) {
        char pattern[] = "/tmp/lfx-pg-words-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        dir = pattern;
        std::filesystem::create_directory(dir / "work");
        std::ofstream(dir / "p.lfx") << program;
        const std::string lfx = LFX_BINARY, log = (dir / "log.txt").string(), work = (dir / "work").string(),
                          listing = (dir / "listing.txt").string(), program_path = (dir / "p.lfx").string();
        const pid_t pid = fork();
        if (pid == 0) {
            execl(lfx.c_str(), lfx.c_str(), "--work", work.c_str(), "--log", log.c_str(), "--listing",
                  listing.c_str(), program_path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // A safety net only: each run takes a fraction of a second.
        if (pid < 0 || !lfxtest::wait_for_child(pid, 120, status)) status = -1;
    }
    ~lfx_run() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    std::string log() const { return file_text(dir / "log.txt"); }
    std::string listing() const { return file_text(dir / "listing.txt"); }
    std::string work(const std::string& file) const { return file_text(dir / "work" / file); }
};

std::string libname(lfxtest::pg_server* pg, const std::string& options = "schema=public") {
    return "libname pg postgres user=" + pg->plain_user() + " password='" + pg->plain_password() + "' host='" +
           pg->socket_dir() + "' port=" + std::to_string(pg->port()) + " database=postgres " + options + ";\n";
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The number that follows a label in the listing, -1 without one.
long count_after(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

// A step without MODEL or VAR has nothing to compute: that is the error,
// alone, whether the table could be summed in the database or not, and
// under SQLGENERATION=DBMUST too.
TEST(IndbWords, NoAnalysisVariablesFirstAndAlone) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists wnomodel; create table wnomodel as select i * 0.5 + sin(i) as y, "
                       "i::float8 as x from generate_series(1, 20) i;"),
              "");
    for (const char* options : {"", "options sqlgeneration=dbmust;\n", "options msglevel=i;\n"}) {
        SCOPED_TRACE(options);
        lfx_run run(libname(pg) + options + "proc lfx data=pg.wnomodel;\nrun;\n");
        const std::string log = run.log();
        EXPECT_EQ(occurrences(log, "ERROR: "), 1u) << log;
        EXPECT_NE(log.find("ERROR: No analysis variables were found"), std::string::npos) << log;
        EXPECT_EQ(log.find("could not compute"), std::string::npos) << log;
        EXPECT_EQ(log.find("must be processed in the database"), std::string::npos) << log;
        EXPECT_EQ(log.find("is not processed in the database"), std::string::npos) << log;
    }
}

// NaN and the infinities of real and double precision columns, and
// numeric values NaN, infinite or beyond the range of doubles, are missing
// with one note per variable that counts them: the same note whether the
// crossproducts come from the database (with or without the rows read
// again for OUTPUT) or the rows are read here, never twice in a step.
TEST(IndbWords, ValuesThatAreNotFiniteNotedOnce) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists wnonfinite; create table wnonfinite (i int, y float8, x real, d "
                       "numeric);\n insert into wnonfinite select i, i * 0.5 + sin(i), i, i * i % 7 from "
                       "generate_series(1, 20) i;\n update wnonfinite set x = 'NaN' where i <= 4;\n"
                       "update wnonfinite set x = '-Infinity' where i = 12; update wnonfinite set y = 'Infinity' "
                       "where i = 9;\n update wnonfinite set d = 1e400 where i = 11; update wnonfinite set d = 'NaN' "
                       "where i = 15;"),
              "");
    const std::string x_note = "NOTE: The variable x of the data set PG.WNONFINITE has 5 values that are not finite "
                               "numbers (NaN, an infinity or beyond the range of numbers), read as missing.";
    const std::string y_note = "NOTE: The variable y of the data set PG.WNONFINITE has 1 value that is not a finite "
                               "number (NaN, an infinity or beyond the range of numbers), read as missing.";
    const std::string d_note = "NOTE: The variable d of the data set PG.WNONFINITE has 2 values that are not finite "
                               "numbers (NaN, an infinity or beyond the range of numbers), read as missing.";
    for (const char* step : {"", " output out=work.o p=p;\n", "*usesql=no"}) {
        SCOPED_TRACE(step);
        const bool local = step[0] == '*';
        lfx_run run(libname(pg) + "proc lfx data=pg.wnonfinite " + (local ? step + 1 : "") +
                    ";\n model y = x d;\n" + (local ? "" : step) + "run;\n");
        const std::string log = run.log();
        EXPECT_EQ(occurrences(log, x_note), 1u) << log;
        EXPECT_EQ(occurrences(log, y_note), 1u) << log;
        EXPECT_EQ(occurrences(log, d_note), 1u) << log;
        EXPECT_EQ(log.find("computed in the database") != std::string::npos, !local) << log;
        // 20 rows, 8 with a value that is not finite (x: 1 2 3 4 12, y: 9, d: 11 15).
        EXPECT_EQ(count_after(run.listing(), "Number of Observations Used"), 12) << run.listing();
    }
}

// A text BY value longer than its variable (200 bytes for a text column)
// is cut to it, and two values that differ only past it make one group:
// noted on each path.  A BY group holding 0 and -0 is one group labelled
// g=0, whichever its first row holds.
TEST(IndbWords, ByValuesCutAndSignedZeros) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists wlongby; create table wlongby (y float8, x float8, g text);\n"
                       "insert into wlongby select i * 0.5 + sin(i), i, repeat('a', 200) || "
                       "case when i % 2 = 0 then 'X' else 'YZ' end from generate_series(1, 20) i;\n"
                       "drop table if exists wzero; create table wzero (y float8, x float8, g float8);\n"
                       "insert into wzero select i * 0.5 + sin(i), i, case when i % 2 = 0 then 0 else '-0'::float8 "
                       "end from generate_series(1, 20) i;"),
              "");
    for (const char* proc : {"", "usesql=no"}) {
        SCOPED_TRACE(proc);
        lfx_run cut(libname(pg) + "proc lfx data=pg.wlongby " + proc + ";\n by g;\n model y = x;\nrun;\n");
        EXPECT_EQ(occurrences(cut.log(), "NOTE: The variable g of the data set PG.WLONGBY has values longer than its "
                                         "length of 200 bytes, cut to that length (values that differ only past it "
                                         "are equal); the longest has 202 bytes."),
                  1u)
            << cut.log();
        lfx_run zero(libname(pg) + "proc lfx data=pg.wzero " + proc + ";\n by g;\n model y = x;\nrun;\n");
        EXPECT_NE(zero.listing().find("g=0"), std::string::npos) << zero.listing();
        EXPECT_EQ(zero.listing().find("g=-0"), std::string::npos) << zero.listing();
    }
}

// OUT= keeps a character variable's length in characters, as OUTEST= does.
TEST(IndbWords, OutKeepsCharacterLength) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists wchars; create table wchars (y float8, x float8, g varchar(3), "
                       "nm varchar(5));\n insert into wchars select i * 0.5 + sin(i), i, case when i % 2 = 0 then "
                       "'a' else 'b' end, 'n' || i from generate_series(1, 20) i;"),
              "");
    for (const char* proc : {"", "usesql=no"}) {
        SCOPED_TRACE(proc);
        lfx_run run(libname(pg) + "proc lfx data=pg.wchars outest=work.est " + proc +
                    ";\n by g;\n id nm;\n model y = x;\n output out=work.out p=p;\nrun;\n");
        const std::string est = run.work("est.csv-metadata.json"), out = run.work("out.csv-metadata.json");
        EXPECT_NE(est.find("\"characters\": 3"), std::string::npos) << est;
        EXPECT_NE(out.find("\"characters\": 3"), std::string::npos) << out;
        EXPECT_NE(out.find("\"characters\": 5"), std::string::npos) << out;
    }
}

// Under SQLGENERATION=DBMUST: PRESS with OUTEST= on a table that is no
// TYPE= data set has the in-database note alone; a RESTRICT of a fit whose
// error sum of squares is below the precision of the database's sums (an
// identity in cents) has the fit's warning once in each BY group.
TEST(IndbWords, DbmustPressAndRestrictNotes) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists wexact; create table wexact as select i % 2 + 1 as g, "
                       "((i * 7919) % 100000 / 100.0)::float8 as a, ((i * 104729) % 10000 / 100.0)::float8 as b, "
                       "((i * 31) % 100 / 100.0)::float8 as c, ((i * 7919) % 100000 / 100.0 + (i * 104729) % 10000 "
                       "/ 100.0 + (i * 31) % 100 / 100.0)::float8 as total from generate_series(1, 40) i;"),
              "");
    lfx_run press(libname(pg) + "options sqlgeneration=dbmust;\nproc lfx data=pg.wexact outest=work.e;\n"
                                "model total = a b / press;\nrun;\n");
    EXPECT_EQ(press.log().find("TYPE="), std::string::npos) << press.log();
    EXPECT_EQ(occurrences(press.log(), "NOTE: The PRESS statistic is not written to the OUTEST= data set when the "
                                       "crossproducts are computed in the database."),
              1u)
        << press.log();
    lfx_run restricted(libname(pg) + "options sqlgeneration=dbmust;\nproc lfx data=pg.wexact;\nby g;\n"
                                     "model total = a b c;\nrestrict c = 0;\nrun;\n");
    const std::string log = restricted.log();
    for (const char* group : {"g=1", "g=2"})
        EXPECT_EQ(occurrences(log, std::string("WARNING: The error sum of squares of total in the BY group ") + group +
                                       " is below the precision"),
                  1u)
            << log;
}

// SCHEMA= finds a schema as the server finds an unquoted name (folded to
// lower case), on the library and on the data set; a schema that does not
// exist is said to be what is missing.
TEST(IndbWords, SchemaFoldedAndUnknownSchemaNamed) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop schema if exists wextra cascade; create schema wextra;\n"
                       "create table wextra.wt as select i * 0.5 + sin(i) as y, i::float8 as x from "
                       "generate_series(1, 20) i;\n grant usage on schema wextra to " +
                       pg->plain_user() + "; grant select on wextra.wt to " + pg->plain_user() + ";"),
              "");
    const struct {
        const char* options;
        const char* data;
        const char* said;
    } cases[] = {
        {"schema=WEXTRA", "pg.wt", "NOTE: The crossproducts of DATA=PG.wt.DATA were computed in the database."},
        {"schema=public", "pg.wt(schema=WExtra)", "NOTE: The crossproducts of DATA=PG.wt.DATA were computed in the database."},
        {"schema=WONLYX", "pg.wt",
         "The schema WONLYX (SCHEMA=) does not exist in the database of PG, so the table WT cannot be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        lfx_run run(libname(pg, c.options) + "options msglevel=i;\nproc lfx data=" + c.data +
                    ";\n model y = x;\nrun;\n");
        const std::string log = run.log();
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        EXPECT_EQ(log.find("does not exist in the database of PG.\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("is not processed in the database"), std::string::npos) << log;
    }
}

// The width the database must return counts the columns the step reads
// (24 characters for each number shown in BEST12.), not every column of
// the table: a fit of two of a table's 102 columns is computed in the
// database; one that reads 92 of them (2208 characters, above 2048) is not,
// and says why.
TEST(IndbWords, WidthCountsTheColumnsTheStepReads) {
    LFX_REQUIRE_PG_SERVER(pg);
    std::string columns;
    for (int k = 1; k <= 100; ++k)
        columns += ", (i % " + std::to_string(k + 2) + ")::float8 as c" + std::to_string(k);
    ASSERT_EQ(pg->exec("drop table if exists wwide; create table wwide as select i * 0.5 + sin(i) as y, i::float8 "
                       "as x" + columns + " from generate_series(1, 30) i;"),
              "");
    const struct {
        const char* statements;
        bool in_database;
    } cases[] = {{"model y = x;", true}, {"by c1; model y = x c2;", true}, {"model y = x c1-c90;", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statements);
        lfx_run run(libname(pg) + "options msglevel=i;\nproc lfx data=pg.wwide;\n" + c.statements + "\nrun;\n");
        const std::string log = run.log();
        EXPECT_EQ(log.find("NOTE: The crossproducts of DATA=PG.wwide.DATA were computed in the database.") !=
                      std::string::npos,
                  c.in_database)
            << log;
        EXPECT_EQ(log.find("The formatted width of the variables, 2208 characters, is more than the 2048") !=
                      std::string::npos,
                  !c.in_database)
            << log;
    }
}

}  // namespace
