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

struct Libname : ::testing::Test, lfxtest::program_host {
    Libname() : program_host("libname") {}
    bool statement(const std::string& text) {
        lfxhost::program p;
        std::string error;
        EXPECT_TRUE(lfxhost::read_program(text, p, error)) << error;
        bool ok = true;
        for (const auto& item : p.items) ok = lfxhost::run_global_statement(session, item.statement) && ok;
        return ok;
    }
    std::string log() { return session.log().copy(); }
};

TEST_F(Libname, OptionsBecomeTypedRecords) {
    ASSERT_TRUE(statement("libname pg postgres user=Ann password='it''s s3cret' host=db1 port=5432 database=sales "
                          "schema=\"Q1\" dbmstemp=yes sqlgeneration=dbmust;"))
        << log();
    lfxhost::dbms_library* lib = data->dbms_library_of("PG");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lfxhost::utf8_of(lib->connection_string().c_str(), static_cast<int64_t>(lib->connection_string().size())),
              "host='db1' port='5432' dbname='sales' user='Ann' password='it\\'s s3cret' schema='Q1'");
    EXPECT_EQ(lib->options_text(),
              "USER=Ann PASSWORD='it''s s3cret' SERVER=db1 PORT=5432 DATABASE=sales SCHEMA=Q1 DBMSTEMP=yes "
              "SQLGENERATION=dbmust");
    EXPECT_EQ(lib->sqlgeneration_word(), 0x2000);
    EXPECT_EQ(lib->schema(), "Q1");
    // The records a member handle reaches.
    lib->rows_directory = dir;
    std::ofstream(dir + "/t.csv") << "y\n1\n";
    std::string error;
    void* member = data->open({"PG", "T"}, lfxhost::open_mode::input, error);
    ASSERT_NE(member, nullptr) << error;
    lfx::dbms_engine_record* e = nullptr;
    std::memcpy(&e, static_cast<char*>(member) + lfx::member_engine_record_offset, sizeof e);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->pool_id, nullptr);
    const lfx::dbms_options_record* lib_options = e->library->libname_options;
    const lfx::dbms_option& user = lib_options->engine_options[0];
    EXPECT_EQ(std::string(user.value->text, static_cast<size_t>(user.value->length)), "Ann");
    EXPECT_TRUE(user.set_by_user);
    EXPECT_EQ(user.type, lfx::dbms_option_type::text);
    const lfx::dbms_option& temp = lib_options->portable_options[30];
    EXPECT_EQ(std::string(temp.value->text, 3), "YES");
    EXPECT_EQ(temp.type, lfx::dbms_option_type::yes_no);
    const lfx::dbms_option& preserve = lib_options->portable_options[0];  // PRESERVE_COL_NAMES by default
    EXPECT_TRUE(preserve.set);
    EXPECT_FALSE(preserve.set_by_user);
    EXPECT_EQ(e->open->dataset_options->engine_options[1].set, 0);
}

TEST_F(Libname, ErrorsNeverQuoteAValue) {
    EXPECT_FALSE(statement("libname pg postgres password=s3cret bogus=s3cret;"));
    EXPECT_FALSE(statement("libname pg postgres password=s3cret dbmstemp=s3cret;"));
    EXPECT_FALSE(statement("libname pg postgres password=s3cret sqlgeneration=s3cret;"));
    EXPECT_FALSE(statement("libname pg oracle password=s3cret;"));
    EXPECT_FALSE(statement("libname pg postgres password=;"));
    EXPECT_NE(log().find("The LIBNAME option BOGUS= is not known to the POSTGRES engine."), std::string::npos) << log();
    EXPECT_NE(log().find("The LIBNAME option DBMSTEMP= takes YES or NO."), std::string::npos);
    EXPECT_NE(log().find("The engine ORACLE is not known"), std::string::npos);
    EXPECT_EQ(log().find("s3cret"), std::string::npos) << log();
    EXPECT_EQ(data->dbms_library_of("PG"), nullptr);
}

TEST_F(Libname, RowsNeedAConnection) {
    ASSERT_TRUE(statement("libname pg postgres user=ann password=s3cret server=db1;"));
    const auto outcomes = lfxtest::run_program_in_process(session, "proc lfx data=pg.cars; model y = x; run;");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_NE(outcomes[0].return_code, 0);
    EXPECT_NE(log().find("The connection to the database of PG failed: could not translate host name \"db1\""),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("s3cret"), std::string::npos);
}

}  // namespace
