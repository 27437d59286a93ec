// Stand-in of the crossproducts overlay "QORZLFX ": it reads a BY group's
// raw observations for the procedure and sums the packed crossproducts.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/block_update.h"
#include "common/record_rule.h"
#include "contract/missing.h"

namespace lfxhost {

struct input_member;

void register_sscp_overlay();

// Sums of one pass, and the private matrix and extremes they go with.  The
// matrix sums the rows about `centre` (element 0 is 0, so the intercept's
// column holds the sum of weights and the plain sums of the shifted
// values), chosen by the first used rows as the procedure's own pass does:
// a variable whose mean is large beside its spread keeps its digits.  The
// sums are complete once finish() has run.
struct alignas(64) accumulator {
    // Rows held before the centre is chosen.
    static constexpr size_t held_rows = 32;

    explicit accumulator(int n)
        : sscp(static_cast<size_t>(n) * (n + 1) / 2, 0.0), lo(n), hi(n), centre(n, 0.0), row(8 * static_cast<size_t>(n), 0.0) {
        held.reserve(held_rows * static_cast<size_t>(n));
        held_weights.reserve(held_rows);
    }
    std::vector<double> sscp, lo, hi, centre, row, held, held_weights;
    double row_weights[8] = {};
    int gathered = 0;  // rows waiting in `row` for the blocked update
    bool centred = false;
    double read = 0, used = 0, missing = 0, frequencies_read = 0, frequencies_used = 0, weights_used = 0;

    // The held rows choose the centre (per variable: the held value nearest
    // their weighted mean when that mean lies more than twice their
    // weighted standard deviation from zero, else 0) and are added about it.
    void finish() {
        if (centred) {
            flush();
            return;
        }
        centred = true;
        const size_t n = centre.size(), count = held_weights.size();
        double w = 0;
        for (double u : held_weights) w += u;
        for (size_t k = 1; k < n && w > 0; ++k) {
            double m = 0, v = 0;
            for (size_t r = 0; r < count; ++r) m += held_weights[r] * held[r * n + k];
            m /= w;
            for (size_t r = 0; r < count; ++r) v += held_weights[r] * (held[r * n + k] - m) * (held[r * n + k] - m);
            v /= w;
            if (!(m * m > 4 * v)) continue;
            double nearest = held[k];
            for (size_t r = 1; r < count; ++r)
                if (std::fabs(held[r * n + k] - m) < std::fabs(nearest - m)) nearest = held[r * n + k];
            centre[k] = nearest;
        }
        for (size_t r = 0; r < count; ++r) add_about_centre(&held[r * n], static_cast<int>(n), held_weights[r]);
        held.clear();
        held_weights.clear();
        flush();
    }

    // Gives back the room of rows still to come, once the sums are finished.
    void release_rows() {
        std::vector<double>().swap(row);
        std::vector<double>().swap(held);
        std::vector<double>().swap(held_weights);
    }

    // Adds the gathered rows in one blocked update (the same sums as one
    // rank-one update per row).
    void flush() {
        if (gathered > 0)
            lfx::common::block_rows_update(row.data(), row_weights, gathered, static_cast<int64_t>(centre.size()),
                                           sscp.data(), lfx::common::cpu_vector_level());
        gathered = 0;
    }

    void add_about_centre(const double* x, int n, double u) {
        double* y = row.data() + static_cast<size_t>(gathered) * static_cast<size_t>(n);
        y[0] = 1.0;
        for (int k = 1; k < n; ++k) y[k] = x[k] - centre[static_cast<size_t>(k)];
        row_weights[gathered++] = u;
        if (gathered == 8) flush();
    }

    // One record: x[0] is 1, x[1..n-1] the analysis values.
    void add(const double* x, int n, const double* weight, const double* freq) {
        const double w = weight != nullptr ? *weight : 0.0, f = freq != nullptr ? *freq : 0.0;
        if (weight != nullptr) {
            if (freq != nullptr)
                add_row<true, true>(x, n, w, f, row_missing<true, true>(x, n, w, f));
            else
                add_row<true, false>(x, n, w, f, row_missing<true, false>(x, n, w, f));
        } else if (freq != nullptr) {
            add_row<false, true>(x, n, w, f, row_missing<false, true>(x, n, w, f));
        } else {
            add_row<false, false>(x, n, w, f, row_missing<false, false>(x, n, w, f));
        }
    }

    // Whether a record is missing: its weight, its frequency (each read
    // only when the pass has that variable) or one of x[1..n-1] is.
    template <bool weighted, bool counted>
    static bool row_missing(const double* x, int n, double weight, double freq) {
        if constexpr (weighted)
            if (lfx::is_missing(weight)) return true;
        if constexpr (counted)
            if (lfx::is_missing(freq)) return true;
        return any_missing_value(x + 1, n - 1);
    }

