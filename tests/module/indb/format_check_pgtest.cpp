// The format check against a real server: each outcome of a format the
// database cannot apply (unknown format, general error of the function),
// tolerated and refused types, the strict setting, QOR_PUT not published,
// character variables and formats too wide, the row-length bound.  The
// column types through HELP TABLE (submitted code, WORK._SQLTYP_) and
// through DBC.Columns when the submission fails: the same classification.
// The DBMS listings with a user name holding both quotes, and no password
// substring anywhere with every diagnostic switch on.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "contract/data_records.h"
#include "indb/indb.h"
#include "indb/indb_checks.h"
#include "indb/table_services.h"
#include "pg_server.h"
#include "program_runner.h"

namespace {

struct FormatCheck : ::testing::Test, lfxtest::program_host {
    FormatCheck() : program_host("format-check") {}
    std::u16string connection;
    std::string options;
    void SetUp() override {
        pg = lfxtest::pg_server::get();
        if (pg == nullptr) return;
        ASSERT_EQ(pg->exec("drop table if exists fc; create table fc (x float8, d date, v varchar(10), t timestamp, "
                           "k int4, iv interval); insert into fc values (1.5, '2026-12-14', 'ab', now(), 3, null);"),
                  "");
        ASSERT_EQ(data->define_library("T", dir), "");
    }
    lfxtest::pg_server* pg = nullptr;
    // SQLGENERATION=DBMUST: what the check meets is an error only then.
    bool dbmust = false;

    // A member of the test library whose variables carry the formats (the
    // sidecar's JSON variable list); opened in each step that reads it.
    std::string member(const std::string& name, const std::string& header, const std::string& variables) {
        std::ofstream(dir + "/" + name + ".csv") << header << "\n";
        std::ofstream(dir + "/" + name + ".csv-metadata.json") << "{\"variables\": [" << variables << "]}";
        return name;
    }
    // The flag words of the member's variables after the last check.
    std::vector<uint32_t> flags;
    std::string library_options(const std::string& password) {
        return "USER=postgres PASSWORD='" + password + "' SERVER='" + pg->socket_dir() +
               "' PORT=" + std::to_string(pg->port()) + " DATABASE=postgres SCHEMA=public";
    }
    // Runs the column-type and format check of data set m against table fc
    // and returns the log it wrote (reasons flushed at the end).
    std::string check(const std::string& name, bool strict, const std::string& password, int32_t* reasons = nullptr,
                      bool listing = false, bool tracing = true) {
        const size_t before = session.log().copy().size();
        lfxhost::program_item step;
        step.procedure = "LFX";
        session.run_in_step(step, [&] {
            mcn_main(session.context(), &session);
            std::string error;
            void* m = data->open({"T", name}, lfxhost::open_mode::input, error);
            ASSERT_NE(m, nullptr) << error;
            lfx::zsqluse_record z;
            std::memset(&z, 0, sizeof z);
            const std::string c = pg->conninfo() + " schema='public'";
            connection.assign(c.begin(), c.end());
            options = library_options(password);
            z.connection_string = connection.data();
            z.connection_string_length = static_cast<int64_t>(connection.size());
            z.connection_options = options.data();
            z.connection_options_length = static_cast<int32_t>(options.size());
            z.dbms = 1;
            z.notes = 1;
            z.listing = listing ? 1 : 0;
            z.strict_formats = strict ? 1 : 0;
            z.dbmust = dbmust ? 1 : 0;
            z.data_set = z.list_data_set = m;
            char schema[] = "public";
            z.schema = schema;
            z.schema_length = 6;
            std::strcpy(z.member, "fc");
            z.member_length = 2;
            std::strcpy(z.display_name, "DATA=PG.FC.DATA");
            std::strcpy(z.locale, "en_US");
            z.locale_length = 5;
            std::strcpy(z.encoding, "utf-8");
            z.encoding_length = 5;
            lfx::member_variable_count(m, &z.list_count);
            lfx::zqvmh_record s;
            std::memset(&s, 0, sizeof s);
            s.connection_string = z.connection_string;
            s.connection_length = static_cast<int32_t>(z.connection_string_length);
            s.report_errors = 1;
            ASSERT_EQ(lfx::zqvmhi(&s), 0);
            lfx::zsql_check_column_types(&z, &s, tracing);
            lfx::zqvmhe(&s);
            if (reasons != nullptr) *reasons = z.reasons.count;
            flags.clear();
            for (int32_t k = 1; k <= z.list_count; ++k) {
                void* d = nullptr;
                lfx::get_variable_descriptor(m, k, &d);
                flags.push_back(d != nullptr ? static_cast<lfx::variable_descriptor*>(d)->flag_word : 0xFFFFFFFFu);
            }
            lfx::zsqlwhy(&z.reasons, 0, z.display_name);
        });
        return session.log().copy().substr(before);
    }
};

void expect_lines(const std::string& got, const std::vector<std::string>& present,
                  const std::vector<std::string>& absent, const std::string& what) {
    for (const std::string& p : present) EXPECT_NE(got.find(p), std::string::npos) << what << ": " << p << "\n" << got;
    for (const std::string& a : absent) EXPECT_EQ(got.find(a), std::string::npos) << what << ": " << a << "\n" << got;
}

const char* const mixed =
    R"({"name": "x", "type": "numeric", "format": "nosuch8."},
       {"name": "d", "type": "character", "length": 10, "format": "nosuch8."},
       {"name": "t", "type": "character", "length": 26, "format": "date9."},
       {"name": "v", "type": "character", "length": 10, "format": "$char20."},
       {"name": "k", "type": "numeric", "format": "5."})";

