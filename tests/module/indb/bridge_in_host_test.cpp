// The PROC set-up's sequence with the in-database bridge, driven by a fake
// bridge and an input declared eligible: USESQL=NO loads nothing and falls
// back, naming itself as the reason; a failing run is finished once, the
// read list gets its intercept slot back and the fit equals the local one;
// DBMUST turns a failure into an error; the procedure names that never use
// the database say so.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "contract/indb_bridge.h"
#include "contract/statement_records.h"
#include "indb/indb.h"
#include "kernel/procedure_support.h"
#include "program_runner.h"

namespace {

struct bridge_log {
    int entries = 0, runs = 0, finishes = 0;
    int32_t run_result = 0;
    bool provide_run = true;
    std::vector<int32_t> read_list_seen;  // the read list as the run routine saw it
} bridge;

uint8_t eligible_dbmust = 0;

int32_t fake_eligibility(lfx::zsqluse_record* z, int64_t flags) {
    z->flags = static_cast<uint32_t>(flags);
    z->eligible = 1;
    z->test_ran = 1;
    z->dbms_engine = 1;
    z->dbms = 1;
    z->notes = 1;
    z->dbmust = eligible_dbmust;
    std::strcpy(z->engine_name, "TERADATA");
    z->engine_name_length = 8;
    std::strcpy(z->display_name, "DATA=T.CARS.DATA");
    return 1;
}

int32_t fake_run(lfx::indb_bridge_request* r) {
    ++bridge.runs;
    const auto* list = static_cast<const lfx::statement_cell*>(r->lists[r->list_count - 1]);
    const auto* elements = static_cast<const int32_t*>(list->pointer);
    bridge.read_list_seen.assign(elements, elements + list->count);
    return bridge.run_result;
}

int32_t fake_finish(lfx::indb_bridge_request*) {
    ++bridge.finishes;
    return 0;
}

void* lists[4];

int32_t fake_entry(void* request, void*) {
    ++bridge.entries;
    auto* r = static_cast<lfx::indb_bridge_request*>(request);
    r->list_capacity = 4;
    r->lists = lists;
    if (bridge.provide_run) r->run = &fake_run;
    r->finish = &fake_finish;
    return 0;
}

struct IndbBridge : ::testing::Test, lfxtest::program_host {
    IndbBridge() : program_host("indb-bridge") {}
    void SetUp() override {
        std::ofstream(dir + "/cars.csv") << "price,area,age\n10,1,3\n12,2,1\n15,3,4\n14,4,2\n20,5,5\n21,6,1\n";
        bridge = bridge_log{};
        eligible_dbmust = 0;
        lfx::set_eligibility_for_testing(&fake_eligibility);
        lfxhost::register_image("qorhylat", &fake_entry);
    }
    void TearDown() override { lfx::set_eligibility_for_testing(nullptr); }
    int64_t run(const std::string& proc) {
        const size_t listing_before = output->listing().size();
        const auto outcomes = lfxtest::run_program_in_process(
            session, "libname t '" + dir + "';\n" + proc + "\n model price = area age;\nrun;\n");
        last_listing = output->listing().substr(listing_before);
        return outcomes.empty() ? -1 : outcomes.back().return_code;
    }
    std::string log() { return session.log().copy(); }
    std::string last_listing;
};

const char* read_locally = "is read locally although no reason against the database was recorded.";
const char* failure_reason = "The database could not compute the crossproducts.";

TEST_F(IndbBridge, UsesqlNoLoadsNothingAndFallsBack) {
    EXPECT_EQ(run("proc lfx data=t.cars usesql=no;"), 0);
    EXPECT_EQ(bridge.entries, 0);
    // USESQL=NO is the reason the rows are read here, and the log says so.
    EXPECT_NE(log().find("The data set DATA=T.CARS.DATA is not processed in the database for the following reason:"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("The option USESQL=NO prevents processing in the database."), std::string::npos) << log();
    EXPECT_EQ(log().find(read_locally), std::string::npos) << log();
    EXPECT_NE(last_listing.find("Parameter Estimates"), std::string::npos);
}

TEST_F(IndbBridge, FailedRunIsFinishedOnceAndTheFitIsLocal) {
    ASSERT_EQ(run("proc lfx data=t.cars usesql=no;"), 0);
    const std::string local = last_listing;
    bridge.run_result = 1;
    EXPECT_EQ(run("proc lfx data=t.cars;"), 0);
    EXPECT_EQ(bridge.entries, 1);
    EXPECT_EQ(bridge.runs, 1);
    EXPECT_EQ(bridge.finishes, 1);
    // The bridge saw the read list without its intercept slot.
    ASSERT_EQ(bridge.read_list_seen.size(), 3u);
    for (int32_t v : bridge.read_list_seen) EXPECT_GT(v, 0);
    // The read list was put back whole: the same fit (the page heading aside).
    const auto body = [](const std::string& l) { return l.substr(l.find("Number of Observations")); };
    EXPECT_EQ(body(last_listing), body(local));
    EXPECT_EQ(log().find("computed in the database"), std::string::npos);
}

TEST_F(IndbBridge, MissingRunRoutineIsAFailureToo) {
    bridge.provide_run = false;
    EXPECT_EQ(run("proc lfx data=t.cars;"), 0);
    EXPECT_EQ(bridge.entries, 1);
    EXPECT_EQ(bridge.finishes, 1);
    // The failure is the reason the rows are read here.
    EXPECT_NE(log().find(failure_reason), std::string::npos) << log();
    EXPECT_EQ(log().find(read_locally), std::string::npos) << log();
}

TEST_F(IndbBridge, DbmustTurnsAFailedRunIntoAnError) {
    eligible_dbmust = 1;
    bridge.run_result = 1;
    EXPECT_EQ(run("proc lfx data=t.cars;"), 1012);
    EXPECT_EQ(bridge.finishes, 1);
    EXPECT_NE(log().find("ERROR: The data set DATA=T.CARS.DATA must be processed in the database (SQLGENERATION=DBMUST), "
                         "but it cannot be."),
              std::string::npos)
        << log();
    EXPECT_EQ(last_listing.find("Parameter Estimates"), std::string::npos);
}

TEST_F(IndbBridge, SuccessWithoutAResultStreamIsAFailure) {
    EXPECT_EQ(run("proc lfx data=t.cars;"), 0);
    EXPECT_EQ(bridge.runs, 1);
    EXPECT_EQ(bridge.finishes, 1);
    EXPECT_EQ(log().find("computed in the database"), std::string::npos);
    EXPECT_NE(log().find(failure_reason), std::string::npos) << log();
    EXPECT_EQ(log().find(read_locally), std::string::npos) << log();
    EXPECT_NE(last_listing.find("Parameter Estimates"), std::string::npos);
}

TEST_F(IndbBridge, DoneReleasesTheReasonsQuietlyAndSaysSo) {
    std::string error;
    ASSERT_EQ(data->define_library("T", dir), "");
    void* member = data->open({"T", "CARS"}, lfxhost::open_mode::input, error);
    ASSERT_NE(member, nullptr) << error;
    lfxhost::program_item step;
    step.procedure = "LFX";
    session.run_in_step(step, [&] {
        mcn_main(session.context(), &session);
        lfx::zsqluse_record z{};
        z.data_set = member;
        std::strcpy(z.display_name, "DATA=T.CARS.DATA");
        lfx::zsqlwhy(&z.reasons, 0x83BFC079u);
        lfx::zsqluse_done(&z);
        EXPECT_EQ(z.reasons.count, 0);
        EXPECT_EQ(z.reasons.pool, nullptr);
        lfx::zsqluse_done(nullptr);
    });
    EXPECT_NE(log().find("NOTE: The crossproducts of DATA=T.CARS.DATA were computed in the database."),
              std::string::npos);
    EXPECT_EQ(log().find("is a view"), std::string::npos);
}

TEST_F(IndbBridge, StepwiseNeverUsesTheDatabase) {
    EXPECT_NE(run("proc stepwise data=t.cars;"), 1012);
    EXPECT_EQ(bridge.entries, 0);
    EXPECT_NE(log().find("The crossproducts cannot be computed in the database; the data are read and processed "
                         "locally."),
              std::string::npos)
        << log();
    // That note is the reason: no word of a reason missing.
    EXPECT_EQ(log().find(read_locally), std::string::npos) << log();
    eligible_dbmust = 1;
    EXPECT_EQ(run("proc stepwise data=t.cars;"), 1012);
    EXPECT_EQ(bridge.entries, 0);
    EXPECT_NE(log().find("ERROR: The crossproducts cannot be computed in the database, and DBMUST requires it."),
              std::string::npos);
}

}  // namespace
