// The computed geometry of the distribution graphs of residuals: the bins of
// the histogram, its normal and kernel density curves, and the normal
// quantiles of the Q-Q plot.  The layout engine draws from these; they are
// apart from it so that their numbers can be checked on their own.
#pragma once

#include <cstddef>
#include <vector>

namespace lfxhost::output::graphs {

// Bin edges of a histogram of values (any order, none missing, at least
// one): about ceil(log2(n) + 1) bins of a round width (1, 2 or 5 times a
// power of ten) whose edges enclose the values.
std::vector<double> histogram_breaks(const std::vector<double>& values);

// The percentage of values in each bin.  A bin holds the values above its
// left edge up to and including its right edge; the first bin also holds
// its left edge.  Edges are moved out by 1e-7 of the median bin width (of
// the range of the values with one or two bins) so that a value a rounding
// error past an edge still counts as on it.
std::vector<double> histogram_percents(const std::vector<double>& values, const std::vector<double>& breaks);

// Bandwidth of the Gaussian kernel density estimate: 0.9 min(sd, IQR/1.34)
// n^(-1/5), falling back to the standard deviation, then to |first value|,
// then to 1 when those are zero.  NaN for fewer than two values.
double kernel_bandwidth(const std::vector<double>& values);

// The Gaussian kernel density estimate of values with bandwidth h at x.
double kernel_density(const std::vector<double>& values, double h, double x);

// The normal density with that mean and standard deviation at x.
double normal_density(double mean, double sd, double x);

// Normal scores of ranks 1..n: the normal quantiles of Blom's plotting
// positions (i - 3/8) / (n + 1/4).
std::vector<double> normal_scores(std::size_t n);

}  // namespace lfxhost::output::graphs
