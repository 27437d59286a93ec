// The all-subsets search for one dependent (leaps and bounds, Furnival and
// Wilson 1974), on the correlation-scaled crossproducts of the candidates.
//
// Matrices hold the positions of the variables still in play and the
// dependent last, as packed lower triangles.  A variable pivoted in carries
// its diagonal with the sign reversed and its row undivided; with that
// convention one update serves both directions, and the dependent's
// residual after adding an out variable v, or removing an in variable v, is
// y - b_v^2 / a_vv from a single pair of entries.
//
// A node of the traversal fixes a set IN of variables (forced ones and those
// taken on the path) and a list F of free ones; its subtree holds every
// model IN + S, S a subset of F.  The node keeps
//   P: IN pivoted in (the product side), rows F and the dependent;
//   Q: the largest model of the subtree pivoted in (the inverse side).
// Its own model (P) and its largest model (Q) were offered by its parent;
// the node offers the models one variable away from either, ranks F by the
// residual of removing each variable from Q (largest first), and visits the
// children "first variable taken is F[i]", whose largest models are Q less
// F[0] .. F[i-1].  The residual of a subtree's largest model bounds every
// model in it; with the ranked removal residuals, the j-th smallest bounds
// every model lacking j of F.  A child whose bound cannot improve any list
// of the sizes it holds ends the node's loop: later children hold fewer
// sizes and larger bounds.
//
// Collinearity: a variable whose tolerance (its diagonal in P, or in Q when
// it would be pivoted in) is below the tolerance is never pivoted; a model
// that would need it is never offered.  A candidate the forward ordering
// could not take stays outside Q until a removal makes room for it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "matrix/double_double.h"
#include "selection/subsets.h"

namespace lfx {

namespace {

inline int64_t pk(int32_t i, int32_t j) { return i >= j ? int64_t{i} * (i + 1) / 2 + j : int64_t{j} * (j + 1) / 2 + i; }

constexpr double zero_diagonal_fraction = 1.110223024625157e-14;

using dd::to_double;

// One level of the traversal.  T is double, or dd::value for a model
// without an intercept whose sums cancel beyond what doubles keep.
template <typename T>
struct level {
    int32_t k = 0;  // free variables
    int32_t a = 0;  // size of IN
    std::vector<T> P, Q, Qa, Qb;
    std::vector<int32_t> pos;      // positions of the free rows
    std::vector<uint8_t> qin;      // free row pivoted in Q
    std::vector<uint8_t> prod_ok;  // free row can be added to IN
    std::vector<double> removal;   // residual of removing the free row from Q
    std::vector<double> ascending;
    std::vector<int32_t> ord;  // order of the children
    std::vector<uint8_t> qin_cur;
    std::vector<uint64_t> key_in, qkey, qkey_cur, spare;

    void reserve(int32_t kk, int32_t W) {
        const size_t n = static_cast<size_t>(kk) + 1;
        const size_t packed = n * (n + 1) / 2;
        if (P.size() < packed) {
            P.resize(packed);
            Q.resize(packed);
            Qa.resize(packed);
            Qb.resize(packed);
        }
        if (pos.size() < n) {
            pos.resize(n);
            qin.resize(n);
            prod_ok.resize(n);
            removal.resize(n);
            ascending.resize(n);
            ord.resize(n);
            qin_cur.resize(n);
        }
        key_in.resize(static_cast<size_t>(W));
        qkey.resize(static_cast<size_t>(W));
        qkey_cur.resize(static_cast<size_t>(W));
        spare.resize(static_cast<size_t>(W));
    }
};

template <typename T>
struct searcher {
    subset_search_context& c;
    int32_t K;
    int32_t W;
    double thr;
    double step_limit;
    std::vector<level<T>> levels;
    std::vector<T> M;  // scaled matrix of every position
    bool stopped = false;
    int32_t since_poll = 0;

    explicit searcher(subset_search_context& ctx) : c(ctx), K(ctx.candidate_count), W(ctx.key_words) {}

