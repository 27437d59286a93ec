// The read-path table (read_path_cases.h) through the database: each member
// as a table of the private server, its crossproducts computed by the
// server's aggregate and by the plain SQL sums (the aggregate hidden), with
// and without BY groups, and read row by row through the POSTGRES library
// (USESQL=NO), gives R's counts, sums, error DF and estimates
// (tests/oracle/read_paths/read_paths_oracle.R), as the local read paths do
// (tests/module/crossproducts/read_path_table_in_host_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pg_server.h"
#include "program_runner.h"
#include "read_path_cases.h"

namespace {

namespace rp = lfxtest::read_paths;

// A field of a member as an SQL value: every kind of missing value is NULL.
std::string sql_value(const std::string& field) {
    // An empty field, a lone dot and a dot followed by one character, such as .A, all take this
    // branch, so the server can't tell one kind of missing value from another.
    if (field.empty() || field == "." || (field.size() == 2 && field[0] == '.')) return "NULL";
    // The value goes over as a quoted literal holding the member's own digits, which the server
    // converts to the column's float8; no double is formatted here, so no digit is lost on the
    // way.
    return "'" + field + "'";
}

// The member (and its BY copy) as tables of float8 columns.
std::string table_sql(const std::string& name) {
    // The first line holds the column names and the lines after it the rows; the header is read
    // without a check, so a member needs at least that line.
    const std::vector<std::string> lines = rp::member_lines(name);
    std::vector<std::string> columns;
    {
        std::string c;
        // The comma added at the end closes the last name like the others: "y,x" is read as "y,x,"
        // and gives y, then x. The data rows below are split the same way.
        for (char ch : lines[0] + ",") {
            if (ch == ',') {
                columns.push_back(c);
                c.clear();
            } else {
                c += ch;
            }
        }
    }
    std::string sql;
    // The first pass writes the plain table, the second the _by table with a leading g column. In
    // the second, the whole member is inserted once for g = 1 and again for g = 2, so each BY
    // group holds the member's full data and can be held against the same figures from R.
    for (const bool by : {false, true}) {
        const std::string table = name + (by ? "_by" : "");
        sql += "drop table if exists " + table + ";\ncreate table " + table + " (" + (by ? "g int4, " : "");
        for (size_t k = 0; k < columns.size(); ++k) sql += (k > 0 ? ", " : "") + columns[k] + " float8";
        sql += ");\ninsert into " + table + " values ";
        // Declared outside the loop over g, because both groups go into one VALUES list: just the
        // very first row of the statement goes without a comma.
        bool first = true;
        for (int g = 1; g <= (by ? 2 : 1); ++g)
            for (size_t r = 1; r < lines.size(); ++r) {
                sql += first ? "(" : ", (";
                first = false;
                if (by) sql += std::to_string(g) + ", ";
                std::string field;
                size_t k = 0;
                for (char ch : lines[r] + ",") {
                    if (ch != ',') {
                        field += ch;
                        continue;
                    }
                    sql += (k++ > 0 ? ", " : "") + sql_value(field);
                    field.clear();
                }
                sql += ")";
            }
        sql += ";\n";
    }
    return sql;
}

struct ReadPathTableInDatabase : ::testing::Test, lfxtest::program_host {
    ReadPathTableInDatabase() : program_host("read-path-table-pg") {}

    std::string libname(lfxtest::pg_server* pg, const std::string& options = "") {
        return "libname pg postgres user=" + pg->user() + " password='" + pg->password() + "' host='" +
               pg->socket_dir() + "' port=" + std::to_string(pg->port()) + " database=postgres schema=public " +
               options + ";\n";
    }
};

TEST_F(ReadPathTableInDatabase, EveryWayGivesTheCountsSumsAndFitOfR) {
    LFX_REQUIRE_PG_SERVER(pg);
    for (const std::string& name : rp::member_names) ASSERT_EQ(pg->exec(table_sql(name)), "") << name;
    // data_options follows the table name directly, hence the leading space in " usesql=no".
    // in_database says whether the log must report crossproducts computed in the database, and
    // aggregate whether the server's aggregate keeps its name during the pass.
    const struct {
        const char* name;
        const char* data_options;
        bool in_database;
        bool aggregate;
    } ways[] = {
        {"the aggregate", "", true, true},
        {"plain SQL sums", "", true, false},
        {"rows read by the client", " usesql=no", false, true},
    };
    // ALTER AGGREGATE needs the argument types as well as the name. The name qor_sscp is eight
    // characters long, which the substr(8) of the later rename relies on to keep just the argument
    // list.
    const char* const aggregate = "qor_sscp(float8, float8, \"any\")";
    for (const auto& way : ways) {
        // The plain SQL sums: the bridge does not find the aggregate.
        if (!way.aggregate) {
            ASSERT_EQ(pg->exec(std::string("ALTER AGGREGATE lfx_bridge.") + aggregate + " RENAME TO qor_sscp_off"), "");
        }
        for (const rp::data_case& c : rp::cases) {
            for (const bool by : {false, true}) {
                const std::string what = std::string(c.name) + " through " + way.name + (by ? " with BY groups" : "");
                // The session's log grows from program to program, so the text searched below
                // starts where this program's own output starts.
                const size_t before = session.log().copy().size();
                const auto outcomes = lfxtest::run_program_in_process(
                    session, libname(pg) + "proc lfx data=pg." + c.member + (by ? "_by" : "") + way.data_options +
                                 " outsscp=work.s;\n" + c.statements + (by ? " by g;" : "") + "\nrun;\nquit;\n");
                const std::string log = session.log().copy().substr(before);
                ASSERT_FALSE(outcomes.empty()) << what;
                EXPECT_EQ(outcomes.back().return_code, 0) << what << "\n" << log;
                // Compared for equality, so the note must also be absent when the client reads the
                // rows. A pass that quietly took another path would fail here even if its numbers
                // were right.
                EXPECT_EQ(log.find("were computed in the database") != std::string::npos, way.in_database)
                    << what << "\n"
                    << log;
                const size_t groups = by ? 2 : 1;
                const auto results =
                    rp::groups_of(output->tree().steps.back().nodes, dir + "/work/s.csv", groups, what);
                // Both BY groups are checked against the entry of the same case name, which works
                // because the _by table repeats the member's rows.
                for (size_t g = 0; g < groups; ++g) {
                    EXPECT_NE(results[g].nobs, nullptr) << what;
                    rp::expect_as_r(results[g], c.name, what + (by ? " group " + std::to_string(g + 1) : ""));
                }
                const double nonpositive = rp::expected().at(std::string(c.name) + ".nonpositive");
                // The note is looked for only when R's count is positive; for a count of zero its
                // absence is not checked.
                if (nonpositive > 0) {
                    EXPECT_NE(log.find(rp::nonpositive_note(nonpositive)), std::string::npos) << what << "\n" << log;
                }
            }
        }
        if (!way.aggregate) {
            // Gives the aggregate its name back before the next way runs, since that pass expects
            // it to be there.
            ASSERT_EQ(pg->exec("ALTER AGGREGATE lfx_bridge.qor_sscp_off" + std::string(aggregate).substr(8) +
                               " RENAME TO qor_sscp"),
                      "");
        }
    }
}

}  // namespace
