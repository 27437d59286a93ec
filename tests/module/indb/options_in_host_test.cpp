// The option layer over a POSTGRES library's typed option records: the
// named options with their defaults and chains, the SQLGENERATION class,
// an option the engine does not have, a type mismatch; and the note level
// from the system options and the debug text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "contract/dbms_records.h"
#include "indb/indb.h"
#include "program_runner.h"

namespace {

// One row of the table below: the LIBNAME options given, the code asked for, and the answer
// expected. In these rows 2 goes with a value the LIBNAME itself gives, 1 with one taken from a
// default or from another option, 0 with no value, and 3 with code 1000, whether or not
// SQLGENERATION= is set.
struct option_case {
    std::vector<std::pair<std::string, std::string>> libname;
    // Either a plain number such as 1001, or zsqlopt flags joined with an option's index, such as
    // lib | 17.
    uint32_t code;
    int32_t result;
    const char* text;  // null: no value
};

TEST(indb_options, NamedOptionsDefaultsAndChains) {
    using namespace lfx;
    // The rows for code 1003 trace the chain: SCHEMA= gives "s1" itself, without it DATABASE=
    // gives "sales", and without that USER= gives "ann". The class "dbmust" and the value "yes"
    // come back in upper case, while "ann" keeps its case.
    const option_case cases[] = {
        {{{"USER", "ann"}}, 1001, 2, "ann"},
        {{{"USER", "ann"}, {"DATABASE", "sales"}}, 1002, 2, "sales"},
        {{{"USER", "ann"}}, 1002, 1, "ann"},                      // DATABASE= from USER=
        {{{"USER", "ann"}}, 1003, 1, "ann"},                      // SCHEMA= from the chain
        {{{"USER", "ann"}, {"DATABASE", "sales"}}, 1003, 1, "sales"},
        {{{"USER", "ann"}, {"SCHEMA", "s1"}}, 1003, 2, "s1"},
        {{}, 1000, 3, "DBMS"},                                     // the library's default class
        {{{"SQLGENERATION", "dbmust"}}, 1000, 3, "DBMUST"},
        {{{"SQLGENERATION", "none"}}, 1000, 3, "NONE"},
        {{}, zsqlopt::lib | 17, 1, "DBMS"},                        // DBGEN_NAME= by default
        {{{"DBGEN_NAME", "SHORT"}}, zsqlopt::lib | 17, 2, "SHORT"},
        {{}, zsqlopt::lib | zsqlopt::user | 17, 0, nullptr},       // only a user's value counts
        {{}, zsqlopt::lib | 5, 0, nullptr},                        // CONNECTION_GROUP= not set
        {{{"DBMSTEMP", "yes"}}, zsqlopt::lib | 30, 2, "YES"},
    };
    // Each row gets a host of its own, so a library defined for one row cannot answer for the
    // next.
    for (const option_case& c : cases) {
        lfxtest::program_host host("indb-options");
        std::filesystem::create_directories(host.dir + "/rows");
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before open() looks for the member T.
        std::ofstream(host.dir + "/rows/t.csv") << "y,x\n1,2\n";
        ASSERT_EQ(host.data->define_dbms_library("pg", "postgres", c.libname), "");
        host.data->dbms_library_of("PG")->rows_directory = host.dir + "/rows";
        std::string error;
        void* member = host.data->open({"PG", "T"}, lfxhost::open_mode::input, error);
        ASSERT_NE(member, nullptr) << error;
        // No row expects -1. A step that did not run would leave the text at "<null>", which some
        // rows do expect, but it would still fail on the result.
        int32_t result = -1;
        std::string text = "<null>";
        lfxhost::program_item step;
        step.procedure = "LFX";
        // The look-up happens inside a step of procedure LFX, after mcn_main has been given the
        // session's context. The lambda writes result and text by reference for the checks after
        // the step.
        host.session.run_in_step(step, [&] {
            mcn_main(host.session.context(), &host.session);
            const char* value = nullptr;
            int32_t length = 0;
            result = zsqloption(member, c.code, nullptr, &value, &length, nullptr);
            // The text is copied by pointer and length while the step still runs, so the checks
            // below need neither a closing zero nor a pointer that outlives the step.
            if (value != nullptr) text.assign(value, static_cast<size_t>(length));
        });
        EXPECT_EQ(result, c.result) << c.code;
        EXPECT_EQ(text, c.text != nullptr ? c.text : "<null>") << c.code;
    }
}

TEST(indb_options, OtherEnginesAndMismatches) {
    lfxtest::program_host host("indb-options");
    std::filesystem::create_directories(host.dir + "/rows");
    std::ofstream(host.dir + "/rows/t.csv") << "y,x\n1,2\n";
    ASSERT_EQ(host.data->define_dbms_library("pg", "postgres", {{"USER", "ann"}}), "");
    lfxhost::dbms_library* lib = host.data->dbms_library_of("PG");
    lib->rows_directory = host.dir + "/rows";
    std::string error;
    void* member = host.data->open({"PG", "T"}, lfxhost::open_mode::input, error);
    ASSERT_NE(member, nullptr);
    // The member handle holds its engine record at the fixed byte.
    lfx::dbms_engine_record* record = nullptr;
    // Copying the bytes reads the pointer out of the untyped handle without a cast to some record
    // type and without relying on the alignment of that offset.
    std::memcpy(&record, static_cast<char*>(member) + lfx::member_engine_record_offset, sizeof record);
    ASSERT_NE(record, nullptr);
    // The LIBNAME gives USER= alone, and that is enough for slot 0 of the engine's options to hold
    // a value. The two engine look-ups below ask for index 0.
    EXPECT_NE(record->library->libname_options->engine_options[0].value, nullptr);
    int32_t mode = -1, mismatch = -1, found = -1, unknown = -1;
    lfxhost::program_item step;
    step.procedure = "LFX";
    host.session.run_in_step(step, [&] {
        mcn_main(host.session.context(), &host.session);
        const lfx::dbms_option* o = nullptr;
        // Asking for a text option as an integer still returns 2, the same as the good look-up
        // after it, but leaves o null and writes a message. A caller therefore has to test the
        // pointer, not just the return code.
        mismatch = lfx::zsqlopt_find(member, lfx::zsqlopt::lib | lfx::zsqlopt::engine | lfx::zsqlopt::integer | 0, &o);
        EXPECT_EQ(o, nullptr);
        found = lfx::zsqlopt_find(member, lfx::zsqlopt::lib | lfx::zsqlopt::engine | lfx::zsqlopt::text | 0, &o);
        EXPECT_NE(o, nullptr);
        unknown = lfx::zsqlopt_find(member, lfx::zsqlopt::lib | 40, &o);  // past the portable array
        // The engine name is changed last, so that the look-ups above still run against a POSTGRES
        // library.
        lib->engine = "ORACLE";
        mode = lfx::zsqlopt_find(member, lfx::zsqlopt::lib | 1005, &o);
    });
    EXPECT_EQ(mismatch, 2);
    EXPECT_EQ(found, 2);
    EXPECT_EQ(unknown, 0);
    EXPECT_EQ(mode, 0);
    const std::string& log = host.session.log().copy();
    EXPECT_NE(log.find("an integer option was requested, but the optcode is for a text option with type=2"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR: zsqlopt - option 40 not supported for LIBNAME"), std::string::npos) << log;
    // The bare number is searched for in the whole log, so a message of whatever wording that
    // quotes the code would fail here.
    EXPECT_EQ(log.find("1005"), std::string::npos);  // an option only one engine has: no message
}

// The option review lists each level where its value came from: a
// LIBNAME SCHEMA= is not a data set option, DATABASE= falls back to USER=
// in a line of its own, and a data set SCHEMA= is the data set's.
TEST(indb_options, ReviewListsTheLevelOfEachValue) {
    struct review_case {
        const char* data;
        std::vector<std::string> expected;  // in this order
        std::vector<std::string> absent;
    };
    // In the first row SCHEMA=public from the LIBNAME ends the chain, so no line may say that the
    // schema is based on DATABASE=, while the missing DATABASE= becomes ann. In the second row the
    // data set's s2 wins and the LIBNAME's public must not be listed.
    const review_case cases[] = {
        {"pg.t",
         {"   DATABASE= was not specified as a LIBNAME option.\n   DATABASE=ann was set by default based on USER=.",
          "   SCHEMA= was not specified as a data set option.\n   SCHEMA=public was set by the user as a LIBNAME "
          "option."},
         {"SCHEMA=public was set by the user as a data set option", "based on DATABASE="}},
        {"pg.t(schema=s2)",
         {"   SCHEMA=s2 was set by the user as a data set option.\n"},
         {"SCHEMA=public", "SCHEMA= was not specified"}},
    };
    for (const review_case& c : cases) {
        lfxtest::program_host host("indb-options");
        std::filesystem::create_directories(host.dir + "/rows");
        std::ofstream(host.dir + "/rows/t.csv") << "y,x\n1,2\n2,3\n";
        ASSERT_EQ(host.data->define_dbms_library("pg", "postgres", {{"USER", "ann"}, {"SCHEMA", "public"}}), "");
        host.data->dbms_library_of("PG")->rows_directory = host.dir + "/rows";
        // The trace option stands ahead of the step in the same program, so it is in force when
        // the step writes its review.
        lfxtest::run_program_in_process(host.session, std::string("options sql_ip_trace=note;\nproc lfx data=") +
                                                          c.data + ";\n model y = x;\nrun;\n");
        const std::string& log = host.session.log().copy();
        size_t at = 0;
        for (const std::string& e : c.expected) {
            const size_t found = log.find(e, at);
            EXPECT_NE(found, std::string::npos) << c.data << ": " << e << "\n" << log;
            // The next search starts after this match, which is what enforces the order. After a
            // miss the position stays, so the later texts are still looked for.
            if (found != std::string::npos) at = found + e.size();
        }
        for (const std::string& a : c.absent) EXPECT_EQ(log.find(a), std::string::npos) << c.data << ": " << a;
    }
}

TEST(indb_options, NoteLevel) {
    struct level_case {
        const char* options;
        int32_t level;
    };
    const level_case cases[] = {
        {"sql_ip_trace=all sqlgeneration=none", -1}, {"sql_ip_trace=note", 3},
        {"sqlgeneration=dbms msglevel=i", 1},        {"sqlgeneration=none msglevel=i", 0},
        {"sql_ip_trace='note source'", 7},           {"debug='sqlnotes=6' sql_ip_trace=all", 6},
        {"msglevel=n", 0},
    };
    for (const level_case& c : cases) {
        lfxtest::program_host host("indb-level");
        // The options are set by a program of their own and read in a later step, so they have to
        // last in the session between the two.
        lfxtest::run_program_in_process(host.session, std::string("options ") + c.options + ";");
        // The start value is -99 because -1 is one of the expected levels.
        int32_t level = -99;
        lfxhost::program_item step;
        step.procedure = "LFX";
        host.session.run_in_step(step, [&] {
            mcn_main(host.session.context(), &host.session);
            level = lfx::zsqlnote_level();
        });
        EXPECT_EQ(level, c.level) << c.options;
    }
}

}  // namespace
