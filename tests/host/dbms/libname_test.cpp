// LIBNAME name POSTGRES: the options become typed option records, the
// library information carries the connection string, errors never quote a
// value, and a member's rows are not read without a connection.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "contract/dbms_records.h"
#include "data/data_service.h"
#include "kernel/session.h"
#include "messages/kernel_messages.h"
#include "parser/global_statements.h"
#include "parser/program.h"
#include "program_runner.h"

namespace {

// GoogleTest builds a fresh fixture for each test, so the program_host constructor runs again
// before every one of them.
struct Libname : ::testing::Test, lfxtest::program_host {
    Libname() : program_host("libname") {}
    // Reads the text as a program and runs its items in order. A text that cannot be read already
    // fails the test through EXPECT_TRUE, so a false result means that a statement was read and
    // then refused when it ran. The EXPECT_FALSE calls below rely on that difference.
    bool statement(const std::string& text) {
        lfxhost::program p;
        std::string error;
        EXPECT_TRUE(lfxhost::read_program(text, p, error)) << error;
        bool ok = true;
        // The call stands to the left of && so that it runs even when ok is already false. Written
        // the other way round, the first refusal would skip the remaining statements and their
        // messages.
        for (const auto& item : p.items) ok = lfxhost::run_global_statement(session, item.statement) && ok;
        return ok;
    }
    // Returns the whole log so far, not just the last statement's part. A test that needs only new
    // messages must remember the size beforehand and search from there.
    std::string log() { return session.log().copy(); }
};

TEST_F(Libname, OptionsBecomeTypedRecords) {
    // The doubled quote inside the quoted password stands for one quote, so the value is it's
    // s3cret. The schema is in double quotes and the other values are bare words.
    ASSERT_TRUE(statement("libname pg postgres user=Ann password='it''s s3cret' host=db1 port=5432 database=sales "
                          "schema=\"Q1\" dbmstemp=yes sqlgeneration=dbmust;"))
        << log();
    // The library was assigned as pg and is looked up as PG.
    lfxhost::dbms_library* lib = data->dbms_library_of("PG");
    ASSERT_NE(lib, nullptr);
    // The parts come in an order of their own, host first, although the statement began with
    // user=. Every value is quoted, and the quote in the password is escaped with a backslash.
    // DBMSTEMP= and SQLGENERATION= do not appear, as they are not part of the connection.
    EXPECT_EQ(lfxhost::utf8_of(lib->connection_string().c_str(), static_cast<int64_t>(lib->connection_string().size())),
              "host='db1' port='5432' dbname='sales' user='Ann' password='it\\'s s3cret' schema='Q1'");
    // This text keeps the order of the statement, with names in capitals and HOST= shown as
    // SERVER=. Quotes are put only round the password, where the inner quote is doubled again. It
    // holds the password, so it must not reach the log.
    EXPECT_EQ(lib->options_text(),
              "USER=Ann PASSWORD='it''s s3cret' SERVER=db1 PORT=5432 DATABASE=sales SCHEMA=Q1 DBMSTEMP=yes "
              "SQLGENERATION=dbmust");
    EXPECT_EQ(lib->sqlgeneration_word(), 0x2000);
    EXPECT_EQ(lib->schema(), "Q1");
    // The records a member handle reaches.
    lib->rows_directory = dir;
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before the member is opened.
    std::ofstream(dir + "/t.csv") << "y\n1\n";
    std::string error;
    void* member = data->open({"PG", "T"}, lfxhost::open_mode::input, error);
    ASSERT_NE(member, nullptr) << error;
    lfx::dbms_engine_record* e = nullptr;
    // The handle is an untyped pointer, and the engine record's address is stored inside it at a
    // fixed byte offset. Copying the bytes reads that pointer without assuming a type for the
    // handle.
    std::memcpy(&e, static_cast<char*>(member) + lfx::member_engine_record_offset, sizeof e);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->pool_id, nullptr);
    const lfx::dbms_options_record* lib_options = e->library->libname_options;
    // Options are found by position, so reordering the option table breaks these indexes. The text
    // is taken with its length instead of relying on a terminator.
    const lfx::dbms_option& user = lib_options->engine_options[0];
    EXPECT_EQ(std::string(user.value->text, static_cast<size_t>(user.value->length)), "Ann");
    EXPECT_TRUE(user.set_by_user);
    EXPECT_EQ(user.type, lfx::dbms_option_type::text);
    // Position 30 holds DBMSTEMP=. It was written as yes but the record holds YES, while
    // options_text() above keeps the spelling of the statement.
    const lfx::dbms_option& temp = lib_options->portable_options[30];
    EXPECT_EQ(std::string(temp.value->text, 3), "YES");
    EXPECT_EQ(temp.type, lfx::dbms_option_type::yes_no);
    const lfx::dbms_option& preserve = lib_options->portable_options[0];  // PRESERVE_COL_NAMES by default
    // A default counts as set but not as set by the user, so code that must tell the two apart has
    // to read both flags.
    EXPECT_TRUE(preserve.set);
    EXPECT_FALSE(preserve.set_by_user);
    // Position 1 of the data set options is SCHEMA=. The library's schema Q1 is not copied into
    // it, so it stays unset when the reference gives no options.
    EXPECT_EQ(e->open->dataset_options->engine_options[1].set, 0);
}

