// Every way a model is fitted again after its first fit, on data with a
// regressor x3 whose mean (1e5 to 1e8) is large beside its spread (1): the
// restricted fit, DELETE and ADD, the refit after REWEIGHT, the fit that
// BACKWARD selection ends with, ridge regression and incomplete principal
// components.  Each is read from the OUTEST= rows and checked to 1e-9
// against R's fit on centred columns (tests/oracle/large_means).  A refit
// that takes x3 out after it was swept in (a restriction, DELETE, BACKWARD)
// cancels the intercept's m^2 / s^2 term, and in doubles leaves its
// standard error with the error of that cancellation.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "contract/missing.h"
#include "csv_rows.h"
#include "model_harness.h"
#include "program_runner.h"

namespace {

using row = lfxtest::csv_record_map;

std::vector<row> outest_rows(const std::string& path) { return lfxtest::read_csv_records(path); }

// The last row of type `type`.
const row* last_of(const std::vector<row>& rows, const std::string& type) {
    const row* found = nullptr;
    for (const row& r : rows) {
        auto t = r.find("_TYPE_");
        if (t != r.end() && t->second == type) found = &r;
    }
    return found;
}

double number(const row& r, const std::string& name) {
    auto it = r.find(name);
    if (it == r.end() || it->second.empty() || it->second == ".") return std::nan("");
    return std::stod(it->second);
}

struct LargeMeanRefits : ::testing::Test, lfxtest::program_host {
    LargeMeanRefits() : program_host("large-means") {}
    std::vector<row> run(const std::string& text) {
        lfxtest::run_program_in_process(session, "libname m '" LFX_ORACLE_DIR "/large_means/data';\n" + text);
        return outest_rows(dir + "/work/est.csv");
    }
    std::string log() { return session.log().copy(); }
};

struct refit_case {
    const char* path;     // key prefix of the expected values
    const char* program;  // %s: the member
    const char* type;     // the OUTEST= row type of the estimates
    bool errors;          // SEB and _RMSE_ rows are checked
};

TEST_F(LargeMeanRefits, EveryRefitPathAgreesWithACentredFit) {
    const auto expected = model_test::read_expected(LFX_ORACLE_DIR "/large_means/expected.csv");
    const refit_case cases[] = {
        {"restrict", "model y = x1 x2 x3 x4; restrict x3 = 0; run;", "PARMS", true},
        {"delete", "model y = x1 x2 x3 x4; run; delete x3; run;", "PARMS", true},
        {"add", "model y = x1 x2 x3 x4; run; delete x3; run; add x3; run;", "PARMS", true},
        {"reweight", "model y = x1 x2 x3 x4; run; reweight obs. <= 10; run;", "PARMS", true},
        {"backward", "model y = x1 x2 x3 x4 / selection=backward sls=0.1; run;", "PARMS", true},
        {"ridge", "model y = x1 x2 x3 x4 / ridge=0.05; run;", "RIDGE", false},
        {"pcomit", "model y = x1 x2 x3 x4 / pcomit=1; run;", "IPC", false},
    };
    const char* names[] = {"Intercept", "x1", "x2", "x3", "x4"};
    for (const char* mean : {"1e5", "1e6", "1e7", "1e8"}) {
        for (const refit_case& c : cases) {
            const std::string where = std::string(c.path) + " at mean " + mean;
            const auto rows = run(std::string("proc lfx data=m.mean_") + mean + " outest=work.est outseb; " +
                                  c.program + " quit;");
            const row* estimates = last_of(rows, c.type);
            const row* errors = last_of(rows, "SEB");
            ASSERT_NE(estimates, nullptr) << where << "\n" << log();
            const std::string key = std::string(c.path) + "." + mean + ".";
            for (const char* name : names) {
                const double b = number(*estimates, name);
                auto e = expected.find(key + name);
                if (e == expected.end()) {  // x3 out of the fit: 0 or missing
                    EXPECT_TRUE(std::isnan(b) || b == 0) << where << " " << name << " " << b;
                    continue;
                }
                // The intercept of a fit with x3 is known to its standard
                // error only; it is checked on that scale.
                auto se = expected.find(key + "se." + name);
                const double scale =
                    std::max(std::fabs(e->second), se != expected.end() ? se->second : 0.0);
                EXPECT_NEAR(b, e->second, 1e-9 * scale) << where << " " << name;
                if (!c.errors) continue;
                ASSERT_NE(errors, nullptr) << where;
                EXPECT_NEAR(number(*errors, name), se->second, 1e-9 * se->second) << where << " SE " << name;
            }
            if (c.errors) {
                const double rmse = expected.at(key + "_RMSE_");
                EXPECT_NEAR(number(*estimates, "_RMSE_"), rmse, 1e-9 * rmse) << where << " root MSE";
            }
        }
    }
}

}  // namespace