TEST_F(FormatCheck, OutcomesOfEachFailure) {
    LFX_REQUIRE_PG_SERVER(server);
    const std::string m = member("mixed", "x,d,t,v,k", mixed);
    int32_t reasons = -1;
    dbmust = true;
    const std::string got = check(m, false, pg->password(), &reasons);
    dbmust = false;
    expect_lines(got,
                 {// FLOAT tolerates the unknown format: a note, the variable read unformatted.
                  "NOTE: The format NOSUCH8. is not supported by the function QOR_PUT.",
                  // DATE does not: an error and a reason.
                  "ERROR: The format NOSUCH8. is not supported by the function QOR_PUT.",
                  "The format of the variable d cannot be applied in the database to its DBMS data type DATE.",
                  // A value the function cannot format: its diagnostics shown.
                  "ERROR: The function QOR_PUT failed on the format DATE9. (General error in UDF).",
                  "The database's diagnostics were:", "SQLSTATE 39000",
                  "The format of the variable t cannot be applied in the database to its DBMS data type TIMESTAMP.",
                  "NOTE: Some formats could not be applied in the database; those variables are read unformatted.",
                  // Every variable with a query is traced with it; k passes.
                  "The format of the variable k is 5.; checked with the query: select top 1  cast( qor_puti(\"k\", "
                  "'5.', 'en_US', 'utf-8') as char(5) ) from \"public\".\"fc\"",
                  "HELP TABLE output from PROC SQL has 9 columns"},
                 {"The format of the variable v is", "must be applied exactly", "HELP DATA with PROC SQL failed",
                  "The format of the variable k cannot", "The format of the variable x cannot"},
                 "not strict");
    EXPECT_EQ(reasons, 2);
    EXPECT_EQ(flags.at(0) & 0x2000, 0x2000u);  // x: tolerated failure
    EXPECT_EQ(flags.at(1) & 0x2000, 0u);       // d: refused
    EXPECT_EQ(flags.at(3) & 0x2000, 0x2000u);  // v: $CHAR as wide as the value
    EXPECT_EQ(flags.at(4) & 0x2000, 0u);       // k: formatted in the database
    // The submitted code made the work table of the column types.
    EXPECT_TRUE(std::filesystem::exists(dir + "/work/_sqltyp_.csv"));
    // Without tracing the formats go to the server in one query first; it
    // is refused, and each variable's own query gives the same outcomes.
    // Without DBMUST they are notes beside their reasons: the step goes on.
    const std::string quiet = check(m, false, pg->password(), &reasons, false, false);
    expect_lines(quiet,
                 {"NOTE: The format NOSUCH8. is not supported by the function QOR_PUT.",
                  "The format of the variable d cannot be applied in the database to its DBMS data type DATE.",
                  "NOTE: The function QOR_PUT failed on the format DATE9. (General error in UDF).",
                  "The format of the variable t cannot be applied in the database to its DBMS data type TIMESTAMP."},
                 {"checked with the query", "The format of the variable k cannot",
                  "The format of the variable x cannot", "\nERROR"},
                 "not strict, no tracing");
    EXPECT_EQ(reasons, 2);
    EXPECT_EQ(flags.at(0) & 0x2000, 0x2000u);
    EXPECT_EQ(flags.at(1) & 0x2000, 0u);
    EXPECT_EQ(flags.at(4) & 0x2000, 0u);
}

