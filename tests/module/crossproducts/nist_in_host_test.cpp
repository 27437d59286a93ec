// The NIST StRD linear-regression data sets fitted by whole programs: the
// coefficients and the residual sum of squares read from the swept working
// matrix agree with the certified values (computed by NIST in 500-digit
// arithmetic, copied from the .dat files by tests/oracle/model/nist_strd.py)
// to at least the stated number of significant digits (log relative error).
// The floors are the digits the fits reach.  Summed about zero, as the
// crossproducts once were, the coefficients reached Norris 12.2, Pontius
// 11.2, NoInt1 14.7, NoInt2 15.3, Longley 8.5 (its regressors' means lie far
// from zero beside their spreads), Wampler1-5 8.0, 10.6, 8.0, 8.0, 8.0, and
// Longley's residual sum of squares 10.6.
#include <cmath>

#include "model_harness.h"

namespace {

using model_test::ModelProgram;

struct case_row {
    const char* name;
    int regressors;
    bool intercept;
    double digits;      // least acceptable log relative error of every coefficient
    double sse_digits;  // and of the residual sum of squares
};

const case_row cases[] = {
    {"Norris", 1, true, 12, 11},     {"Pontius", 2, true, 11, 8},     {"NoInt1", 1, false, 14.5, 13},
    {"NoInt2", 1, false, 15, 14.5},  {"Longley", 6, true, 10.5, 12.5}, {"Wampler1", 5, true, 8, 15},
    {"Wampler2", 5, true, 10.5, 15}, {"Wampler3", 5, true, 8, 11},    {"Wampler4", 5, true, 8, 15},
    {"Wampler5", 5, true, 8, 15},
};

// The certified estimates, then the certified residual sum of squares.
std::vector<double> certified(const std::string& name, double* sse) {
    std::ifstream in(std::string(LFX_ORACLE_DIR "/model/data/") + name + ".certified.csv");
    std::string line;
    std::getline(in, line);
    std::vector<double> values;
    while (std::getline(in, line)) {
        const double v = std::strtod(line.substr(line.find(',') + 1).c_str(), nullptr);
        if (line.rfind("B", 0) == 0) values.push_back(v);
        if (line.rfind("SSE", 0) == 0) *sse = v;
    }
    return values;
}

double log_relative_error(double value, double reference) {
    if (value == reference) return 16;
    const double e = reference == 0 ? std::fabs(value) : std::fabs(value - reference) / std::fabs(reference);
    return -std::log10(e);
}

std::string program(const std::string& name, int regressors, bool intercept) {
    std::string text = "proc lfx data=m." + name + "; model y =";
    for (int k = 1; k <= regressors; ++k) text += " x" + std::to_string(k);
    return text + (intercept ? "" : " / noint") + "; run; quit;";
}

TEST_F(ModelProgram, NistCoefficientsMeetTheirDigitFloors) {
    for (const case_row& c : cases) {
        model_test::fits.clear();
        run(program(c.name, c.regressors, c.intercept));
        ASSERT_FALSE(model_test::fits.empty()) << c.name;
        const model_test::fit_state& f = model_test::fits.back();
        double sse = 0;
        const std::vector<double> b = certified(c.name, &sse);
        ASSERT_EQ(static_cast<int>(b.size()), c.regressors + (c.intercept ? 1 : 0)) << c.name;
        EXPECT_EQ(f.nswept, static_cast<int>(b.size())) << c.name;
        const int y = f.n - 1;
        double worst = 16;
        for (size_t k = 0; k < b.size(); ++k) {
            const int column = static_cast<int>(k) + (c.intercept ? 0 : 1);
            worst = std::min(worst, log_relative_error(f.coefficient(y, column), b[k]));
        }
        EXPECT_GE(worst, c.digits) << c.name;
        const double sse_digits = log_relative_error(f.at(y, y), sse);
        EXPECT_GE(sse_digits, c.sse_digits) << c.name;
        std::printf("%-9s %5.2f digits, residual sum of squares %5.2f\n", c.name, worst, sse_digits);
    }
}

// Filip's tenth-degree polynomial is too ill-conditioned for the default
// singularity tolerance: some powers are reported as not swept and the
// parameter count leaves them out.
TEST_F(ModelProgram, FilipRegressorsRejectedByTheToleranceStayUnswept) {
    run(program("Filip", 10, true));
    ASSERT_FALSE(model_test::fits.empty());
    const model_test::fit_state& f = model_test::fits.back();
    int swept = 0;
    for (int k = 0; k < f.g; ++k) swept += f.flags[static_cast<size_t>(k)] == '1';
    EXPECT_LT(swept, 11);
    EXPECT_EQ(f.nswept, swept);
}

}  // namespace
