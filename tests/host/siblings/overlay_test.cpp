// The crossproducts overlay stand-in against the procedure's own record
// loop: the same matrix, extremes and counts for every BY group of a
// generated data set with weights (negative, zero, missing), frequencies
// (fractional, below one, missing) and missing analysis values; and an
// overlay that cannot be used ends the step, with an error, before any
// group is read.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "program_runner.h"
#include "data/data_service.h"
#include "contract/entry.h"
#include "frame/procedure_state.h"
#include "kernel/procedure_support.h"
#include "kernel/session.h"
#include "output/output_system.h"
#include "parser/global_statements.h"
#include "parser/program.h"
#include "frame/subsystems.h"
#include "siblings/sscp_overlay.h"

namespace {

// What the procedure holds after a group's read.
struct group_result {
    double read, used, missing, frequencies_read, frequencies_used, n;
    std::vector<double> sscp, lo, hi;
};

std::vector<group_result> groups;
int data_passes = 0;

int32_t capture_group(lfx::statement_node*) {
    const lfx::procedure_state* s = lfx::current_state();
    const int n = s->nvars + 1;
    group_result g{s->nobs_read,       s->nobs_used,          s->nobs_missing, s->sum_freqs_read,
                   s->sum_freqs_used,  s->column_means[0],    {},              {},
                   {}};
    g.sscp.assign(s->sscp, s->sscp + n * (n + 1) / 2);
    g.lo.assign(s->variable_min + 1, s->variable_min + n);
    g.hi.assign(s->variable_max + 1, s->variable_max + n);
    groups.push_back(std::move(g));
    return 0;
}

int32_t counting_data_pass(int32_t) {
    ++data_passes;
    return lfx::run_data_pass();
}

// An overlay that leaves no read routine: the record loop reads instead.
int32_t overlay_without_reader(void*, void*) { return 0; }

struct Overlay : ::testing::Test, lfxtest::program_host {
    Overlay() : program_host("overlay", false) {}

    void SetUp() override {
        write_data(dir + "/obs.csv");
        lfx::set_dispatcher_for_testing(&capture_group);
        lfx::set_data_pass_for_testing(&counting_data_pass);
    }
    void TearDown() override {
        lfx::set_dispatcher_for_testing(nullptr);
        lfx::set_data_pass_for_testing(nullptr);
        lfxhost::register_sscp_overlay();
    }

    // 12000 rows in four BY groups; about one value in 200 missing.
    static void write_data(const std::string& path) {
        std::ofstream out(path);
        out << "g,w,f";
        for (int j = 1; j <= 8; ++j) out << ",x" << j;
        out << ",y\n";
        std::mt19937_64 r(20261214);
        std::normal_distribution<double> d;
        std::uniform_real_distribution<double> u(0, 1);
        char buffer[40];
        auto maybe_missing = [&](const char* text) { return u(r) < 0.005 ? std::string() : std::string(text); };
        for (int i = 0; i < 12000; ++i) {
            out << 1 + i / 3000;
            std::snprintf(buffer, sizeof buffer, "%.6g", u(r) * 3 - 0.3);  // some weights negative
            out << "," << (u(r) < 0.01 ? std::string("0") : maybe_missing(buffer));
            std::snprintf(buffer, sizeof buffer, "%.3g", u(r) * 4);  // some below one
            out << "," << maybe_missing(buffer);
            for (int j = 0; j < 9; ++j) {
                std::snprintf(buffer, sizeof buffer, "%.12g", d(r) * (j + 1) * 1e3 + 1e4 * j);
                out << "," << maybe_missing(buffer);
            }
            out << "\n";
        }
    }

    std::vector<lfxhost::step_outcome> run(const std::string& text) {
        groups.clear();
        data_passes = 0;
        return lfxtest::run_program_in_process(session, "libname t '" + dir + "';\n" + text);
    }
};

TEST_F(Overlay, GivesTheRecordLoopsCrossproductsAndCounts) {
    const char* steps[] = {
        "options nothreads; proc lfx data=t.obs; weight w; freq f; model y = x1-x8; run;",
        "options nothreads; proc lfx data=t.obs; by g; weight w; freq f; model y = x1-x8; run;",
        "options nothreads; proc lfx data=t.obs; by g; model y = x1 x2; run;",
        // Without BY groups and with threads the file is read in parallel.
        "options threads cpucount=4; proc lfx data=t.obs; weight w; freq f; model y = x1-x8; "
        "performance iomode=line; run;",
    };
    for (const char* step : steps) {
        auto outcomes = run(step);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].return_code, 0) << session.log().copy();
        EXPECT_EQ(data_passes, 0) << step;  // the overlay read every group
        const std::vector<group_result> overlay = groups;

        lfxhost::register_image("QORZLFX", &overlay_without_reader);
        run(step);
        lfxhost::register_sscp_overlay();
        EXPECT_GT(data_passes, 0) << step;  // the record loop read
        const std::vector<group_result> loop = groups;

