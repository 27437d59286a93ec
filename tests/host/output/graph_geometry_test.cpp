// The residual histogram's bins, its normal and kernel density curves and
// the Q-Q plot's normal scores, against R (tests/oracle/graphs/
// geometry_oracle.R: hist with Sturges' bins, dnorm, the Gaussian kernel
// with bw.nrd0, qnorm(ppoints(n, a = 3/8))) on residuals of fits to R's data
// sets and on values lying on the bin edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "output/graphs/graph_geometry.h"

namespace {

using namespace lfxhost::output::graphs;

std::vector<double> numbers(const nlohmann::json& a) {
    std::vector<double> v;
    for (const auto& x : a) v.push_back(x.is_null() ? std::nan("") : x.get<double>());
    return v;
}

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, double tol,
                     const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << what << " [" << i << "]";
            continue;
        }
        EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i]))) << what << " [" << i << "]";
    }
}

TEST(GraphGeometry, HistogramDensitiesAndNormalScoresAgreeWithR) {
    std::ifstream in(LFX_ORACLE_DIR "/graphs/geometry.json");
    ASSERT_TRUE(in) << "tests/oracle/graphs/geometry.json";
    const nlohmann::json cases = nlohmann::json::parse(in);
    ASSERT_GE(cases.size(), 10u);
    for (const auto& [name, c] : cases.items()) {
        SCOPED_TRACE(name);
        const std::vector<double> v = numbers(c["values"]);
        const std::vector<double> breaks = histogram_breaks(v);
        expect_near_all(breaks, numbers(c["breaks"]), 1e-12, "breaks");
        expect_near_all(histogram_percents(v, breaks), numbers(c["percent"]), 1e-12, "percent");
        const double h = kernel_bandwidth(v);
        const double want_h = numbers(c["bandwidth"])[0];
        if (std::isnan(want_h))
            EXPECT_TRUE(std::isnan(h));
        else
            EXPECT_NEAR(h, want_h, 1e-12 * want_h);
        const double mean = numbers(c["mean"])[0], sd = numbers(c["sd"])[0];
        std::vector<double> normal, kernel;
        for (double x : numbers(c["at"])) {
            normal.push_back(normal_density(mean, sd, x));
            kernel.push_back(kernel_density(v, h, x));
        }
        expect_near_all(normal, numbers(c["normal"]), 1e-12, "normal");
        expect_near_all(kernel, numbers(c["kernel"]), 1e-12, "kernel");
        expect_near_all(normal_scores(v.size()), numbers(c["qq_x"]), 1e-12, "normal scores");
    }
}

}  // namespace
