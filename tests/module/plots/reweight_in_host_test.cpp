// REWEIGHT through whole programs: the refit after each statement against
// R's weighted least squares with the weights the statements leave in
// force (tests/oracle/reweight/reweight_oracle.R, checked again with
// statsmodels by reweight_check.py), the listing of changed and unchanged
// observations, the missing-value rules of conditions, the pure error and
// the observation statistics after a refit, and BY groups.
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "contract/catalogue_ids.h"
#include "model_harness.h"
#include "output/output_system.h"
#include "plots/edits.h"

namespace {

struct after_run {
    double nobs_used = 0;
    double weights_changed = 0;
    bool pure_error_valid = false;
    double pure_ss = 0;
    int64_t pure_df = 0;
};
std::vector<after_run> runs;

void keep_counts() {
    lfx::procedure_state* s = lfx::current_state();
    after_run r;
    r.nobs_used = s->nobs_used;
    r.weights_changed = s->plots.weights_changed;
    r.pure_error_valid = s->pure_error_valid && s->pure_error != nullptr;
    if (r.pure_error_valid) {
        r.pure_ss = s->pure_error[0].ss;
        r.pure_df = s->pure_error[0].df;
    }
    runs.push_back(r);
}

struct Reweight : model_test::ModelProgram {
    std::map<std::string, double> e =
        model_test::read_expected(std::string(LFX_ORACLE_DIR "/reweight/data/expected.csv"));

    void SetUp() override {
        ModelProgram::SetUp();
        runs.clear();
        model_test::after_statements = keep_counts;
    }
    std::vector<lfxhost::step_outcome> run_step(const std::string& statements, const std::string& options = "") {
        model_test::fits.clear();
        runs.clear();
        return lfxtest::run_program_in_process(session, "libname r '" LFX_ORACLE_DIR
                                                        "/reweight/data';\nproc lfx data=r.rw " +
                                                            options + "; " + statements + " quit;");
    }
    // The fit of RUN group k against the oracle's scenario.
    void expect_fit(size_t k, const std::string& key) {
        SCOPED_TRACE("run group " + std::to_string(k) + ": " + key);
        ASSERT_LT(k, model_test::fits.size()) << log();
        const model_test::fit_state& f = model_test::fits[k];
        const int y = f.n - 1;
        EXPECT_NEAR(f.coefficient(y, 0), e.at(key + ".b0"), 1e-10);
        EXPECT_NEAR(f.coefficient(y, 1), e.at(key + ".b1"), 1e-10);
        EXPECT_NEAR(f.at(y, y), e.at(key + ".sse"), 1e-10 * std::max(1.0, e.at(key + ".sse")));
        EXPECT_EQ(runs[k].nobs_used, e.at(key + ".nobs"));
        EXPECT_EQ(f.sum_freqs, e.at(key + ".nobs"));
    }
    // The log written since `from`.
    std::string log_since(size_t from) { return log().substr(from); }
};

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The observations a statement's listing names with `what` ("has weight 0").
std::set<int> listed(const std::string& text, const std::string& what) {
    std::set<int> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t p = line.find("Observation ");
        if (p == std::string::npos || line.find(what) == std::string::npos) continue;
        out.insert(std::atoi(line.c_str() + p + 12));
    }
    return out;
}

