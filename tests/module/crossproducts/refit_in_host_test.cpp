// Refits through whole programs on a small data set with an exactly
// collinear column (x3 = x1 + x2): singular columns, ADD and DELETE, Type I
// sums of squares, restriction rows and the group F test.  Expected values
// come from R (tests/oracle/model/refit_oracle.R).
#include <cmath>
#include <filesystem>

#include "crossproducts/model_crossproducts.h"
#include "contract/missing.h"
#include "frame/pools.h"
#include "csv_rows.h"
#include "model_harness.h"

namespace {

using model_test::fit_state;
using model_test::fits;
using model_test::ModelProgram;

std::map<std::string, double> expected() {
    return model_test::read_expected(std::string(LFX_ORACLE_DIR "/model/data/refit_expected.csv"));
}

void expect_near_relative(double value, double reference, const std::string& what) {
    EXPECT_NEAR(value, reference, 1e-10 * std::max(1.0, std::fabs(reference))) << what;
}

// Coefficients of the only dependent by working-column name.
double b(const fit_state& f, const std::string& name) { return f.coefficient(f.n - 1, f.column(name)); }

TEST_F(ModelProgram, CollinearColumnStaysOutUntilDeleteMakesRoom) {
    run("proc lfx data=m.collinear; model y = x1 x2 x3 x4; run; delete x1; run;"
        " add x1; run; add x2; run; delete x1; run; quit;");
    const auto e = expected();
    ASSERT_GE(fits.size(), 5u) << log();
    const fit_state& full = fits[0];
    EXPECT_EQ(full.flags.substr(0, 5), "11101");
    EXPECT_EQ(full.nswept, 4);
    expect_near_relative(b(full, "Intercept"), e.at("full.(Intercept)"), "intercept");
    expect_near_relative(b(full, "x1"), e.at("full.x1"), "x1");
    expect_near_relative(b(full, "x2"), e.at("full.x2"), "x2");
    expect_near_relative(b(full, "x4"), e.at("full.x4"), "x4");

    // DELETE x1 sweeps it out and retries x3, which now enters.
    const fit_state& deleted = fits[1];
    EXPECT_EQ(deleted.flags.substr(0, 5), "10111");
    EXPECT_EQ(deleted.nswept, 4);
    EXPECT_EQ(deleted.include[1], 0);
    expect_near_relative(b(deleted, "x2"), e.at("delete_x1.x2"), "x2 after delete");
    expect_near_relative(b(deleted, "x3"), e.at("delete_x1.x3"), "x3 after delete");
    expect_near_relative(b(deleted, "x4"), e.at("delete_x1.x4"), "x4 after delete");

    // ADD x1 back: a combination of x2 and x3, so not swept, but marked.
    const fit_state& added = fits[2];
    EXPECT_EQ(added.flags.substr(0, 5), "10111");
    EXPECT_EQ(added.include[1], 1);
    EXPECT_EQ(added.nswept, 4);
    const std::string text = log();
    EXPECT_NE(text.find("The variable x1 is deleted from the model."), std::string::npos) << text;
    EXPECT_NE(text.find("The variable x1 is added to the model."), std::string::npos);
    // ADD of a column already in the model, DELETE of an unswept one.
    EXPECT_NE(text.find("The variable x2 is already in the model."), std::string::npos);
    // The refused ADD leaves a text line in the output.
    std::function<bool(const lfxhost::output::node&)> has_line = [&](const lfxhost::output::node& node) {
        for (const std::string& line : node.lines)
            if (line.find("x1 is a linear combination") != std::string::npos) return true;
        for (const auto& child : node.children)
            if (has_line(*child)) return true;
        return false;
    };
    bool found = false;
    for (const auto& node : output->tree().steps.back().nodes) found = found || has_line(*node);
    EXPECT_TRUE(found);
    EXPECT_EQ(fits[3].nswept, 4);
    EXPECT_EQ(fits[4].include[1], 0);
    EXPECT_EQ(fits[4].nswept, 4);  // x1 was never swept: nothing else changes
}

TEST_F(ModelProgram, AddAndDeleteRefusals) {
    run("proc lfx data=m.collinear; model y = x1 x2 x4; run; delete x4; run; delete x4; run; add; run;"
        " add y; run; quit;");
    const std::string text = log();
    EXPECT_NE(text.find("The variable x4 is not in the model."), std::string::npos) << text;
    EXPECT_NE(text.find("column 99: the variable y of the ADD statement is in neither the MODEL nor the VAR"),
              std::string::npos);
    // Refused lists refit nothing.
    EXPECT_EQ(text.find("refitted after regressors were added"), std::string::npos);
    EXPECT_NE(text.find("expected a variable name"), std::string::npos);
    ASSERT_FALSE(fits.empty());
    EXPECT_EQ(fits.back().nswept, 3);
}

TEST_F(ModelProgram, TypeOneSumsOfSquaresAddUpToTheModelSum) {
    std::vector<double> rows;
    model_test::after_statements = [&] {
        lfx::procedure_state* s = lfx::current_state();
        const int g = s->nvars + 1 - s->ndep;
        rows.assign(s->seq_estimates, s->seq_estimates + g * s->ndep);
    };
    run("proc lfx data=m.collinear; model y = x1 x2 x4 / ss1; run; quit;");
    const auto e = expected();
    ASSERT_GE(rows.size(), 4u);
    expect_near_relative(rows[0] - rows[1], e.at("ss1.x1"), "x1");
    expect_near_relative(rows[1] - rows[2], e.at("ss1.x2"), "x2");
    expect_near_relative(rows[2] - rows[3], e.at("ss1.x4"), "x4");
    const fit_state& f = fits.back();
    expect_near_relative(rows[0] - rows[3], rows[0] - f.at(f.n - 1, f.n - 1), "model SS");
}

// Restriction rows as the RESTRICT statement appends them: each is
// coefficient 1 on x1 and -1 on x2 with right-hand side 0.
int restriction_count = 0;
int32_t build_restrictions(int32_t* rows, lfx::statement_node*) {
    if (!model_test::restrict_x1_equals_x2(rows)) return 0;
    lfx::procedure_state* s = lfx::current_state();
    s->in_model[model_test::column_named(s, "x1")] = s->in_model[model_test::column_named(s, "x2")] = 2;
    restriction_count = *rows;
    return 0;
}

TEST_F(ModelProgram, RestrictionRowHoldsAndADependentOneIsNeverSwept) {
    lfx::set_restrict_handler_for_testing(&build_restrictions);
    run("proc lfx data=m.collinear; model y = x1 x2 x4; restrict x1 = x2; run;"
        " model y = x1 x2 x4; restrict x1 = x2; restrict x1 = x2; run; delete x1; run; quit;");
    lfx::set_restrict_handler_for_testing(nullptr);
    const auto e = expected();
    ASSERT_GE(fits.size(), 3u) << log();
    for (size_t k : {0u, 1u}) {
        const fit_state& f = fits[k];
        const int y = f.n - 1;
        EXPECT_EQ(f.nswept, 3) << k;  // four columns less one restriction
        expect_near_relative(b(f, "Intercept"), e.at("restricted.b0"), "b0");
        expect_near_relative(b(f, "x1"), e.at("restricted.b1"), "b1");
        expect_near_relative(b(f, "x2"), e.at("restricted.b2"), "b2");
        expect_near_relative(b(f, "x4"), e.at("restricted.b4"), "b4");
        EXPECT_NEAR(f.coefficient(y, f.column("x1")), f.coefficient(y, f.column("x2")), 1e-13);
        EXPECT_EQ(f.flags[static_cast<size_t>(f.n)], '1');
    }
    EXPECT_EQ(fits[1].restrict_rows, 2);
    EXPECT_EQ(fits[1].flags[static_cast<size_t>(fits[1].n + 1)], '0');
    // A restricted column must stay.
    EXPECT_NE(log().find("The variable x1 cannot be deleted"), std::string::npos) << log();
}

// A restriction holds whatever the units of the data: with every column
// multiplied by 2^k (exact in doubles) the restricted fit is R's, its
// intercept scaled by 2^k.  Its row's diagonal, -L C^-1 L', shrinks as
// 2^-2k: far below any fixed floor when the values are near 1e30.
TEST_F(ModelProgram, RestrictionHoldsInEveryUnit) {
    const auto e = expected();
    const auto records = lfxtest::read_csv_records(LFX_ORACLE_DIR "/model/data/collinear.csv");
    const std::string folder = dir + "/units";
    std::filesystem::create_directories(folder);
    for (const int k : {-200, -100, 0, 100, 200, 400}) {
        SCOPED_TRACE("2^" + std::to_string(k));
        lfxtest::write_scaled_csv(folder + "/d.csv", records, {"x1", "x2", "x4", "y"},
                                  {{"x1", k}, {"x2", k}, {"x4", k}, {"y", k}});
        run("libname u '" + folder + "';\nproc lfx data=u.d outest=work.est edf noprint; model y = x1 x2 x4; restrict x1 = x2; run; quit;");
        const auto rows = lfxtest::read_csv_records(dir + "/work/est.csv");
        ASSERT_EQ(rows.size(), 1u) << log();
        const auto& r = rows[0];
        expect_near_relative(std::ldexp(std::stod(r.at("Intercept")), -k), e.at("restricted.b0"), "b0");
        expect_near_relative(std::stod(r.at("x1")), e.at("restricted.b1"), "b1");
        expect_near_relative(std::stod(r.at("x2")), e.at("restricted.b2"), "b2");
        expect_near_relative(std::stod(r.at("x4")), e.at("restricted.b4"), "b4");
        EXPECT_EQ(r.at("_EDF_"), std::to_string(records.size() - 3));
    }
}

struct group_result {
    double ss, f, p;
    int ndf;
};

TEST_F(ModelProgram, GroupFTestAgainstNestedModels) {
    std::vector<group_result> results;
    // Take group 1 ({x1 x2}) out of the model, refit, and test entering it;
    // then the same group tested for removal from the full model.
    model_test::after_statements = [&] {
        lfx::procedure_state* s = lfx::current_state();
        s->current_dependent = s->nvars + 1 - s->ndep;
        group_result r{};
        double log_p = 0;
        const int first = s->selection.group_end_column[0] + 1, last = s->selection.group_end_column[1];
        s->selection.group_in_model[1] = 1;
        r.p = lfx::group_f_test(1, &r.ss, &r.f, &r.ndf, &log_p);
        results.push_back(r);
        for (int k = first; k <= last; ++k) s->in_model[k] = 0;
        lfx::refit_model_sweep(1, 0);
        s->selection.group_in_model[1] = 0;
        r.p = lfx::group_f_test(1, &r.ss, &r.f, &r.ndf, &log_p);
        results.push_back(r);
    };
    run("proc lfx data=m.collinear; model y = {x1 x2} x4; var x3 yexact; run; model yexact = {x1 x2} x4; run;"
        " model y = x1 x2 {x3} x4; run; quit;");
    const auto e = expected();
    ASSERT_GE(results.size(), 6u) << log();
    for (int k : {0, 1}) {
        expect_near_relative(results[k].ss, e.at("group.ss"), "group SS");
        expect_near_relative(results[k].f, e.at("group.f"), "group F");
        EXPECT_NEAR(results[k].p, e.at("group.p"), 1e-12);
        EXPECT_EQ(results[k].ndf, 2);
    }
    // The exact fit: entering {x1 x2} leaves no residual.
    const uint64_t bits = std::bit_cast<uint64_t>(results[3].f);
    EXPECT_EQ(bits, std::bit_cast<uint64_t>(lfx::missing_pos_infinity()));
    EXPECT_EQ(results[3].p, 0.0);
    EXPECT_EQ(results[3].ndf, 2);
    // {x3} with x1 and x2 in the model is singular throughout.
    EXPECT_EQ(results[5].ndf, 0);
    EXPECT_TRUE(std::isnan(results[5].f));
    EXPECT_TRUE(std::isnan(results[5].p));
}

}  // namespace

