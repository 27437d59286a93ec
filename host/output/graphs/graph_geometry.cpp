// Histogram bins, density curves and normal scores of the residual graphs.
#include "output/graphs/graph_geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace lfxhost::output::graphs {

namespace {

// Turns a sample of values into the numbers a distribution graph is drawn from: bin edges, bin
// percentages, density heights and normal scores. The edges from histogram_breaks, rounded by
// round_bounds, go with the same values into histogram_percents, and the bandwidth from
// kernel_bandwidth goes into kernel_density as `h`. Nothing is kept between calls, and the
// caller's values are not reordered. An input with no answer gives an empty vector or NaN, which a
// caller has to test for.
const double nan = std::nan("");
const double pi = 3.14159265358979323846;

// Round bounds of [lo, up] in about `ndiv` (at least `min_n`) steps of 1, 2,
// 5 or 10 times a power of ten; a step is preferred to its larger neighbour
// unless the larger one is much closer to the wanted width (bias 1.5, and
// 2.75 towards 5).  Returns the edges lo, lo + unit, ..., up.
std::vector<double> round_bounds(double lo, double up, int ndiv, int min_n) {
    const double h = 1.5, h5 = 0.5 + 1.5 * h, rounding_eps = 1e-10;
    const double dx = up - lo;
    double cell;
    bool i_small;
    // Values that are all zero have no magnitude to scale by, so the cell starts at 1. With min_n
    // 1 the unit then becomes 1 and the single bin runs from -1 to 0, the extra step going below.
    if (dx == 0 && up == 0) {
        cell = 1;
        i_small = true;
    } else {
        cell = std::max(std::fabs(lo), std::fabs(up));
        double U = 1 + (h5 >= 1.5 * h + 0.5 ? 1 / (1 + h) : 1.5 / (1 + h5));
        U *= std::max(1, ndiv) * DBL_EPSILON;
        // A range this small beside the magnitude of its ends is rounding noise; the cell is then
        // taken from the magnitude instead of the range.
        i_small = dx < cell * U * 3;
    }
    if (i_small) {
        if (cell > 10) cell = 9 + cell / 10;
        cell *= 0.75;
        if (min_n > 1) cell /= min_n;
    } else {
        cell = dx;
        if (ndiv > 1) cell /= ndiv;
    }
    cell = std::max(cell, DBL_MIN * 0x1p-20);
    const double base = std::pow(10.0, std::floor(std::log10(cell)));
    double unit = base, next;
    // Each test compares against the unit just accepted, so their order matters. A cell of 3
    // passes 2, then 5 since 5 - 3 = 2 is below 2.75 * (3 - 2), and stops before 10; a cell of 2.5
    // stays at 2.
    if ((next = 2 * base) - cell < h * (cell - unit)) {
        unit = next;
        if ((next = 5 * base) - cell < h5 * (cell - unit)) {
            unit = next;
            if ((next = 10 * base) - cell < h * (cell - unit)) unit = next;
        }
    }
    // The slack keeps an end that already is a multiple of the unit from gaining a step: 0.3 / 0.1
    // comes out just below 3, and a bare floor would give 2.
    double ns = std::floor(lo / unit + rounding_eps), nu = std::ceil(up / unit - rounding_eps);
    while (ns * unit > lo + rounding_eps * unit) --ns;
    while (nu * unit < up - rounding_eps * unit) ++nu;
    int k = static_cast<int>(0.5 + nu - ns);
    if (k < min_n) {
        k = min_n - k;
        if (ns >= 0) {
            nu += k / 2;
            ns -= k / 2 + k % 2;
        } else {
            ns -= k / 2;
            nu += k / 2 + k % 2;
        }
        ndiv = min_n;
    } else {
        ndiv = k;
    }
    const double a = std::min(lo, ns * unit), b = std::max(up, nu * unit);
    std::vector<double> edges;
    const double delta = (b - a) / ndiv;
    for (int i = 0; i <= ndiv; ++i) {
        // The last edge is set to b itself, because a + ndiv * delta could round to just below the
        // largest value.
        double e = i == ndiv ? b : a + i * delta;
        if (std::fabs(e) < 1e-14 * delta) e = 0;
        edges.push_back(e);
    }
    return edges;
}

// The p-quantile (linear interpolation between order statistics) of sorted
// values.
double quantile_of_sorted(const std::vector<double>& sorted, double p) {
    // Needs at least one value, since size() - 1 wraps round at zero. For 1, 2, 3, 4 and p = 0.25,
    // h is 0.75 and the result 1 + 0.75 * (2 - 1) = 1.75.
    const double h = (static_cast<double>(sorted.size()) - 1) * p;
    const size_t lo = static_cast<size_t>(std::floor(h));
    const size_t hi = std::min(sorted.size() - 1, lo + 1);
    return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

// Inverse of the standard normal distribution: Acklam's rational
// approximation, polished by one Halley step on erfc.
double normal_quantile(double p) {
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                               1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                               6.680131188771972e+01,  -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                               -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    // Written as a negation so that a NaN p fails it too.
    if (!(p > 0 && p < 1)) return nan;
    double x;
    if (p < 0.02425 || p > 1 - 0.02425) {
        // Both tails share one formula: an upper p is folded to 1 - p here and the sign of x is
        // turned afterwards.
        const double q = std::sqrt(-2 * std::log(p < 0.5 ? p : 1 - p));
        x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
        if (p > 0.5) x = -x;
    } else {
        const double q = p - 0.5, r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    }
    const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
    const double u = e * std::sqrt(2 * pi) * std::exp(x * x / 2);
    return x - u / (1 + x * u / 2);
}

}  // namespace

std::vector<double> histogram_breaks(const std::vector<double>& values) {
    if (values.empty()) return {};
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    // 100 values ask for ceil(6.64 + 1) = 8 bins; round_bounds takes this as a wish, so the final
    // count may differ.
    const int bins = static_cast<int>(std::ceil(std::log2(static_cast<double>(values.size())) + 1));
    return round_bounds(*lo, *hi, bins, 1);
}

std::vector<double> histogram_percents(const std::vector<double>& values, const std::vector<double>& breaks) {
    if (breaks.size() < 2 || values.empty()) return {};
    const size_t bins = breaks.size() - 1;
    std::vector<double> widths;
    for (size_t k = 0; k < bins; ++k) widths.push_back(breaks[k + 1] - breaks[k]);
    // nth_element leaves widths no greater than the middle one in front of it, so with an even
    // count the largest of those is the other middle value.
    std::nth_element(widths.begin(), widths.begin() + static_cast<long>(bins / 2), widths.end());
    double median = widths[bins / 2];
    if (bins % 2 == 0) median = (median + *std::max_element(widths.begin(), widths.begin() + static_cast<long>(bins / 2))) / 2;
    // With one or two bins the range of the values sets the fuzz.
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const double fuzz = 1e-7 * (breaks.size() > 5 ? median : breaks.size() <= 3 ? *hi - *lo : *std::min_element(widths.begin(), widths.end()));
    std::vector<double> edges = breaks;
    edges[0] -= fuzz;
    for (size_t k = 1; k < edges.size(); ++k) edges[k] += fuzz;
    std::vector<double> percent(bins, 0);
    for (double v : values) {
        if (v < edges[0] || v > edges[bins]) continue;
        // The first edge at or above v closes v's bin.
        const size_t k = static_cast<size_t>(std::lower_bound(edges.begin() + 1, edges.end(), v) - edges.begin());
        percent[k - 1] += 1;
    }
    // The divisor also counts values skipped as outside the edges, so the percentages then add up
    // to less than 100.
    for (double& p : percent) p = 100 * p / static_cast<double>(values.size());
    return percent;
}

double kernel_bandwidth(const std::vector<double>& values) {
    const size_t n = values.size();
    if (n < 2) return nan;
    double mean = 0, ss = 0;
    for (double v : values) mean += v;
    mean /= static_cast<double>(n);
    for (double v : values) ss += (v - mean) * (v - mean);
    const double sd = std::sqrt(ss / static_cast<double>(n - 1));
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const double iqr = quantile_of_sorted(sorted, 0.75) - quantile_of_sorted(sorted, 0.25);
    double spread = std::min(sd, iqr / 1.34);
    if (spread == 0) spread = sd;
    if (spread == 0) spread = std::fabs(values.front());
    if (spread == 0) spread = 1;
    return 0.9 * spread * std::pow(static_cast<double>(n), -0.2);
}

double kernel_density(const std::vector<double>& values, double h, double x) {
    if (values.empty() || !(h > 0)) return nan;
    double f = 0;
    for (double v : values) {
        const double z = (x - v) / h;
        f += std::exp(-0.5 * z * z);
    }
    return f / (static_cast<double>(values.size()) * h * std::sqrt(2 * pi));
}

double normal_density(double mean, double sd, double x) {
    if (!(sd > 0)) return nan;
    const double z = (x - mean) / sd;
    return std::exp(-0.5 * z * z) / (sd * std::sqrt(2 * pi));
}

std::vector<double> normal_scores(std::size_t n) {
    std::vector<double> s;
    const double N = static_cast<double>(n);
    // A single value gets the position 0.625 / 1.25 = 0.5 and so the score 0.
    for (size_t i = 1; i <= n; ++i) s.push_back(normal_quantile((static_cast<double>(i) - 0.375) / (N + 0.25)));
    return s;
}

}  // namespace lfxhost::output::graphs
