// Special data sets (correlations, covariances, crossproducts) read through
// the reader inside a running step, the way the data pass calls it, and
// fitted: the fit reproduces R's lm on the raw observations.  Data sets and
// expected values: tests/oracle/model/special_oracle.R.
#include "crossproducts/special_data.h"

#include <cmath>
#include <cstring>

#include "contract/missing.h"
#include "model_harness.h"

namespace {

using model_test::fits;
using model_test::ModelProgram;

struct reader_result {
    int32_t rc = -1;
    double weight = 0, n = 0, divisor = 0;
    std::vector<double> means;
};
reader_result last;

int32_t special_pass(int32_t) {
    lfx::procedure_state* s = lfx::current_state();
    const size_t n = static_cast<size_t>(s->nvars + 1);
    std::vector<double> means(n), deviations(n), row(n);
    last = reader_result{};
    double N = lfx::missing_dot();
    last.rc = lfx::read_special_dataset(s->input_member, 'U', lfx::current_statement_context()->first_statement, 1, 0,
                                        s->input_type, s->sscp, means.data(), deviations.data(), row.data(), "DF      ",
                                        &last.divisor, &last.weight, &N);
    last.n = N;
    last.means = means;
    if (last.rc != 0 && last.rc != 4) return 2;
    s->column_means[0] = s->sum_freqs_used = s->nobs_read_total = N;
    return 0;
}

std::map<std::string, double> expected() {
    return model_test::read_expected(std::string(LFX_ORACLE_DIR "/model/data/special_expected.csv"));
}

struct SpecialData : ModelProgram {
    void SetUp() override {
        ModelProgram::SetUp();
        lfx::set_data_pass_for_testing(&special_pass);
    }
    void fit(const std::string& member) {
        fits.clear();
        run("proc lfx data=m." + member + "; model y = x1 x2 x4; run; quit;");
    }
    void expect_raw_fit(double tolerance) {
        ASSERT_FALSE(fits.empty()) << log();
        const auto e = expected();
        const model_test::fit_state& f = fits.back();
        const int y = f.n - 1;
        const char* keys[] = {"b0", "b1", "b2", "b4"};
        const char* names[] = {"Intercept", "x1", "x2", "x4"};
        for (int k = 0; k < 4; ++k) {
            const double b = f.coefficient(y, f.column(names[k]));
            EXPECT_NEAR(b, e.at(keys[k]), tolerance * std::fabs(e.at(keys[k]))) << names[k];
        }
        EXPECT_EQ(f.nswept, 4);
    }
};

TEST_F(SpecialData, CorrelationsWithMeansDeviationsAndN) {
    fit("corr_full");
    EXPECT_EQ(last.rc, 0) << log();
    EXPECT_EQ(last.n, 12);
    EXPECT_EQ(last.weight, 12);
    expect_raw_fit(1e-10);
}

TEST_F(SpecialData, PressIsDroppedWithANoteNamingTheType) {
    // Asked for on the PROC statement (the OUTEST= variable) and on the
    // MODEL statement: each note names the type without its padding.
    fits.clear();
    run("proc lfx data=m.corr_full outest=e press; model y = x1 x2 x4 / press; run; quit;");
    const std::string text = log();
    const std::string note = "it is not written for a TYPE=CORR input data set.";
    const size_t first = text.find(note);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(note, first + 1), std::string::npos) << text;
    EXPECT_EQ(text.find("TYPE=CORR  "), std::string::npos) << text;
    EXPECT_FALSE(fits.empty());
}

TEST_F(SpecialData, CorrelationTypeWithOnlyCovarianceRowsIsReadAsCovariances) {
    fit("corr_cov_rows");
    EXPECT_EQ(last.rc, 0);
    EXPECT_NE(log().find("its TYPE=COV rows are read instead"), std::string::npos) << log();
    expect_raw_fit(1e-10);
}

TEST_F(SpecialData, CorrelationsWithoutDeviationsOrN) {
    fit("corr_bare");
    EXPECT_EQ(last.rc, 0);
    const std::string text = log();
    EXPECT_NE(text.find("standard deviations are missing"), std::string::npos) << text;
    EXPECT_NE(text.find("N=10000 is assumed"), std::string::npos);
    EXPECT_NE(text.find("means are missing"), std::string::npos);
    EXPECT_EQ(last.n, 10000);
    EXPECT_FALSE(fits.empty());
}

