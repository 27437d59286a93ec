// The fit and prediction graphs of a weighted fit: their prediction limits
// are drawn for an observation of weight 1 (the legend says so), from the
// graph's error mean square and its rows' standard errors of the mean, and
// equal R's prediction interval with weights = 1
// (tests/oracle/plots/plots_oracle.R).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "output/output_system.h"
#include "program_runner.h"

namespace {

using json = nlohmann::json;
using lfxhost::output::node;
using lfxhost::output::value;

struct FitGraphs : ::testing::Test, lfxtest::program_host {
    FitGraphs() : program_host("fit-graphs") {}
    std::string log() { return session.log().copy(); }
    std::vector<const node*> graphs(const std::string& name) const {
        std::vector<const node*> found;
        auto walk = [&](auto&& self, const node& n) -> void {
            if (n.name == name) found.push_back(&n);
            for (const auto& child : n.children) self(self, *child);
        };
        for (const auto& n : output->tree().steps.back().nodes) walk(walk, *n);
        return found;
    }
};

double cell(const node& n, size_t row, const std::string& column) {
    for (size_t j = 0; j < n.columns.size(); ++j)
        if (n.columns[j].name == column) {
            const value v = lfxhost::output::cell_value(n, row, j);
            return v.t == value::type::integer ? static_cast<double>(v.integer) : v.number;
        }
    ADD_FAILURE() << "no column " << column;
    return std::nan("");
}

TEST_F(FitGraphs, WeightedPredictionLimitsAreThoseOfWeightOne) {
    std::ifstream in(LFX_ORACLE_DIR "/plots/cases.json");
    const json o = json::parse(in)["weight_one_limits"];
    lfxtest::run_program_in_process(session, "libname p '" LFX_ORACLE_DIR "/plots/data';\n"
                                             "proc lfx data=p.cars plots(only)=(fit predictions(x=wt unpack));\n"
                                             "model mpg = wt; weight w; run; quit;");
    for (const char* name : {"FitPlot", "PredictionPlot"}) {
        SCOPED_TRACE(name);
        const std::vector<const node*> found = graphs(name);
        ASSERT_EQ(found.size(), 1u) << log();
        const node& g = *found[0];
        ASSERT_TRUE(g.dynamics.count("_MSE") && g.dynamics.count("_WEIGHT"));
        const double mse = g.dynamics.at("_MSE").number;
        EXPECT_NEAR(mse, o["mse"][0].get<double>(), 1e-9 * mse);
        ASSERT_EQ(lfxhost::output::row_count(g), o["lower"].size());
        for (size_t i = 0; i < o["lower"].size(); ++i) {
            const double p = cell(g, i, "PredictedValue"), se = cell(g, i, "StdErrMeanPredict");
            const double t = (cell(g, i, "UpperCLMean") - p) / se, half = t * std::sqrt(mse + se * se);
            EXPECT_NEAR(p - half, o["lower"][i].get<double>(), 1e-9 * (1 + std::fabs(p))) << "row " << i + 1;
            EXPECT_NEAR(p + half, o["upper"][i].get<double>(), 1e-9 * (1 + std::fabs(p))) << "row " << i + 1;
        }
    }
}

// The fit graph's label names the dependent, then the regressor, whichever
// limits it shows, and when its points are drawn as a heat map.
TEST_F(FitGraphs, LabelNamesTheDependentThenTheRegressor) {
    const struct {
        const char* plots;
        const char* label;
    } cases[] = {
        {"plots(only)=fit", "Fit Plot for mpg by wt with 95% Confidence and 95% Prediction Limits"},
        {"plots(only)=fit(nocli)", "Fit Plot for mpg by wt with 95% Confidence Limits"},
        {"plots(only)=fit(noclm)", "Fit Plot for mpg by wt with 95% Prediction Limits"},
        {"plots(only)=fit(nolimits)", "Fit Plot for mpg by wt"},
        // 32 cars, more than MAXPOINTS=10 and fewer than the second limit.
        {"plots(only maxpoints=10 1000)=fit", "Fit Heat Map for mpg by wt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plots);
        lfxtest::run_program_in_process(session, "libname p '" LFX_ORACLE_DIR "/plots/data';\nproc lfx data=p.cars " +
                                                     std::string(c.plots) + "; model mpg = wt; run; quit;");
        const std::vector<const node*> found = graphs("FitPlot");
        ASSERT_EQ(found.size(), 1u) << log();
        EXPECT_EQ(found[0]->label, c.label);
    }
}

}  // namespace
