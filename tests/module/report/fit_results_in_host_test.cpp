// The fit record of a dependent against R: the record that the report
// leaves for the later readers holds the analysis of variance, the fit
// statistics, every parameter statistic and the dependences that lm,
// anova, drop1, car::vif and confint give (tests/oracle/report, produced by
// report_oracle.R).  A TEST statement's handler reads it inside the step.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frame/host_binding.h"
#include "frame/procedure_state.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "memory/pool.h"
#include "output/format.h"
#include "program_runner.h"
#include "report/fit_results.h"
#include "report/report.h"

namespace {

using json = nlohmann::ordered_json;

// The distribution routines' working accuracy, as the report tests use it.
constexpr double pvalue_tolerance = 1.053671212772351e-8;

// What a handler saw of the record; the record itself lives in the step pool.
struct record_copy {
    // The pointers inside this copy still lead into the step pool, so after the step only its
    // plain values may be read; the rows and terms are held in the vectors below.
    lfx::dependent_fit_results fit{};
    int32_t expected_column = -1;
    std::vector<lfx::parameter_result> parameters;
    std::vector<std::string> names;  // of the parameters' columns
    std::vector<lfx::dependence_term> terms;
    std::vector<std::string> column_names;
};
record_copy seen;

// Column names are stored at a fixed width of name_width, so the length has to be trimmed before a
// name can equal one from the fixture.
std::string column_name(const lfx::procedure_state* s, int32_t c) {
    const char* name = s->column_names[c];
    return std::string(name, static_cast<size_t>(lfx::trimmed_length(name, s->name_width)));
}

int32_t copy_record() {
    const lfx::procedure_state* s = lfx::current_state();
    // Starts from an empty copy, so that a step without a record cannot leave the values of an
    // earlier run behind.
    seen = record_copy{};
    // The dependents take the last ndep of the columns 0 to nvars, so this is the first of them:
    // with nvars = 5 and ndep = 1 it is 5 + 1 - 1 = 5.
    seen.expected_column = s->nvars + 1 - s->ndep;
    if (s->fit_results == nullptr) return 0;
    const lfx::dependent_fit_results& f = *s->fit_results;
    seen.fit = f;
    seen.parameters.assign(f.parameters, f.parameters + f.parameter_count);
    // Names are resolved here because the column table is reached through the procedure state,
    // which the test body does not use after the step.
    for (const auto& e : seen.parameters) seen.names.push_back(column_name(s, e.column));
    seen.terms.assign(f.terms, f.terms + f.term_count);
    for (int32_t c = 0; c < s->nvars + 1; ++c) seen.column_names.push_back(column_name(s, c));
    return 0;
}

struct FitRecord : ::testing::Test, lfxtest::program_host {
    FitRecord() : program_host("fitrecord") {}
    // The handler is process-wide and has to be removed, or a later test with a TEST statement
    // would call it.
    void TearDown() override { lfx::set_test_handler_for_testing(nullptr); }