TEST_F(SpecialData, HalvesThatDisagreeRefuseTheGroup) {
    fit("corr_disagree");
    EXPECT_EQ(last.rc, 108);
    EXPECT_NE(log().find("disagree for the variables x2 and x1"), std::string::npos) << log();
}

TEST_F(SpecialData, CrossproductsWithAnInterceptRow) {
    fit("sscp_intercept");
    EXPECT_EQ(last.rc, 0) << log();
    EXPECT_EQ(last.weight, 12);
    EXPECT_EQ(last.n, 12);
    ASSERT_EQ(last.means.size(), 5u);
    EXPECT_NEAR(last.means[1], 46.51 / 12, 1e-14);  // totals divided by the weight
    expect_raw_fit(1e-12);
}

}  // namespace

namespace {

// A host that answers the descriptor query of one variable with the status
// that makes the reader leave it unbound.
using descriptor_routine = int32_t (*)(void*, int64_t, void**);
descriptor_routine original_descriptor = nullptr;
int64_t unbound_variable = 0;
int32_t descriptor_with_unbound(void* member, int64_t number, void** descriptor) {
    const int32_t rc = original_descriptor(member, number, descriptor);
    return number == unbound_variable ? 129140 : rc;
}

// x2 (variable 4 of corr_full: _TYPE_, _NAME_, x1, x2, ...) is left unbound:
// its slot stays missing and x4 and y keep their own slots, so the reader
// reports missing elements instead of mixing x4's values into x2's place.
TEST_F(SpecialData, UnboundVariableMovesNoOtherColumn) {
    void** table = session.context()->routine_tables[39];
    original_descriptor = reinterpret_cast<descriptor_routine>(table[42]);
    table[42] = reinterpret_cast<void*>(&descriptor_with_unbound);
    unbound_variable = 4;
    fit("corr_full");
    table[42] = reinterpret_cast<void*>(original_descriptor);
    EXPECT_EQ(last.rc, 108);
    const std::string text = log();
    EXPECT_NE(text.find("does not give every element"), std::string::npos) << text;
    EXPECT_EQ(text.find("disagree"), std::string::npos);
}

}  // namespace

namespace {

// An OUTSSCP= data set written by the data pass and read back as TYPE=SSCP
// input gives the fit of the raw observations.
TEST_F(ModelProgram, OutsscpReadBackReproducesTheRawFit) {
    run("proc lfx data=m.collinear outsscp=work.s; model y = x1 x2 x4; run; quit;"
        " proc lfx data=work.s; model y = x1 x2 x4; run; quit;");
    ASSERT_GE(fits.size(), 2u) << log();
    const model_test::fit_state& raw = fits.front();
    const model_test::fit_state& back = fits.back();
    EXPECT_EQ(back.sum_freqs, 12) << log();
    EXPECT_EQ(back.nswept, 4);
    for (const char* name : {"Intercept", "x1", "x2", "x4"}) {
        const double a = raw.coefficient(raw.n - 1, raw.column(name));
        const double b = back.coefficient(back.n - 1, back.column(name));
        EXPECT_NEAR(b, a, 1e-12 * std::fabs(a)) << name;
    }
}

}  // namespace

namespace {

// A member that changed between the parse and the read (another process
// replaced it by a data set of another kind): an analysis variable that is
// no longer numeric stops the step with a message naming the variable and
// the data set, never silently.
lfx::variable_descriptor character_copy;
int64_t changed_variable = 0;
int32_t descriptor_turned_character(void* member, int64_t number, void** descriptor) {
    const int32_t rc = original_descriptor(member, number, descriptor);
    if (number != changed_variable || descriptor == nullptr || *descriptor == nullptr) return rc;
    std::memcpy(&character_copy, *descriptor, sizeof character_copy);
    character_copy.type = 2;
    *descriptor = &character_copy;
    return rc;
}

TEST_F(SpecialData, AVariableNoLongerNumericIsNamed) {
    void** descriptors = session.context()->routine_tables[39];
    original_descriptor = reinterpret_cast<descriptor_routine>(descriptors[42]);
    descriptors[42] = reinterpret_cast<void*>(&descriptor_turned_character);
    changed_variable = 4;  // x2
    fit("corr_full");
    descriptors[42] = reinterpret_cast<void*>(original_descriptor);
    const std::string text = log();
    EXPECT_NE(text.find("ERROR: The variable x2 of the data set M.CORR_FULL is not numeric"), std::string::npos)
        << text;
}

}  // namespace
