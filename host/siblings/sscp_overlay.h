// Stand-in of the crossproducts overlay "QORZLFX ": it reads a BY group's
// raw observations for the procedure and sums the packed crossproducts.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "contract/missing.h"

namespace lfxhost {

void register_sscp_overlay();

// Sums of one pass, and the private matrix and extremes they go with.
struct alignas(64) accumulator {
    explicit accumulator(int n) : sscp(static_cast<size_t>(n) * (n + 1) / 2, 0.0), lo(n), hi(n) {}
    std::vector<double> sscp, lo, hi;
    double read = 0, used = 0, missing = 0, frequencies_read = 0, frequencies_used = 0, weights_used = 0;

    // One record: x[0] is 1, x[1..n-1] the analysis values.
    void add(const double* x, int n, const double* weight, const double* freq) {
        bool is_missing = false;
        double w = 1.0, f = 1.0, f_read = 0.0;
        if (weight != nullptr) {
            if (lfx::is_missing(*weight))
                is_missing = true;
            else
                w = *weight < 0.0 ? 0.0 : *weight;
        }
        if (freq != nullptr) {
            if (lfx::is_missing(*freq)) {
                is_missing = true;
            } else {
                f = *freq >= 1.0 ? std::floor(*freq) : 0.0;
                f_read = f;
            }
        }
        for (int k = 1; k < n && !is_missing; ++k)
            if (lfx::is_missing(x[k])) is_missing = true;
        read += 1;
        frequencies_read += f_read;
        if (is_missing) {
            missing += 1;
            return;
        }
        const double u = w > 0.0 ? w * f : 0.0;
        if (!(u > 0.0)) return;
        double* row = sscp.data();
        for (int i = 0; i < n; ++i) {
            const double xi = x[i];
            if (xi != 0) {
                const double c = u * xi;
                for (int j = 0; j <= i; ++j) row[j] = c * x[j] + row[j];
            }
            row += i + 1;
        }
        for (int k = 1; k < n; ++k) {
            if (used == 0 || x[k] > hi[k]) hi[k] = x[k];
            if (used == 0 || x[k] < lo[k]) lo[k] = x[k];
        }
        used += 1;
        frequencies_used += f;
        weights_used += u;
    }
};

// Which columns of a row the pass reads.
struct column_plan {
    int n = 0;                    // order of the matrix, intercept included
    size_t columns = 0;           // fields per row
    std::vector<int> role;        // per field: -1 skipped, 0 weight, 1 frequency, 2... analysis k + 1
    bool weighted = false, counted = false;
};

// Sums the rows of a member's text after its header (whole lines) on up to
// `threads` threads, each with its own sums, added together at the end;
// false on a row the plain reading cannot take, and on text holding quotes
// or carriage returns.  With `mapped` the text lies in a read-only private
// file mapping, and the pages already read are given back as the reading
// goes, so the process never holds the whole file.
bool sum_csv_rows(const char* text, size_t size, const column_plan& plan, int threads, accumulator& total,
                  bool mapped = false);


}  // namespace lfxhost
