#include "crossproducts/precise_working.h"

#include "crossproducts/precise_crossproducts.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/sweep_pivot.h"
#include "frame/host_binding.h"
#include "frame/interrupt.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "matrix/packed.h"
#include "matrix/range_safe.h"
#include "matrix/precise_sweep.h"

namespace lfx {

namespace {

// Room for a copy of order `order`: the matrix, its status and the sweep's
// row; false when the pool has none (the working matrix is then swept in
// doubles, as it would be without the copy).
bool reserve(procedure_state* s, int32_t order) {
    precise_working_state& p = s->precise;
    const int64_t elements = packed_size(order);
    if (p.matrix != nullptr && p.capacity >= elements && p.order_capacity >= order) return true;
    memory_pool* pool = context()->procedure_pool;
    if (p.matrix != nullptr) pool_free(pool, p.matrix);
    if (p.flags != nullptr) pool_free(pool, p.flags);
    if (p.centred != nullptr) pool_free(pool, p.centred);
    p.matrix = nullptr;
    p.flags = nullptr;
    p.row = nullptr;
    p.scaled = nullptr;
    p.exponent = nullptr;
    p.centred = nullptr;
    p.centred_flags = nullptr;
    p.centres = nullptr;
    p.centred_valid = 0;
    p.capacity = 0;
    p.order_capacity = 0;
    p.matrix = static_cast<dd::value*>(pool_alloc_2002(pool, 16 * (2 * elements + order) + 4 * int64_t{order}));
    p.flags = static_cast<char*>(pool_alloc_2002(pool, order));
    // The copy about the centres, the centres and its status.
    p.centred = static_cast<dd::value*>(pool_alloc_2002(pool, 16 * elements + 9 * int64_t{order}));
    const int32_t pending = pending_host_condition();
    if (pending > 0 || p.matrix == nullptr || p.flags == nullptr || p.centred == nullptr) {
        report_host_condition(pending);
        if (p.matrix != nullptr) pool_free(pool, p.matrix);
        if (p.flags != nullptr) pool_free(pool, p.flags);
        if (p.centred != nullptr) pool_free(pool, p.centred);
        p.matrix = nullptr;
        p.flags = nullptr;
        p.centred = nullptr;
        return false;
    }
    p.row = p.matrix + elements;
    p.scaled = p.row + order;
    p.exponent = reinterpret_cast<int32_t*>(p.scaled + elements);
    p.centres = reinterpret_cast<double*>(p.centred + elements);
    p.centred_flags = reinterpret_cast<char*>(p.centres + order);
    p.capacity = elements;
    p.order_capacity = order;
    return true;
}

// 2^e with e = -floor(log2 d) / 2 takes a sum of squares d near 1 (0 for
// a sum that is 0, negative or not finite).
int32_t unit_exponent(double d) {
    if (!(d > 0) || !std::isfinite(d)) return 0;
    return -(std::ilogb(d) / 2);
}

// v times 2^e: one multiplication by the power when it is a normal double
// (the same correctly rounded result as ldexp, at a fraction of its cost:
// every pivot scales the whole copy back).
dd::value scaled_by(dd::value v, int e) {
    if (e == 0) return v;
    if (e >= -1022 && e <= 1023) {
        const double f = std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52);
        return dd::value{v.hi * f, v.lo * f};
    }
    return dd::value{std::ldexp(v.hi, e), std::ldexp(v.lo, e)};
}

// The columns' exponents (precise_working_state::scaled) for a copy of
// order `order`: from the raw sums of squares of the unswept copy, and for
// a RESTRICT row (whose diagonal is 0) from its largest coefficient on
// the scaled columns.
void choose_exponents(procedure_state* s, int32_t order) {
    precise_working_state& p = s->precise;
    const int32_t n = s->nvars + 1;
    const double* copy = s->sscp_copy;
    for (int32_t i = 0; i < order && i < n; ++i) p.exponent[i] = unit_exponent(copy[packed_index(i, i)]);
    for (int32_t i = n; i < order; ++i) {
        double largest = 0;
        for (int32_t j = 0; j < n; ++j) {
            const double v = std::fabs(std::ldexp(copy[packed_index(i, j)], p.exponent[j]));
            if (v > largest) largest = v;
        }
        p.exponent[i] = largest > 0 && std::isfinite(largest) ? -std::ilogb(largest) : 0;
    }
}

// The element (i, j) of a copy on the columns' scale, or back, for the
// status `flags`: an unswept column's element is multiplied by its
// 2^exponent, a swept one's divided by it.
int32_t element_exponent(const precise_working_state& p, const char* flags, int32_t i, int32_t j) {
    const int32_t a = flags[i] == '1' ? -p.exponent[i] : p.exponent[i];
    const int32_t b = flags[j] == '1' ? -p.exponent[j] : p.exponent[j];
    return a + b;
}

// `matrix` from `scaled` (order `order`, status p.flags).
void unscale(precise_working_state& p, int32_t order) {
    for (int32_t i = 0; i < order; ++i) {
        const int64_t first = packed_index(i, 0);
        for (int32_t j = 0; j <= i; ++j)
            p.matrix[first + j] = scaled_by(p.scaled[first + j], -element_exponent(p, p.flags, i, j));
    }
}

// The copy about the centres of the unswept working matrix (order
// `order`): element (i, j) of the leading n columns is the precise sums'
// about the centres when the group has them, else C_ij of the double sums
// about the means (whose first moments are 0), with column 0 the
// intercept's (W, D_i); a RESTRICT row r (whose centre is 0) is the raw
// row less L_r0 m_j in column j, so that its restriction reads the same on
// the centred columns.  Then the pivots that `flags` marks are swept.
void rebuild_centred(procedure_state* s, int32_t order, const char* flags) {
    precise_working_state& p = s->precise;
    const int32_t n = s->nvars + 1;
    const double* K = s->corrected_sscp;
    const double* copy = s->sscp_copy;
    const int32_t* full = s->name_index;
    const double* centres = nullptr;
    const dd::value* R = s->precise_sums.valid && s->precise_sums.order == n
                             ? precise_centred_crossproducts(s, s->precise_sums.edited != 0, &centres)
                             : nullptr;
    // The centres, and on the columns' scale (column j less its centre m_j
    // is column j less m_j 2^(e_j - e_0) times the scaled intercept).
    const auto centre = [&](int32_t i) -> double {
        if (i == 0 || i >= n) return 0;
        return R != nullptr ? centres[full[i]] : K[packed_index(full[i], 0)];
    };
    for (int32_t i = 0; i < order; ++i) p.centres[i] = std::ldexp(centre(i), p.exponent[i] - p.exponent[0]);
    dd::value* C = p.centred;
    for (int32_t i = 0; i < order; ++i) {
        dd::value* row = C + packed_index(i, 0);
        if (i >= n) {
            const double* raw = copy + packed_index(i, 0);
            for (int32_t j = 0; j <= i; ++j) {
                const dd::value v =
                    j == 0 || j >= n ? dd::value{raw[j], 0} : dd::value{raw[j], 0} - dd::two_prod(raw[0], centre(j));
                row[j] = scaled_by(v, p.exponent[i] + p.exponent[j]);
            }
            continue;
        }
        for (int32_t j = 0; j <= i; ++j) {
            const int32_t a = full[i], b = full[j];
            dd::value v;
            if (R != nullptr) v = R[a >= b ? packed_index(a, b) : packed_index(b, a)];
            else if (j == 0) v = dd::value{i == 0 ? copy[0] : 0, 0};
            else v = dd::value{K[a >= b ? packed_index(a, b) : packed_index(b, a)], 0};
            row[j] = scaled_by(v, p.exponent[i] + p.exponent[j]);
        }
    }
    for (int32_t k = 0; k < order; ++k) p.centred_flags[k] = '0';
    for (int32_t k = 0; k < order; ++k)
        if (flags[k] == '1') sweep_pivot_precise(C, k, order, p.centred_flags, p.row);
    p.centred_valid = 1;
}

// The copy from the copy about the centres, the intercept swept.  With
// x = (x - m) + m 1 the swept columns span the same space on either set of
// columns, so every element off the intercept's row is the same; on that
// row, with c_0 = 1 and c_a = -m_a for the other swept pivots a, a swept
// column j holds sum_a c_a C_aj (and the intercept's own element sum_a
// c_a of those), an unswept one sum_a c_a C_aj + m_j, where C_aj is taken
// with the sign the sweep gives the coefficient of j on a (negative where
// a > j).
void centred_into_copy(precise_working_state& p, int32_t order) {
    const dd::value* C = p.centred;
    dd::value* T = p.scaled;
    const char* flags = p.centred_flags;
    const auto at = [](const dd::value* M, int32_t i, int32_t j) {
        return M[i >= j ? packed_index(i, j) : packed_index(j, i)];
    };
    for (int32_t i = 1; i < order; ++i) {
        const int64_t first = packed_index(i, 1);
        for (int32_t j = 1; j <= i; ++j) T[first + (j - 1)] = C[first + (j - 1)];
    }
    // Each T_j0 gathers its terms in the order of a, pivot by pivot: row a
    // of C (j <= a) is read along the row, the rest down column a.
    for (int32_t j = 1; j < order; ++j) T[packed_index(j, 0)] = at(C, 0, j);
    for (int32_t a = 1; a < order; ++a) {
        if (flags[a] != '1' || p.centres[a] == 0) continue;
        const double m = p.centres[a];
        const dd::value* row_a = C + packed_index(a, 0);
        for (int32_t j = 1; j <= a; ++j) {
            dd::value& v = T[packed_index(j, 0)];
            const dd::value e = row_a[j] * m;
            v = flags[j] == '1' ? v - e : v + e;
        }
        for (int32_t j = a + 1; j < order; ++j) {
            dd::value& v = T[packed_index(j, 0)];
            v = v - C[packed_index(j, a)] * m;
        }
    }
    for (int32_t j = 1; j < order; ++j)
        if (flags[j] != '1') T[packed_index(j, 0)] = T[packed_index(j, 0)] + dd::value{p.centres[j], 0};
    dd::value v0 = C[0];
    for (int32_t a = 1; a < order; ++a)
        if (flags[a] == '1' && p.centres[a] != 0) v0 = v0 - at(C, a, 0) * p.centres[a];
    for (int32_t b = 1; b < order; ++b)
        if (flags[b] == '1' && p.centres[b] != 0) v0 = v0 - T[packed_index(b, 0)] * p.centres[b];
    T[0] = v0;
}

// The copy of the unswept working matrix (order `order`, model column
// order) from the crossproducts about the means: element (i, j) of the
// leading n columns is C_ij + W m_i m_j, with column 0 the intercept's (W,
// W m_i); RESTRICT rows below them come from the unswept copy.  Then the
// pivots that `flags` marks are swept.  False when the crossproducts about
// the means do not describe the unswept copy (not within rounding of it).
bool rebuild(procedure_state* s, int32_t order, const char* flags) {
    const int32_t n = s->nvars + 1;
    if (order < n || n < 1 || !reserve(s, order)) return false;
    precise_working_state& p = s->precise;
    const double* K = s->corrected_sscp;
    const double* copy = s->sscp_copy;
    const int32_t* full = s->name_index;
    const double W = copy[0];
    // The group's sums from its rows, when its fit is near-exact.
    const dd::value* R = s->precise_sums.valid && s->precise_sums.order == n ? s->precise_sums.sums : nullptr;
    dd::value* T = p.matrix;
    for (int32_t i = 0; i < order; ++i) {
        dd::value* row = T + packed_index(i, 0);
        const double* raw = copy + packed_index(i, 0);
        if (i >= n) {
            for (int32_t j = 0; j <= i; ++j) row[j] = dd::value{raw[j], 0};
            continue;
        }
        if (R != nullptr) {
            for (int32_t j = 0; j <= i; ++j) {
                const int32_t a = full[i], b = full[j];
                row[j] = R[a >= b ? packed_index(a, b) : packed_index(b, a)];
                const double scale = std::sqrt(std::fabs(copy[packed_index(i, i)])) * std::sqrt(std::fabs(copy[packed_index(j, j)]));
                if (!(std::fabs(row[j].hi - raw[j]) <= 1e-10 * scale)) return false;
            }
            continue;
        }
        const double mi = i == 0 ? 1 : K[packed_index(full[i], 0)];
        const dd::value wm = dd::two_prod(W, mi);
        for (int32_t j = 0; j <= i; ++j) {
            if (j == 0) {
                row[0] = i == 0 ? dd::value{W, 0} : wm;
            } else {
                const double mj = K[packed_index(full[j], 0)];
                row[j] = dd::add(dd::value{K[packed_index(full[i], full[j])], 0}, dd::mul(wm, mj));
            }
            // The unswept copy holds the same sums rounded once more.
            const double scale = std::sqrt(std::fabs(copy[packed_index(i, i)])) * std::sqrt(std::fabs(copy[packed_index(j, j)]));
            if (!(std::fabs(row[j].hi - raw[j]) <= 1e-10 * scale)) return false;
        }
    }
    // With the intercept swept the copy comes from the copy about the
    // centres; else the raw copy is swept.
    p.centred_valid = 0;
    choose_exponents(s, order);
    for (int32_t k = 0; k < order; ++k) p.flags[k] = flags[k] == '1' && flags[0] == '1' ? '1' : '0';
    if (flags[0] == '1') {
        rebuild_centred(s, order, p.flags);
        centred_into_copy(p, order);
    } else {
        for (int32_t i = 0; i < order; ++i)
            for (int32_t j = 0; j <= i; ++j)
                p.scaled[packed_index(i, j)] = scaled_by(T[packed_index(i, j)], p.exponent[i] + p.exponent[j]);
        for (int32_t k = 0; k < order; ++k)
            if (flags[k] == '1') sweep_pivot_precise(p.scaled, k, order, p.flags, p.row);
    }
    unscale(p, order);
    p.order = order;
    p.valid = 1;
    return true;
}

// S (order `order`) as the copy's rounding.
void round_into(const precise_working_state& p, double* S, int32_t order) {
    const int64_t elements = packed_size(order);
    for (int64_t e = 0; e < elements; ++e) S[e] = p.matrix[e].hi;
}

// Whether the copy is S's: the same order and status, and S its rounding.
bool in_step(const procedure_state* s, const double* S, int32_t order, const char* flags) {
    const precise_working_state& p = s->precise;
    if (!p.valid || p.order != order) return false;
    for (int32_t k = 0; k < order; ++k)
        if ((flags[k] == '1') != (p.flags[k] == '1')) return false;
    const dd::value* T = p.matrix;
    const int64_t elements = packed_size(order);
    for (int64_t e = 0; e < elements; ++e)
        if (S[e] != T[e].hi) return false;
    return true;
}

}  // namespace