        ASSERT_EQ(overlay.size(), loop.size()) << step;
        ASSERT_FALSE(loop.empty()) << step;
        for (size_t g = 0; g < loop.size(); ++g) {
            const group_result &a = overlay[g], &b = loop[g];
            EXPECT_GT(b.used, 0) << step;
            if (std::string(step).find("weight") != std::string::npos) {
                EXPECT_LT(b.used + b.missing, b.read) << step;  // some records read but not used
            }
            EXPECT_EQ(a.read, b.read) << step << " group " << g;
            EXPECT_EQ(a.used, b.used) << step << " group " << g;
            EXPECT_EQ(a.missing, b.missing) << step << " group " << g;
            EXPECT_EQ(a.frequencies_read, b.frequencies_read) << step << " group " << g;
            EXPECT_EQ(a.frequencies_used, b.frequencies_used) << step << " group " << g;
            EXPECT_EQ(a.n, b.n) << step << " group " << g;
            EXPECT_EQ(a.lo, b.lo) << step << " group " << g;
            EXPECT_EQ(a.hi, b.hi) << step << " group " << g;
            ASSERT_EQ(a.sscp.size(), b.sscp.size());
            // Relative to the element's scale sqrt(S(i,i) S(j,j)).
            auto diagonal = [&](size_t i) { return b.sscp[i * (i + 3) / 2]; };
            size_t k = 0;
            for (size_t i = 0; k < b.sscp.size(); ++i)
                for (size_t j = 0; j <= i; ++j, ++k)
                    EXPECT_LE(std::fabs(a.sscp[k] - b.sscp[k]), 1e-13 * std::sqrt(diagonal(i) * diagonal(j)))
                        << step << " group " << g << " (" << i << "," << j << ")";
        }
    }
}

TEST_F(Overlay, WithoutAnEntryTheStepEndsBeforeAnyGroupIsRead) {
    lfxhost::register_image("QORZLFX", nullptr);
    auto outcomes = run("options nothreads; proc lfx data=t.obs; model y = x1; run;");
    ASSERT_EQ(outcomes.size(), 1u);
    // Nothing was computed: the step fails visibly rather than end with 0.
    EXPECT_NE(outcomes[0].return_code, 0);
    EXPECT_NE(session.log().copy().find("ERROR: Failed to load the QORZLFX crossproducts overlay."), std::string::npos)
        << session.log().copy();
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(data_passes, 0);
}

}  // namespace

namespace {

// The parallel reading splits at line breaks and leaves rows it cannot
// take to the record stream.
TEST(OverlaySums, ThreadsSplitAtLineBreaksAndRefuseBadRows) {
    lfxhost::column_plan plan;
    plan.n = 3;
    plan.columns = 4;
    plan.role = {0, 2, -1, 3};  // weight, x1, skipped, x2
    plan.weighted = true;
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += std::to_string(i % 3) + "," + std::to_string(i * 0.25) + ",a," + (i % 97 ? std::to_string(i % 11) : "") +
                "\n";
    lfxhost::accumulator one(3), four(3);
    ASSERT_TRUE(lfxhost::sum_csv_rows(text.data(), text.size(), plan, 1, one));
    ASSERT_TRUE(lfxhost::sum_csv_rows(text.data(), text.size(), plan, 4, four));
    EXPECT_EQ(four.read, 5000);
    EXPECT_EQ(four.read, one.read);
    EXPECT_EQ(four.used, one.used);
    EXPECT_EQ(four.missing, one.missing);
    EXPECT_EQ(four.weights_used, one.weights_used);
    EXPECT_EQ(four.lo, one.lo);
    EXPECT_EQ(four.hi, one.hi);
    for (size_t k = 0; k < one.sscp.size(); ++k) EXPECT_NEAR(four.sscp[k], one.sscp[k], 1e-13 * std::fabs(one.sscp[k]));
    for (const char* bad : {"1,2,a,x\n", "1,2,a\n", "1,2,a,3,4\n"}) {
        lfxhost::accumulator a(3);
        const std::string t = text + bad + text;
        EXPECT_FALSE(lfxhost::sum_csv_rows(t.data(), t.size(), plan, 4, a)) << bad;
    }
}

}  // namespace

// The text may end at the end of a mapping, with nothing readable after
// it: the numbers of the last row are read without looking past the end.
TEST(OverlaySums, TextEndingAtAnUnreadablePageIsReadSafely) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* area = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(::mprotect(static_cast<char*>(area) + page, page, PROT_NONE), 0);
    std::string rows;
    while (rows.size() + 16 < page) rows += "1,2\n";
    rows += "3,";
    rows += std::string(page - rows.size(), '7');  // "3,77...7" ends the page
    char* text = static_cast<char*>(area);
    std::memcpy(text, rows.data(), page);
    lfxhost::column_plan plan;
    plan.n = 3;
    plan.columns = 2;
    plan.role = {2, 3};
    lfxhost::accumulator a(3);
    ASSERT_TRUE(lfxhost::sum_csv_rows(text, page, plan, 1, a));
    EXPECT_EQ(a.read, static_cast<double>(std::count(rows.begin(), rows.end(), '\n') + 1));
    EXPECT_EQ(a.hi[2], std::stod(rows.substr(rows.rfind(',') + 1)));
    ::munmap(area, 2 * page);
}
