// One truth for every read path: the members of read_path_cases.h sent
// through the bulk reader (the threaded default), NOTHREADS (the system
// option and the PERFORMANCE statement's), IOMODE=LINE, FANOUT (the
// thread-pool blocks), BY groups on three of those, and a TYPE=SSCP data
// set made by one of them give the counts, sums, error degrees of freedom
// and estimates of R (tests/oracle/read_paths/read_paths_oracle.R).  The
// database's read path runs the same table in
// tests/module/indb/read_path_table_pgtest.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "read_path_cases.h"

namespace {

namespace rp = lfxtest::read_paths;

struct read_path {
    const char* name;
    const char* options;      // global statements before the step
    const char* performance;  // the PERFORMANCE statement's options
    bool by;                  // the member's BY copy, BY g
    const char* bulk_reader;  // what the performance settings show
    const char* blocks;       // (null: not shown)
};

const read_path paths[] = {
    {"bulk reader", "options threads cpucount=4;", "details", false, "On", nullptr},
    {"OPTIONS NOTHREADS", "options nothreads;", "details", false, "Off", "No"},
    {"PERFORMANCE NOTHREADS", "options threads cpucount=4;", "details nothreads", false, "Off", "No"},
    {"IOMODE=LINE", "options threads cpucount=4;", "details iomode=line", false, "Off", "No"},
    {"FANOUT", "options threads cpucount=4;", "details fanout fanblocksize=1", false, "Off", "Yes"},
    {"BY groups", "options threads cpucount=4;", "details", true, "Off", "No"},
    {"BY groups, NOTHREADS", "options nothreads;", "details", true, "Off", "No"},
    {"BY groups, FANOUT", "options threads cpucount=4;", "details fanout fanblocksize=1", true, "Off", "Yes"},
};

struct ReadPathTable : ::testing::TestWithParam<rp::data_case>, lfxtest::program_host {
    ReadPathTable() : program_host("read-path-table") { rp::write_members(dir + "/data"); }

    // Runs one step; its outcome, and the log it wrote.
    lfxhost::step_outcome run(const std::string& program, std::string& log) {
        const size_t before = session.log().copy().size();
        const auto outcomes = lfxtest::run_program_in_process(session, "libname d '" + dir + "/data';\n" + program);
        log = session.log().copy().substr(before);
        return outcomes.empty() ? lfxhost::step_outcome{} : outcomes.back();
    }
    const std::vector<std::unique_ptr<lfxhost::output::node>>& last_step() { return output->tree().steps.back().nodes; }
    void check_path(const rp::data_case& c, const read_path& p);
    void check_special(const rp::data_case& c);
};

std::string value_of(const rp::node* settings, const std::string& label) {
    const auto* row = rp::row_labelled(settings, "Label", label);
    return row == nullptr || row->size() < 2 ? std::string() : (*row)[1].text;
}

void ReadPathTable::check_path(const rp::data_case& c, const read_path& p) {
    const std::string what = std::string(c.name) + " through " + p.name;
    const std::string member = std::string(c.member) + (p.by ? "_by" : "");
    std::string log;
    const auto outcome =
        run(std::string(p.options) + "\nproc lfx data=d." + member + " outsscp=work.s;\n" + c.statements +
                (p.by ? " by g;" : "") + "\nperformance " + p.performance + ";\nrun;\nquit;\n",
            log);
    EXPECT_EQ(outcome.return_code, 0) << what << "\n" << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << what << "\n" << log;
    // The path is the one named.
    const auto tables = rp::tables_of(last_step());
    const auto settings = tables.find("PerfSettings");
    ASSERT_NE(settings, tables.end()) << what;
    EXPECT_EQ(value_of(settings->second[0], "Bulk Reader"), p.bulk_reader) << what;
    if (p.blocks != nullptr) {
        EXPECT_EQ(value_of(settings->second[0], "Thread-Pool Blocks"), p.blocks) << what;
    }
    const size_t groups = p.by ? 2 : 1;
    const auto results = rp::groups_of(last_step(), dir + "/work/s.csv", groups, what);
    for (size_t g = 0; g < groups; ++g) {
        EXPECT_NE(results[g].nobs, nullptr) << what;
        rp::expect_as_r(results[g], c.name, what + (p.by ? " group " + std::to_string(g + 1) : ""));
    }
    const double nonpositive = rp::expected().at(std::string(c.name) + ".nonpositive");
    if (nonpositive > 0) {
        EXPECT_NE(log.find(rp::nonpositive_note(nonpositive)), std::string::npos) << what << "\n" << log;
    } else {
        EXPECT_EQ(log.find("non-positive weight"), std::string::npos) << what << "\n" << log;
    }
}

// The crossproducts of a TYPE=SSCP data set made by the default path fit
// as the records did.
void ReadPathTable::check_special(const rp::data_case& c) {
    const std::string what = std::string(c.name) + " through TYPE=SSCP";
    std::string log;
    run("options threads cpucount=4;\nproc lfx data=d." + std::string(c.member) + " outsscp=work.t noprint;\n" +
            c.statements + "\nrun;\nquit;\n",
        log);
    std::string model = c.statements;
    model = model.substr(model.find("model"));
    const auto outcome = run("proc lfx data=work.t;\n" + model + "\nrun;\nquit;\n", log);
    EXPECT_EQ(outcome.return_code, 0) << what << "\n" << log;
    const auto results = rp::groups_of(last_step(), "", 1, what);
    rp::expect_as_r(results[0], c.name, what);
}

TEST_P(ReadPathTable, EveryPathGivesTheCountsSumsAndFitOfR) {
    for (const read_path& p : paths) check_path(GetParam(), p);
    check_special(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Data, ReadPathTable, ::testing::ValuesIn(rp::cases),
                         [](const ::testing::TestParamInfo<rp::data_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