namespace {

// The error SSCP of the dependents (packed, order ndep, into sse: its
// diagonal the error sum of squares of each) in the model with every column
// a model of the group can take (the intercept when it has one, and
// columns 1 .. g-1: the MODEL statement's regressors and every other column
// of the working matrix, which ADD can bring in: VAR columns, other MODEL
// statements' regressors), from a sweep of the group's precise sums R when
// given, else of the double sums (about the means with an intercept, the
// raw sums without).  Every model the group reaches (the fit, ADD and
// DELETE, RESTRICT, the selection steps, REWEIGHT's refits) sweeps a subset
// of these columns, perhaps restricted, and its error sums of squares (of
// every combination of the dependents) are never below these: so these
// decide for each of them, whatever statement brings its columns in.  Without the precise
// sums the sweep is in doubles (a check made for every model of every
// group), unless the model has no intercept and large means, whose raw
// sums only a double-double sweep of C + W m m' can reduce.
bool full_model_errors(procedure_state* s, const dd::value* R, bool large_means, double* sse) {
    const int32_t k = s->ndep;
    const int32_t n = s->nvars + 1;
    const int32_t g = n - s->ndep;
    const int32_t r = g - 1;
    const double* K = s->corrected_sscp;
    const int32_t* full = s->name_index;
    const double W = s->sscp_copy[0];
    // Column list: [intercept,] regressors, then the dependents.
    std::vector<int32_t> columns;
    const bool with_zero = R != nullptr ? s->has_intercept : false;
    if (with_zero) columns.push_back(0);
    for (int32_t k = 1; k <= r; ++k) columns.push_back(k);
    const auto pivots = static_cast<int32_t>(columns.size());
    for (int32_t j = g; j < n; ++j) columns.push_back(j);
    const auto m = static_cast<int32_t>(columns.size());
    if (R == nullptr && (s->has_intercept || !large_means)) {
        std::vector<double> D(static_cast<size_t>(packed_size(m)));
        std::vector<double> u(static_cast<size_t>(m));
        std::vector<char> status(static_cast<size_t>(m), '0');
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = 0; j <= i; ++j) {
                const int32_t a = full[columns[i]], b = full[columns[j]];
                const int64_t e = a >= b ? packed_index(a, b) : packed_index(b, a);
                D[packed_index(i, j)] = s->has_intercept ? K[e] : s->sscp_copy[packed_index(columns[i], columns[j])];
            }
        for (int32_t k = 0; k < pivots; ++k) {
            sweep_pivot(D.data(), k, m, status.data(), u.data(), s->singular * s->original_diagonal[columns[k]]);
            // A wide model's trial takes seconds: it stops at an interrupt
            // (looked for every 32 pivots).
            if ((k & 31) == 31) stop_step_if_interrupted();
        }
        for (int32_t a = 0; a < k; ++a)
            for (int32_t b = 0; b <= a; ++b) sse[packed_index(a, b)] = D[packed_index(pivots + a, pivots + b)];
        return true;
    }
    // With an intercept the precise sums about the centres (swept on the
    // intercept first, they give the same fit to 106 bits of the centred
    // sums rather than of the raw ones).
    const double* centres = nullptr;
    const dd::value* Rc = R != nullptr && s->has_intercept
                              ? precise_centred_crossproducts(s, s->precise_sums.edited != 0, &centres)
                              : nullptr;
    std::vector<dd::value> T(static_cast<size_t>(packed_size(m)));
    std::vector<dd::value> work(static_cast<size_t>(m));
    std::vector<char> flags(static_cast<size_t>(m), '0');
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j <= i; ++j) {
            const int32_t a = full[columns[i]], b = full[columns[j]];
            const int64_t e = a >= b ? packed_index(a, b) : packed_index(b, a);
            dd::value v;
            if (Rc != nullptr) v = Rc[e];
            else if (R != nullptr) v = R[e];
            else if (s->has_intercept) v = dd::value{K[e], 0};
            else v = dd::add(dd::value{K[e], 0}, dd::mul(dd::two_prod(W, K[packed_index(a, 0)]), K[packed_index(b, 0)]));
            T[packed_index(i, j)] = v;
        }
    }
    // Swept with each column scaled to a diagonal near 1 (as the working
    // copy is): the sums' own scale could take the inverse's elements
    // below where double-double keeps its precision.
    std::vector<int32_t> e(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; ++i) e[i] = unit_exponent(T[packed_index(i, i)].hi);
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j <= i; ++j) T[packed_index(i, j)] = scaled_by(T[packed_index(i, j)], e[i] + e[j]);
    for (int32_t k = 0; k < pivots; ++k) {
        double scale = 0;
        const double tol = s->singular * s->original_diagonal[columns[k]];
        if (common::sweep_pivot_accepted(std::ldexp(T[packed_index(k, k)].hi, -2 * e[k]), tol, &scale))
            sweep_pivot_precise(T.data(), k, m, flags.data(), work.data());
        if ((k & 31) == 31) stop_step_if_interrupted();
    }
    for (int32_t a = 0; a < k; ++a)
        for (int32_t b = 0; b <= a; ++b) {
            const int32_t i = pivots + a, j = pivots + b;
            sse[packed_index(a, b)] = std::ldexp(T[packed_index(i, j)].hi, -e[i] - e[j]);
        }
    return true;
}

}  // namespace

