// The eligibility test of an input in a POSTGRES library, run by the
// procedure: each obstacle recorded in order, none of the later checks
// after an obstacle, no connection attempted, the reserved member names and
// DBMUST ending the step, and no password in the log.  The server db1 does
// not exist: a test that gets past the obstacles fails to connect.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "log_expectations.h"
#include "program_runner.h"

namespace {

// Rows of this type are filled by position, so a row that sets return_code must also spell out
// member and options before it. A new field belongs at the end with a default value, or the
// existing rows shift.
struct eligibility_case {
    const char* name;
    // Changes the library after it is defined and before the program runs; nullptr gives an empty
    // function, which run_case skips.
    std::function<void(lfxhost::dbms_library&)> set_up;
    std::vector<std::string> expected;  // in this order
    std::vector<std::string> absent;
    const char* member = "T";  // with its data set options, as written in the program
    const char* options = "options msglevel=i;";
    int64_t return_code = -1;  // -1: not checked (a failed connection is an error of its own)
};

// Also marks how far a case got: a row that expects it has passed the obstacle checks, while a row
// that lists it as absent must not report a connection failure at all.
const std::string connect_reason = "Failed to connect to the DBMS via QVMH.";
const std::string udf_reason = "Failed to initialize query for checking UDFs";
// With two reasons the heading carries the count and the reasons are numbered; a single reason has
// the plain heading below and an indented line without a number.
const std::string heading_two = "NOTE: The data set DATA=PG.T.DATA is not processed in the database for the following 2 reasons:";
const std::string heading_one = "NOTE: The data set DATA=PG.T.DATA is not processed in the database for the following reason:";

// Builds a new host for the case, gives it a POSTGRES library whose rows come from CSV files, runs
// one procedure step on it and returns the log. The return code of the last outcome goes to
// *return_code, or -1 when the program produced none.
std::string run_case(const eligibility_case& c, int64_t* return_code) {
    lfxtest::program_host host("indb-eligibility");
    const std::string rows = host.dir + "/rows";
    std::filesystem::create_directories(rows);
    // Cuts the data set options off to get the file's name: "t(firstobs=1)" has its parenthesis at
    // index 1, which leaves "t" and the file T.csv. Without a parenthesis find gives npos and
    // substr keeps the whole name.
    const std::string member = std::string(c.member).substr(0, std::string(c.member).find('('));
    std::ofstream(rows + "/" + lfxhost::upper_case(member) + ".csv") << "y,x\n1,2\n2,3\n3,5\n4,4\n6,7\n";
    // Written for every case, though just the row with member SPECIAL reads it; its _TYPE_ and
    // _NAME_ columns set it apart from the plain y and x rows.
    std::ofstream(rows + "/SPECIAL.csv") << "_TYPE_,_NAME_,y,x\nN,,5,5\nMEAN,,3,4\n";
    const std::vector<std::pair<std::string, std::string>> options = {
        {"USER", "ann"}, {"PASSWORD", "s3cret"}, {"SERVER", "db1"}, {"DATABASE", "sales"}};
    // An empty result means the library was defined. It is defined as "pg" and looked up as "PG"
    // below.
    EXPECT_EQ(host.data->define_dbms_library("pg", "postgres", options), "");
    lfxhost::dbms_library* lib = host.data->dbms_library_of("PG");
    lib->rows_directory = rows;
    // Runs before the program, so the step already sees a changed engine or member setting when it
    // opens the data set.
    if (c.set_up) c.set_up(*lib);
    const std::string program = std::string(c.options) + "\nproc lfx data=pg." + c.member + ";\n model y = x;\nrun;\n";
    const auto outcomes = lfxtest::run_program_in_process(host.session, program);
    *return_code = outcomes.empty() ? -1 : outcomes.back().return_code;
    return host.session.log().copy();
}

TEST(indb_eligibility, ObstaclesInOrder) {
    // Wraps a change to the settings of member T as a set_up function. The key is upper case, as
    // in the log's PG.T, even where a row writes the member as "t".
    auto member = [](void (*f)(lfxhost::dbms_member_settings&)) {
        return [f](lfxhost::dbms_library& lib) { f(lib.members["T"]); };
    };
    const eligibility_case cases[] = {
        {"clean: only the connection is missing", nullptr,
         {"WARNING: The connection to the database failed: could not translate host name \"db1\"", heading_two,
          "   1) " + connect_reason, "   2) " + udf_reason},
         {"3)"}},
        {"OBS=0", nullptr, {heading_one, "      The data set option OBS=0 prevents processing in the database."},
         {connect_reason}, "T(obs=0)"},
        {"OBS=MAX is no obstacle", nullptr, {connect_reason}, {"OBS="}, "T(OBS=max)"},
        {"FIRSTOBS=1 is no obstacle", nullptr, {connect_reason}, {"FIRSTOBS="}, "t(firstobs=1)"},
        {"FIRSTOBS=2", nullptr, {"      The data set option FIRSTOBS=2 prevents processing in the database."},
         {connect_reason}, "T(firstobs=2)"},
        {"a view", member([](auto& m) { m.view = true; }),
         {"NOTE: The data set DATA=PG.T.VIEW is not processed", "      The data set is a view."}, {connect_reason}},
        {"another engine", [](lfxhost::dbms_library& lib) { lib.engine = "ORACLE"; },
         {"The engine ORACLE is not one of the engines that can process it in the database (TERADATA)."},
         {connect_reason}},
        {"TYPE= (then read as the special data set it claims to be)", nullptr,
         {"      The data set has the TYPE= value CORR."}, {connect_reason}, "T(type=corr)", "options msglevel=i;", -1},
        {"a blocking data set option", nullptr,
         {"      The option DBCONDITION=x > 1 prevents processing in the database."}, {connect_reason},
         "T(dbcondition='x > 1')"},
        {"a data set option that does not block", nullptr, {connect_reason}, {"NULLCHAR"}, "T(nullchar=no)"},
        {"two obstacles, numbered", member([](auto& m) { m.view = true; }),
         {"for the following 2 reasons:", "   1) The data set is a view.",
          "   2) The data set option OBS=0 prevents processing in the database."},
         {connect_reason}, "T(obs=0)"},
        {"SQLGENERATION=NONE: nothing to say", nullptr, {}, {"not processed in the database", connect_reason}, "T",
         "options msglevel=i sqlgeneration=none;"},
        {"notes off: the reasons stay quiet", nullptr, {}, {"not processed in the database"}, "T", ""},
        {"a special data set prints its reasons anyway", nullptr,
         {"NOTE: A special data set is not processed in the database.",
          "NOTE: The data set DATA=PG.SPECIAL.DATA is not processed in the database for the following reason:",
          "      The data set is a special data set"},
         {connect_reason}, "SPECIAL", ""},
        {"connection texts shown masked", nullptr,
         {"Connection string of DATA=PG.T.DATA: host='db1' dbname='sales' user='ann' password=********",
          "Connection options of DATA=PG.T.DATA: USER=ann PASSWORD=******** SERVER=db1 DATABASE=sales"},
         {}, "T", "options msglevel=i debug='zsql* zqvmh* sqlnotes=-1';"},
        {"reserved member name _ZSQL_", nullptr,
         {"ERROR: The member name _ZSQL_ is reserved for the in-database code."}, {"model"}, "_ZSQL_", "", 2000},
        {"reserved member name _HYLAT_", nullptr,
         {"ERROR: The member name _HYLAT_ is reserved for the in-database code."}, {"model"}, "_HYLAT_", "", 2000},
        {"DBMUST ends the step", member([](auto& m) { m.view = true; }),
         {"The data set DATA=PG.T.VIEW is not processed", "The data set is a view.",
          "ERROR: The data set DATA=PG.T.VIEW must be processed in the database (SQLGENERATION=DBMUST), but it "
          "cannot be."},
         {}, "T", "options sqlgeneration=dbmust;", 1012},
    };
    for (const eligibility_case& c : cases) {
        int64_t rc = -1;
        const std::string log = run_case(c, &rc);
        // The last argument is the password that run_case gives the library, so each case also
        // checks the log for it; the two literals have to change together.
        lfxtest::expect_log_lines(c.name, log, c.expected, c.absent, "s3cret");
        // Three rows carry a code: 2000 for each reserved member name and 1012 for DBMUST. The
        // others keep -1 and are judged by their log alone.
        if (c.return_code >= 0) {
            EXPECT_EQ(rc, c.return_code) << c.name << "\n" << log;
        }
    }
}

}  // namespace