TEST_F(FormatCheck, StrictFormatsAndNoPublishedFunction) {
    LFX_REQUIRE_PG_SERVER(server);
    const std::string m = member("strict", "x,d,t,v,k", mixed);
    int32_t reasons = -1;
    dbmust = true;
    std::string got = check(m, true, pg->password(), &reasons);
    expect_lines(got,
                 {"ERROR: The format NOSUCH8. is not supported by the function QOR_PUT.",
                  "ERROR: Some formats could not be applied in the database, and the formats must be applied exactly.",
                  "The formats of one or more variables cannot be applied in the database."},
                 {"NOTE: The format NOSUCH8.", "cannot be applied in the database to its DBMS data type",
                  "those variables are read unformatted"},
                 "strict");
    EXPECT_EQ(reasons, 1);
    EXPECT_EQ(flags.at(0) & 0x2000, 0u);
    // Without DBMUST the same reason, and notes in place of the errors.
    dbmust = false;
    got = check(m, true, pg->password(), &reasons);
    expect_lines(got,
                 {"NOTE: The format NOSUCH8. is not supported by the function QOR_PUT.",
                  "NOTE: Some formats could not be applied in the database, and the formats must be applied exactly.",
                  "The formats of one or more variables cannot be applied in the database."},
                 {"\nERROR"}, "strict, not DBMUST");
    EXPECT_EQ(reasons, 1);
    dbmust = true;
    // Not published anywhere: no format query runs.
    ASSERT_EQ(pg->exec("alter function syslib.qor_put(anyelement, text) rename to qor_put_gone"), "");
    const std::string m2 = member("nofn", "x,k", R"({"name": "x", "type": "numeric"}, {"name": "k", "type": "numeric"})");
    got = check(m2, true, pg->password(), &reasons, true);
    ASSERT_EQ(pg->exec("alter function syslib.qor_put_gone(anyelement, text) rename to qor_put"), "");
    expect_lines(got,
                 {"WARNING: The function QOR_PUT is not published in the current database or in SYSLIB.",
                  "ERROR: The format of the variable x, BEST12., cannot be checked because QOR_PUT is not published.",
                  "ERROR: The format of the variable k, BEST12., cannot be checked because QOR_PUT is not published.",
                  "The formats of the variables cannot be checked because the function QOR_PUT is not published."},
                 {"checked with the query"}, "no QOR_PUT");
    EXPECT_EQ(reasons, 1);
}

struct width_case {
    const char* variables;
    const char* header;
    std::vector<std::string> present, absent;
};

TEST_F(FormatCheck, WidthsAndRowLength) {
    LFX_REQUIRE_PG_SERVER(server);
    const width_case cases[] = {
        // $CHAR as wide as a long value: only the mark.
        {R"({"name": "w", "type": "character", "length": 300, "format": "$char300."})", "w",
         {},
         {"length of 300", "width of 300", "checked with the query"}},
        // Another character format of that width: both limits.
        {R"({"name": "w", "type": "character", "length": 300, "format": "$upcase300."})", "w",
         {"The character variable w has a length of 300, more than the 256 the database can format.",
          "The format of the variable w has a width of 300, more than the 256 the database can format."},
         {"checked with the query"}},
        // Rows of exactly 2048 bytes pass; 2049 do not.
        {R"({"name": "x", "type": "numeric"}, {"name": "w", "type": "character", "length": 2040, "format": "$char2040."})",
         "x,w", {}, {"The row length of"}},
        {R"({"name": "x", "type": "numeric"}, {"name": "w", "type": "character", "length": 2041, "format": "$char2041."})",
         "x,w", {"The row length of 2049 bytes is more than the 2048 the database can return."}, {}},
    };
    int k = 0;
    for (const width_case& c : cases) {
        const std::string m = member("wide" + std::to_string(++k), c.header, c.variables);
        expect_lines(check(m, false, pg->password()), c.present, c.absent, c.variables);
    }
}

