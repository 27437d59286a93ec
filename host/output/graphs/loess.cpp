// Loess smooth of a scatter: local linear fits with tricube weights.
#include "output/graphs/loess.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lfxhost::output::graphs {

std::vector<double> loess_fitted(const std::vector<double>& x, const std::vector<double>& y,
                                 const std::vector<double>& weights, double span) {
    const size_t n = x.size();
    std::vector<double> fitted;
    if (n < 2 || y.size() != n || (!weights.empty() && weights.size() != n)) return fitted;
    // The number of nearest points, as Cleveland's loess takes it.
    const size_t q = std::min(n, static_cast<size_t>(std::floor(static_cast<double>(n) * span + 1e-5)));
    if (q < 1) return fitted;
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return x[a] < x[b]; });
    std::vector<double> xs(n), ys(n), ws(n), w(q);
    for (size_t k = 0; k < n; ++k) {
        xs[k] = x[order[k]];
        ys[k] = y[order[k]];
        ws[k] = weights.empty() ? 1.0 : weights[order[k]];
    }
    fitted.assign(n, 0.0);
    // The q nearest points of a sorted scatter are q consecutive ones; the
    // window moves on as x0 grows.
    size_t lo = 0;
    for (size_t k = 0; k < n; ++k) {
        const double x0 = xs[k];
        while (lo + q < n && xs[lo + q] - x0 < x0 - xs[lo]) ++lo;
        const double h = std::max(x0 - xs[lo], xs[lo + q - 1] - x0);
        double sw = 0, sx = 0, sy = 0;
        for (size_t i = 0; i < q; ++i) {
            const size_t at = lo + i;
            double t = 1;
            if (h > 0) {
                const double u = std::fabs(xs[at] - x0) / h;
                t = u < 1 ? (1 - u * u * u) * (1 - u * u * u) * (1 - u * u * u) : 0;
            } else if (xs[at] != x0) {
                t = 0;
            }
            w[i] = ws[at] * t;
            sw += w[i];
            sx += w[i] * xs[at];
            sy += w[i] * ys[at];
        }
        if (!(sw > 0)) {
            fitted[order[k]] = std::nan("");
            continue;
        }
        // The line about the weighted means.
        const double mx = sx / sw, my = sy / sw;
        double sxx = 0, sxy = 0;
        for (size_t i = 0; i < q; ++i) {
            const double dx = xs[lo + i] - mx;
            sxx += w[i] * dx * dx;
            sxy += w[i] * dx * (ys[lo + i] - my);
        }
        // Locally constant x: the weighted mean.
        const double slope = sxx > 1e-12 * sw * (h * h + mx * mx) ? sxy / sxx : 0;
        fitted[order[k]] = my + slope * (x0 - mx);
    }
    return fitted;
}

}  // namespace lfxhost::output::graphs