void precise_working_prepare(procedure_state* s, row_weight_rule* edits) {
    precise_working_state& p = s->precise;
    p.valid = 0;
    p.centred_valid = 0;
    p.wanted = 0;
    if (s->corrected_sscp == nullptr || s->sscp_copy == nullptr) return;
    const int32_t n = s->nvars + 1;
    const double W = s->sscp_copy[0];
    if (!(W > 0) || !std::isfinite(W)) return;
    const double* K = s->corrected_sscp;
    // With an intercept the swept matrix comes from the sums about the
    // means, and only a regressor's mean can hurt: its m^2 / s^2 enters the
    // intercept's row when the column is swept in, and sweeping it out
    // again (a restriction, DELETE, a selection step) cancels it.  In
    // doubles the intercept's row would keep that cancellation's error.
    const int32_t last = s->has_intercept ? n - s->ndep : n;
    bool large_means = false;
    for (int32_t i = 1; i < last; ++i) {
        const int32_t f = s->name_index[i];
        const double raw = s->sscp_copy[packed_index(i, i)];
        const double about_mean = K[packed_index(f, f)];
        const double mean = K[packed_index(f, 0)];
        if (!std::isfinite(raw) || !std::isfinite(about_mean) || !std::isfinite(mean)) return;
        if (raw > precise_sweep_ratio * about_mean) large_means = true;
    }
    if (large_means && !s->has_intercept) {
        // A dependent's residual sum of squares is then exact to the
        // rounding of its sums about the mean, not of its raw sums: the
        // tolerances under which it counts as 0 (an exact fit) are measured
        // against those, as with an intercept.  (Never below the raw sum's
        // own last digits.)
        for (int32_t i = n - s->ndep; i < n; ++i) {
            if (i < 1) continue;
            const int32_t f = s->name_index[i];
            const double floor = 0x1p-53 * s->sscp_copy[packed_index(i, i)];
            const double about_mean = K[packed_index(f, f)];
            s->original_diagonal[i] = about_mean > floor ? about_mean : floor;
        }
    }
    p.wanted = large_means ? 1 : 0;

    // A near-exact fit: the group's rows are summed again (once per group,
    // and again for other weights), and every model of the group is swept
    // from those sums.
    const int32_t g = n - s->ndep;
    if (s->ndep <= 0 || g < 1) return;
    std::vector<double> sse(static_cast<size_t>(packed_size(s->ndep)));
    const auto error_of = [&](int32_t j) { return sse[packed_index(j - g, j - g)]; };
    const bool edited = edits != nullptr;
    const precise_crossproducts_state& q = s->precise_sums;
    const bool summed_before = q.valid && q.order == n;
    const dd::value* R = precise_crossproducts(s, edited);
    if (edited && R != nullptr) R = nullptr;  // the edits' weights may have changed
    if (R == nullptr) {
        bool near_exact = summed_before;
        if (!near_exact && rows_can_be_read(s) && full_model_errors(s, nullptr, large_means, sse.data())) {
            // A dependent, or a combination of them (two measurements of
            // one quantity, parts and their total), whose error sum of
            // squares is below the fraction of its sums: the decision is
            // the error matrix's as a whole.
            std::vector<double> root(static_cast<size_t>(s->ndep));
            for (int32_t j = g; j < n; ++j) {
                const double scale = s->original_diagonal[j];
                if (scale > 0 && error_of(j) <= precise_pass_fraction * scale) near_exact = true;
                root[j - g] = scale > 0 ? std::sqrt(scale) : 0;
            }
            if (!near_exact && s->ndep > 1 &&
                smallest_scaled_error(s->ndep, sse.data(), root.data()) <= precise_pass_fraction)
                near_exact = true;
        }
        forget_precise_crossproducts(s);
        if (near_exact && sum_precise_crossproducts(s, edits)) R = precise_crossproducts(s, edited);
    }
    if (R == nullptr) return;
    p.wanted = 1;
    // The exact-fit tolerances of a dependent are measured on the precise
    // sums: below its error sum of squares there (when that is above what
    // double-double rounding leaves, 2^-100 per column of the raw sum of
    // squares), so that no tolerance takes a near-exact fit for an exact
    // one; an exact fit (y = 2x in small integers) sweeps to 0 and keeps
    // them.
    if (!full_model_errors(s, R, large_means, sse.data())) return;
    const int32_t columns = g + 1;
    // With an intercept the sweep is of the sums about the centres.
    const double* centres = nullptr;
    const dd::value* Rc = s->has_intercept ? precise_centred_crossproducts(s, edited, &centres) : nullptr;
    for (int32_t j = g; j < n; ++j) {
        const int32_t f = s->name_index[j];
        const double floor = 0x1p-100 * columns * (Rc != nullptr ? Rc : R)[packed_index(f, f)].hi;
        const double e = error_of(j);
        if (e > floor && e < s->original_diagonal[j]) s->original_diagonal[j] = e;
    }
}

