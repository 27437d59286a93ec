// The published-function check and the column-type check against a real
// server with the compatibility schema: 3 of 3, 2 of 3 (the second query
// names the missing one), 0 of 3 and a one-function list; every type of a
// fixture table classified, with HELP TABLE and DBC.Columns agreeing.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "indb/indb.h"
#include "indb/indb_checks.h"
#include "indb/table_services.h"
#include "pg_server.h"
#include "program_runner.h"

namespace {

// Drives two in-database checks against a live server and compares their return values, reason
// counts and log text with fixed expectations. Each test works inside a procedure step opened by
// in_step, where prepare fills a new eligibility record, the check runs on it, and flush then
// writes the recorded reasons to the log. The log is shared by the whole session and is read once
// the step is over. A failed ASSERT inside a step body leaves only that body, so the test itself
// goes on after in_step.
struct Checks : ::testing::Test, lfxtest::program_host {
    Checks() : program_host("indb-checks") {}
    void in_step(const std::function<void()>& body) {
        lfxhost::program_item step;
        step.procedure = "LFX";
        session.run_in_step(step, [&] {
            mcn_main(session.context(), &session);
            body();
        });
    }
    std::string log() { return session.log().copy(); }
    // Backs z.connection_string, which is a bare pointer into it: the text must stay unchanged
    // while a record is in use, and another prepare may invalidate the pointer of an earlier
    // record.
    std::u16string connection;
    // An eligibility record that reaches the server.
    void prepare(lfx::zsqluse_record& z, lfxtest::pg_server* pg) {
        // The tests declare the record without an initialiser, so the fields not set below, such
        // as the reason count that flush reads, get their zero here.
        std::memset(&z, 0, sizeof z);
        const std::string c = pg->conninfo() + " schema='public'";
        // Widens one char to one UTF-16 unit, which gives the right text only for ASCII.
        connection.assign(c.begin(), c.end());
        z.connection_string = connection.data();
        z.connection_string_length = static_cast<int64_t>(connection.size());
        z.dbms = 1;
        z.notes = 1;
        std::strcpy(z.display_name, "DATA=PG.TYPES.DATA");
    }
    // The reasons recorded so far, flushed into the log.
    std::string flush(lfx::zsqluse_record& z) {
        // Taken before the call, which receives the reasons by pointer and may change the count.
        const int32_t count = z.reasons.count;
        lfx::zsqlwhy(&z.reasons, 0, z.display_name);
        return std::to_string(count);
    }
};

// One call of the function check: the quoted names passed as they stand, the number of them found
// missing, the texts the log must hold in this order, and the texts it must not hold.
struct udf_case {
    const char* list;
    int32_t result;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
};

TEST_F(Checks, PublishedFunctions) {
    LFX_REQUIRE_PG_SERVER(pg);
    // The full stop in "has not been published." matters: it matches the line written per missing
    // function, but not the one-function message, where a colon and the name follow.
    const udf_case cases[] = {
        {"'QOR_LITTLEENDIAN','QOR_TACORR', 'QOR_TOVB'", 0,
         {"NOTE: All of the following 3 UDFs that are required by the procedure have been published"},
         {"not been published", "reason"}},
        {"'QOR_LITTLEENDIAN','QOR_NOSUCH', 'QOR_TOVB'", 1,
         {"ERROR: 1 of the following 3 QOR-supplied UDFs that are used by the procedure have not been published",
          "ERROR: The UDF QOR_NOSUCH has not been published.",
          "1 of the required functions is not published in the database"},
         {"The UDF QOR_TOVB has not"}},
        {"'QOR_A','QOR_B','QOR_C'", 3,
         {"ERROR: None of the following QOR-supplied 3 UDFs that are used by the procedure have been published",
          "3 of the required functions are not published"},
         {"has not been published."}},
        {"'QOR_NOSUCH'", 1,
         {"ERROR: The following QOR-supplied UDF that is used by the procedure has not been published: 'QOR_NOSUCH'.",
          "1 of the required functions is not published in the database: 'QOR_NOSUCH'."},
         {"has not been published."}},
    };
    for (const udf_case& c : cases) {
        const size_t before = log().size();
        in_step([&] {
            lfx::zsqluse_record z;
            prepare(z, pg);
            z.all_notes = 1;
            // EXPECT rather than ASSERT, so that flush still runs after a wrong result and the log
            // shown with later failures has the reasons.
            EXPECT_EQ(lfx::zsql_check_udfs(&z, c.list, lfx::udf_flag::reasons), c.result) << c.list;
            flush(z);
        });
        const std::string got = log().substr(before);
        // Searching from the previous match enforces the order of the lines. A line that is not
        // found leaves the position alone, so the ones after it are still checked.
        size_t at = 0;
        for (const std::string& l : c.lines) {
            const size_t found = got.find(l, at);
            EXPECT_NE(found, std::string::npos) << c.list << ": " << l << "\n" << got;
            if (found != std::string::npos) at = found;
        }
        for (const std::string& a : c.absent) EXPECT_EQ(got.find(a), std::string::npos) << c.list << ": " << a;
    }
}

TEST_F(Checks, ColumnTypesOfEveryFixtureType) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("create table types (i4 int4, i2 int2, i8 int8, f4 float4, f8 float8, nm numeric(12,3), "
                       "vc varchar(20), tx text, bc char(4), dt date, ts timestamp, tz timestamptz, tm time, "
                       "tt timetz, iv interval, by bytea, bo bool)"),
              "");
    const char* columns = "i4,i2,i8,f4,f8,nm,vc,tx,bc,dt,ts,tz,tm,tt,iv,by,bo";
    // A header without rows is enough: the local member only supplies variables named like the 17
    // server columns.
    std::ofstream(dir + "/types.csv") << columns << "\n";
    ASSERT_EQ(data->define_library("T", dir), "");
    std::string error;
    void* member = data->open({"T", "TYPES"}, lfxhost::open_mode::input, error);
    ASSERT_NE(member, nullptr) << error;
    // Codes through DBC.Columns and through HELP TABLE: the same.
    std::map<std::string, std::string> catalogue, help;
    in_step([&] {
        lfx::zsqluse_record z;
        prepare(z, pg);
        z.data_set = member;
        std::strcpy(z.member, "TYPES");
        z.member_length = 5;
        lfx::zqvmh_record s;
        std::memset(&s, 0, sizeof s);
        // The session record borrows the same connection text as z, so both depend on the
        // fixture's string.
        s.connection_string = z.connection_string;
        s.connection_length = static_cast<int32_t>(z.connection_string_length);
        s.report_errors = 1;
        ASSERT_EQ(lfx::zqvmhi(&s), 0) << log();
        lfx::zsql_check_column_types(&z, &s, true);
        // Six reasons: i8 and bo are unrecognized, and tz, tt, iv and by are unsupported.
        EXPECT_EQ(z.reasons.count, 6) << log();
        flush(z);
        // The column positions are parameters because the two queries return name and type in
        // opposite orders. Both buffers are bound before the loop and refilled by each fetch, so
        // they must live until it ends.
        auto codes = [&](const std::u16string& q, int name_col, int type_col, std::map<std::string, std::string>& out) {
            ASSERT_EQ(lfx::zqvmhq(&s, q.c_str(), -1), 0) << log();
            char name[40] = {}, type[3] = {};
            ASSERT_EQ(lfx::zqvmhbc(&s, name_col, name, 32, nullptr), 0);
            ASSERT_EQ(lfx::zqvmhbc(&s, type_col, type, 2, nullptr), 0);
            while (lfx::zqvmhf(&s) == 0) {
                std::string n(name, 32);
                // Names arrive padded with blanks to 32 characters: "i4" and 30 blanks become
                // "i4". An entirely blank name becomes empty, as npos + 1 is 0.
                n.erase(n.find_last_not_of(' ') + 1);
                out[n] = std::string(type, 2);
            }
        };
        codes(u"select \"ColumnType\", \"ColumnName\" from DBC.Columns where DatabaseName='public' and "
              u"TableName='TYPES' order by ColumnId",
              2, 1, catalogue);
        codes(u"help table types", 1, 2, help);
        lfx::zqvmhe(&s);
    });
    // The map is keyed by name, so 17 means that every fixture column came back under a distinct
    // name; the comparison below then holds HELP TABLE to the same set.
    EXPECT_EQ(catalogue.size(), 17u);
    EXPECT_EQ(catalogue, help);
    const std::string got = log();
    const char* unrecognized[] = {"i8 has an unrecognized DBMS data type of I8.", "bo has an unrecognized DBMS data type of XX."};
    const char* unsupported[] = {"tz has an unsupported DBMS data type of SZ=TIMESTAMP WITH TIME ZONE.",
                                 "tt has an unsupported DBMS data type of TZ=TIME WITH TIME ZONE.",
                                 "iv has an unsupported DBMS data type of DS=INTERVAL DAY TO SECOND.",
                                 "by has an unsupported DBMS data type of BV=VARBYTE."};
    for (const char* u : unrecognized) EXPECT_NE(got.find(std::string("The variable ") + u), std::string::npos) << u << got;
    for (const char* u : unsupported) EXPECT_NE(got.find(std::string("The variable ") + u), std::string::npos) << u;
    // The trace gives the digits, else the column length, when known.
    for (const char* ok : {"i4 has a DBMS data type of I =INTEGER(4).", "nm has a DBMS data type of D =DECIMAL(12,3).",
                           "bc has a DBMS data type of CF=CHAR(4).", "tm has a DBMS data type of AT=TIME(8).",
                           "by has a DBMS data type of BV=VARBYTE."})
        EXPECT_NE(got.find(ok), std::string::npos) << ok;
    // Each column name maps to one variable: no duplicate warning.
    EXPECT_EQ(got.find("occurs more than once"), std::string::npos);
}

}  // namespace