    // add() with the weight and frequency variables fixed for the pass and
    // is_missing as row_missing gives it; the record counts as the
    // procedure's record rule says (common/record_rule.h).
    template <bool weighted, bool counted>
    void add_row(const double* x, int n, double weight, double freq, bool is_missing) {
        const lfx_record_count c = lfx_count_record(weighted, weight, counted, freq, is_missing);
        read += 1;
        frequencies_read += c.frequency_read;
        if (c.missing) {
            missing += 1;
            return;
        }
        if (!c.used) return;
        const double u = c.used_weight;
        if (centred) {
            add_about_centre(x, n, u);
        } else {
            held.insert(held.end(), x, x + n);
            held[held.size() - static_cast<size_t>(n)] = 1.0;
            held_weights.push_back(u);
            if (held_weights.size() == held_rows) finish();
        }
        if (used == 0) {
            for (int k = 1; k < n; ++k) hi[k] = lo[k] = x[k];
        } else {
            widen_extremes(x, n);
        }
        used += 1;
        frequencies_used += c.frequency;
        weights_used += u;
    }

private:
    // Whether any of x[0, count) is missing (its exponent all ones: every
    // NaN and both infinities), read by its bits: no floating-point
    // operation touches a NaN.
    static bool any_missing_value(const double* x, int count) {
        const __m128i exponent = _mm_set1_epi64x(0x7FF0000000000000LL);
        __m128i all_ones = _mm_setzero_si128();
        int k = 0;
        for (; k + 2 <= count; k += 2) {
            const __m128i e = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k)), exponent);
            all_ones = _mm_or_si128(all_ones, _mm_cmpeq_epi32(e, exponent));
        }
        // The low halves of the masked values always equal the mask's: only
        // the high halves (bytes 4-7 and 12-15) count.
        bool found = (_mm_movemask_epi8(all_ones) & 0xF0F0) != 0;
        if (k < count) found |= lfx::is_missing(x[k]) != 0;
        return found;
    }

    // hi and lo of x[1, n) with those of this row (none missing): maxpd
    // takes x[k] only when x[k] > hi[k], minpd only when x[k] < lo[k].
    void widen_extremes(const double* x, int n) {
        double* h = hi.data();
        double* l = lo.data();
        int k = 1;
        for (; k + 2 <= n; k += 2) {
            const __m128d v = _mm_loadu_pd(x + k);
            _mm_storeu_pd(h + k, _mm_max_pd(v, _mm_loadu_pd(h + k)));
            _mm_storeu_pd(l + k, _mm_min_pd(v, _mm_loadu_pd(l + k)));
        }
        if (k < n) {
            if (x[k] > h[k]) h[k] = x[k];
            if (x[k] < l[k]) l[k] = x[k];
        }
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
// false on a row the plain reading cannot take (quoted fields and CRLF or
// CR line ends are read as the record reader reads them).  With `mapped` the text lies in a read-only private
// file mapping, and the pages already read are given back as the reading
// goes, so the process never holds the whole file.
bool sum_csv_rows(const char* text, size_t size, const column_plan& plan, int threads, accumulator& total,
                  bool mapped = false);

// The BY variables of a member as the rows' groups are found: a group
// ends where the key changes; a key that sorts before the one of the group
// before it is out of order (unless notsorted).
struct by_plan {
    const input_member* member = nullptr;
    std::vector<int> slot;         // per field: the BY variable it holds, -1 for none
    std::vector<int32_t> column;   // per BY variable: its column
    std::vector<char> numeric, descending;
    bool notsorted = false;
    size_t most_groups = 0;  // beyond this many groups the member is not summed this way
};

// A BY variable's value in a key: the number, or the stored text.
struct by_value {
    double number = 0;
    std::string text;
};

// A BY group's sums and where it starts (offset in the text, line breaks
// before it, rows before it); rows counts every row read in the group.
struct group_sums {
    std::vector<by_value> key;
    std::unique_ptr<accumulator> sums;
    size_t offset = 0;
    int64_t line = 0, observation = 0, rows = 0;
};

// Sums the rows of text in BY groups, found while the pieces are read on
// up to `threads` threads (a group that runs across pieces is summed in
// each and its sums added); false as sum_csv_rows, and when a group is out
// of order, a key value cannot be read, or there are more than
// by.most_groups groups.
bool sum_csv_groups(const char* text, size_t size, const column_plan& plan, const by_plan& by, int threads,
                    bool mapped, std::vector<group_sums>& groups);

// The same for the text of an open file, its bytes [offset, offset + size)
// (offsets of groups count from offset): each thread reads a window of
// `window` bytes (0 for the default) at a time into a buffer of its own.
// The file is `member`'s (by.member's for groups), when given: each piece
// of its rows handed on is one of a pass over it (rows_read_in_pass).
bool sum_csv_file_rows(int fd, size_t offset, size_t size, const column_plan& plan, int threads, accumulator& total,
                       size_t window = 0, const input_member* member = nullptr);
bool sum_csv_file_groups(int fd, size_t offset, size_t size, const column_plan& plan, const by_plan& by, int threads,
                         std::vector<group_sums>& groups, size_t window = 0);


}  // namespace lfxhost