double exact_fit_total(const procedure_state* s, int32_t column, double total) {
    if (!s->precise.wanted || s->original_diagonal == nullptr) return total;
    const double about_mean = s->original_diagonal[column];
    return about_mean < total ? about_mean : total;
}

const dd::value* precise_working_current(const procedure_state* s) {
    if (!s->precise.wanted || s->swept == nullptr || s->swept_flags == nullptr) return nullptr;
    // With RESTRICT rows the copy runs past the model's columns; its
    // leading block is theirs (packed storage does not depend on the order).
    const int32_t n = s->nvars + 1;
    const int32_t order = s->precise.order > n ? s->precise.order : n;
    return in_step(s, s->swept, order, s->swept_flags) ? s->precise.matrix : nullptr;
}

double error_after_entry(const dd::value* T, int32_t d, int32_t j, double sse, double gain) {
    if (T == nullptr) return sse - gain;
    const dd::value b = T[packed_index(d, j)];
    return dd::to_double(T[packed_index(d, d)] - square_ratio(b, T[packed_index(j, j)]));
}

double working_rounding_scale(const procedure_state* s) {
    return precise_working_current(s) != nullptr ? 0x1p-53 : 1;
}

bool precise_working_active(const procedure_state* s, const double* S) {
    return s->precise.wanted && S == s->swept;
}