    // A case of the report oracle with a TEST statement after its MODEL.
    json run_case(const std::string& name) {
        std::ifstream in(std::string(LFX_ORACLE_DIR "/report") + "/cases.json");
        const json cases = json::parse(in)["cases"];
        for (const json& c : cases) {
            if (c["name"] != name) continue;
            std::string program = c["program"].get<std::string>();
            // Replaces the first "; run;", six characters, so the TEST statement falls inside the
            // step. A program without that text makes replace throw. The handler must be installed
            // before this function is called.
            program.replace(program.find("; run;"), 6, "; test x1 = 0; run;");
            lfxtest::run_program_in_process(session, "libname rpt '" + std::string(LFX_ORACLE_DIR "/report") +
                                                         "/data';\n" + program);
            return c;
        }
        ADD_FAILURE() << "no case " << name;
        return {};
    }
};

// A fixture value: a number, null for ".", or ".B", ".I", ".M".
void expect_value(const json& expected, double got, double tolerance, const std::string& where) {
    if (expected.is_null()) {
        // Missing values are NaNs, which compare unequal even to themselves, so the ordinary one
        // is recognised by its bit pattern.
        EXPECT_EQ(std::bit_cast<uint64_t>(got), 0xFFFFD10000000000ULL) << where << ": expected \".\", got " << got;
    } else if (expected.is_string()) {
        EXPECT_EQ(lfxhost::output::special_missing_name(got), expected.get<std::string>()) << where;
    } else {
        const double e = expected.get<double>();
        ASSERT_TRUE(std::isfinite(got)) << where << ": expected " << e << ", got a missing value";
        // Near zero a relative test is too strict: for an expected 1e-14, a result of 3e-14 is off
        // by 200 percent yet is only rounding. For an expected 0 the relative allowance below is
        // 0, so this line is what admits a tiny residue.
        if (std::fabs(e) < 1e-3 && std::fabs(got - e) <= 1e-12) return;
        EXPECT_LE(std::fabs(got - e), tolerance * std::fabs(e)) << where << ": expected " << e << ", got " << got;
    }
}

double tolerance_of(const std::string& column) {
    // The prefix covers Probt, ProbF, ProbFI and ProbFII; SeqProbFI begins differently and is
    // named separately.
    return column.rfind("Prob", 0) == 0 || column == "SeqProbFI" ? pvalue_tolerance : 1e-9;
}

TEST_F(FitRecord, HoldsWhatRGivesForTheFixtures) {
    using P = lfx::parameter_result;
    // Maps the fixture's column names to members of the record, so the loops below can follow
    // whatever the fixture contains. A column without an entry makes at() throw, so it cannot go
    // unchecked unnoticed.
    const std::map<std::string, double P::*> parameter_fields = {
        {"DF", &P::df},
        {"Estimate", &P::estimate},
        {"StdErr", &P::stderr_},
        {"tValue", &P::t},
        {"Probt", &P::prob_t},
        {"TypeISS", &P::type1_ss},
        {"TypeIISS", &P::type2_ss},
        {"StandardizedEst", &P::standardized},
        {"SemiCorrTypeI", &P::semipartial1},
        {"CumRSquare", &P::cumulative_rsquare},
        {"FValueI", &P::f1},
        {"ProbFI", &P::prob_f1},
        {"SeqFValueI", &P::sequential_f1},
        {"SeqProbFI", &P::sequential_prob_f1},
        {"SqPartCorrTypeI", &P::partial1},
        {"SemiCorrTypeII", &P::semipartial2},
        {"FValueII", &P::f2},
        {"ProbFII", &P::prob_f2},
        {"SqPartCorrTypeII", &P::partial2},
        {"Tolerance", &P::tolerance},
        {"VarianceInflation", &P::vif},
        {"LowerCL", &P::lower},
        {"UpperCL", &P::upper}};
    using A = lfx::anova_row;
    const std::map<std::string, double A::*> anova_fields = {
        {"DF", &A::df}, {"SS", &A::ss}, {"MS", &A::ms}, {"FValue", &A::f}, {"ProbF", &A::prob}};
    using F = lfx::dependent_fit_results;
    const std::map<std::string, double F::*> fit_fields = {{"RootMSE", &F::root_mse},
                                                           {"DependentMean", &F::dependent_mean},
                                                           {"CoeffVar", &F::coeff_var},
                                                           {"RSquare", &F::rsquare},
                                                           {"AdjRSq", &F::adjusted_rsquare}};

    // Every optional statistic; then a regressor left out as 2 x1.
    for (const char* name : {"stackloss_all_columns", "collinear_x2_twice_x1"}) {
        SCOPED_TRACE(name);
        lfx::set_test_handler_for_testing(&copy_record);
        const json c = run_case(name);
        const json& expected = c["dependents"]["y"];
        // Refers to the global that the handler filled during run_case; the next case overwrites
        // it, so each case is checked completely before the next one runs.
        const lfx::dependent_fit_results& f = seen.fit;
        ASSERT_TRUE(f.valid);
        EXPECT_EQ(f.v, seen.expected_column);

        const std::map<std::string, const A*> rows = {{"model", &f.model}, {"error", &f.error}, {"total", &f.total}};
        for (const auto& [row, values] : expected["ANOVA"].items()) {
            // This entry is the label of the total row, a text and not a row of values.
            if (row == "total_label") continue;
            for (const auto& [column, e] : values.items())
                expect_value(e, rows.at(row)->*anova_fields.at(column), tolerance_of(column), row + " " + column);
        }
        EXPECT_FALSE(f.uncorrected_total);
        for (const auto& [statistic, e] : expected["FitStatistics"].items())
            expect_value(e, f.*fit_fields.at(statistic), 1e-9, statistic);

        const json& estimates = expected["ParameterEstimates"];
        // Stops the case when the counts differ, since the loop below indexes both lists by the
        // fixture's length.
        ASSERT_EQ(seen.parameters.size(), estimates.size());
        EXPECT_EQ(f.regressor_count, f.parameter_count);
        for (size_t k = 0; k < estimates.size(); ++k) {
            const std::string variable = estimates[k]["Variable"].get<std::string>();
            EXPECT_EQ(seen.names[k], variable);
            for (const auto& [column, e] : estimates[k].items())
                if (column != "Variable")
                    expect_value(e, seen.parameters[k].*parameter_fields.at(column), tolerance_of(column),
                                 variable + " " + column);
        }

        // The dependences: a left-out column and its terms.
        const json equations = expected.value("DependenceEquations", json::array());
        EXPECT_EQ(f.dependence_count, static_cast<int32_t>(equations.size()));
        // The terms of all dependences lie in one flat list, so this index runs on across
        // equations and is not reset. It relies on ordered_json keeping the file's order of terms;
        // a plain json object would sort them by name.
        size_t term = 0;
        for (const json& equation : equations)
            for (const auto& [column, coefficient] : equation["terms"].items()) {
                ASSERT_LT(term, seen.terms.size());
                EXPECT_EQ(seen.column_names.at(seen.terms[term].left), equation["left"].get<std::string>());
                EXPECT_EQ(seen.column_names.at(seen.terms[term].column), column);
                expect_value(coefficient, seen.terms[term].coefficient, 1e-9, "dependence on " + column);
                ++term;
            }
        // Catches terms in the record that the fixture does not have.
        EXPECT_EQ(term, seen.terms.size());
    }
}

// Fails each allocation of the record in turn (a fresh record each time):
// every failure returns 1 and leaves no valid record, and the record then
// made holds the same fit.  A report whose record cannot be made returns 1.
struct allocation_trial {
    // The return code of one compute_fit_results call, and whether a record marked valid was in
    // place after it.
    int32_t rc;
    bool valid;
};
std::vector<allocation_trial> trials;
int32_t report_rc = 0;

int32_t fail_each_allocation() {
    lfx::procedure_state* s = lfx::current_state();
    // Selects the first dependent, the same column that copy_record computes.
    s->current_dependent = s->nvars + 1 - s->ndep;
    trials.clear();
    // Trial n makes the n-th allocation fail, and the loop ends at the first success, when n has
    // passed the last allocation. With four allocations, trials 1 to 4 fail and trial 5 succeeds,
    // giving five entries. The limit of 20 ends the loop if no trial succeeds.
    for (int64_t n = 1; n <= 20; ++n) {
        s->fit_results = nullptr;
        lfxhost::allocation_state::fail_allocation_at(n);
        const int32_t rc = lfx::compute_fit_results(s, {});
        trials.push_back({rc, s->fit_results != nullptr && s->fit_results->valid});
        if (rc == 0) break;
    }
    // The successful trial never reached its failing allocation, so the request is still armed and
    // must be withdrawn before anything else allocates.
    lfxhost::allocation_state::fail_allocation_at(0);
    lfxhost::allocation_state::clear_pending();
    // Taken now because the record is dropped just below; the test compares this copy with the one
    // from an undisturbed run.
    copy_record();
    const record_copy made = seen;
    s->fit_results = nullptr;
    lfxhost::allocation_state::fail_allocation_at(1);
    // With no record in place and the first allocation failing, the report cannot make one. Its
    // code is kept in report_rc, and the handler itself still returns 0.
    report_rc = lfx::report_fitted_model();
    lfxhost::allocation_state::fail_allocation_at(0);
    lfxhost::allocation_state::clear_pending();
    seen = made;
    return 0;
}

TEST_F(FitRecord, AllocationFailuresLeaveNoValidRecord) {
    lfx::set_test_handler_for_testing(&copy_record);
    run_case("collinear_x2_twice_x1");
    // A copy, because the second run overwrites seen.
    const record_copy clean = seen;
    lfx::set_test_handler_for_testing(&fail_each_allocation);
    run_case("collinear_x2_twice_x1");
    // The record, its flags, its rows and its dependence terms.
    ASSERT_EQ(trials.size(), 5u);
    // Leaves out the last trial, the successful one, which is checked separately below.
    for (size_t k = 0; k + 1 < trials.size(); ++k) {
        EXPECT_EQ(trials[k].rc, 1) << k;
        EXPECT_FALSE(trials[k].valid) << k;
    }
    EXPECT_EQ(trials.back().rc, 0);
    EXPECT_TRUE(trials.back().valid);
    EXPECT_EQ(report_rc, 1);
    ASSERT_EQ(seen.parameters.size(), clean.parameters.size());
    for (size_t k = 0; k < clean.parameters.size(); ++k) {
        // Compared by bits: the fit must be identical after the failed attempts, and a missing
        // value, being a NaN, would never equal itself under ==.
        EXPECT_EQ(std::bit_cast<uint64_t>(seen.parameters[k].estimate),
                  std::bit_cast<uint64_t>(clean.parameters[k].estimate));
        EXPECT_EQ(std::bit_cast<uint64_t>(seen.parameters[k].stderr_),
                  std::bit_cast<uint64_t>(clean.parameters[k].stderr_));
    }
    // x2 is twice x1, so its dependence has x1 as its only term.
    ASSERT_EQ(seen.terms.size(), 1u);
}

}  // namespace
