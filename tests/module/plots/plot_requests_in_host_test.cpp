// The PLOT statement's requests as programs leave them in the step's
// record (the order of the requests, their symbols, the limit-curve
// overlays, the refusals and what a refused statement leaves behind), and
// the range scan against R (tests/oracle/plots).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "contract/missing.h"
#include "frame/procedure_state.h"
#include "frame/subsystems.h"
#include "plots/plot_requests.h"
#include "program_runner.h"

namespace {

using json = nlohmann::json;

// What one RUN group left in the record.
struct snapshot {
    // Codes as the tests below read them: a positive y or x is a working column, a negative one a
    // statistic (-7 for R., -1 for P.). A positive symbol is a data-set variable number, -1 means
    // none was given, and -2 and below index the symbol characters as -2 - symbol, so -3 is the
    // second character.
    struct request {
        int y, x, symbol, kind;
        bool operator==(const request&) const = default;
    };
    std::vector<request> requests;
    std::string symbols;
    double vplots = 0, hplots = 0;
    int pred = 0, conf = 0, overlay = 0;
    // Stays -1 unless the scan ran, so a test that expects 0 also proves that the scan was
    // reached.
    int scan = -1;
    std::vector<double> variable_min, variable_max;  // by data-set variable number
    std::vector<double> statistic_min, statistic_max;
    // 0 marks a variable that has no working column, since columns count from 1.
    std::vector<int> column_of_variable;  // working column of data-set variable k
};
std::vector<snapshot> snapshots;
bool scan_after_run = false;

// Stands in as the dispatcher: it runs the statements of one RUN group, then copies what they left
// in the state. The copy is needed because the next group changes the same record.
int32_t capture(lfx::statement_node* first) {
    // Taken out during the call so that run_statements does not come back into this function, and
    // put back afterwards for the next group.
    lfx::set_dispatcher_for_testing(nullptr);
    const int32_t rc = lfx::run_statements(first);
    lfx::set_dispatcher_for_testing(&capture);
    // An empty group adds no snapshot, so the snapshot counts in the tests are counts of groups
    // that have statements.
    if (first == nullptr) return rc;
    lfx::procedure_state* s = lfx::current_state();
    const lfx::plots_state& p = s->plots;
    snapshot shot;
    for (int32_t i = 0; i < p.plot_request_count; ++i)
        shot.requests.push_back({p.plot_y_codes[i], p.plot_x_codes[i], p.plot_symbols[i], p.plot_kinds[i]});
    // The length comes from the count, not from a terminator. Without a character array both
    // arguments fall back together, to an empty string of length 0.
    shot.symbols.assign(p.plot_symbol_chars != nullptr ? p.plot_symbol_chars : "",
                        static_cast<size_t>(p.plot_symbol_chars != nullptr ? p.plot_symbol_count : 0));
    shot.vplots = p.vplots;
    shot.hplots = p.hplots;
    shot.pred = p.plot_options.pred;
    shot.conf = p.plot_options.conf;
    shot.overlay = p.plot_options.overlay;
    shot.column_of_variable.assign(16, 0);
    for (int32_t c = 1; c <= s->nvars; ++c)
        if (s->column_variables[c] < 16) shot.column_of_variable[static_cast<size_t>(s->column_variables[c])] = c;
    // The ranges test has a single MODEL statement and expects the scan to have run, so the count
    // has reached 2 by then.
    if (scan_after_run && s->model_statement_count >= 2) {
        // Must come before the scan. It writes to the live state, not to the snapshot, and makes
        // the last working column the dependent.
        s->current_dependent = s->nvars;
        shot.scan = lfx::scan_plot_ranges();
        shot.variable_min.assign(16, 0);
        shot.variable_max.assign(16, 0);
        for (int32_t c = 1; c <= s->nvars; ++c) {
            const auto k = static_cast<size_t>(s->column_variables[c]);
            // k is unsigned, so a negative variable number becomes a huge one and is skipped by
            // this same test.
            if (k >= 16) continue;
            // The state keeps ranges by name index. They are stored here by data-set number, so
            // tests can look them up with the constants x, x2 and y whatever the column order.
            shot.variable_min[k] = s->variable_min[s->name_index[c]];
            shot.variable_max[k] = s->variable_max[s->name_index[c]];
        }
        // Entry 0 is copied too, so the position in the vector equals the statistic's number: R.
        // is 7 here and -7 as a request code.
        for (int k = 0; k <= 16; ++k) {
            shot.statistic_min.push_back(s->obsstats.obs_statistic_min[k]);
            shot.statistic_max.push_back(s->obsstats.obs_statistic_max[k]);
        }
    }
    snapshots.push_back(shot);
    return rc;
}

// The capturing dispatcher and the scan flag are global, so the destructor resets both; otherwise
// a later test would inherit them.
struct PlotRequests : ::testing::Test, lfxtest::program_host {
    PlotRequests() : program_host("plots") { lfx::set_dispatcher_for_testing(&capture); }
    ~PlotRequests() override {
        lfx::set_dispatcher_for_testing(nullptr);
        scan_after_run = false;
    }
    void run(const std::string& program) {
        // Cleared for each program, so snapshots[0] is the first group of the latest run even when
        // a test runs several programs.
        snapshots.clear();
        const std::string library = std::string(LFX_ORACLE_DIR "/plots/data");
        lfxtest::run_program_in_process(session, "libname p '" + library + "';\n" + program);
    }
    std::string log() { return session.log().copy(); }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
};

// Variables of points.csv by data-set number: x 1, x2 2, y 3, y2 4, v 5, n 6.
constexpr int x = 1, x2 = 2, y = 3, y2 = 4, v = 5;

TEST_F(PlotRequests, GroupsExpandInOrderWithTheirSymbols) {
    run("proc lfx data=p.points lineprinter; model y y2 = x x2; plot (y y2)*(x x2)='+' y*x=v r.*p. / nocollect; "
        "run;");
    ASSERT_EQ(snapshots.size(), 1u) << log();
    const snapshot& s = snapshots[0];
    auto col = [&](int var) { return s.column_of_variable[static_cast<size_t>(var)]; };
    // The left group varies slowest: y with x and x2, then y2 with x and x2, all four sharing '+'
    // as -2. The symbol variable v appears as its data-set number 5, not as a working column.
    const std::vector<snapshot::request> expected = {
        {col(y), col(x), -2, 1},  {col(y), col(x2), -2, 1}, {col(y2), col(x), -2, 1}, {col(y2), col(x2), -2, 1},
        {col(y), col(x), v, 1},   {-7, -1, -1, 1},
    };
    EXPECT_EQ(s.requests, expected) << log();
    EXPECT_EQ(s.symbols, "+");
}

TEST_F(PlotRequests, ConfAndPredAddTheLimitCurves) {
    run("proc lfx data=p.points lineprinter; model y = x; plot y*x='o' / pred conf; run;");
    ASSERT_EQ(snapshots.size(), 1u) << log();
    const snapshot& s = snapshots[0];
    const int cy = s.column_of_variable[y], cx = s.column_of_variable[x];
    // One request grows to six, all against the same x column: the request itself, P. (-1) and the
    // four limits -3 to -6. The added five share the symbol -3, the '-' stored after the 'o'.
    const std::vector<snapshot::request> expected = {{cy, cx, -2, 1}, {-1, cx, -3, 1}, {-3, cx, -3, 1},
                                                     {-4, cx, -3, 1}, {-5, cx, -3, 1}, {-6, cx, -3, 1}};
    EXPECT_EQ(s.requests, expected);
    EXPECT_EQ(s.symbols, "o-");
    EXPECT_EQ(s.pred, 1);
    EXPECT_EQ(s.conf, 1);
}

// A statement without requests draws the previous ones with its own options;
// OVERLAY with CONF is turned off.
TEST_F(PlotRequests, ABarePlotKeepsTheRequests) {
    run("proc lfx data=p.points lineprinter; var x2; model y = x; plot y*x y*x2 / conf; run; plot / vplots=2 overlay conf; "
        "run;");
    ASSERT_EQ(snapshots.size(), 2u) << log();
    EXPECT_EQ(snapshots[1].requests, snapshots[0].requests);
    // Two requests, each followed by the three that CONF adds: 2 * (1 + 3) = 8.
    EXPECT_EQ(snapshots[1].requests.size(), 8u);
    EXPECT_EQ(snapshots[1].vplots, 2.0);
    EXPECT_EQ(snapshots[1].conf, 1);
    EXPECT_EQ(snapshots[1].overlay, 0);
    EXPECT_TRUE(logged("OVERLAY cannot be combined with PRED or CONF")) << log();
}

// Refusals: each its message; a statement refused after its arrays were
// replaced leaves no requests for a later bare PLOT to draw.
TEST_F(PlotRequests, RefusedStatementsLeaveNoStaleRequests) {
    struct refusal {
        const char* statement;
        const char* message;
        size_t left;  // requests left after it
    };
    // The numeric cases sit around the allowed range: 0 is just below it, 2147483648 just above
    // the largest 32-bit integer, and 2.5 is not whole.
    const refusal cases[] = {
        {"plot r.*nqq.;", "This plot request needs device graphics.", 0},
        {"plot cp.*np.;", "This plot request needs device graphics.", 0},
        {"plot y*x / vplots=2.5;", "VPLOTS= must be a whole number from 1 to 2147483647.", 1},
        {"plot y*x / hplots=0;", "HPLOTS= must be a whole number from 1 to 2147483647.", 1},
        {"plot y*x / vplots=99999999999;", "VPLOTS= must be a whole number from 1 to 2147483647.", 1},
        {"plot y*x / hplots=2147483648;", "HPLOTS= must be a whole number from 1 to 2147483647.", 1},
        {"plot y*x / collect nocollect;", "NOCOLLECT and COLLECT cannot both be given.", 1},
        {"plot y*dfbetas.;", "The statistic DFBETAS. cannot be plotted.", 0},
        {"plot y2*x;", "A variable of the PLOT statement is not in the analysis.", 0},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.statement);
        run(std::string("proc lfx data=p.points lineprinter; model y = x; plot y*x; run; ") + c.statement +
            " run; plot; run;");
        // Three groups: the accepted plot, the refused statement and the bare PLOT. A count of 3
        // shows that the step goes on after a refusal.
        ASSERT_EQ(snapshots.size(), 3u) << log();
        EXPECT_TRUE(logged(c.message)) << log();
        EXPECT_EQ(snapshots[1].requests.size(), c.left);
        EXPECT_EQ(snapshots[2].requests.size(), c.left);
        if (c.left == 0) {
            EXPECT_TRUE(logged("The PLOT statement names no plot")) << log();
        }
    }
    run("proc lfx data=p.points lineprinter; model y = x; plot; run;");
    EXPECT_TRUE(logged("The PLOT statement names no plot")) << log();
}