namespace {

// Totals and means of the working columns, with and without an intercept,
// against two-pass sums over the fixture.  The model order puts the other
// analysis variables (x3, from VAR) before the dependent.
TEST_F(ModelProgram, WorkingColumnOrderTotalsAndMeans) {
    const model_test::columns data = model_test::read_csv(std::string(LFX_ORACLE_DIR "/model/data/collinear.csv"));
    auto mean = [&](const std::string& v) {
        double s = 0;
        for (double x : data.at(v)) s += x;
        return s / static_cast<double>(data.at(v).size());
    };
    auto corrected = [&](const std::string& v) {
        const double m = mean(v);
        double s = 0;
        for (double x : data.at(v)) s += (x - m) * (x - m);
        return s;
    };
    auto uncorrected = [&](const std::string& v) {
        double s = 0;
        for (double x : data.at(v)) s += x * x;
        return s;
    };
    run("proc lfx data=m.collinear; var x3; model y = x4 x1; run; model y = x4 x1 / noint; run; quit;");
    ASSERT_GE(fits.size(), 2u) << log();
    for (size_t k : {0u, 1u}) {
        const fit_state& f = fits[k];
        EXPECT_EQ(f.names, (std::vector<std::string>{"Intercept", "x4", "x1", "x3", "y"}));
        EXPECT_EQ(f.means[0], 12);
        for (const char* v : {"x4", "x1", "x3", "y"}) {
            const int c = f.column(v);
            EXPECT_NEAR(f.means[static_cast<size_t>(c)], mean(v), 1e-13) << v;
            const double want = k == 0 ? corrected(v) : uncorrected(v);
            EXPECT_NEAR(f.total_ss[static_cast<size_t>(c)], want, 1e-11 * want) << v;
        }
    }
    EXPECT_EQ(fits[1].flags[0], '0');  // no intercept: column 0 never swept
    EXPECT_EQ(fits[1].nswept, 2);
}

}  // namespace