namespace {

// Brings the copy in step with S and its status, and S to the copy's
// rounding; false when the copy cannot be had (S is then left alone and
// the model goes on in doubles).
bool follow(procedure_state* s, double* S, int32_t order, const char* flags) {
    precise_working_state& p = s->precise;
    if (in_step(s, S, order, flags)) return true;
    if (!rebuild(s, order, flags)) {
        // Crossproducts about the means that do not match the working
        // matrix, or no memory for the copy: doubles, as without it, and
        // the dependents' tolerances on their raw sums again.
        p.wanted = 0;
        p.valid = 0;
        p.centred_valid = 0;
        const int32_t n = s->nvars + 1;
        for (int32_t i = n - s->ndep; i < n; ++i)
            if (i >= 1) s->original_diagonal[i] = s->sscp_copy[packed_index(i, i)];
        return false;
    }
    round_into(p, S, order);
    return true;
}

}  // namespace

const dd::value* precise_working_matrix(procedure_state* s, double* S, int32_t order, const char* flags) {
    if (!precise_working_active(s, S) || !follow(s, S, order, flags)) return nullptr;
    return s->precise.matrix;
}

void working_sweep(procedure_state* s, double* S, int32_t k, int32_t order, char* flags, double tol) {
    precise_working_state& p = s->precise;
    if (!precise_working_active(s, S) || k < 0 || k >= order || !follow(s, S, order, flags)) {
        sweep_pivot(S, k, order, flags, s->sweep_work, tol);
        stop_step_if_interrupted();
        return;
    }
    // The double sweep's test, on the precise diagonal's rounding.
    double scale = 0;
    if (!common::sweep_pivot_accepted(S[packed_index(k, k)], tol, &scale)) return;
    // With the intercept swept after this pivot, the copy about the
    // centres takes the sweep (rebuilt when it is not in step) and gives
    // the copy; else the copy is swept itself.
    const bool intercept_swept = k == 0 ? p.flags[0] != '1' : p.flags[0] == '1';
    if (intercept_swept) {
        const bool centred_in_step =
            p.centred_valid && std::memcmp(p.centred_flags, p.flags, static_cast<size_t>(order)) == 0;
        p.flags[k] = p.flags[k] == '1' ? '0' : '1';
        if (centred_in_step) sweep_pivot_precise(p.centred, k, order, p.centred_flags, p.row);
        else rebuild_centred(s, order, p.flags);
        centred_into_copy(p, order);
    } else {
        sweep_pivot_precise(p.scaled, k, order, p.flags, p.row);
        p.centred_valid = 0;
    }
    unscale(p, order);
    flags[k] = p.flags[k];
    round_into(p, S, order);
    stop_step_if_interrupted();
}

}  // namespace lfx
