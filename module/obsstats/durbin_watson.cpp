#include "obsstats/durbin_watson.h"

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

bool any_nan(const double* v, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (std::isnan(v[i])) return true;
    return false;
}

// Packed lower triangle, row i starting at i(i+1)/2.
inline int64_t pk(int64_t i, int64_t k) { return i * (i + 1) / 2 + k; }

// Factors the packed complex symmetric matrix C = L L^T in place and gives
// det(C)^(-1/2) as acc * 2^E.  0, -1 (pivot too small), -2 (singular).
int32_t factor_complex(complex_value* C, int32_t q, complex_value* recip, scaled_complex* out) {
    scaled_complex acc;
    for (int32_t i = 0; i < q; ++i) {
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

struct kstats {
    double K, K1, T;
};
kstats cumulants(const double* x, int32_t n, double s) {
    kstats r{0, 0, 0};
    for (int32_t i = 0; i < n; ++i) {
        const double u = 1 - 2 * s * x[i];
        const double a = x[i] / u;
        r.K += std::log(u);
        r.K1 += a;
        r.T += a * a;
    }
    r.K *= -0.5;
    r.T *= 2;
    return r;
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

int32_t durbin_watson_limits(durbin_watson_job* job, std::vector<double>& work, int32_t n, double eps1,
                             double eps3, double* step, int32_t* terms, int32_t* direction) {
    const int32_t z = job->zero_padded_ends ? 1 : 0;
    const int32_t w = job->regressor_count;
    const int32_t c = job->constant_column;
    const int32_t q = w + c;
    const int32_t j = job->current_order;
    const double d = job->current_statistic;
    *terms = 0;
    if (q >= n) return -1;
    double* r = work.data();
    double* copy = work.data() + n;
    if (j == 1) {
        for (int32_t i = 0; i < n; ++i) r[i] = (2 - d) - 2 * std::cos(kPi * (i + z) / (n + z));
    } else {
        const int32_t U = (n - 1) / j;
        const int32_t V = n - j * U;
        int32_t at = 0;
        for (int32_t m = 0; m <= U && at < n; ++m) {
            const double a = (2 - d) - 2 * std::cos(kPi * (m + z) / (U + 1 + z));
            for (int32_t v = 0; v < V && at < n; ++v) r[at++] = a;
            if (V < j && at < n) {
                const double b = (2 - d) - 2 * std::cos(kPi * (m + z) / (U + z));
                for (int32_t v = 0; v < j - V && at < n; ++v) r[at++] = b;
            }
        }
    }
    const int32_t t0 = z == 0 ? c : 0;
    const int32_t count = z == 0 ? n - w - c : n - w;
    if (r[t0] >= 0) {
        *direction = -1;
        return 0;
    }
    if (r[n - 1] <= 0) {
        *direction = 1;
        return 0;
    }
    const int32_t sigma = d > 2 ? 1 : -1;
    double steps[2];
    for (int pass = 0; pass < 2; ++pass) {
        int32_t dir = pass == 0 ? sigma : -sigma;
        const double* from = dir == 1 ? r + t0 + w : r + t0;
        std::copy(from, from + count, copy);
        steps[pass] = 0;
        const int32_t rc = quadratic_form_bounds(copy, count, eps1 + eps3, eps1, &steps[pass], &dir);
        if (rc != 0) return rc;
        if (dir != 0) {
            *direction = dir;
            return 0;
        }
    }
    *step = std::min(steps[0], steps[1]);
    *direction = 0;
    // Squared eigenvalue bounds away from d.
    int32_t ms = 0;
    for (int32_t k = 0; k <= n - q - 1; ++k) {
        const double lo = (z == 0 && c == 1) ? r[k + 1] : r[k];
        const double hi = r[k + q];
        if (lo > 0)
            copy[ms++] = lo * lo;
        else if (hi < 0)
            copy[ms++] = hi * hi;
    }
    std::fill(copy + ms, copy + n, 0.0);
    if (ms == 0) return 2;
    const double st = *step;
    // First terms bound.
    int32_t N1 = 0;
    int32_t c1 = 0;
    double lnbig = 0;
    for (int32_t i = 0; i < ms; ++i)
        if (copy[i] > 1) {
            ++c1;
            lnbig += std::log(copy[i]);
        }
    if (c1 > 0) {
        const double k0 = lnbig + 4 * std::log(kPi * eps3 * c1 / 2);
        auto H = [&](double v, double* f, double* fp) {
            double h = c1 * std::log(v) + k0, hp = c1 / v;
            for (int32_t i = 0; i < ms; ++i)
                if (copy[i] <= 1) {
                    h += std::log1p(v * copy[i]);
                    hp += copy[i] / (1 + v * copy[i]);
                }
            *f = h;
            *fp = hp;
        };
        double v = 0;
        if (solve_bound(H, st, 0.3812407192173, &v) == 0) {
            const double t = std::sqrt(v / 4) / st + 0.5;
            if (t <= 32767) N1 = static_cast<int32_t>(t);
        }
    }
    // Second terms bound.
    const double k2 = 4 * std::log(eps3) + 1.80633;
    auto F = [&](double v, double* f, double* fp) {
        double R = 1, sum = 0;
        bool stopped = false;
        for (int32_t i = 0; i < ms; ++i) {
            const double fac = 1 + v * copy[i];
            sum += copy[i] / fac;
            if (!stopped) {
                if (R > kHuge / fac)
                    stopped = true;
                else
                    R *= fac;
            }
        }
        const double G = R > 1.0000000000001137 ? std::log(R - 1) : -29.805328764077647;
        *f = G + k2;
        *fp = R > 1 ? (R / (R - 1)) * sum : sum;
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

int32_t durbin_watson_cdf(durbin_watson_job* job, dw_row_reader* rows, const complex_value* xtx,
                          std::vector<double>& work) {
    const int32_t n = job->used_count;
    const int32_t j = job->current_order;
    const int32_t w = job->regressor_count;
    const int32_t c = job->constant_column;
    const int32_t q = w + c;
    const int32_t e = job->design_count;
    const int32_t t = job->row_length;
    const double d = job->current_statistic;
    if (n < q) return -1;
    if (n < 2 * j) return -3;
    const double eps = job->accuracy;
    const double eps1 = 0.1 * eps, eps2 = 0.1 * (eps - eps1), eps3 = eps - eps2 - eps1;
    double step = 0;
    int32_t terms = 0, direction = 0;
    if (work.size() < static_cast<size_t>(2) * n) work.resize(static_cast<size_t>(2) * n);
    int32_t rc = durbin_watson_limits(job, work, n, eps1, eps3, &step, &terms, &direction);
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
    const int64_t mq = int64_t{q} * (q + 1) / 2;
    std::vector<complex_value> C(static_cast<size_t>(std::max<int64_t>(mq, 1)));
    std::vector<complex_value> recip(static_cast<size_t>(std::max(q, 1)));
    double f0 = 1, E0 = 0;
    if (q > 0) {
        std::copy(xtx, xtx + mq, C.begin());
        scaled_complex a;
        rc = factor_complex(C.data(), q, recip.data(), &a);
        if (rc != 0) return rc;
        if (std::fabs(a.m.re) < kTiny) return -1;
        f0 = 1 / a.m.re;
        E0 = -a.e;
    }
    // Ring of j + 1 transformed rows.
    std::vector<complex_value> ring(static_cast<size_t>(j + 1) * std::max(q, 1));
    std::vector<double> row(static_cast<size_t>(t) + 1);
    std::vector<double> x(static_cast<size_t>(std::max(q, 1)));
    std::vector<complex_value> rho_chain(static_cast<size_t>(j));  // rho of the last pivot per position
    double sum = 0, lambda = 1;
    const double N = terms;
    for (int32_t k = 0; k <= terms; ++k) {
        if (lambda <= kPi * eps2) break;
        const double freq = step * (k + 0.5);
        const double G = 2 * freq;
        const complex_value delta1{1, G * (d - (job->zero_padded_ends ? 2 : 1))};
        const complex_value delta2{1, G * (d - 2)};
        std::fill(C.begin(), C.end(), complex_value{0, 0});
        scaled_complex phi;
        phi.m = {f0, 0};
        phi.normalise();
        if (int32_t s = rows->rewind(); s != 0) return 1;
        int32_t h = 0;
        complex_value rho_prev{0, 0};  // rho of the previous block's pivot
        complex_value rho{0, 0};
        complex_value l{0, 0};
        for (int32_t i = 0; i < job->row_count && h < n; ++i) {
            if (rows->next(row.data(), t) != 0) return 1;
            if (any_nan(row.data(), t)) continue;
            ++h;
            for (int32_t a = 1; a < e; ++a) x[a - 1] = row[a];
            if (c) x[q - 1] = 1;
            const int32_t v = (h - 1) / j;
            const bool block_start = (h - 1) % j == 0 || h == n - j + 1;
            if (block_start) {
                complex_value piv;
                if (v == 0) {
                    piv = delta1;
                    l = {0, 0};
                } else {
                    // rho of row h - j: the pivot of the previous chain position.
                    const complex_value rp = ((h - 1) % j == 0) ? rho : rho_prev;
                    l = {-G * rp.im, G * rp.re};
                    const complex_value dl = h < n - j + 1 ? delta2 : delta1;
                    piv = csub(dl, cmul(l, l));
                }
                complex_value root;
                complex_sqrt(&piv, &root);
                const double m2 = root.re * root.re + root.im * root.im;
                if (m2 < kTiny) return -1;
                if ((h - 1) % j == 0) rho_prev = rho;
                rho = {root.re / m2, -root.im / m2};
            }
            complex_value* y = ring.data() + static_cast<size_t>((h - 1) % (j + 1)) * std::max(q, 1);
            if (v == 0) {
                for (int32_t a = 0; a < q; ++a) y[a] = {rho.re * x[a], rho.im * x[a]};
            } else {
                const complex_value* yb = ring.data() + static_cast<size_t>((h - 1 - j) % (j + 1)) * std::max(q, 1);
                for (int32_t a = 0; a < q; ++a) y[a] = cmul(rho, csub({x[a], 0}, cmul(l, yb[a])));
            }
            phi.m = cmul(phi.m, rho);
            phi.normalise();
            for (int32_t a = 0; a < q; ++a) {
                complex_value* Ca = C.data() + pk(a, 0);
                const complex_value ya = y[a];
                for (int32_t b = 0; b <= a; ++b) {
                    const complex_value yb = y[b];
                    Ca[b].re += ya.re * yb.re - ya.im * yb.im;
                    Ca[b].im += ya.re * yb.im + ya.im * yb.re;
                }
            }
        }
        if (q > 0) {
            scaled_complex a;
            rc = factor_complex(C.data(), q, recip.data(), &a);
            if (rc != 0) return rc;
            phi.m = cmul(phi.m, a.m);
            phi.e += a.e;
        }
        const double scale = std::exp2(phi.e + E0);
        const complex_value value{phi.m.re * scale, phi.m.im * scale};
        sum += value.im / (k + 0.5);
        lambda = complex_abs(&value) * std::log((N + 0.5) / (k + 0.5));
        job->terms_used = k + 1;
    }
    job->probability = 0.5 - sum / kPi;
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
        for (int32_t a = 0; a < p; ++a) {
            const double u = R[a * cols + a], v = wrow[a];
            if (v == 0) continue;
            const double r = std::hypot(u, v), cs = u / r, sn = v / r;
            for (int32_t l = a; l < cols; ++l) {
                const double ru = R[a * cols + l], rv = wrow[l];
                R[a * cols + l] = cs * ru + sn * rv;
                wrow[l] = -sn * ru + cs * rv;
            }
        }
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
    if (!job->rows_in_file && job->row_stride < job->design_count + static_cast<int32_t>(job->trailing_count))
        return 9;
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
    std::vector<double> xtx(static_cast<size_t>(std::max<int64_t>(m, 1)), 0.0), row(static_cast<size_t>(t) + 1),
        x(static_cast<size_t>(std::max(q, 1)));
    int32_t count = 0;
    if (rows->rewind() != 0) return 1;
    for (int32_t i = 0; i < job->row_count; ++i) {
        if (rows->next(row.data(), t) != 0) return 1;
        if (any_nan(row.data(), t)) continue;
        ++count;
        for (int32_t a = 1; a < e; ++a) x[a - 1] = row[a];
        if (job->constant_column) x[q - 1] = 1;
        for (int32_t a = 0; a < q; ++a)
            for (int32_t b = 0; b <= a; ++b) xtx[pk(a, b)] += x[a] * x[b];
    }
    if (job->want_statistics) {
        if (count != job->used_count) return 9;
    } else {
        job->used_count = count;
    }
    if (count < t) return 9;
    job->accuracy = 1e-4;
    std::vector<complex_value> cxtx(static_cast<size_t>(std::max<int64_t>(m, 1)));
    std::vector<double> work;
    int32_t failed = 0;
    for (int32_t jj = 1; jj <= k; ++jj) {
        for (int64_t a = 0; a < m; ++a) cxtx[a] = {xtx[a], 0};
        job->current_statistic = stats[jj - 1];
        if (!std::isfinite(job->current_statistic) || job->current_statistic < kTiny) {
            ++failed;
            continue;
        }
        job->current_order = jj;
        const int32_t rc = durbin_watson_cdf(job, rows, cxtx.data(), work);
        if (rc == 1) return 1;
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
    const int32_t dir = *direction;
    double pole;
    if (dir == 1) {
        if (x[n - 1] <= 0) return 0;
        pole = 0.5 / x[n - 1];
    } else {
        if (x[0] >= 0) return 0;
        pole = 0.5 / x[0];
    }
    double mu = 0, var = 0;
    for (int32_t i = 0; i < n; ++i) {
        mu += x[i];
        var += x[i] * x[i];
    }
    double f = 0, g = 0;
    if (dir * mu < 0 && -dir * mu / std::sqrt(var) > 2) {
        g = (f + pole) / 2;
        int guard = 0;
        while (dir * cumulants(x, n, g).K1 < 0) {
            if (++guard > kBisectCap) return 99;
            f = g;
            g = (f + pole) / 2;
        }
        kstats ks = cumulants(x, n, g);
        if (ks.K1 * ks.K1 >= 0.1 * ks.T) {
            g = g - ks.K1 / ks.T;
            ks = cumulants(x, n, g);
        }
        // The Chernoff bound exp(K(g)) on the tail.
        if (ks.K < -708.3964185 || A >= std::exp(std::min(ks.K, 700.0))) return 0;
    }
    const double beta = -std::log(B);
    if (f != 0) {
        const kstats kf = cumulants(x, n, f);
        if (beta + kf.K - f * kf.K1 < 0) f = 0;
    }
    kstats kg = cumulants(x, n, g);
    double h = beta + kg.K - g * kg.K1;
    int evaluations = 1;
    while (h > 0) {
        f = g;
        g = (g + pole) / 2;
        kg = cumulants(x, n, g);
        h = beta + kg.K - g * kg.K1;
        if (++evaluations >= 100) return 99;
    }
    double s = g;
    double T = kg.T, K1 = kg.K1;
    while (std::fabs(h) >= 0.09531) {
        s = s + h / (T * s);
        if (s <= std::min(f, g) || s > std::max(f, g) || !std::isfinite(s)) s = (f + g) / 2;
        const kstats ks = cumulants(x, n, s);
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