TEST_F(FormatCheck, HelpTableAndItsFallbackAgree) {
    LFX_REQUIRE_PG_SERVER(server);
    const std::string m = member("ways", "x,d,iv", R"({"name": "x", "type": "numeric"}, {"name": "d", "type": "character", "length": 10},
                                       {"name": "iv", "type": "character", "length": 20})");
    const std::string help = check(m, false, pg->password());
    // A failed submission (the password is wrong) takes the catalogue way.
    const std::string wrong = "Wr0ngPa55w0rd";
    const std::string catalogue = check(m, false, wrong);
    const std::vector<std::string> same = {
        "The variable x has a DBMS data type of F =FLOAT", "The variable d has a DBMS data type of DA=DATE",
        "The variable iv has an unsupported DBMS data type of DS=INTERVAL DAY TO SECOND."};
    expect_lines(help, same, {"HELP DATA with PROC SQL failed", "DBC.Columns"}, "HELP TABLE");
    expect_lines(catalogue, same, {wrong, "HELP TABLE output"}, "DBC.Columns");
    expect_lines(catalogue,
                 {"NOTE: HELP DATA with PROC SQL failed. The QOR statements were:", "PASSWORD=********",
                  "create volatile table _QOR_TEMP_ as ( select top 1 * from \"public\".\"fc\""},
                 {}, "fallback");
}

// The DBMS listings for a user whose name holds both quote characters,
// with every diagnostic switch on: the listings name the user, the
// schema, the table, the functions and their arguments, and the log has
// no warning; no password shows anywhere.
TEST_F(FormatCheck, ListingsForAUserNameWithQuotes) {
    LFX_REQUIRE_PG_SERVER(server);
    const std::string secret = "Qx7-sEcr3t-Zp9";
    ASSERT_EQ(pg->exec("drop role if exists \"o'brien\"\"x\"; create role \"o'brien\"\"x\" login password '" + secret +
                       "'; grant usage on schema dbc, syslib, public to \"o'brien\"\"x\"; "
                       "grant select on fc to \"o'brien\"\"x\";"),
              "");
    const std::string libname = "libname pg postgres user='o''brien\"x' password='" + secret + "' host='" +
                                pg->socket_dir() + "' port=" + std::to_string(pg->port()) +
                                " database=postgres schema=public;\n";
    const std::string indconn = "%let indconn=user='o''brien\"x' password='" + secret + "' host='" + pg->socket_dir() +
                                "' port=" + std::to_string(pg->port()) + " database=postgres schema=public;\n";
    const auto outcomes = lfxtest::run_program_in_process(
        session, "options msglevel=i debug='zsql* zqvmh* -zsqluse1=2 sqlnotes=-1 sql_user sql_database sql_table "
                 "qor_put=2 qor_udf qor_all';\n" +
                     libname + indconn + "proc lfx data=pg.fc;\n model x = k;\nrun;\n");
    ASSERT_FALSE(outcomes.empty());
    const std::string& listing = output->listing();
    const std::string& log = session.log().copy();
    expect_lines(listing,
                 {"Information for SQL USER", "o'brien\"x", "Information for SQL DATABASE",
                  "Information for SQL Table", "Column_Name", "iv", "Information for QOR_PUT UDFs", "QOR_PUTI",
                  "Information for QOR UDFs", "QOR_TOVB", "Information for All QOR UDFs", "Database=SYSLIB",
                  "Information for QOR_PUT Arguments", "ParmNo", "LOCALE", "Result"},
                 {}, "listing\n" + log);
    expect_lines(log, {}, {"does not exist", "ERROR", "WARNING"}, "log");
    for (size_t at = 0; at + 6 <= secret.size(); ++at) {
        EXPECT_EQ(log.find(secret.substr(at, 6)), std::string::npos) << at;
        EXPECT_EQ(listing.find(secret.substr(at, 6)), std::string::npos) << at;
        for (const auto& f : std::filesystem::recursive_directory_iterator(dir + "/work")) {
            if (!f.is_regular_file()) continue;
            std::ifstream in(f.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text.find(secret.substr(at, 6)), std::string::npos) << f.path();
        }
    }
    EXPECT_EQ(pg->server_log().find(secret), std::string::npos);
}

}  // namespace
