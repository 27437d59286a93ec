// Durbin-Watson statistics of orders 1..k by a least-squares fit of the
// stored rows, and their exact null distribution P(D <= d) by numerical
// inversion of the characteristic function of the quadratic form (Imhof,
// Computing the distribution of quadratic forms in normal variables,
// Biometrika 48, 1961; the midpoint sum and its error bounds of Davies,
// Applied Statistics 29, 1980, algorithm AS 155), the characteristic
// function evaluated exactly at each frequency by a banded factorisation,
// one pass over the rows serving a batch of frequencies.  A design of few
// residual degrees of freedom, and an order the inversion cannot bound,
// take the distribution from the eigenvalues of the form instead.
#include "obsstats/durbin_watson.h"

#include "matrix/eigen.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace lfx::obs {
namespace {

constexpr double kTiny = 1.491668147e-154;
constexpr double kHuge = 1.3407807929942596e154;
constexpr double kPi = 3.14159265358979323846;
constexpr int kSearchCap = 150;
constexpr int kNewtonCap = 200;
constexpr int kBisectCap = 2000;
// The absolute accuracy the inversion is asked for: the bounds are
// conservative, so that the p-values come out within 1e-8 of the exact ones.
constexpr double exact_accuracy = 1e-9;

double nan_value() { return std::numeric_limits<double>::quiet_NaN(); }

inline complex_value cmul(complex_value a, complex_value b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline complex_value csub(complex_value a, complex_value b) { return {a.re - b.re, a.im - b.im}; }

// A complex number held as mantissa * 2^exponent, the mantissa's modulus
// kept in (1/16, 1].
struct scaled_complex {
    complex_value m{1, 0};
    double e = 0;
    void normalise() {
        double a = complex_abs(&m);
        if (a == 0 || !std::isfinite(a)) return;
        while (a > 1) {
            m.re /= 16;
            m.im /= 16;
            a /= 16;
            e += 4;
        }
        while (a <= 0.0625) {
            m.re *= 16;
            m.im *= 16;
            a *= 16;
            e -= 4;
        }
    }
};

// Rows from memory.
class memory_rows final : public dw_row_reader {
public:
    memory_rows(const double* rows, int32_t stride) : rows_(rows), stride_(stride) {}
    int32_t rewind() override {
        at_ = 0;
        return 0;
    }
    int32_t next(double* row, int32_t length) override {
        const double* r = rows_ + at_ * stride_;
        std::copy(r, r + length, row);
        ++at_;
        return 0;
    }

private:
    const double* rows_;
    int64_t stride_;
    int64_t at_ = 0;
};

// Whether the job's look says to stop.
bool stop_asked(const durbin_watson_job* job) { return job->interrupt_poll != nullptr && job->interrupt_poll() != 0; }

bool any_nan(const double* v, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (std::isnan(v[i])) return true;
    return false;
}

// One row taken into the triangular factor R (cols columns, row-major) of a
// QR decomposition by Givens rotations on its first `pivots` diagonal
// elements (Golub and Van Loan, Matrix Computations, 5.1.8): the row's
// remainder is left in `row`.
void givens_row(double* R, int32_t cols, int32_t pivots, double* row) {
    for (int32_t a = 0; a < pivots; ++a) {
        const double u = R[a * cols + a], v = row[a];
        if (v == 0) continue;
        const double r = std::hypot(u, v), cs = u / r, sn = v / r;
        for (int32_t l = a; l < cols; ++l) {
            const double ru = R[a * cols + l], rv = row[l];
            R[a * cols + l] = cs * ru + sn * rv;
            row[l] = -sn * ru + cs * rv;
        }
    }
}

// Packed lower triangle, row i starting at i(i+1)/2.
inline int64_t pk(int64_t i, int64_t k) { return i * (i + 1) / 2 + k; }

// Factors the packed complex symmetric matrix C = L L^T in place and gives
// det(C)^(-1/2) as acc * 2^E.  0, -1 (pivot too small), -2 (singular),
// dw_stopped (the job's look, asked after each row).
int32_t factor_complex(const durbin_watson_job* job, complex_value* C, int32_t q, complex_value* recip,
                       scaled_complex* out) {
    scaled_complex acc;
    for (int32_t i = 0; i < q; ++i) {
        if (stop_asked(job)) return dw_stopped;
        for (int32_t k = 0; k <= i; ++k) {
            complex_value x = C[pk(i, k)];
            const complex_value before = x;
            for (int32_t l = 0; l < k; ++l) x = csub(x, cmul(C[pk(i, l)], C[pk(k, l)]));
            if (k < i) {
                C[pk(i, k)] = cmul(x, recip[k]);
                continue;
            }
            if (1e-6 * complex_abs(&before) > complex_abs(&x)) return -2;
            complex_value w;
            complex_sqrt(&x, &w);
            const double w2 = w.re * w.re + w.im * w.im;
            if (w2 < kTiny) return -1;
            C[pk(i, i)] = w;
            recip[i] = {w.re / w2, -w.im / w2};
            acc.m = cmul(acc.m, recip[i]);
            acc.normalise();
        }
    }
    *out = acc;
    return 0;
}

// The eigenvalues of A - dI in ascending order, A the order-j differencing
// matrix of n observations (diagonal 2 with 1 at both ends, or 2 throughout
// with zero-padded ends).  A falls into j chains of lengths U + 1 (V of
// them) and U, each tridiagonal with eigenvalues 2 - 2cos(pi (m + z) /
// (L + z)), m = 0 .. L - 1, for a chain of length L: sorted, the chains'
// m-th values come together, the V longer chains' first.  Nothing of
// order n is stored: sums over the values walk their cosines.
class spectrum {
public:
    spectrum(int32_t n, int32_t j, int32_t z, double d)
        : n_(n), j_(j), z_(z), d_(d), U_((n - 1) / j), V_(n - j * ((n - 1) / j)) {}

    // Value i, 0-based.
    double at(int64_t i) const { return i % j_ < V_ ? value(i / j_, U_ + 1) : value(i / j_, U_); }

    // f(value, multiplicity) over the values i in [from, to), the equal
    // values of one chain position handed over together.  The cosines
    // come from a rotation taken afresh every 64 steps (within 1e-14 of
    // at()): these sums only choose the integration's step and length.
    template <class F>
    void each(int64_t from, int64_t to, F&& f) const {
        if (from >= to) return;
        const int64_t m0 = from / j_, m1 = (to - 1) / j_;
        cos_walk a(kPi / (U_ + 1 + z_), m0 + z_), b(kPi / std::max<int64_t>(U_ + z_, 1), m0 + z_);
        for (int64_t m = m0; m <= m1; ++m, a.step(), b.step()) {
            const int64_t base = m * j_;
            const int64_t a_count = std::min(base + V_, to) - std::max(base, from);
            const int64_t b_count = std::min(base + j_, to) - std::max(base + V_, from);
            if (a_count > 0) f((2 - d_) - 2 * a.c, static_cast<double>(a_count));
            if (b_count > 0) f((2 - d_) - 2 * b.c, static_cast<double>(b_count));
        }
    }

    // The first index whose value is at least 0 (above 0 when strict); n
    // when there is none.
    int64_t first_from_zero(bool strict) const {
        int64_t lo = 0, hi = n_;
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            const double v = at(mid);
            if (strict ? v > 0 : v >= 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }

private:
    struct cos_walk {
        double alpha, c, s, ca, sa;
        int64_t k;
        int since = 0;
        cos_walk(double angle, int64_t k0)
            : alpha(angle),
              c(std::cos(angle * k0)),
              s(std::sin(angle * k0)),
              ca(std::cos(angle)),
              sa(std::sin(angle)),
              k(k0) {}
        void step() {
            ++k;
            if (++since == 64) {
                since = 0;
                c = std::cos(alpha * k);
                s = std::sin(alpha * k);
                return;
            }
            const double c2 = c * ca - s * sa;
            s = s * ca + c * sa;
            c = c2;
        }
    };
    double value(int64_t m, int64_t L) const { return (2 - d_) - 2 * std::cos(kPi * (m + z_) / (L + z_)); }

    int64_t n_, j_, z_;
    double d_;
    int64_t U_, V_;
};

// The coefficients x(0..N-1), ascending, of a quadratic form Q = sum x z^2:
// a stretch of a spectrum, or an array.
struct form_values {
    const spectrum* r = nullptr;
    int64_t from = 0, to = 0;
    const double* x = nullptr;
    template <class F>
    void each(F&& f) const {
        if (x != nullptr) {
            for (int64_t i = from; i < to; ++i) f(x[i], 1.0);
        } else {
            r->each(from, to, f);
        }
    }
    double first() const { return x != nullptr ? x[from] : r->at(from); }
    double last() const { return x != nullptr ? x[to - 1] : r->at(to - 1); }
};

struct kstats {
    double K, K1, T;
};
// The cumulant generating function K(s) = -1/2 sum ln(1 - 2 s x), its
// derivative and twice the sum of (x / (1 - 2 s x))^2.
kstats cumulants(const form_values& x, double s) {
    kstats r{0, 0, 0};
    x.each([&](double v, double m) {
        const double u = 1 - 2 * s * v;
        const double a = v / u;
        r.K += m * std::log(u);
        r.K1 += m * a;
        r.T += m * a * a;
    });
    r.K *= -0.5;
    r.T *= 2;
    return r;
}

// The frequency step of the inversion that keeps the aliasing error of one
// tail of Q below B (a Chernoff bound on P(direction * Q > 2 pi / step));
// direction unchanged when that tail is below A altogether.  0, or 99 when
// an iteration does not settle.
int32_t form_bounds(const form_values& x, double A, double B, double* step, int32_t* direction) {
    const int32_t dir = *direction;
    double pole;
    if (dir == 1) {
        if (x.last() <= 0) return 0;
        pole = 0.5 / x.last();
    } else {
        if (x.first() >= 0) return 0;
        pole = 0.5 / x.first();
    }
    double mu = 0, var = 0;
    x.each([&](double v, double m) {
        mu += m * v;
        var += m * v * v;
    });
    double f = 0, g = 0;
    if (dir * mu < 0 && -dir * mu / std::sqrt(var) > 2) {
        g = (f + pole) / 2;
        int guard = 0;
        while (dir * cumulants(x, g).K1 < 0) {
            if (++guard > kBisectCap) return 99;
            f = g;
            g = (f + pole) / 2;
        }
        kstats ks = cumulants(x, g);
        if (ks.K1 * ks.K1 >= 0.1 * ks.T) {
            g = g - ks.K1 / ks.T;
            ks = cumulants(x, g);
        }
        // The Chernoff bound exp(K(g)) on the tail.
        if (ks.K < -708.3964185 || A >= std::exp(std::min(ks.K, 700.0))) return 0;
    }
    const double beta = -std::log(B);
    if (f != 0) {
        const kstats kf = cumulants(x, f);
        if (beta + kf.K - f * kf.K1 < 0) f = 0;
    }
    kstats kg = cumulants(x, g);
    double h = beta + kg.K - g * kg.K1;
    int evaluations = 1;
    while (h > 0) {
        f = g;
        g = (g + pole) / 2;
        kg = cumulants(x, g);
        h = beta + kg.K - g * kg.K1;
        if (++evaluations >= 100) return 99;
    }
    double s = g;
    double T = kg.T, K1 = kg.K1;
    while (std::fabs(h) >= 0.09531) {
        s = s + h / (T * s);
        if (s <= std::min(f, g) || s > std::max(f, g) || !std::isfinite(s)) s = (f + g) / 2;
        const kstats ks = cumulants(x, s);
        h = beta + ks.K - s * ks.K1;
        T = ks.T;
        K1 = ks.K1;
        if (h > 0)
            f = s;
        else
            g = s;
        if (++evaluations >= 100) return 99;
    }
    if (dir == 1 && K1 > 0) {
        *direction = 0;
        *step = 2 * kPi / K1;
    } else if (dir == -1 && K1 < 0) {
        *direction = 0;
        *step = -2 * kPi / K1;
    }
    return 0;
}

// Finds v > 0 with fn(v) near 0 for an increasing fn: a doubling or halving
// search to bracket, then Newton.  0 found, 98 out of range, 99 a cap.
template <class Fn>
int32_t solve_bound(Fn fn, double step, double tol, double* v_out) {
    double v = 4 * step < 0.5 ? 0.25 : (4 * step) * (4 * step);
    double f, fp;
    fn(v, &f, &fp);
    int count = 0;
    if (f > 0) {
        while (f > 0) {
            v /= 2;
            if (std::fabs(v) <= kTiny) return 98;
            if (++count >= kSearchCap) return 99;
            fn(v, &f, &fp);
        }
    } else {
        double last = v;
        while (f <= 0) {
            last = v;
            v *= 2;
            if (std::fabs(v) >= kHuge) return 98;
            if (++count >= kSearchCap) return 99;
            fn(v, &f, &fp);
        }
        v = last;
        fn(v, &f, &fp);
    }
    int newton = 0;
    while (std::fabs(f) >= tol) {
        if (!(fp > 0) || ++newton > kNewtonCap) return 99;
        v -= f / fp;
        if (!(v > 0) || !std::isfinite(v)) return 99;
        fn(v, &f, &fp);
        if (!std::isfinite(f)) return 99;
    }
    *v_out = v;
    return 0;
}

// The step and the number of terms of the inversion (Davies, The
// distribution of a linear combination of chi-squared random variables,
// Applied Statistics 29, 1980, algorithm AS 155: the aliasing error from
// Chernoff bounds on both tails, the truncation error from the decay of
// the characteristic function), bounded through the eigenvalues of A - dI,
// which interlace those of the residuals' form.  Direction 1 or -1 when d
// lies beyond every eigenvalue of the form (probability 1 or 0) or a tail
// is negligible.
int32_t durbin_watson_limits(const durbin_watson_job* job, int32_t n, double eps1, double eps3, double* step,
                             int32_t* terms, int32_t* direction) {
    const int32_t z = job->zero_padded_ends ? 1 : 0;
    const int32_t w = job->regressor_count;
    const int32_t c = job->constant_column;
    const int32_t q = w + c;
    const int32_t j = job->current_order;
    const double d = job->current_statistic;
    *terms = 0;
    if (q >= n) return -1;
    const spectrum r(n, j, z, d);
    const int32_t t0 = z == 0 ? c : 0;
    const int32_t count = z == 0 ? n - w - c : n - w;
    if (r.at(t0) >= 0) {
        *direction = -1;
        return 0;
    }
    if (r.at(n - 1) <= 0) {
        *direction = 1;
        return 0;
    }
    const int32_t sigma = d > 2 ? 1 : -1;
    double steps[2];
    for (int pass = 0; pass < 2; ++pass) {
        int32_t dir = pass == 0 ? sigma : -sigma;
        form_values x;
        x.r = &r;
        x.from = dir == 1 ? t0 + w : t0;
        x.to = x.from + count;
        steps[pass] = 0;
        const int32_t rc = form_bounds(x, eps1 + eps3, eps1, &steps[pass], &dir);
        if (rc != 0) return rc;
        if (dir != 0) {
            *direction = dir;
            return 0;
        }
    }
    *step = std::min(steps[0], steps[1]);
    *direction = 0;
    // Squared bounds away from 0 of the form's eigenvalues: the k-th lies
    // between value k (k + 1 with an ordinary intercept) and value k + q.
    // Where value k + q < 0 the bound is its square (a first stretch of the
    // values); where the lower one is > 0, the lower one's (a last stretch).
    const int64_t off = z == 0 && c == 1 ? 1 : 0;
    const int64_t negative_to = std::min<int64_t>(n, r.first_from_zero(false));
    const int64_t positive_from = std::max<int64_t>(off, r.first_from_zero(true));
    const int64_t positive_to = n - q + off;
    const bool any = negative_to > q || positive_to > positive_from;
    if (!any) return 2;
    const auto each_bound = [&](auto&& f) {
        const auto squared = [&](double v, double m) { f(v * v, m); };
        r.each(q, negative_to, squared);
        r.each(positive_from, positive_to, squared);
    };
    const double st = *step;
    // First terms bound: over the bounds above 1.
    int32_t N1 = 0;
    double c1 = 0, lnbig = 0;
    each_bound([&](double s, double m) {
        if (s > 1) {
            c1 += m;
            lnbig += m * std::log(s);
        }
    });
    if (c1 > 0) {
        const double k0 = lnbig + 4 * std::log(kPi * eps3 * c1 / 2);
        auto H = [&](double v, double* f, double* fp) {
            double h = c1 * std::log(v) + k0, hp = c1 / v;
            each_bound([&](double s, double m) {
                if (s <= 1) {
                    h += m * std::log1p(v * s);
                    hp += m * s / (1 + v * s);
                }
            });
            *f = h;
            *fp = hp;
        };
        double v = 0;
        if (solve_bound(H, st, 0.3812407192173, &v) == 0) {
            const double t = std::sqrt(v / 4) / st + 0.5;
            if (t <= 32767) N1 = static_cast<int32_t>(t);
        }
    }
    // Second terms bound: ln(R - 1) with R = prod (1 + v s), from its
    // logarithm (no overflow to guard against).
    const double k2 = 4 * std::log(eps3) + 1.80633;
    auto F = [&](double v, double* f, double* fp) {
        double lnR = 0, sum = 0;
        each_bound([&](double s, double m) {
            lnR += m * std::log1p(v * s);
            sum += m * s / (1 + v * s);
        });
        const double G = lnR > 1.1368683772161603e-13
                             ? (lnR < 1 ? std::log(std::expm1(lnR)) : lnR + std::log1p(-std::exp(-lnR)))
                             : -29.805328764077647;
        *f = G + k2;
        *fp = lnR > 0 ? sum / -std::expm1(-lnR) : sum;
    };
    double v2 = 0;
    const int32_t rc2 = solve_bound(F, st, 0.38124, &v2);
    if (rc2 != 0) return N1 >= 1 ? 98 : rc2;
    const double t2 = std::sqrt(v2 / 4) / st + 0.5;
    const int32_t N2 = static_cast<int32_t>(std::min(32767.0, t2));
    *terms = N1 >= 1 ? std::min(N1, N2) : N2;
    if (*terms <= 0) return 98;
    return 0;
}

// The principal square root, without trigonometry.
inline complex_value principal_root(complex_value z) {
    const double m = complex_abs(&z);
    if (m == 0) return {0, 0};
    const double t = std::sqrt((std::fabs(z.re) + m) / 2);
    if (z.re >= 0) return {t, z.im / (2 * t)};
    return {std::fabs(z.im) / (2 * t), std::copysign(t, z.im)};
}

// x <- R^-T x for the q x q upper triangle R (row-major): the row of the
// design X R^-1, whose columns are orthonormal.
inline void orthonormal_row(const double* R, int32_t q, double* x) {
    for (int32_t a = 0; a < q; ++a) {
        double v = x[a];
        for (int32_t b = 0; b < a; ++b) v -= R[b * q + a] * x[b];
        x[a] = v / R[a * q + a];
    }
}

// One frequency of a pass over the rows: its banded factorisation's state,
// its crossproducts and its product of pivots.
struct frequency_pass {
    double G = 0;
    complex_value delta1{0, 0}, delta2{0, 0};
    // rho of the current row's pivot and its l; rho at the last two block
    // starts (the pivots of the rows j and 2j back from the next block).
    complex_value rho{0, 0}, l{0, 0}, rho_block{0, 0}, rho_block_before{0, 0};
    complex_value phi{0, 0};
    double phi_e = 0;
    // The interior pivots repeat one recursion that settles on its fixed
    // point; once it has, the pivot is taken as it stands.
    bool settled = false;
    int32_t rc = 0;  // nonzero: this frequency has failed and is left alone
};

// What every pass over the rows shares.
struct inversion {
    durbin_watson_job* job;
    dw_row_reader* rows;
    int32_t n, j, q, e, t, c;
    const double* projection;  // per design column: its projection on the reference column, taken out
    int32_t reference;
    const double* r_factor;  // q x q upper triangle R of the design (row-major): rows are taken as R^-T x
    double f0, E0;           // det(X'X)^(1/2) = f0 * 2^E0
    int32_t batch = 1;       // frequencies a pass can take
    // Per frequency of a pass: its crossproducts (q(q+1)/2) and its ring
    // of transformed rows ((j + 1) q).
    std::vector<complex_value> C, recip, ring;
    std::vector<frequency_pass> freq;
    std::vector<double> row, x;
};

// The design values of a row, less their projections on the reference
// column, in the orthonormal basis of the design's column space.
inline void basis_row(const inversion& S, const double* row, double* x) {
    const int32_t q = S.q;
    for (int32_t a = 1; a < S.e; ++a) x[a - 1] = row[a];
    if (S.c) x[q - 1] = 1;
    for (int32_t a = 0; a < q; ++a) x[a] -= S.projection[a] * x[S.reference];
    if (q > 0) orthonormal_row(S.r_factor, q, x);
}

// Multiplies phi by a power of two that brings its larger part into
// [1/2, 1): exact, so the products over many rows neither overflow nor
// underflow.
inline void rescale(complex_value& m, double& e) {
    const double a = std::max(std::fabs(m.re), std::fabs(m.im));
    if (a == 0 || !std::isfinite(a)) return;
    int k = 0;
    std::frexp(a, &k);
    m.re = std::ldexp(m.re, -k);
    m.im = std::ldexp(m.im, -k);
    e += k;
}

// The characteristic function of Q at the frequencies G[f] / 2, f < count
// (at most S.batch), in one pass over the rows: det(I - iG(A -
// dI))^(-1/2) from the pivots of the banded factorisation of its chains,
// times det(X'X)^(1/2) det(X' (I - iG(A - dI))^(-1) X)^(-1/2) from the
// rows transformed by that factorisation.  Each row is read and taken into
// the orthonormal basis once for all the frequencies.  Per frequency in
// rcs: 0; -1 a pivot too small; -2 a singular pivot.  The pass: 0; 1 a
// read failed; dw_stopped.
int32_t characteristic(inversion& S, const double* G, int32_t count, complex_value* values, int32_t* rcs) {
    durbin_watson_job* job = S.job;
    const int32_t n = S.n, j = S.j, q = S.q, t = S.t;
    const double d = job->current_statistic;
    const int32_t qs = std::max(q, 1);
    const int64_t m = std::max<int64_t>(int64_t{q} * (q + 1) / 2, 1);
    const int64_t ring_size = int64_t{j + 1} * qs;
    std::fill(S.C.begin(), S.C.begin() + count * m, complex_value{0, 0});
    for (int32_t f = 0; f < count; ++f) {
        frequency_pass& F = S.freq[f];
        F = frequency_pass{};
        F.G = G[f];
        F.delta1 = {1, G[f] * (d - (job->zero_padded_ends ? 2 : 1))};
        F.delta2 = {1, G[f] * (d - 2)};
        F.phi = {S.f0, 0};
        F.phi_e = S.E0;
        rescale(F.phi, F.phi_e);
    }
    if (S.rows->rewind() != 0) return 1;
    const int64_t end_start = int64_t{n} - j + 1;  // first row whose diagonal is delta1 again
    int64_t h = 0;
    for (int32_t i = 0; i < job->row_count && h < n; ++i) {
        double* row = S.row.data();
        if (stop_asked(job)) return dw_stopped;
        if (S.rows->next(row, t) != 0) return 1;
        if (any_nan(row, t)) continue;
        ++h;
        double* x = S.x.data();
        basis_row(S, row, x);
        const int64_t v = (h - 1) / j;
        const bool block_start = (h - 1) % j == 0;
        for (int32_t f = 0; f < count; ++f) {
            frequency_pass& F = S.freq[f];
            if (F.rc != 0) continue;
            const double Gf = F.G;
            if (block_start || h == end_start) {
                if (v == 0) {
                    if (block_start) {
                        const complex_value root = principal_root(F.delta1);
                        const double m2 = root.re * root.re + root.im * root.im;
                        if (m2 < kTiny) {
                            F.rc = -1;
                            continue;
                        }
                        F.rho = {root.re / m2, -root.im / m2};
                        F.l = {0, 0};
                        F.rho_block_before = F.rho_block;
                        F.rho_block = F.rho;
                    }
                } else if (block_start && F.settled && h < end_start) {
                    F.rho_block_before = F.rho_block;
                } else {
                    // The pivot of row h - j: the last block start's, or at
                    // the change of diagonal inside a block the one before
                    // it.
                    const complex_value rp = block_start ? F.rho_block : F.rho_block_before;
                    F.l = {-Gf * rp.im, Gf * rp.re};
                    const complex_value dl = h < end_start ? F.delta2 : F.delta1;
                    const complex_value piv = csub(dl, cmul(F.l, F.l));
                    const complex_value root = principal_root(piv);
                    const double m2 = root.re * root.re + root.im * root.im;
                    if (m2 < kTiny) {
                        F.rc = -1;
                        continue;
                    }
                    const complex_value next{root.re / m2, -root.im / m2};
                    if (block_start) {
                        if (h < end_start && v >= 2) {
                            const double change =
                                std::hypot(next.re - F.rho_block.re, next.im - F.rho_block.im);
                            const double rate = F.l.re * F.l.re + F.l.im * F.l.im;
                            if (rate < 1 && change <= 2.3e-16 * std::hypot(next.re, next.im) * (1 - rate))
                                F.settled = true;
                        }
                        F.rho_block_before = F.rho_block;
                        F.rho_block = next;
                    }
                    F.rho = next;
                }
            }
            complex_value* ring = S.ring.data() + f * ring_size;
            complex_value* y = ring + ((h - 1) % (j + 1)) * qs;
            const complex_value rho = F.rho, l = F.l;
            if (v == 0) {
                for (int32_t a = 0; a < q; ++a) y[a] = {rho.re * x[a], rho.im * x[a]};
            } else {
                const complex_value* yb = ring + ((h - 1 - j) % (j + 1)) * qs;
                for (int32_t a = 0; a < q; ++a) {
                    const complex_value u{x[a] - (l.re * yb[a].re - l.im * yb[a].im),
                                          -(l.re * yb[a].im + l.im * yb[a].re)};
                    y[a] = cmul(rho, u);
                }
            }
            F.phi = cmul(F.phi, rho);
            if ((h & 15) == 0) rescale(F.phi, F.phi_e);
            complex_value* C = S.C.data() + f * m;
            for (int32_t a = 0; a < q; ++a) {
                complex_value* Ca = C + pk(a, 0);
                const complex_value ya = y[a];
                for (int32_t b = 0; b <= a; ++b) {
                    const complex_value yb = y[b];
                    Ca[b].re += ya.re * yb.re - ya.im * yb.im;
                    Ca[b].im += ya.re * yb.im + ya.im * yb.re;
                }
            }
        }
    }
    for (int32_t f = 0; f < count; ++f) {
        frequency_pass& F = S.freq[f];
        rcs[f] = F.rc;
        if (F.rc != 0) continue;
        complex_value phi = F.phi;
        double phi_e = F.phi_e;
        if (q > 0) {
            scaled_complex a;
            const int32_t rc = factor_complex(job, S.C.data() + f * m, q, S.recip.data(), &a);
            if (rc == dw_stopped) return rc;
            if (rc != 0) {
                rcs[f] = rc;
                continue;
            }
            phi = cmul(phi, a.m);
            phi_e += a.e;
        }
        const double scale = std::exp2(phi_e);
        values[f] = {phi.re * scale, phi.im * scale};
    }
    return 0;
}

// An upper bound on |phi(G / 2)| = prod (1 + G^2 x^2)^(-1/4) over the
// form's eigenvalues x, from the squared bounds away from 0 of
// durbin_watson_limits taken a stretch of indices at a time (the values
// ascend, so a stretch's smallest square is at one of its ends).  It
// chooses how many frequencies a pass over the rows computes, nothing else.
class modulus_bound {
public:
    modulus_bound(const durbin_watson_job* job, int32_t n) {
        const int32_t z = job->zero_padded_ends ? 1 : 0;
        const int32_t c = job->constant_column;
        const int32_t q = job->regressor_count + c;
        if (q >= n) return;
        const spectrum r(n, job->current_order, z, job->current_statistic);
        const int64_t off = z == 0 && c == 1 ? 1 : 0;
        const int64_t negative_to = std::min<int64_t>(n, r.first_from_zero(false));
        const int64_t positive_from = std::max<int64_t>(off, r.first_from_zero(true));
        const int64_t positive_to = n - q + off;
        constexpr int64_t pieces = 1024;
        // Below 0 the squares fall with the index, above 0 they rise.
        if (negative_to > q) {
            const int64_t size = (negative_to - q + pieces - 1) / pieces;
            for (int64_t a = q; a < negative_to; a += size) {
                const int64_t b = std::min(a + size, negative_to);
                const double v = r.at(b - 1);
                parts_.push_back({static_cast<double>(b - a), v * v});
            }
        }
        if (positive_to > positive_from) {
            const int64_t size = (positive_to - positive_from + pieces - 1) / pieces;
            for (int64_t a = positive_from; a < positive_to; a += size) {
                const int64_t b = std::min(a + size, positive_to);
                const double v = r.at(a);
                parts_.push_back({static_cast<double>(b - a), v * v});
            }
        }
    }
    double at(double G) const {
        double s = 0;
        for (const part& p : parts_) s += p.count * std::log1p(G * G * p.square);
        return std::exp(-s / 4);
    }

private:
    struct part {
        double count, square;
    };
    std::vector<part> parts_;
};

// P(D <= d) for one order: P(Q <= 0) = 1/2 - (1/pi) sum_k Im phi(t_k) /
// (k + 1/2) over the frequencies t_k = (k + 1/2) step (the midpoint rule of
// Gil-Pelaez's inversion integral, Davies 1980), stopped once the terms
// left cannot add up to the accuracy's share.  A pass over the rows
// computes the frequencies from the next one to the first at which the
// bound on |phi| says the sum stops (at most S.batch of them); those past
// the actual stop are left unused.
int32_t durbin_watson_cdf(inversion& S) {
    durbin_watson_job* job = S.job;
    const int32_t n = S.n;
    if (n < S.q) return -1;
    if (n < 2 * S.j) return -3;
    const double eps = job->accuracy;
    const double eps1 = 0.1 * eps, eps2 = 0.1 * (eps - eps1), eps3 = eps - eps2 - eps1;
    double step = 0;
    int32_t terms = 0, direction = 0;
    int32_t rc = durbin_watson_limits(job, n, eps1, eps3, &step, &terms, &direction);
    if (rc != 0) return rc;
    job->terms_used = 0;
    if (direction == 1) {
        job->probability = 1;
        return 0;
    }
    if (direction == -1) {
        job->probability = 0;
        return 0;
    }
    const modulus_bound bound(job, n);
    std::vector<double> G(static_cast<size_t>(S.batch));
    std::vector<complex_value> values(static_cast<size_t>(S.batch));
    std::vector<int32_t> rcs(static_cast<size_t>(S.batch));
    double sum = 0, lambda = 1;
    const double N = terms;
    int32_t k = 0;
    while (k <= terms && !(lambda <= kPi * eps2)) {
        int32_t count = 0;
        for (int32_t next = k; next <= terms && count < S.batch; ++next) {
            G[count++] = 2 * step * (next + 0.5);
            if (bound.at(G[count - 1]) * std::log((N + 0.5) / (next + 0.5)) <= (1 - 1e-6) * kPi * eps2) break;
        }
        rc = characteristic(S, G.data(), count, values.data(), rcs.data());
        if (rc != 0) return rc;
        for (int32_t f = 0; f < count && !(lambda <= kPi * eps2); ++f, ++k) {
            if (rcs[f] != 0) return rcs[f];
            sum += values[f].im / (k + 0.5);
            lambda = complex_abs(&values[f]) * std::log((N + 0.5) / (k + 0.5));
            job->terms_used = k + 1;
        }
    }
    job->probability = 0.5 - sum / kPi;
    return 0;
}

// A design that leaves few residual degrees of freedom (m = n - q) gives a
// form with few eigenvalues, whose characteristic function falls off like
// a low power of the frequency: the inversion's sum would need more terms
// than it may take (with m = 3 its error reaches 5e-6, with 4 5e-8; from 5
// on it is within 1e-9).  For such a design the eigenvalues nu of the
// differencing matrix on the orthogonal complement of the design's columns
// are computed outright (an orthonormal basis Z of the complement from the
// Householder reflections of the design, then the m x m matrix Z'AZ), and
// P(D <= d) = P(sum (nu - d) z^2 <= 0) taken from them.  The same serves
// an order whose inversion has no bounds to work with (a design of many
// columns beside its rows leaves every interval the eigenvalues are known
// to lie in straddling d).  The basis costs n by n doubles: designs of
// more rows have the inversion alone.
constexpr int32_t small_form_limit = 24;
constexpr int32_t small_form_rows = 2048;

// An orthonormal basis of the complement of the design's columns, n x m by
// columns, into Z.  0; 1 a read failed; dw_stopped.
int32_t complement_basis(inversion& S, std::vector<double>& Z) {
    durbin_watson_job* job = S.job;
    const int64_t n = S.n, q = S.q, m = n - q;
    std::vector<double> X(static_cast<size_t>(std::max<int64_t>(n * q, 1))), beta(static_cast<size_t>(std::max<int64_t>(q, 1)));
    if (S.rows->rewind() != 0) return 1;
    int64_t h = 0;
    for (int32_t i = 0; i < job->row_count && h < n; ++i) {
        if (stop_asked(job)) return dw_stopped;
        if (S.rows->next(S.row.data(), S.t) != 0) return 1;
        if (any_nan(S.row.data(), S.t)) continue;
        basis_row(S, S.row.data(), S.x.data());
        for (int64_t a = 0; a < q; ++a) X[a * n + h] = S.x[a];
        ++h;
    }
    // Householder reflections H_a = I - 2 v v' / (v'v), v kept in column a
    // from row a on.
    for (int64_t a = 0; a < q; ++a) {
        if (stop_asked(job)) return dw_stopped;
        double* v = X.data() + a * n;
        double norm = 0;
        for (int64_t i = a; i < n; ++i) norm += v[i] * v[i];
        norm = std::sqrt(norm);
        const double alpha = v[a] >= 0 ? -norm : norm;
        v[a] -= alpha;
        double vv = 0;
        for (int64_t i = a; i < n; ++i) vv += v[i] * v[i];
        beta[a] = vv > 0 ? 2 / vv : 0;
        for (int64_t b = a + 1; b < q; ++b) {
            double* w = X.data() + b * n;
            double sdot = 0;
            for (int64_t i = a; i < n; ++i) sdot += v[i] * w[i];
            sdot *= beta[a];
            for (int64_t i = a; i < n; ++i) w[i] -= sdot * v[i];
        }
    }
    // Z = H_0 ... H_{q-1} (the last m columns of the identity).
    Z.assign(static_cast<size_t>(n * m), 0.0);
    for (int64_t c = 0; c < m; ++c) {
        if (stop_asked(job)) return dw_stopped;
        double* z = Z.data() + c * n;
        z[q + c] = 1;
        for (int64_t a = q - 1; a >= 0; --a) {
            const double* v = X.data() + a * n;
            double sdot = 0;
            for (int64_t i = a; i < n; ++i) sdot += v[i] * z[i];
            sdot *= beta[a];
            for (int64_t i = a; i < n; ++i) z[i] -= sdot * v[i];
        }
    }
    return 0;
}

// P(D <= d) of order j from the complement's basis Z: 0 done; 2 the form
// has one eigenvalue (D is then a constant, and has no distribution to
// test against); 9 the eigenvalues or the integral failed.
int32_t small_form_cdf(durbin_watson_job* job, int32_t n, int32_t q, const std::vector<double>& Z) {
    const int64_t m = int64_t{n} - q;
    const int32_t j = job->current_order;
    if (m < 2) return 2;
    if (n < 2 * j) return -3;
    // The columns of A Z: A has -1 at (t, t +- j) and on its diagonal 2,
    // or 1 for the first and the last j rows unless the ends are
    // zero-padded.
    std::vector<double> AZ(static_cast<size_t>(n * m)), T(static_cast<size_t>(m * (m + 1) / 2)),
        values(static_cast<size_t>(m)), W(static_cast<size_t>(9 * m));
    for (int64_t c = 0; c < m; ++c) {
        const double* z = Z.data() + c * n;
        double* y = AZ.data() + c * n;
        for (int64_t t = 0; t < n; ++t) {
            const double diagonal = job->zero_padded_ends || (t >= j && t < n - j) ? 2 : 1;
            double v = diagonal * z[t];
            if (t >= j) v -= z[t - j];
            if (t + j < n) v -= z[t + j];
            y[t] = v;
        }
    }
    for (int64_t a = 0; a < m; ++a) {
        for (int64_t b = 0; b <= a; ++b) {
            const double* za = Z.data() + a * n;
            const double* zb = Z.data() + b * n;
            const double* ya = AZ.data() + a * n;
            const double* yb = AZ.data() + b * n;
            double ab = 0, ba = 0;
            for (int64_t t = 0; t < n; ++t) {
                ab += za[t] * yb[t];
                ba += zb[t] * ya[t];
            }
            T[pk(a, b)] = (ab + ba) / 2;
        }
    }
    const int rc = lfx::symmetric_eigen(static_cast<int>(m), T.data(), values.data(), 0, nullptr, W.data());
    if (rc != 0 && rc != -1) return 9;
    for (double& v : values) v -= job->current_statistic;
    double p = 0;
    if (quadratic_form_probability(values.data(), static_cast<int32_t>(m), &p) != 0) return 9;
    job->probability = p;
    job->terms_used = 0;
    return 0;
}

// Least-squares residuals of the rows by Givens rotations, then the
// statistics of lags 1..k.  0, 9 (rank or fit), 1 (read).
int32_t durbin_watson_statistics(durbin_watson_job* job, dw_row_reader* rows, double* numer) {
    const int32_t k = job->max_order;
    const int32_t t = job->row_length;
    const int32_t nc = job->no_constant_column;
    const int32_t p = job->design_count - nc;
    const int32_t cols = p + 1;
    std::vector<double> R(static_cast<size_t>(cols) * cols, 0.0), row(static_cast<size_t>(t) + 1),
        norms(static_cast<size_t>(cols), 0.0), wrow(static_cast<size_t>(cols)), b(static_cast<size_t>(std::max(p, 1)));
    int32_t used = 0;
    if (rows->rewind() != 0) return 1;
    for (int32_t i = 0; i < job->row_count; ++i) {
        if (rows->next(row.data(), t) != 0) return 1;
        if (any_nan(row.data(), t)) continue;
        ++used;
        for (int32_t a = 0; a < p; ++a) wrow[a] = row[nc + a];
        wrow[p] = row[t - 1];
        for (int32_t a = 0; a < cols; ++a) norms[a] += wrow[a] * wrow[a];
        givens_row(R.data(), cols, p, wrow.data());
    }
    if (used < p) return 9;
    int32_t bad = 0;
    for (int32_t a = p - 1; a >= 0; --a) {
        const double diag = R[a * cols + a];
        if (std::fabs(diag) < kTiny || std::fabs(diag) <= job->tolerance * std::sqrt(norms[a])) {
            b[a] = 0;
            ++bad;
            continue;
        }
        double s = R[a * cols + p];
        for (int32_t l = a + 1; l < p; ++l) s -= R[a * cols + l] * b[l];
        b[a] = s / diag;
    }
    if (bad > 0) return 9;
    std::vector<double> ring(static_cast<size_t>(k), 0.0);
    std::fill(numer, numer + k, 0.0);
    double S = 0;
    int64_t seen = 0;
    if (rows->rewind() != 0) return 1;
    for (int32_t i = 0; i < job->row_count; ++i) {
        if (rows->next(row.data(), t) != 0) return 1;
        if (any_nan(row.data(), t)) continue;
        double r = row[t - 1];
        for (int32_t a = 0; a < p; ++a) r -= b[a] * row[nc + a];
        S += r * r;
        for (int32_t L = 1; L <= std::min<int64_t>(seen, k); ++L) {
            const double back = ring[static_cast<size_t>((seen - L) % k)];
            numer[L - 1] += (r - back) * (r - back);
        }
        ring[static_cast<size_t>(seen % k)] = r;
        ++seen;
    }
    job->used_count = used;
    for (int32_t L = 0; L < k; ++L) {
        double dv = S > 0 ? numer[L] / S : nan_value();
        if (!(dv >= 0 && dv < 4)) dv = nan_value();
        numer[L] = dv;
    }
    return 0;
}

int32_t pvalues_inner(durbin_watson_job* job) {
    const int32_t k = job->max_order;
    if ((!job->want_statistics && !job->want_pvalues) || k <= 0) return 0;
    if (!job->rows_in_file && job->row_stride < job->design_count + static_cast<int32_t>(job->trailing_count)) return 9;
    if (job->rows_in_file && job->rows_file == nullptr) return 9;
    job->used_count = 0;
    job->regressor_count = job->design_count - 1;
    job->constant_column = job->no_constant_column ? 0 : 1;
    job->row_length = job->design_count + static_cast<int32_t>(job->trailing_count);
    if (k > 1 && (job->statistics == nullptr || job->pvalues == nullptr)) return -2;
    double* stats = k == 1 ? &job->statistic : job->statistics;
    double* pv = k == 1 ? &job->pvalue : job->pvalues;
    for (int32_t i = 0; i < k; ++i) {
        if (job->want_statistics) stats[i] = nan_value();
        if (job->want_pvalues) pv[i] = nan_value();
    }
    if (!std::isfinite(job->tolerance) || !(job->tolerance > 0)) job->tolerance = 1e-8;
    memory_rows mem(job->rows, job->row_stride);
    dw_row_reader* rows = job->rows_in_file ? job->rows_file : &mem;
    if (job->want_statistics) {
        std::vector<double> out(static_cast<size_t>(k));
        const int32_t rc = durbin_watson_statistics(job, rows, out.data());
        if (rc != 0) return rc == 1 ? 1 : 9;
        std::copy(out.begin(), out.end(), stats);
        if (!job->want_pvalues) return 0;
    }
    const int32_t q = job->regressor_count + job->constant_column;
    const int32_t e = job->design_count;
    const int32_t t = job->row_length;
    const int64_t m = int64_t{q} * (q + 1) / 2;
    // Every design column is taken less its projection on a reference
    // column: the constant when the design has it (the columns about their
    // means), else the first column (for the weighted design with an
    // intercept that is sqrt(w): the columns about their weighted means).
    // The column space is the same, and a regressor far from zero beside its
    // spread keeps its digits.  A pass for the projections, one for the
    // QR factor that makes the columns orthonormal, one for the
    // crossproducts.
    std::vector<double> xtx(static_cast<size_t>(std::max<int64_t>(m, 1)), 0.0), row(static_cast<size_t>(t) + 1),
        x(static_cast<size_t>(std::max(q, 1))), projection(static_cast<size_t>(std::max(q, 1)), 0.0);
    const int32_t reference = job->constant_column ? q - 1 : 0;
    const auto design_values = [&](const double* r, double* out, const double* minus) {
        for (int32_t a = 1; a < e; ++a) out[a - 1] = r[a];
        if (job->constant_column) out[q - 1] = 1;
        if (minus != nullptr)
            for (int32_t a = 0; a < q; ++a) out[a] -= minus[a] * out[reference];
    };
    int32_t count = 0;
    if (q > 1) {
        double ref2 = 0;
        if (rows->rewind() != 0) return 1;
        for (int32_t i = 0; i < job->row_count; ++i) {
            if (stop_asked(job)) return dw_stopped;
            if (rows->next(row.data(), t) != 0) return 1;
            if (any_nan(row.data(), t)) continue;
            design_values(row.data(), x.data(), nullptr);
            ref2 += x[reference] * x[reference];
            for (int32_t a = 0; a < q; ++a) projection[a] += x[reference] * x[a];
        }
        for (double& v : projection) v = ref2 > 0 ? v / ref2 : 0;
        projection[reference] = 0;
    }
    // The design is then taken in an orthonormal basis of its column
    // space, X R^-1 with R the triangle of its QR decomposition (Givens
    // rotations, one pass): the characteristic function depends on the
    // column space alone, and a design whose regressors are nearly
    // collinear, which the fit accepts, keeps its digits in the complex
    // factorisations below (their pivots would otherwise lose what the
    // collinearity takes, and be refused as singular).
    std::vector<double> R(static_cast<size_t>(std::max(q, 1)) * std::max(q, 1), 0.0),
        norms(static_cast<size_t>(std::max(q, 1)), 0.0);
    if (q > 0) {
        if (rows->rewind() != 0) return 1;
        for (int32_t i = 0; i < job->row_count; ++i) {
            if (stop_asked(job)) return dw_stopped;
            if (rows->next(row.data(), t) != 0) return 1;
            if (any_nan(row.data(), t)) continue;
            design_values(row.data(), x.data(), projection.data());
            for (int32_t a = 0; a < q; ++a) norms[a] += x[a] * x[a];
            givens_row(R.data(), q, q, x.data());
        }
        // A column that is numerically a combination of the others leaves
        // no basis: the design is not of full rank.
        for (int32_t a = 0; a < q; ++a)
            if (!(std::fabs(R[a * q + a]) > 64 * std::numeric_limits<double>::epsilon() * std::sqrt(norms[a])) ||
                std::fabs(R[a * q + a]) < kTiny)
                return 9;
    }
    if (rows->rewind() != 0) return 1;
    for (int32_t i = 0; i < job->row_count; ++i) {
        if (stop_asked(job)) return dw_stopped;
        if (rows->next(row.data(), t) != 0) return 1;
        if (any_nan(row.data(), t)) continue;
        ++count;
        design_values(row.data(), x.data(), projection.data());
        if (q > 0) orthonormal_row(R.data(), q, x.data());
        for (int32_t a = 0; a < q; ++a)
            for (int32_t b = 0; b <= a; ++b) xtx[pk(a, b)] += x[a] * x[b];
    }
    if (job->want_statistics) {
        if (count != job->used_count) return 9;
    } else {
        job->used_count = count;
    }
    if (count < t) return 9;
    job->accuracy = exact_accuracy;
    inversion S;
    S.job = job;
    S.rows = rows;
    S.n = count;
    S.q = q;
    S.e = e;
    S.t = t;
    S.c = job->constant_column;
    S.projection = projection.data();
    S.reference = reference;
    S.r_factor = R.data();
    S.C.resize(static_cast<size_t>(std::max<int64_t>(m, 1)));
    S.recip.resize(static_cast<size_t>(std::max(q, 1)));
    S.row.resize(static_cast<size_t>(t) + 1);
    S.x.resize(static_cast<size_t>(std::max(q, 1)));
    // The complement's basis, made at the first order that needs it.
    std::vector<double> Z;
    bool have_basis = false;
    const bool eigenvalues_possible = count <= small_form_rows;
    const auto from_eigenvalues = [&]() -> int32_t {
        if (!have_basis) {
            const int32_t basis_rc = complement_basis(S, Z);
            if (basis_rc != 0) return basis_rc;
            have_basis = true;
        }
        return small_form_cdf(job, count, q, Z);
    };
    if (eigenvalues_possible && count - q <= small_form_limit) {
        int32_t failed = 0;
        for (int32_t jj = 1; jj <= k; ++jj) {
            if (stop_asked(job)) return dw_stopped;
            job->current_statistic = stats[jj - 1];
            job->current_order = jj;
            if (!std::isfinite(job->current_statistic) || job->current_statistic < kTiny) {
                ++failed;
                continue;
            }
            const int32_t rc = from_eigenvalues();
            if (rc == 1 || rc == dw_stopped) return rc;
            if (rc != 0) {
                ++failed;
                continue;
            }
            pv[jj - 1] = job->probability;
        }
        if (k == 1) return failed ? 9 : 0;
        return failed == k ? 9 : 0;
    }
    // det(X'X)^(1/2) = f0 2^E0, or the factorisation's failure for every order.
    S.f0 = 1;
    S.E0 = 0;
    int32_t design_rc = 0;
    if (q > 0) {
        for (int64_t a = 0; a < m; ++a) S.C[a] = {xtx[a], 0};
        scaled_complex a;
        design_rc = factor_complex(job, S.C.data(), q, S.recip.data(), &a);
        if (design_rc == dw_stopped) return dw_stopped;
        if (design_rc == 0 && std::fabs(a.m.re) < kTiny) design_rc = -1;
        if (design_rc == 0) {
            S.f0 = 1 / a.m.re;
            S.E0 = -a.e;
        }
    }
    int32_t failed = 0;
    for (int32_t jj = 1; jj <= k; ++jj) {
        job->current_statistic = stats[jj - 1];
        if (!std::isfinite(job->current_statistic) || job->current_statistic < kTiny) {
            ++failed;
            continue;
        }
        job->current_order = jj;
        S.j = jj;
        int32_t rc = design_rc;
        if (rc == 0) {
            // A pass takes up to 64 frequencies, their work within 8 MiB.
            const int64_t ring_size = int64_t{jj + 1} * std::max(q, 1);
            const int64_t per_frequency = (std::max<int64_t>(m, 1) + ring_size) * int64_t{sizeof(complex_value)} +
                                          int64_t{sizeof(frequency_pass)};
            S.batch = static_cast<int32_t>(std::clamp<int64_t>((int64_t{8} << 20) / per_frequency, 1, 64));
            S.C.resize(static_cast<size_t>(S.batch * std::max<int64_t>(m, 1)));
            S.freq.resize(static_cast<size_t>(S.batch));
            S.ring.assign(static_cast<size_t>(S.batch * ring_size), complex_value{0, 0});
            rc = durbin_watson_cdf(S);
            if (rc == 1 || rc == dw_stopped) return rc;
        }
        // An order the inversion cannot compute (no bounds to work with, a
        // pivot too small) is taken from the eigenvalues when the basis can
        // be had; one above half the rows has no statistic to test.
        if (rc != 0 && rc != -3 && eigenvalues_possible) {
            rc = from_eigenvalues();
            if (rc == 1 || rc == dw_stopped) return rc;
        }
        if (rc != 0) {
            ++failed;
            continue;
        }
        pv[jj - 1] = std::min(job->probability, 1.0);
    }
    if (k == 1) return failed ? 9 : 0;
    return failed == k ? 9 : 0;
}

}  // namespace

double complex_abs(const complex_value* z) {
    const double x = z->re, y = z->im;
    if (std::fabs(x) < 1.3407807929942597e152 && std::fabs(y) < 1.3407807929942597e152) return std::sqrt(x * x + y * y);
    int ex = 0, ey = 0;
    std::frexp(x, &ex);
    std::frexp(y, &ey);
    const int k = std::max(ex, ey);
    const double xs = std::ldexp(x, -k), ys = std::ldexp(y, -k);
    return std::ldexp(std::sqrt(xs * xs + ys * ys), k);
}

void complex_sqrt(const complex_value* z, complex_value* root) {
    const double x = z->re, y = z->im;
    if (y == 0) {
        *root = x < 0 ? complex_value{0, std::sqrt(-x)} : complex_value{std::sqrt(x), 0};
        return;
    }
    if (x == 0) {
        const double h = std::sqrt(std::fabs(y) / 2);
        *root = y > 0 ? complex_value{h, h} : complex_value{h, -h};
        return;
    }
    const double s = std::sqrt(complex_abs(z));
    const double th = std::atan2(y, x) / 2;
    complex_value w{s * std::cos(th), s * std::sin(th)};
    if (w.re < 0) w = {-w.re, -w.im};
    *root = w;
}

int32_t quadratic_form_bounds(const double* x, int32_t n, double A, double B, double* step, int32_t* direction) {
    form_values values;
    values.x = x;
    values.to = n;
    return form_bounds(values, A, B, step, direction);
}

int32_t durbin_watson_pvalues(durbin_watson_job* job) {
    try {
        return pvalues_inner(job);
    } catch (const std::bad_alloc&) {
        return -1;
    } catch (...) {
        return -1;
    }
}

}  // namespace lfx::obs