TEST_F(Libname, ErrorsNeverQuoteAValue) {
    // Each statement puts the secret where a message might repeat it: as the value of an unknown
    // option, of a YES or NO option, of a word option, or beside an unknown engine. One search of
    // the whole log at the end covers them all.
    EXPECT_FALSE(statement("libname pg postgres password=s3cret bogus=s3cret;"));
    EXPECT_FALSE(statement("libname pg postgres password=s3cret dbmstemp=s3cret;"));
    EXPECT_FALSE(statement("libname pg postgres password=s3cret sqlgeneration=s3cret;"));
    EXPECT_FALSE(statement("libname pg oracle password=s3cret;"));
    // An empty value passes the reader, since statement() would otherwise report a failure of its
    // own, and is refused when the statement runs.
    EXPECT_FALSE(statement("libname pg postgres password=;"));
    EXPECT_FALSE(statement("libname pg postgres password=s3cret dbconinit='set search_path to s3cret';"));
    EXPECT_FALSE(statement("libname pg postgres dbconterm=\"drop table t\";"));
    EXPECT_NE(log().find("The LIBNAME option BOGUS= is not known to the POSTGRES engine."), std::string::npos) << log();
    EXPECT_NE(log().find("The LIBNAME option DBMSTEMP= takes YES or NO."), std::string::npos);
    EXPECT_NE(log().find("The engine ORACLE is not known"), std::string::npos);
    EXPECT_NE(log().find("The LIBNAME option DBCONINIT= is not supported by the POSTGRES engine: no statement is run "
                         "when a connection opens."),
              std::string::npos);
    EXPECT_NE(log().find("The LIBNAME option DBCONTERM= is not supported by the POSTGRES engine"), std::string::npos);
    EXPECT_EQ(log().find("s3cret"), std::string::npos) << log();
    // None of the seven refused statements may leave a library behind, not even one whose other
    // options were valid.
    EXPECT_EQ(data->dbms_library_of("PG"), nullptr);
}

// The time-outs go into the connection string; a value that is not a
// whole number of seconds is an error naming the option.
TEST_F(Libname, TimeOutsAreSecondsInTheConnectionString) {
    ASSERT_TRUE(statement("libname pg postgres host=db1 connect_timeout=5 query_timeout=0;")) << log();
    lfxhost::dbms_library* lib = data->dbms_library_of("PG");
    ASSERT_NE(lib, nullptr);
    // A time-out of 0 is written out rather than dropped, and options that were not given, such as
    // the user, leave no empty entry.
    EXPECT_EQ(lfxhost::utf8_of(lib->connection_string().c_str(), static_cast<int64_t>(lib->connection_string().size())),
              "host='db1' connect_timeout='5' query_timeout='0'");
    // The cases are a negative number, a fraction, the first number above the limit of 2147483,
    // and a word.
    for (const char* wrong : {"query_timeout=-1", "query_timeout=1.5", "connect_timeout=2147484", "connect_timeout=x"})
        EXPECT_FALSE(statement(std::string("libname pg2 postgres ") + wrong + ";")) << wrong;
    EXPECT_NE(log().find("The LIBNAME option QUERY_TIMEOUT= takes a whole number of seconds up to 2147483 (0 for "
                         "no limit)."),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("The LIBNAME option CONNECT_TIMEOUT= takes a whole number"), std::string::npos) << log();
}

// The system option SQLGENERATION= takes one of its four words; another
// is an error that names it.
TEST_F(Libname, SqlgenerationSystemOptionTakesItsWords) {
    EXPECT_TRUE(statement("options sqlgeneration=dbmust;")) << log();
    EXPECT_FALSE(statement("options sqlgeneration=foo;"));
    // Unlike the LIBNAME messages, this one does repeat the refused value.
    EXPECT_NE(log().find("SQLGENERATION= takes NONE, DBMS, DBMUST or ALL, not foo."), std::string::npos) << log();
    // The refused statement leaves the earlier setting in place instead of clearing it.
    EXPECT_EQ(session.options().sqlgeneration, "dbmust");
}

