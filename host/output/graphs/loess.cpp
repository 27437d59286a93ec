// Loess smooth of a scatter: local linear fits with tricube weights.
#include "output/graphs/loess.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lfxhost::output::graphs {

namespace {

// The scatter sorted by x, and the smooth at chosen places of that order.
struct sorted_scatter {
    std::vector<size_t> order;  // sorted position -> input index
    std::vector<double> x, y, w;
    // Size of each local window. Once `make` has returned true it lies between 1 and the number of
    // points, so `at` indexes the window without a check.
    size_t q = 0;

    bool make(const std::vector<double>& xv, const std::vector<double>& yv, const std::vector<double>& weights,
              double span) {
        const size_t n = xv.size();
        if (n < 2 || yv.size() != n || (!weights.empty() && weights.size() != n)) return false;
        // The number of nearest points, as Cleveland's loess takes it.
        q = std::min(n, static_cast<size_t>(std::floor(static_cast<double>(n) * span + 1e-5)));
        // The small addend above keeps a whole product whole: 100 points at a span of 0.29
        // multiply to 28.999999999999996 and still give q = 29. With 3 points and a span of 0.3 q
        // is 0, and there is nothing to fit.
        if (q < 1) return false;
        order.resize(n);
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return xv[a] < xv[b]; });
        x.resize(n), y.resize(n), w.resize(n);
        for (size_t k = 0; k < n; ++k) {
            x[k] = xv[order[k]];
            y[k] = yv[order[k]];
            w[k] = weights.empty() ? 1.0 : weights[order[k]];
        }
        return true;
    }

    // The smooth at the sorted positions `at` (ascending).  The q nearest
    // points of a sorted scatter are q consecutive ones; the window moves on
    // as x0 grows.
    std::vector<double> at(const std::vector<size_t>& places) const {
        const size_t n = x.size();
        std::vector<double> out(places.size()), t(q);
        // For x = 0, 1, 2, 3, 10 with q = 3 and x0 = 3 the window starts at 0, moves to 1 because
        // 3 is nearer than 0, and stays since 10 is farther than 1. It does not move back, so
        // places out of order would get the wrong neighbours.
        size_t lo = 0;
        for (size_t p = 0; p < places.size(); ++p) {
            const double x0 = x[places[p]];
            while (lo + q < n && x[lo + q] - x0 < x0 - x[lo]) ++lo;
            // The farther end of the window sets h and so gets weight 0. In the window 1, 2, 3
            // about x0 = 3, h is 2 and the weights are 0, 0.67 and 1. When h is 0 the whole window
            // sits at x0, and the test below avoids 0 / 0.
            const double h = std::max(x0 - x[lo], x[lo + q - 1] - x0);
            double sw = 0, sx = 0, sy = 0;
            for (size_t i = 0; i < q; ++i) {
                const size_t k = lo + i;
                double c = 1;
                if (h > 0) {
                    const double u = std::fabs(x[k] - x0) / h;
                    c = u < 1 ? (1 - u * u * u) * (1 - u * u * u) * (1 - u * u * u) : 0;
                } else if (x[k] != x0) {
                    c = 0;
                }
                t[i] = w[k] * c;
                sw += t[i];
                sx += t[i] * x[k];
                sy += t[i] * y[k];
            }
            // No weight is left, for instance when the nearest points all have weight 0. The NaN
            // stays in the result of loess_fitted and is left out by loess_curve.
            if (!(sw > 0)) {
                out[p] = std::nan("");
                continue;
            }
            // The line about the weighted means.
            const double mx = sx / sw, my = sy / sw;
            double sxx = 0, sxy = 0;
            for (size_t i = 0; i < q; ++i) {
                const double dx = x[lo + i] - mx;
                sxx += t[i] * dx * dx;
                sxy += t[i] * dx * (y[lo + i] - my);
            }
            // Locally constant x: the weighted mean.
            const double slope = sxx > 1e-12 * sw * (h * h + mx * mx) ? sxy / sxx : 0;
            out[p] = my + slope * (x0 - mx);
        }
        return out;
    }
};

}  // namespace

std::vector<double> loess_fitted(const std::vector<double>& x, const std::vector<double>& y,
                                 const std::vector<double>& weights, double span) {
    sorted_scatter s;
    if (!s.make(x, y, weights, span)) return {};
    std::vector<size_t> all(x.size());
    std::iota(all.begin(), all.end(), size_t{0});
    const std::vector<double> smooth = s.at(all);
    std::vector<double> fitted(x.size());
    // smooth[k] belongs to the k-th smallest x, so `order` carries it back to the caller's
    // position.
    for (size_t k = 0; k < x.size(); ++k) fitted[s.order[k]] = smooth[k];
    return fitted;
}

std::vector<std::pair<double, double>> loess_curve(const std::vector<double>& x, const std::vector<double>& y,
                                                   const std::vector<double>& weights, size_t vertices, double span) {
    sorted_scatter s;
    std::vector<std::pair<double, double>> curve;
    if (!s.make(x, y, weights, span) || vertices < 2) return curve;
    const size_t n = x.size();
    std::vector<size_t> places;
    if (n <= vertices) {
        places.resize(n);
        std::iota(places.begin(), places.end(), size_t{0});
    } else {
        // Integer steps that keep both ends: 11 points and 5 vertices give 0, 2, 5, 7, 10. As n is
        // above `vertices` here, the places ascend without repeats.
        for (size_t k = 0; k < vertices; ++k) places.push_back(k * (n - 1) / (vertices - 1));
    }
    const std::vector<double> smooth = s.at(places);
    for (size_t p = 0; p < places.size(); ++p)
        if (!std::isnan(smooth[p])) curve.emplace_back(s.x[places[p]], smooth[p]);
    return curve;
}

}  // namespace lfxhost::output::graphs