// With device graphics a model statistic against an observation statistic
// is kept as a dropped request (x code 0) with a note.
TEST_F(PlotRequests, MixedLevelsAreDroppedWithDeviceGraphics) {
    run("proc lfx data=p.points; model y = x; plot r.*cp. r.*nqq.; run;");
    ASSERT_EQ(snapshots.size(), 1u) << log();
    // R.*NQQ., refused under LINEPRINTER in the test above, is accepted here with x code -31. The
    // dropped pair keeps its place in the order and has kind 2.
    const std::vector<snapshot::request> expected = {{-7, 0, -1, 2}, {-7, -31, -1, 1}};
    EXPECT_EQ(snapshots[0].requests, expected);
    EXPECT_TRUE(logged("pairs statistics of different levels")) << log();
}

json oracle() {
    std::ifstream in(LFX_ORACLE_DIR "/plots/cases.json");
    // ASSERT cannot be used in a function that returns a value. If the file is absent, this
    // reports it before the parse throws on the empty input.
    EXPECT_TRUE(in.good());
    return json::parse(in);
}

void expect_range(const json& r, double lo, double hi, const std::string& what) {
    // The tolerance is absolute near zero and relative for large values: 1e-9 at 0, about 1e-7 at
    // 100.
    EXPECT_NEAR(lo, r[0].get<double>(), 1e-9 * (1 + std::fabs(r[0].get<double>()))) << what << " minimum";
    EXPECT_NEAR(hi, r[1].get<double>(), 1e-9 * (1 + std::fabs(r[1].get<double>()))) << what << " maximum";
}

TEST_F(PlotRequests, RangesOfVariablesAndStatisticsMatchR) {
    const json o = oracle()["ranges"];
    // Set before run, because capture reads the flag while the program executes.
    scan_after_run = true;
    // VAR brings x2 into the analysis although the model does not use it, so its range is scanned
    // too.
    run("proc lfx data=p.points lineprinter; var x2; model y = x; plot y*x; run;");
    ASSERT_EQ(snapshots.size(), 1u) << log();
    const snapshot& s = snapshots[0];
    ASSERT_EQ(s.scan, 0) << log();
    expect_range(o["x"], s.variable_min[x], s.variable_max[x], "x");
    expect_range(o["x2"], s.variable_min[x2], s.variable_max[x2], "x2");
    expect_range(o["y"], s.variable_min[y], s.variable_max[y], "y");
    const struct {
        const char* key;
        int k;
    } statistics[] = {{"p", 1}, {"stdp", 2}, {"r", 7}, {"student", 9}, {"cookd", 10}, {"h", 11}, {"rstudent", 13}};
    for (const auto& st : statistics)
        expect_range(o[st.key], s.statistic_min[static_cast<size_t>(st.k)], s.statistic_max[static_cast<size_t>(st.k)],
                     st.key);
}

}  // namespace
