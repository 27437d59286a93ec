// The loess smooth of a scatter (Cleveland, Robust locally weighted
// regression and smoothing scatterplots, JASA 74, 1979; Cleveland, Grosse
// and Shyu, Local regression models, 1992): at each point x0 a straight
// line fitted by weighted least squares to the q = floor(n span) points
// nearest x0, weighted by the tricube (1 - (|x - x0| / h)^3)^3 of their
// distance over h, the q-th smallest distance, times their own weights; the
// smooth at x0 is that line's value there.  Computed directly at every
// point, without interpolation.  Kept apart from the layout engine so that
// its numbers can be checked on their own.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace lfxhost::output::graphs {

// The smooth at each x[i] (same order as x).  weights empty: all 1.  x, y
// (and weights) hold no missing values; a point of weight 0 counts among the
// nearest but takes no part in the fits.  Empty when there are fewer than
// two points or q < 1.
std::vector<double> loess_fitted(const std::vector<double>& x, const std::vector<double>& y,
                                 const std::vector<double>& weights, double span = 0.75);

// The smooth as a line to draw: (x, smooth at x) in x order, at every
// point, or above `vertices` points at that many points evenly spaced in
// the sorted order (the work is then `vertices` local fits, not n).
std::vector<std::pair<double, double>> loess_curve(const std::vector<double>& x, const std::vector<double>& y,
                                                   const std::vector<double>& weights, std::size_t vertices,
                                                   double span = 0.75);

}  // namespace lfxhost::output::graphs