    static void set_bit(uint64_t* key, int32_t p) { key[p >> 6] |= uint64_t{1} << (p & 63); }
    static void clear_bit(uint64_t* key, int32_t p) { key[p >> 6] &= ~(uint64_t{1} << (p & 63)); }

    bool could_enter(double x, int32_t size) const {
        const int32_t start = subset_list_start(c, size);
        if (start < 0) return false;
        return subset_criterion_value(c, x, size) < c.list_values[static_cast<size_t>(start + c.best_count - 1)];
    }
    void offer(double x, int32_t size, const uint64_t* key) {
        if (could_enter(x, size)) subset_list_insert(c, x, size, key);
    }

    // Pivots row g of a packed matrix of order n in place.
    static void pivot_in_place(T* A, int32_t n, int32_t g) {
        const T d = A[pk(g, g)];
        for (int32_t i = 0; i < n; ++i) {
            if (i == g) continue;
            const T f = A[pk(i, g)] / d;
            if (to_double(f) == 0.0) continue;
            for (int32_t j = 0; j <= i; ++j) {
                if (j == g) continue;
                A[pk(i, j)] -= f * A[pk(j, g)];
            }
        }
        A[pk(g, g)] = -d;
    }

    // The residual fraction of the model `key` computed afresh from the
    // scaled matrix (the accuracy check).
    T fresh_residual(const uint64_t* key) {
        const int32_t m = K + 1;
        std::vector<T> A(scaled);
        for (int32_t p = 0; p < K; ++p)
            if ((key[p >> 6] >> (p & 63)) & 1) pivot_in_place(A.data(), m, p);
        return A[pk(K, K)];
    }
    std::vector<T> scaled;  // M before any pivot

    // Rebuilds the inverse-side matrix of compact rows `rows` (node row
    // numbers into `pos`) from the scaled matrix with `key` pivoted in.
    void rebuild_q(T* Qc, int32_t kk, const int32_t* positions, const uint64_t* key) {
        const int32_t m = K + 1;
        std::vector<T> A(scaled);
        for (int32_t p = 0; p < K; ++p)
            if ((key[p >> 6] >> (p & 63)) & 1) pivot_in_place(A.data(), m, p);
        for (int32_t i = 0; i <= kk; ++i) {
            const int32_t pi = i == kk ? K : positions[i];
            for (int32_t j = 0; j <= i; ++j) {
                const int32_t pj = j == kk ? K : positions[j];
                Qc[pk(i, j)] = A[pk(pi, pj)];
            }
        }
    }

