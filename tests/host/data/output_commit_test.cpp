// What a step leaves in its libraries when a write fails: the faults the
// fault sweeps found, each kept as a case.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "data/data_service.h"
#include "kernel/interrupt.h"
#include "frame/host_binding.h"
#include "output/output_system.h"
#include "program_runner.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct OutputCommit : ::testing::Test, lfxtest::program_host {
    OutputCommit() : program_host("commit") {}

    std::vector<lfxhost::step_outcome> run(const std::string& program) {
        const std::string library = std::string(LFX_ORACLE_DIR "/../e2e/data");
        return lfxtest::run_program_in_process(session, "libname e2e '" + library + "';\n" + program);
    }
    fs::path work() const { return fs::path(dir) / "work"; }
};

// A step writes two data sets; each write of them fails in turn (creating
// a member, a row, completing it at the end of the step).  The step fails
// with an error naming the data set, both old members stay whole, and
// nothing of the new ones is left behind: in particular, when the second
// member cannot be completed, the first is not put in place either.
TEST_F(OutputCommit, AFailedWriteLeavesEveryOldMemberWhole) {
    ASSERT_EQ(run("proc lfx data=e2e.tiny outest=work.est outsscp=work.sscp; model y = x1; run; quit;")[0].errors, 0);
    const std::string est = read_text(work() / "est.csv"), sscp = read_text(work() / "sscp.csv");
    const std::string est_meta = read_text(work() / "est.csv-metadata.json");
    ASSERT_FALSE(est.empty());
    ASSERT_FALSE(sscp.empty());
    int failures = 0;
    for (int64_t n = 1; n < 100; ++n) {
        SCOPED_TRACE(n);
        const size_t log_start = session.log().copy().size();
        lfxhost::fail_data_write_at(n);
        const auto outcomes = run("proc lfx data=e2e.tiny outest=work.est outsscp=work.sscp; model y = x1 x2; run; quit;");
        const bool fired = !lfxhost::data_write_failure_armed();
        lfxhost::fail_data_write_at(0);
        if (!fired) break;
        ++failures;
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_GT(outcomes[0].errors, 0);
        EXPECT_EQ(outcomes[0].severity, 2);
        const std::string log = session.log().copy().substr(log_start);
        EXPECT_NE(log.find("ERROR: The data set WORK."), std::string::npos) << log;
        EXPECT_EQ(read_text(work() / "est.csv"), est);
        EXPECT_EQ(read_text(work() / "est.csv-metadata.json"), est_meta);
        EXPECT_EQ(read_text(work() / "sscp.csv"), sscp);
        for (const auto& entry : fs::directory_iterator(work()))
            EXPECT_EQ(entry.path().filename().string().rfind('.', 0), std::string::npos) << entry.path();
    }
    // Creating each member, its rows, and completing each.
    EXPECT_GE(failures, 6);
}

// The item store of a step that failed is not written: the step's last
// output operation fails, after the procedure has handed its model to the
// item-store bridge.
TEST_F(OutputCommit, AFailedStepWritesNoItemStore) {
    const std::string program = "proc lfx data=e2e.tiny; model y = x1; store out=work.fits; run; quit;";
    const int64_t before = output->operations_counted();
    ASSERT_EQ(run(program)[0].errors, 0);
    const int64_t operations = output->operations_counted() - before;
    ASSERT_TRUE(fs::remove(work() / "fits.itemstore.json"));

    const size_t log_start = session.log().copy().size();
    output->fail_operation_at(operations, static_cast<int32_t>(0x80008001u));
    const auto outcomes = run(program);
    output->fail_operation_at(0, 0);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].severity, 2);
    EXPECT_FALSE(fs::exists(work() / "fits.itemstore.json"));
    for (const auto& entry : fs::directory_iterator(work())) ADD_FAILURE() << "left behind: " << entry.path();
    const std::string log = session.log().copy().substr(log_start);
    EXPECT_NE(log.find("was not written because the step did not end successfully."), std::string::npos) << log;
}

// An interrupt that comes while the step's output is written (its graphs
// drawn), after the procedure's last look, still stops the step: its data
// sets are not stored.  A service ending before the data sets' stands for
// the output's writing.
TEST_F(OutputCommit, AnInterruptWhileTheOutputIsWrittenStoresNothing) {
    static struct late_signal final : lfxhost::step_service {
        void step_begins(const lfxhost::program_item&) override {}
        void step_ends(lfxhost::step_outcome&) override { lfxhost::request_interrupt(SIGTERM); }
    } signal;
    session.add_step_service(&signal);
    const auto outcomes =
        run("proc lfx data=e2e.tiny outest=work.est; model y = x1; output out=work.o p=p; run; quit;");
    const int seen = lfxhost::take_interrupt();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(seen, SIGTERM);
    EXPECT_EQ(outcomes[0].interrupted_by, SIGTERM);
    EXPECT_FALSE(fs::exists(work() / "est.csv"));
    EXPECT_FALSE(fs::exists(work() / "o.csv"));
    EXPECT_NE(session.log().copy().find("The data set WORK.EST was not created because the step was stopped by an "
                                        "interrupt."),
              std::string::npos)
        << session.log().copy();
}

// Another process takes the old sidecar away between the step's look for it
// and its move aside (another run replacing the member, or a user removing
// it): the step looks again and puts its own pair in place whole, with no
// error, as a step that found no sidecar does.
TEST_F(OutputCommit, AnOldSidecarTakenAwayWhileTheMemberIsReplaced) {
    const std::string first = "proc lfx data=e2e.tiny outest=work.est; model y = x1; run; quit;";
    const std::string second = "proc lfx data=e2e.tiny outest=work.est; model y = x1 x2; run; quit;";
    const fs::path rows = work() / "est.csv", sidecar = work() / "est.csv-metadata.json";
    ASSERT_EQ(run(second)[0].errors, 0);
    const std::string new_rows = read_text(rows), new_sidecar = read_text(sidecar);
    struct taken_away {
        const char* how;
        std::function<void(const fs::path&)> take;
    };
    const taken_away cases[] = {
        {"moved aside", [](const fs::path& p) { fs::rename(p, p.string() + ".elsewhere"); }},
        {"removed", [](const fs::path& p) { fs::remove(p); }},
    };
    for (const taken_away& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(run(first)[0].errors, 0);
        ASSERT_NE(read_text(rows), new_rows);
        int calls = 0;
        lfxhost::set_member_hooks({nullptr, [&](const std::string& path) {
                                       if (++calls == 1 && path == rows.string()) c.take(sidecar);
                                   }});
        const size_t log_start = session.log().copy().size();
        const auto outcomes = run(second);
        lfxhost::set_member_hooks({});
        ASSERT_EQ(outcomes.size(), 1u);
        const std::string log = session.log().copy().substr(log_start);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(outcomes[0].errors, 0) << log;
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        EXPECT_EQ(read_text(rows), new_rows);
        EXPECT_EQ(read_text(sidecar), new_sidecar);
        for (const auto& entry : fs::directory_iterator(work()))
            EXPECT_EQ(entry.path().filename().string().rfind('.', 0), std::string::npos) << entry.path();
        fs::remove(sidecar.string() + ".elsewhere");
    }
}

}  // namespace