TEST_F(Reweight, EachStatementRefitsWithTheWeightsInForce) {
    run_step(
        "weight w; model y = x; run;"
        " reweight obs. = 5; run;"
        " reweight r. > 0.32; run;"
        " reweight / weight=0.5; run;"
        " reweight undo; run;"
        " reweight allobs / weight=0; reweight obs. <= 3 / weight=1; run;"
        " reweight status; run;"
        " reweight allobs / reset; run;"
        " reweight obs. = 5; reweight / reset; run;");
    // One capture per RUN group, and one for the end of the step.
    ASSERT_GE(model_test::fits.size(), 9u) << log();
    expect_fit(0, "base");
    expect_fit(1, "obs5");
    expect_fit(2, "r_gt");
    expect_fit(3, "half");
    expect_fit(4, "r_gt");
    expect_fit(5, "first3");
    expect_fit(6, "first3");
    expect_fit(7, "base");
    expect_fit(8, "base");
    // The titles say the weights were changed until ALLOBS / RESET.
    EXPECT_EQ(runs[0].weights_changed, 0);
    EXPECT_EQ(runs[1].weights_changed, 1);
    EXPECT_EQ(runs[7].weights_changed, 0);
    const std::string text = log();
    EXPECT_NE(text.find("NOTE: Observation 5 has weight 0."), std::string::npos) << text;
    EXPECT_NE(text.find("NOTE: 1 observation was given weight 0"), std::string::npos) << text;
    // R. > 0.32 selects observation 5 again: unchanged at weight 0.
    EXPECT_NE(text.find("NOTE: Observation 5 keeps weight 0."), std::string::npos) << text;
    EXPECT_NE(text.find("NOTE: 3 observations were given weight 0"), std::string::npos) << text;
    EXPECT_NE(text.find("NOTE: 4 observations were given weight 0.5."), std::string::npos) << text;
    EXPECT_NE(text.find("NOTE: The last REWEIGHT statement was undone."), std::string::npos) << text;
    EXPECT_NE(text.find("NOTE: Every observation has weight 0."), std::string::npos) << text;
    EXPECT_NE(text.find("NOTE: 3 observations were given weight 1."), std::string::npos) << text;
    // STATUS: the three observations at weight 1, then the others at 0.
    EXPECT_NE(text.find("NOTE: Observation 3 has weight 1.\nNOTE: Every other observation has weight 0."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("NOTE: Every observation has its own weight."), std::string::npos) << text;
    // RESET gives observation 5, which the statement before took out,
    // its own weight back: listed as changed.
    EXPECT_NE(text.find("NOTE: Observation 5 has its own weight.\nNOTE: 1 observation was given back its own"),
              std::string::npos)
        << text;
    EXPECT_GE(count_of(text, "was refitted after the observations were reweighted"), 9u) << text;
}

TEST_F(Reweight, WithoutAWeightVariableAndAcrossModels) {
    run_step("model y = x; run; reweight obs. = 5 / weight=3; reweight obs. = 7 / nolist; run; model y = x; run;");
    ASSERT_GE(model_test::fits.size(), 3u) << log();
    expect_fit(1, "unweighted");
    // The next MODEL with as many dependents is fitted with the weights in force.
    expect_fit(2, "unweighted");
    // NOLIST keeps the observation lines, not the count.
    EXPECT_EQ(listed(log(), "has weight 0.").count(7), 0u) << log();
    EXPECT_NE(log().find("NOTE: 1 observation was given weight 0"), std::string::npos) << log();
}

// A MODEL with another number of dependents drops the REWEIGHT lists: it
// and the models after it count every observation of the data pass again
// (z is missing for 3 of the 12 observations, so 9 are used).
TEST_F(Reweight, AModelThatDropsTheListsCountsEveryObservation) {
    run_step("weight w; var z; model y = x; run; reweight obs. = 1; run; model y z = x; run; model y = x; run;");
    ASSERT_GE(runs.size(), 4u) << log();
    EXPECT_EQ(runs[0].nobs_used, 9);
    EXPECT_EQ(runs[1].nobs_used, 8);
    EXPECT_EQ(runs[2].nobs_used, 9);
    EXPECT_EQ(runs[3].nobs_used, 9);
    EXPECT_EQ(runs[3].weights_changed, 0);
    ASSERT_GE(model_test::fits.size(), 4u) << log();
    EXPECT_NEAR(model_test::fits[3].coefficient(model_test::fits[3].n - 1, 1),
                model_test::fits[0].coefficient(model_test::fits[0].n - 1, 1), 1e-12);
}

TEST_F(Reweight, TheListingSaysWhatChanged) {
    // Observation 5 selected twice with the same weight is unchanged the
    // second time; with another weight it is changed and the later weight
    // counts.
    run_step(
        "model y = x; run; reweight obs. = 5 / weight=2; reweight obs. <= 5 & obs. >= 5 / weight=2;"
        " reweight obs. = 5 / weight=0.25; reweight obs. > 100; run;");
    const std::string text = log();
    EXPECT_NE(text.find("NOTE: Observation 5 has weight 2.\nNOTE: 1 observation was given weight 2."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("NOTE: Observation 5 keeps weight 2.\nNOTE: 0 observations were given weight 2."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("NOTE: Observation 5 has weight 0.25.\nNOTE: 1 observation was given weight 0.25."),
              std::string::npos)
        << text;
    // RESET without a condition gives the observations of the statement
    // before (5 and 6, both at weight 3 then) their own weight back: both
    // are changed.
    run_step(
        "model y = x; run; reweight obs. <= 4 or obs. = 6 / weight=3; reweight obs. >= 5 & obs. <= 6 / weight=3;"
        " reweight / reset; run;");
    const std::string reset = log_since(text.size());
    EXPECT_NE(reset.find("NOTE: Observation 5 has its own weight.\nNOTE: Observation 6 has its own weight.\n"
                         "NOTE: 2 observations were given back their own weight."),
              std::string::npos)
        << reset;
    // A statement that selects nothing still closes with its count.
    EXPECT_NE(text.find("NOTE: 0 observations were given weight 0"), std::string::npos) << text;
}

// The missing-value rules of a condition: z is missing for observations 2,
// 5 and 9 and is not an analysis variable; name is a character variable.
TEST_F(Reweight, ConditionsFollowTheMissingValueRules) {
    const struct {
        const char* condition;
        std::set<int> selected;
    } cases[] = {
        {"z = .", {2, 5, 9}},
        {"z <= .", {2, 5, 9}},
        {"z >= .", {2, 5, 9}},
        {"z < .", {}},
        {"z > .", {}},
        {"z ne .", {}},
        {"z < 2", {2, 3, 5, 9, 11}},  // a missing value is less than any number
        {"z le 1", {2, 3, 5, 9, 11}},
        {"z ^= 3", {2, 3, 4, 5, 6, 7, 9, 10, 11, 12}},
        {"z > 5", {10}},
        {"z >= 5", {7, 10}},
        {"obs. > 0 & z < 2", {3, 11}},  // a missing second operand never holds
        {"obs. > 100 | z = .", {}},
        // A missing constant in the second comparison: a value present
        // counts as greater than it, a missing value still never holds.
        {"obs. > 0 & z > .", {1, 3, 4, 6, 7, 8, 10, 11, 12}},
        {"obs. > 0 & z = .", {}},
        {"obs. > 100 | z >= .", {1, 3, 4, 6, 7, 8, 10, 11, 12}},
        {"obs. > 100 | z < 2", {3, 11}},
        {"z = . & obs. < 6", {2, 5}},
        {"z = . | obs. = 1", {1, 2, 5, 9}},
        {"name = 'alpha'", {1, 5, 9}},
        {"name > 'beta'", {3, 4, 7, 8, 11, 12}},
        {"name ne 'gamma' & z >= 3", {1, 4, 8, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition);
        const size_t from = log().size();
        run_step(std::string("model y = x; run; reweight ") + c.condition + "; run;");
        const std::string text = log_since(from);
        EXPECT_EQ(listed(text, "has weight 0."), c.selected) << text;
        EXPECT_NE(text.find("NOTE: " + std::to_string(c.selected.size()) +
                            (c.selected.size() == 1 ? " observation was" : " observations were") + " given weight 0"),
                  std::string::npos)
            << text;
    }
}

TEST_F(Reweight, RefusedStatementsSayWhy) {
    const struct {
        const char* statement;
        const char* message;
    } cases[] = {
        {"reweight name = 3;", "A number cannot be compared with a character variable."},
        {"reweight z = 'a';", "A quoted text cannot be compared with a numeric variable."},
        {"reweight r. > 'a';", "A quoted text cannot be compared with a numeric variable."},
        {"reweight obs. = 1 / weight=-2;", "WEIGHT= must not be negative."},
        {"reweight rmse. > 1;", "A condition can compare only a variable"},
        {"reweight undo;", "There is no REWEIGHT statement to undo."},
        {"reweight obs. = 1 / reset weight=2;", "RESET restores the original weights."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        const size_t from = log().size();
        run_step(std::string("model y = x; run; ") + c.statement + " run;");
        EXPECT_NE(log_since(from).find(c.message), std::string::npos) << log_since(from);
    }
    // Two dependents.
    const size_t from = log().size();
    run_step("model y z = x; run; reweight obs. = 1; paint obs. = 1; run;", "lineprinter");
    EXPECT_NE(log_since(from).find("The REWEIGHT statement needs a model with exactly one dependent variable."),
              std::string::npos);
    EXPECT_NE(log_since(from).find("The PAINT statement needs a model with exactly one dependent variable."),
              std::string::npos);
}

TEST_F(Reweight, PureErrorAndObservationStatisticsFollowTheNewWeights) {
    run_step(
        "weight w; model y = x / lackfit; run; reweight obs. = 5 / weight=3; print; run;"
        " reweight allobs / reset; reweight obs. = 6; print; run;");
    ASSERT_GE(runs.size(), 3u) << log();
    ASSERT_TRUE(runs[1].pure_error_valid) << log();
    EXPECT_NEAR(runs[1].pure_ss, e.at("lackfit.pure_ss"), 1e-10);
    EXPECT_EQ(runs[1].pure_df, static_cast<int64_t>(e.at("lackfit.pure_df")));
    ASSERT_TRUE(runs[2].pure_error_valid) << log();
    EXPECT_NEAR(runs[2].pure_ss, e.at("lackfit_out.pure_ss"), 1e-10);
    EXPECT_EQ(runs[2].pure_df, static_cast<int64_t>(e.at("lackfit_out.pure_df")));

    // OUTPUT after REWEIGHT OBS. = 5 writes the refit's predictions and
    // leverages (observation 5 at weight 0 has leverage 0).
    run_step("weight w; model y = x; run; reweight obs. = 5; output out=work.o p=p h=h; run;");
    const auto o = model_test::read_csv(dir + "/work/o.csv");
    ASSERT_EQ(o.count("p"), 1u) << log();
    ASSERT_EQ(o.at("p").size(), 12u);
    for (int i = 1; i <= 12; ++i) {
        EXPECT_NEAR(o.at("p")[i - 1], e.at("obs5.p" + std::to_string(i)), 1e-10) << i;
        EXPECT_NEAR(o.at("h")[i - 1], e.at("obs5.h" + std::to_string(i)), 1e-10) << i;
    }
}

// A condition on an observation statistic is judged on the fit in force
// when the statement runs: after an earlier REWEIGHT of the same RUN group
// (ALLOBS / RESET, UNDO) and for PAINT after REWEIGHT, R's hatvalues of
// that fit (tests/oracle/refits/refits_oracle.R) say which observations
// the condition selects.
TEST(EditConditions, UseTheStatisticsOfTheFitInForce) {
    std::map<std::string, std::set<int>> sets;
    {
        std::ifstream in(LFX_ORACLE_DIR "/refits/data/leverage_sets.txt");
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string name;
            words >> name;
            for (int o; words >> o;) sets[name].insert(o);
        }
    }
    const struct {
        const char* name;
        const char* statements;
        const char* after;  // the selecting statement's listing follows this
        const char* what;
    } cases[] = {
        // Every weight 2, then back to the own weights: the leverages of the
        // unweighted fit, not those of weight 1 against the matrix of weight 2.
        {"reset", "reweight allobs / weight=2; run; reweight allobs / reset; reweight h. > 0.08; run;",
         "Every observation has its own weight.", "has weight 0."},
        // Observations 1 to 5 out, then undone: the fit of all observations.
        {"undo", "reweight obs. <= 5 / weight=0; run; reweight undo; reweight h. > 0.12; run;",
         "The last REWEIGHT statement was undone.", "has weight 0."},
        // PAINT after REWEIGHT in one RUN group: the fit without 1 to 5.
        {"paint", "reweight obs. <= 5 / weight=0; paint h. > 0.15 / symbol='x'; run;", "taken out of the fit.",
         "has the paint symbol 'x'."},
    };
    // Graphics on (the reports' diagnostic graphs make the statistics
    // early) and off, as for a listing alone.
    for (const bool on : {false, true}) {
        lfxtest::program_host host("edit_conditions", true, on);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (on ? " with graphics" : " without graphics"));
            ASSERT_FALSE(sets[c.name].empty());
            const size_t from = host.session.log().copy().size();
            lfxtest::run_program_in_process(host.session, "libname f '" LFX_ORACLE_DIR
                                                          "/refits/data';\n"
                                                          "proc lfx data=f.leverage lineprinter; model y1 = x1 x2; "
                                                          "run; " +
                                                              std::string(c.statements) + " quit;");
            const std::string text = host.session.log().copy().substr(from);
            const size_t at = text.find(c.after);
            ASSERT_NE(at, std::string::npos) << text;
            EXPECT_EQ(listed(text.substr(at), c.what), sets[c.name]) << text;
        }
    }
}

TEST_F(Reweight, ByGroupsKeepEachStatementToItself) {
    // The first statement is refused in the first group, which ends there;
    // the second group passes over it and applies the second alone.
    run_step("by g; weight w; model y = x; reweight obs. = 1 / weight=-1; reweight obs. = 2; run;");
    ASSERT_EQ(model_test::fits.size(), 2u) << log();
    expect_fit(0, "by1");
    expect_fit(1, "by2");
    EXPECT_EQ(count_of(log(), "WEIGHT= must not be negative."), 1u) << log();

    // UNDO back to nothing in every group, then a statement of its own.
    run_step("by g; weight w; model y = x; reweight obs. = 1; reweight undo; reweight undo; reweight obs. = 2; run;");
    ASSERT_EQ(model_test::fits.size(), 2u) << log();
    expect_fit(1, "by2");
    EXPECT_EQ(count_of(log(), "There is no REWEIGHT statement to undo."), 2u) << log();
}

}  // namespace

namespace {

struct Paint : Reweight {};

TEST_F(Paint, MarksObservationsAndListsThem) {
    run_step(
        "model y = x; run;"
        " paint x >= 5 / symbol='R'; paint obs. = 1; paint / reset; paint undo; paint status;"
        " paint allobs / symbol='*'; paint allobs / reset; paint obs. = 3 / symbol=''''; run;",
        "lineprinter");
    const std::string text = log();
    EXPECT_EQ(listed(text, "has the paint symbol 'R'."), (std::set<int>{1, 9, 10, 11, 12})) << text;
    EXPECT_NE(text.find("NOTE: 4 observations were painted with the symbol 'R'."), std::string::npos) << text;
    // Without SYMBOL= the last symbol is used again.
    EXPECT_NE(text.find("NOTE: Observation 1 has the paint symbol 'R'.\nNOTE: 1 observation was painted"),
              std::string::npos)
        << text;
    // RESET takes from observation 1 the symbol the statement before gave it.
    EXPECT_NE(text.find("NOTE: Observation 1 has no paint symbol.\nNOTE: 1 observation lost its paint symbol."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("NOTE: The last PAINT statement was undone."), std::string::npos) << text;
    // STATUS after the UNDO: observation 1 has its symbol back.
    EXPECT_NE(text.find("NOTE: Observation 1 has the paint symbol 'R'.\nNOTE: Observation 9 has the paint symbol 'R'."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("NOTE: Every observation has the paint symbol '*'."), std::string::npos) << text;
    EXPECT_NE(text.find("NOTE: No observation has a paint symbol."), std::string::npos) << text;
    EXPECT_NE(text.find("NOTE: Observation 3 has the paint symbol '''."), std::string::npos) << text;
    // PAINT does not refit.
    EXPECT_EQ(count_of(text, "was refitted after"), 0u) << text;
}

TEST_F(Paint, IsRefusedWhereItCannotMark) {
    const struct {
        const char* step;
        const char* message;
    } cases[] = {
        {"model y = x; run; paint obs. = 1; run;", "The PAINT statement cannot be used with device graphics."},
        {"lineprinter; model y z = x; run; paint obs. = 1; run;",
         "The PAINT statement needs a model with exactly one dependent variable."},
        // Two dependents are refused before device graphics are.
        {"model y z = x; run; paint obs. = 1; run;",
         "The PAINT statement needs a model with exactly one dependent variable."},
        {"lineprinter; model y = x; run; paint obs. = 1 / symbol=''; run;", "The SYMBOL= string is empty"},
        {"lineprinter; model y = x; run; paint undo; run;", "There is no PAINT statement to undo."},
        {"lineprinter; model y = x; run; paint obs. = 1 / reset symbol='x'; run;", "SYMBOL= is ignored with RESET."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const size_t from = log().size();
        std::string step = c.step;
        const bool printer = step.rfind("lineprinter; ", 0) == 0;
        run_step(printer ? step.substr(13) : step, printer ? "lineprinter" : "");
        EXPECT_NE(log_since(from).find(c.message), std::string::npos) << log_since(from);
    }
    // The empty symbol's message is 212/430.
    EXPECT_EQ(lfx::msg::paint_symbol_empty.table(), 212);
    EXPECT_EQ(lfx::msg::paint_symbol_empty.number(), 430);
}

// PAINT marks only observations in the fit: not those REWEIGHT took out
// (once the model is refitted), nor those with a missing regressor.
TEST_F(Paint, LeavesOutObservationsNotInTheFit) {
    run_step("model y = x; run; reweight obs. = 4; print; run; paint obs. <= 5 / symbol='o'; run;", "lineprinter");
    EXPECT_EQ(listed(log(), "has the paint symbol 'o'."), (std::set<int>{1, 2, 3, 5})) << log();
    // z is missing for observations 2, 5 and 9.
    run_step("model y = z; run; paint obs. <= 5 / symbol='m'; run;", "lineprinter");
    EXPECT_EQ(listed(log(), "has the paint symbol 'm'."), (std::set<int>{1, 3, 4})) << log();
}

}  // namespace

namespace {

struct PaintedPlot : Reweight {};

// The painted observations show their symbol in the printer plot: the
// listing with PAINT holds as many more 'R' as observations were painted.
TEST_F(PaintedPlot, ShowsThePaintSymbols) {
    const auto listing_of = [&](const std::string& statements) {
        const size_t from = output->listing().size();
        run_step(statements, "lineprinter");
        return output->listing().substr(from);
    };
    const std::string plain = listing_of("model y = x; run; plot r.*p.; run;");
    const size_t log_from = log().size();
    const std::string painted = listing_of("model y = x; run; paint r. > 0.5 / symbol='R'; plot r.*p.; run;");
    const std::string text = log_since(log_from);
    const std::set<int> marked = listed(text, "has the paint symbol 'R'.");
    ASSERT_FALSE(marked.empty()) << text;
    const auto count_char = [](const std::string& s, char c) { return std::count(s.begin(), s.end(), c); };
    EXPECT_EQ(count_char(painted, 'R') - count_char(plain, 'R'), static_cast<long>(marked.size())) << painted;
}

}  // namespace