    void explore(int32_t L);
};

template <typename T>
void searcher<T>::explore(int32_t L) {
    level<T>& N = levels[static_cast<size_t>(L)];
    const int32_t k = N.k;
    const int32_t a = N.a;
    c.step_count += 1;
    if (c.step_count >= step_limit) {
        stopped = true;
        return;
    }
    if (c.interrupt_poll != nullptr && (since_poll++ & 4095) == 0) {
        if (c.interrupt_poll() != 0) {
            stopped = true;
            return;
        }
    }
    T* P = N.P.data();
    T* Q = N.Q.data();
    const int32_t y = k;
    const T Pyy = P[pk(y, y)];
    const double Qyy = to_double(Q[pk(y, y)]);
    uint64_t* spare = N.spare.data();

    // Models with one free variable added to IN.
    for (int32_t r = 0; r < k; ++r) {
        const T d = P[pk(r, r)];
        N.prod_ok[static_cast<size_t>(r)] = to_double(d) >= thr ? 1 : 0;
        if (to_double(d) < thr) continue;
        const T b = P[pk(y, r)];
        const double x = to_double(Pyy - b * b / d);
        if (could_enter(x, a + 1)) {
            std::memcpy(spare, N.key_in.data(), sizeof(uint64_t) * W);
            set_bit(spare, N.pos[static_cast<size_t>(r)]);
            subset_list_insert(c, x, a + 1, spare);
        }
    }

    // Models with one variable removed from the largest model.  The ranking
    // bounds the subtree only when Q holds exactly IN and F.
    bool all_in = true;
    for (int32_t r = 0; r < k; ++r) all_in = all_in && N.qin[static_cast<size_t>(r)];
    bool exact = all_in;
    for (int32_t w = 0; w < W && exact; ++w)
        exact = (N.qkey[static_cast<size_t>(w)] & N.key_in[static_cast<size_t>(w)]) == N.key_in[static_cast<size_t>(w)];
    const int32_t qsize = subset_key_size(N.qkey.data(), W);
    for (int32_t r = 0; r < k; ++r) {
        N.removal[static_cast<size_t>(r)] = Qyy;
        if (!N.qin[static_cast<size_t>(r)]) continue;
        const T d = Q[pk(r, r)];
        const T b = Q[pk(y, r)];
        const double x = to_double(Q[pk(y, y)] - b * b / d);
        N.removal[static_cast<size_t>(r)] = x;
        if (could_enter(x, qsize - 1)) {
            std::memcpy(spare, N.qkey.data(), sizeof(uint64_t) * W);
            clear_bit(spare, N.pos[static_cast<size_t>(r)]);
            subset_list_insert(c, x, qsize - 1, spare);
        }
    }

    int32_t* ord = N.ord.data();
    for (int32_t r = 0; r < k; ++r) ord[r] = r;
    if (exact) {
        std::stable_sort(ord, ord + k, [&](int32_t u, int32_t v) {
            return N.removal[static_cast<size_t>(u)] > N.removal[static_cast<size_t>(v)];
        });
        for (int32_t j = 0; j < k; ++j)
            N.ascending[static_cast<size_t>(j)] = N.removal[static_cast<size_t>(ord[k - 1 - j])];
    }

    // Sizes this node has not evaluated yet, and whether any can improve.
    const int32_t lo = a + 2;
    const int32_t hi = exact ? a + k - 2 : a + k;
    bool needed = false;
    for (int32_t s = hi; s >= lo && !needed; --s) {
        const int32_t lacking = a + k - s;
        const double bound = exact && lacking > 0 ? N.ascending[static_cast<size_t>(lacking - 1)] : Qyy;
        needed = could_enter(bound, s);
    }
    if (!needed) return;

    // The inverse side in child order: compact rows ord[idx..k-1], then y.
    T* Qcur = N.Qa.data();
    T* Qnext = N.Qb.data();
    for (int32_t i = 0; i <= k; ++i) {
        const int32_t ri = i == k ? y : ord[i];
        for (int32_t j = 0; j <= i; ++j) {
            const int32_t rj = j == k ? y : ord[j];
            Qcur[pk(i, j)] = Q[pk(ri, rj)];
        }
        if (i < k) N.qin_cur[static_cast<size_t>(i)] = N.qin[static_cast<size_t>(ord[i])];
    }
    std::memcpy(N.qkey_cur.data(), N.qkey.data(), sizeof(uint64_t) * W);

    level<T>& C = levels[static_cast<size_t>(L) + 1];
    for (int32_t idx = 0; idx + 1 < k; ++idx) {
        const int32_t f = ord[idx];
        const int32_t kk = k - idx;  // compact free rows of Qcur, f first
        const int32_t kc = kk - 1;   // free rows of the child
        const double qyy = to_double(Qcur[pk(kk, kk)]);
        if (idx > 0) offer(qyy, subset_key_size(N.qkey_cur.data(), W), N.qkey_cur.data());
        bool child_needed = false;
        for (int32_t s = a + 1 + kc; s >= a + 2 && !child_needed; --s) child_needed = could_enter(qyy, s);
        if (!child_needed) break;

        if (kc >= 2 && N.prod_ok[static_cast<size_t>(f)]) {
            C.k = kc;
            C.a = a + 1;
            C.reserve(kc, W);
            std::memcpy(C.key_in.data(), N.key_in.data(), sizeof(uint64_t) * W);
            set_bit(C.key_in.data(), N.pos[static_cast<size_t>(f)]);
            std::memcpy(C.qkey.data(), N.qkey_cur.data(), sizeof(uint64_t) * W);
            const T d = P[pk(f, f)];
            T* CP = C.P.data();
            T* CQ = C.Q.data();
            for (int32_t i = 0; i <= kc; ++i) {
                const int32_t ri = i == kc ? y : ord[idx + 1 + i];
                const T fi = P[pk(ri, f)] / d;
                for (int32_t j = 0; j <= i; ++j) {
                    const int32_t rj = j == kc ? y : ord[idx + 1 + j];
                    CP[pk(i, j)] = P[pk(ri, rj)] - fi * P[pk(rj, f)];
                }
                const int32_t qi = i == kc ? kk : i + 1;
                for (int32_t j = 0; j <= i; ++j) {
                    const int32_t qj = j == kc ? kk : j + 1;
                    CQ[pk(i, j)] = Qcur[pk(qi, qj)];
                }
                if (i < kc) {
                    C.pos[static_cast<size_t>(i)] = N.pos[static_cast<size_t>(ri)];
                    C.qin[static_cast<size_t>(i)] = N.qin_cur[static_cast<size_t>(i + 1)];
                }
            }
            c.pivot_count += 1;
            explore(L + 1);
            if (stopped) return;
        }

        // Take f out of the inverse side.
        const bool f_in = N.qin_cur[0] != 0;
        const T d = Qcur[pk(0, 0)];
        for (int32_t i = 0; i <= kc; ++i) {
            const T fi = f_in ? Qcur[pk(i + 1, 0)] / d : T{};
            for (int32_t j = 0; j <= i; ++j) Qnext[pk(i, j)] = Qcur[pk(i + 1, j + 1)] - fi * Qcur[pk(j + 1, 0)];
            if (i < kc) N.qin_cur[static_cast<size_t>(i)] = N.qin_cur[static_cast<size_t>(i + 1)];
        }
        if (f_in) {
            clear_bit(N.qkey_cur.data(), N.pos[static_cast<size_t>(f)]);
            c.pivot_count += 1;
        }
        // A candidate left out as collinear takes the place made free.
        bool replaced = false;
        for (int32_t g = 0; g < kc && f_in; ++g) {
            if (N.qin_cur[static_cast<size_t>(g)] || to_double(Qnext[pk(g, g)]) < thr) continue;
            pivot_in_place(Qnext, kc + 1, g);
            N.qin_cur[static_cast<size_t>(g)] = 1;
            set_bit(N.qkey_cur.data(), N.pos[static_cast<size_t>(ord[idx + 1 + g])]);
            c.pivot_count += 1;
            replaced = true;
        }
        if (replaced && c.accuracy_checks) {
            const T fresh = fresh_residual(N.qkey_cur.data());
            if (std::fabs(to_double(fresh - Qnext[pk(kc, kc)])) > thr / 1000) {
                std::vector<int32_t> positions(static_cast<size_t>(kc));
                for (int32_t g = 0; g < kc; ++g)
                    positions[static_cast<size_t>(g)] = N.pos[static_cast<size_t>(ord[idx + 1 + g])];
                rebuild_q(Qnext, kc, positions.data(), N.qkey_cur.data());
                c.accuracy_repairs += 1;
            }
        }
        std::swap(Qcur, Qnext);
    }
}

}  // namespace

int32_t subset_search_create(subset_search_context* ctx, const double* working_matrix, int32_t order,
                             const int32_t* candidates, int32_t candidate_count, int32_t best_count, int32_t criterion,
                             int32_t n, int32_t has_intercept, int32_t include_count, double sigma_squared,
                             int32_t start_size, int32_t stop_size, double tolerance_setting,
                             const double* original_diagonal) {
    if (ctx == nullptr || candidate_count < 0 || best_count < 1) return 1;
    try {
        ctx->working_matrix = working_matrix;
        ctx->order = order;
        ctx->candidates.assign(candidates, candidates + candidate_count + 1);
        ctx->candidate_count = candidate_count;
        ctx->best_count = best_count;
        ctx->criterion = criterion;
        ctx->n = n;
        ctx->has_intercept = has_intercept;
        ctx->include_count = include_count;
        ctx->sigma_squared = sigma_squared;
        ctx->start_size = start_size;
        ctx->stop_size = stop_size;
        ctx->tolerance_setting = tolerance_setting;
        ctx->original_diagonal = original_diagonal;
        ctx->key_words = (candidate_count + 63) / 64 > 0 ? (candidate_count + 63) / 64 : 1;
        const bool by_size = criterion == subset_criterion::rsquare || criterion == subset_criterion::unit_rsquare ||
                             (criterion != subset_criterion::adjrsq && criterion != subset_criterion::cp);
        const int64_t capacity =
            by_size ? int64_t{best_count} * (candidate_count > 0 ? candidate_count : 1) : int64_t{best_count};
        if (capacity > (int64_t{1} << 28)) return 1;
        ctx->list_capacity = static_cast<int32_t>(capacity);
        ctx->list_values.assign(static_cast<size_t>(capacity), 0.0);
        ctx->list_residuals.assign(static_cast<size_t>(capacity), 0.0);
        ctx->list_keys.assign(static_cast<size_t>(capacity) * static_cast<size_t>(ctx->key_words), 0);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

namespace {

// The search on the working matrix S (packed, order c.order) in numbers of
// type T.
template <typename T>
int32_t search_with(subset_search_context& c, const T* S) {
    try {
        const int32_t K = c.candidate_count;
        const int32_t m = K + 1;
        const int32_t W = c.key_words;
        // Lists: empty entries are worse than any model.
        std::fill(c.list_values.begin(), c.list_values.end(), std::numeric_limits<double>::infinity());
        std::fill(c.list_residuals.begin(), c.list_residuals.end(), 0.0);
        std::fill(c.list_keys.begin(), c.list_keys.end(), uint64_t{0});
        c.step_count = 0;
        c.pivot_count = 0;
        c.accuracy_repairs = 0;
        c.forced_collinear = 0;
        c.ordered_count = 0;
        c.last_bound = 1.0;
        c.ordering_stopped = 0;
        c.include_residual = 1.0;
        c.include_size = 0;
        c.include_key.assign(static_cast<size_t>(W), 0);
        c.ordered_key.assign(static_cast<size_t>(W), 0);
        c.scaled_sigma_squared = 0.0;
        c.full_residual = 0.0;
        c.sigma_is_rounding = 0;
        c.rounding_residual = 0.0;
        c.scale.assign(static_cast<size_t>(m), 0.0);
        c.position_columns.assign(static_cast<size_t>(m), 0);

        // The candidates and the dependent: in the matrix, distinct, not
        // constant.
        for (int32_t p = 0; p < m; ++p) {
            const int32_t col = c.candidates[static_cast<size_t>(p)];
            if (col < 0 || col >= c.order) return subset_result::bad_candidates;
            for (int32_t q = 0; q < p; ++q)
                if (c.candidates[static_cast<size_t>(q)] == col) return subset_result::bad_candidates;
        }
        for (int32_t p = 0; p < m; ++p) {
            const int32_t col = c.candidates[static_cast<size_t>(p)];
            const double d = to_double(S[pk(col, col)]);
            const double base = c.original_diagonal != nullptr ? c.original_diagonal[col] : 0.0;
            if (!(d > zero_diagonal_fraction * base) || !(d > 0)) return subset_result::constant_column;
            c.scale[static_cast<size_t>(p)] = 1.0 / std::sqrt(d);
            c.position_columns[static_cast<size_t>(p)] = col;
        }
        c.penalty_used = c.penalty > 0 ? c.penalty : 2.0;
        c.error_df_base = c.n - (c.has_intercept > 0 ? 1 : 0);
        const double step_limit = c.step_limit_setting > 0 ? c.step_limit_setting : 4503599627370496.0;

        // Tolerance.
        const double accuracy = K / 67108864.0;  // sqrt(K^2 / 2^52)
        if (accuracy >= 0.01) return subset_result::too_many;
        const double s0 = c.tolerance_setting;
        if (s0 >= 0 && s0 < 1) {
            c.tolerance = std::min(s0, accuracy);
            c.tolerance_used = s0;
        } else {
            c.tolerance = accuracy;
            c.tolerance_used = accuracy;
        }
        // One tolerance decides every pivot: a variable enters a model only
        // with a tolerance of at least tolerance_used (the smaller pivot
        // tolerance would let in models that are never offered).
        const double thr = c.tolerance_used > 0 ? c.tolerance_used : c.tolerance;

        searcher<T> sr(c);
        sr.thr = thr;
        sr.step_limit = step_limit;
        sr.scaled.resize(static_cast<size_t>(m) * (m + 1) / 2);
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = 0; j <= i; ++j) {
                const int32_t ci = c.position_columns[static_cast<size_t>(i)];
                const int32_t cj = c.position_columns[static_cast<size_t>(j)];
                sr.scaled[static_cast<size_t>(pk(i, j))] =
                    scaled_entry(c.scale[static_cast<size_t>(i)], S[pk(ci, cj)], c.scale[static_cast<size_t>(j)]);
            }
        std::vector<T>& M = sr.M;
        M = sr.scaled;
        const int32_t y = K;

        // Forced variables.
        const int32_t I = std::clamp(c.include_count, 0, K);
        for (int32_t p = 0; p < I; ++p) {
            if (to_double(M[static_cast<size_t>(pk(p, p))]) < thr) {
                c.forced_collinear = 1;
                continue;
            }
            searcher<T>::pivot_in_place(M.data(), m, p);
            searcher<T>::set_bit(c.include_key.data(), p);
            c.include_size += 1;
        }
        c.include_residual = to_double(M[static_cast<size_t>(pk(y, y))]);
        const std::vector<T> after_forced = M;

        // Forward ordering of the free candidates.
        std::vector<int32_t> ordered, leftover;
        std::vector<uint8_t> taken(static_cast<size_t>(K), 0);
        while (static_cast<int32_t>(ordered.size()) < K - I) {
            int32_t best = -1;
            double best_gain = -1;
            for (int32_t j = I; j < K; ++j) {
                if (taken[static_cast<size_t>(j)]) continue;
                const T d = M[static_cast<size_t>(pk(j, j))];
                if (to_double(d) < thr) continue;
                const T b = M[static_cast<size_t>(pk(y, j))];
                const double gain = to_double(b * b / d);
                if (gain > best_gain) {
                    best_gain = gain;
                    best = j;
                }
            }
            if (best < 0) {
                if (ordered.empty()) return subset_result::none_can_enter;
                break;
            }
            c.last_bound = to_double(M[static_cast<size_t>(pk(best, best))]);
            searcher<T>::pivot_in_place(M.data(), m, best);
            taken[static_cast<size_t>(best)] = 1;
            ordered.push_back(best);
        }
        double leftover_max = 0;
        for (int32_t j = I; j < K; ++j)
            if (!taken[static_cast<size_t>(j)]) {
                leftover.push_back(j);
                leftover_max = std::max(leftover_max, to_double(M[static_cast<size_t>(pk(j, j))]));
            }
        if (!leftover.empty()) c.last_bound = std::min(c.last_bound, leftover_max);
        c.ordered_key = c.include_key;
        for (const int32_t p : ordered) searcher<T>::set_bit(c.ordered_key.data(), p);
        c.ordered_count = I + static_cast<int32_t>(ordered.size());
        const bool stopped_early = !leftover.empty() && leftover_max > thr / 1000;
        c.ordering_stopped = stopped_early ? 1 : 0;
        const int32_t rank = c.include_size + static_cast<int32_t>(ordered.size());
        c.full_residual = to_double(M[static_cast<size_t>(pk(y, y))]);

        // Sigma squared for Cp, as a fraction of the dependent's total.
        const double total =
            to_double(S[pk(c.position_columns[static_cast<size_t>(y)], c.position_columns[static_cast<size_t>(y)])]);
        c.sigma_is_rounding = 0;
        c.rounding_residual = 0.0;
        if (c.sigma_squared > 0) {
            c.scaled_sigma_squared = c.sigma_squared / total;
        } else {
            // SELECTION=CP ranks by the error variance of the full model:
            // when the search's tolerance leaves that model out, there is
            // none.  The other criteria take that of the ordered model (the
            // report names it) for their C(p) and BIC columns.  A full
            // model without error degrees of freedom leaves the ratio 0:
            // the search still runs (the criterion is then the error sum
            // of squares) and every model's C(p) is missing.
            if (c.criterion == subset_criterion::cp && (stopped_early || c.ordered_count < 1))
                return subset_result::no_sigma;
            c.scaled_sigma_squared =
                rank < c.error_df_base ? to_double(M[static_cast<size_t>(pk(y, y))]) / (c.error_df_base - rank) : 0.0;
            // A full model that fits exactly leaves an error variance of
            // rounding noise, judged as the stepwise methods judge theirs:
            // the report then has none (Cp missing rather than a ratio of
            // noise), while the search still ranks by it, so that under CP
            // the exact fits come first, the smallest first.
            const int32_t ycol = c.position_columns[static_cast<size_t>(y)];
            const double base = c.original_diagonal != nullptr ? c.original_diagonal[ycol] : 0.0;
            if (std::fabs(c.scaled_sigma_squared) * total < zero_diagonal_fraction * base) {
                c.sigma_is_rounding = 1;
                c.rounding_residual = total > 0 ? zero_diagonal_fraction * base / total : 0.0;
            }
        }

        // The root: IN the forced variables, F the ordered candidates and
        // then the left-over ones.
        const int32_t k = static_cast<int32_t>(ordered.size() + leftover.size());
        sr.levels.resize(static_cast<size_t>(k) + 2);
        level<T>& R = sr.levels[0];
        R.k = k;
        R.a = c.include_size;
        R.reserve(k, W);
        std::vector<int32_t> F(ordered);
        F.insert(F.end(), leftover.begin(), leftover.end());
        for (int32_t i = 0; i <= k; ++i) {
            const int32_t pi = i == k ? y : F[static_cast<size_t>(i)];
            for (int32_t j = 0; j <= i; ++j) {
                const int32_t pj = j == k ? y : F[static_cast<size_t>(j)];
                R.P[static_cast<size_t>(pk(i, j))] = after_forced[static_cast<size_t>(pk(pi, pj))];
                R.Q[static_cast<size_t>(pk(i, j))] = M[static_cast<size_t>(pk(pi, pj))];
            }
            if (i < k) {
                R.pos[static_cast<size_t>(i)] = pi;
                R.qin[static_cast<size_t>(i)] = i < static_cast<int32_t>(ordered.size()) ? 1 : 0;
            }
        }
        std::memcpy(R.key_in.data(), c.include_key.data(), sizeof(uint64_t) * W);
        std::memcpy(R.qkey.data(), c.include_key.data(), sizeof(uint64_t) * W);
        for (int32_t p : ordered) searcher<T>::set_bit(R.qkey.data(), p);
        if (!ordered.empty()) sr.offer(to_double(M[static_cast<size_t>(pk(y, y))]), rank, R.qkey.data());
        if (k > 0) sr.explore(0);
        return sr.stopped ? subset_result::stopped : subset_result::done;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

}  // namespace

int32_t subset_search(subset_search_context* ctx) {
    if (ctx->precise_matrix != nullptr) return search_with(*ctx, ctx->precise_matrix);
    return search_with(*ctx, ctx->working_matrix);
}

}  // namespace lfx