TEST_F(Libname, DataSetOptions) {
    ASSERT_TRUE(statement("libname pg postgres user=ann password=s3cret server=db1 schema=public;"));
    lfxhost::dbms_library* lib = data->dbms_library_of("PG");
    lib->rows_directory = dir;
    std::ofstream(dir + "/t.csv") << "y,x,c\n1,2,a\n";
    // What the member reports and the records the in-database code reads.
    std::string error;
    // The file has a single data row, yet FIRSTOBS=3 does not make the open fail: the settings are
    // recorded here and checked one by one below.
    void* member = data->open({"PG", "T",
                               {{"OBS", "30"}, {"FIRSTOBS", "3"}, {"TYPE", "corr"}, {"SCHEMA", "Other"},
                                {"DBCONDITION", "c = 'a;b' and \"x\" > (1)"}, {"NULLCHAR", "no"}}},
                              lfxhost::open_mode::input, error);
    ASSERT_NE(member, nullptr) << error;
    const auto* in = static_cast<lfxhost::input_member*>(member);
    EXPECT_EQ(in->dbms_settings.obs, 30);
    EXPECT_EQ(in->dbms_settings.firstobs, 3);
    // TYPE= is turned into capitals, whereas the schema below keeps its case.
    EXPECT_EQ(in->dbms_settings.type, "CORR");
    // The data set option wins over the library's schema, which is public. The plain reference
    // further down falls back to public.
    EXPECT_EQ(in->dbms_settings.schema_in(*lib), "Other");
    // The semicolon is accepted because it stands inside quoted text, and the parentheses because
    // they balance. The condition is kept unchanged.
    EXPECT_EQ(in->dbms_settings.condition(), "c = 'a;b' and \"x\" > (1)");
    lfx::dbms_engine_record* e = nullptr;
    std::memcpy(&e, static_cast<const char*>(member) + lfx::member_engine_record_offset, sizeof e);
    const lfx::dbms_option& schema = e->open->dataset_options->engine_options[1];
    EXPECT_TRUE(schema.set_by_user);
    EXPECT_EQ(std::string(schema.value->text, static_cast<size_t>(schema.value->length)), "Other");
    const lfx::dbms_option& nullchar = e->open->dataset_options->portable_options[6];
    // NULLCHAR= keeps its lower-case spelling, unlike the YES or NO option DBMSTEMP= in the first
    // test.
    EXPECT_EQ(std::string(nullchar.value->text, static_cast<size_t>(nullchar.value->length)), "no");
    // Another reference to the member has its own options.
    void* plain = data->open({"PG", "T"}, lfxhost::open_mode::input, error);
    ASSERT_NE(plain, nullptr) << error;
    // The value -1 means that OBS= was not given, which keeps it distinct from OBS=0, a valid
    // request for no rows.
    EXPECT_EQ(static_cast<lfxhost::input_member*>(plain)->dbms_settings.obs, -1);
    EXPECT_EQ(static_cast<lfxhost::input_member*>(plain)->dbms_settings.schema_in(*lib), "public");

    // One set of options to be refused, with a piece of the expected message; the piece need not
    // be the whole text.
    struct refused {
        std::vector<std::pair<std::string, std::string>> options;
        const char* error;
    };
    // The twenty-digit OBS= exceeds a 64-bit integer and must be refused rather than wrapped. In
    // "x > 1) or (1 = 1" one parenthesis opens and one closes, so comparing totals would accept
    // it; only the running depth, which drops to -1 at the first one, shows the error.
    const refused cases[] = {
        {{{"OBS", "abc"}}, "The data set option OBS= takes a whole number of 0 or more, or MAX."},
        {{{"OBS", "99999999999999999999"}}, "OBS= takes a whole number"},
        {{{"FIRSTOBS", "0"}}, "The data set option FIRSTOBS= takes a whole number of 1 or more."},
        {{{"TYPE", "a b"}}, "TYPE= takes a name of at most 8 letters"},
        {{{"WHERE", "x > 1"}}, "The data set option WHERE= is not known to the POSTGRES engine."},
        {{{"DBFORCE", "maybe"}}, "The data set option DBFORCE= takes YES or NO."},
        {{{"DBCONDITION", "x > 1; drop table t"}}, "a semicolon would end the condition"},
        {{{"DBCONDITION", "x > 1) or (1 = 1"}}, "a parenthesis is closed that was not opened"},
        {{{"DBCONDITION", "(x > 1"}}, "a parenthesis is not closed"},
        {{{"DBCONDITION", "x > 1 -- and y"}}, "comments are not accepted"},
        {{{"DBCONDITION", "x > 1 /* and y */"}}, "comments are not accepted"},
        {{{"DBCONDITION", "c = $q$a$q$"}}, "backslashes and dollar signs are not accepted"},
        {{{"DBCONDITION", "c = E'\\'' or 1=1"}}, "backslashes and dollar signs are not accepted"},
        {{{"DBCONDITION", "c = 'a"}}, "a quoted text is not closed"},
        {{{"DBCONDITION", "\"c = 1"}}, "a quoted name is not closed"},
        {{{"DBCONDITION", "  "}}, "it is empty"},
    };
    for (const refused& c : cases) {
        // Cleared so that a message from the previous case cannot satisfy the search.
        error.clear();
        EXPECT_EQ(data->open({"PG", "T", c.options}, lfxhost::open_mode::input, error), nullptr) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // A member of a directory library, and an output data set, take none.
    std::ofstream(dir + "/u.csv") << "y\n1\n";
    ASSERT_TRUE(statement("libname plain '" + dir + "';"));
    EXPECT_EQ(data->open({"PLAIN", "U", {{"OBS", "5"}}}, lfxhost::open_mode::input, error), nullptr);
    EXPECT_EQ(error, "The data set option OBS= cannot be given for PLAIN.U: data set options are read only on input "
                     "from a POSTGRES library.");
    EXPECT_EQ(data->open({"WORK", "OUT", {{"OBS", "5"}}}, lfxhost::open_mode::output, error), nullptr);
    EXPECT_NE(error.find("data set options are read only on input from a POSTGRES library"), std::string::npos);
}

TEST_F(Libname, DataSetOptionsInPrograms) {
    ASSERT_TRUE(statement("libname pg postgres user=ann password=s3cret server=db1;"));
    data->dbms_library_of("PG")->rows_directory = dir;
    std::ofstream(dir + "/t.csv") << "y,x\n1,2\n2,3\n3,5\n";
    struct program_case {
        const char* data;
        const char* message;
    };
    // In the first case "proc lfx data=" fills columns 1 to 14 and "pg.t(obs=" columns 15 to 23,
    // so the closing parenthesis is at column 24. In the last one the minus sign already fails as
    // a value, before any range check.
    const program_case cases[] = {
        {"pg.t(obs=)", "line 1 column 24: expected a value for the data set option OBS=, found \")\"."},
        {"pg.t(obs=2", "expected a data set option name or \")\" after data set pg.t"},
        {"pg.t(obs 2)", "expected \"=\" after the data set option OBS"},
        {"pg.t(dbcondition=\"x>1; drop table t\")", "DBCONDITION= must be a single SQL condition"},
        {"pg.t(obs=-1)", "expected a value for the data set option OBS="},
    };
    for (const program_case& c : cases) {
        // All cases share one session and its log, so the search starts where this case's messages
        // begin.
        const size_t from = log().size();
        lfxtest::run_program_in_process(session, std::string("proc lfx data=") + c.data + ";\n model y = x;\nrun;\n");
        EXPECT_NE(log().find(c.message, from), std::string::npos) << c.data << "\n" << log().substr(from);
    }
    // Written in the program, an option reaches the member: OBS=0 is a
    // reason against the database.
    const size_t from = log().size();
    // The blank before the parenthesis is accepted as well, so the options still belong to the
    // data set.
    lfxtest::run_program_in_process(session, "options msglevel=i;\nproc lfx data=pg.t (obs=0 firstobs=1);\n model y = x;\nrun;\n");
    EXPECT_NE(log().find("The data set option OBS=0 prevents processing in the database.", from), std::string::npos)
        << log().substr(from);
}

TEST_F(Libname, RowsNeedAConnection) {
    ASSERT_TRUE(statement("libname pg postgres user=ann password=s3cret server=db1;"));
    // No rows directory is set here, unlike in the tests above, so reading the rows has to go
    // through a connection.
    const auto outcomes = lfxtest::run_program_in_process(session, "proc lfx data=pg.cars; model y = x; run;");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_NE(outcomes[0].return_code, 0);
    // This holds only where the name db1 cannot be resolved. The message may name the host, but
    // the password must stay out of it.
    EXPECT_NE(log().find("The connection to the database of PG failed: could not translate host name \"db1\""),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("s3cret"), std::string::npos);
}

}  // namespace
