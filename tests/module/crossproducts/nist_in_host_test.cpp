// The NIST StRD linear-regression data sets fitted by whole programs: the
// coefficients read from the swept working matrix agree with the certified
// values (computed by NIST in 500-digit arithmetic, copied from the .dat
// files by tests/oracle/model/nist_strd.py) to at least the stated number of
// significant digits (log relative error).
#include <cmath>

#include "model_harness.h"

namespace {

using model_test::ModelProgram;

struct case_row {
    const char* name;
    int regressors;
    bool intercept;
    double digits;  // least acceptable log relative error of every coefficient
};

const case_row cases[] = {
    {"Norris", 1, true, 11},   {"Pontius", 2, true, 10}, {"NoInt1", 1, false, 14}, {"NoInt2", 1, false, 14},
    {"Longley", 6, true, 7.5}, {"Wampler1", 5, true, 7}, {"Wampler2", 5, true, 7}, {"Wampler3", 5, true, 7},
    {"Wampler4", 5, true, 7},  {"Wampler5", 5, true, 7},
};

std::vector<double> certified(const std::string& name) {
    std::ifstream in(std::string(LFX_ORACLE_DIR "/model/data/") + name + ".certified.csv");
    std::string line;
    std::getline(in, line);
    std::vector<double> values;
    while (std::getline(in, line))
        if (line.rfind("B", 0) == 0) values.push_back(std::strtod(line.substr(line.find(',') + 1).c_str(), nullptr));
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
        const std::vector<double> b = certified(c.name);
        ASSERT_EQ(static_cast<int>(b.size()), c.regressors + (c.intercept ? 1 : 0)) << c.name;
        EXPECT_EQ(f.nswept, static_cast<int>(b.size())) << c.name;
        const int y = f.n - 1;
        double worst = 16;
        for (size_t k = 0; k < b.size(); ++k) {
            const int column = static_cast<int>(k) + (c.intercept ? 0 : 1);
            worst = std::min(worst, log_relative_error(f.coefficient(y, column), b[k]));
        }
        EXPECT_GE(worst, c.digits) << c.name;
        std::printf("%-9s %5.2f digits\n", c.name, worst);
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
