// The four multivariate statistics and their F approximations: Rao's F for
// Wilks' lambda, Pillai's F, McKeon's approximation of the Hotelling-Lawley
// trace (falling back to the Pillai-Samson form), the upper-bound F of
// Roy's root; exact p-values from the null distributions of Wilks' lambda,
// the Hotelling-Lawley trace and Roy's root; and the canonical correlation
// rows with Lawley's bias adjustment.
#include "hypotheses/multivariate.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "contract/missing.h"
#include "distributions/central.h"
#include "distributions/exact.h"
#include "frame/host_binding.h"
#include "frame/pools.h"

namespace lfx {

namespace {

constexpr double tol = multivariate_tolerance;

bool finite(double x) { return !is_missing(x); }

// The Hotelling-Lawley form, shared by Roy's root when s = 1.  Sets F and
// nu2; false when F and the p-value stay "." (nu2 <= 0).
bool hotelling_lawley_f(double x, double nu_e, int32_t p, int32_t q, int32_t s, double nu1, double* F, double* nu2) {
    const double d = nu_e - p;
    if (std::fabs(d - 3) < 1e-8) {
        *nu2 = 4;
        *F = finite(x) ? 4 * x / nu1 : missing_dot();
        return true;
    }
    if ((d - 3) * d != 0) {
        const double B = (q + d - 1) * (p + d - 1) / ((d - 3) * d) - 1;
        const double n2 = (static_cast<double>(p) * q + 2) / B + 4;
        const double c = (n2 - 2) / (d - 1);
        if (std::fabs(B) > tol && n2 > tol && d - 1 > 0 && c > tol) {
            *nu2 = n2;
            *F = finite(x) ? (n2 / nu1) * x / c : missing_dot();
            return true;
        }
    }
    *nu2 = 2 + s * (d - 1);
    if (*nu2 <= 0) return false;
    *F = finite(x) ? (*nu2 / nu1) * x / s : missing_dot();
    return true;
}

// The p-value of an exact code from its distribution's result.
double exact_p_value(char code, double x, double nu_e, int32_t p, int32_t q, const exact_pool_source* pools) {
    const double nu = std::min(nu_e, static_cast<double>(INT_MAX));
    if (code == '1') {
        wilks_job j{};
        j.flags = 1;
        j.lambda = x;
        j.p = p;
        j.q = q;
        j.nu = static_cast<int>(nu);
        j.pool_source = pools;
        switch (wilks_lambda_exact_cdf(&j, 0)) {
            case 0: return j.probability;
            case 1: return 1;
            case 2: return 0;
            default: return missing_dot();
        }
    }
    int rc = 0;
    double probability = 0;
    if (code == '3') {
        hl_job j{};
        j.flags = 1;
        j.statistic = x * nu / q;
        j.p = p;
        j.m = q;
        j.n = nu;
        j.pool_source = pools;
        rc = hotelling_lawley_exact_cdf(&j, 0);
        probability = j.probability;
    } else {
        roy_job j{};
        j.flags = 1;
        j.theta = x / (1 + x);
        j.s = std::min(p, q);
        j.m = (std::abs(q - p) - 1) / 2.0;
        j.n = (nu_e - p - 1) / 2;
        j.pool_source = pools;
        rc = roy_root_exact_cdf(&j, q < p ? -1 : 0);
        probability = j.probability;
    }
    switch (rc) {
        case 0: return 1 - probability;
        case 1: return 0;
        case 2: return 1;
        default: return missing_dot();
    }
}

}  // namespace

namespace {

bool infinite(double x) { return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(missing_pos_infinity()); }

// multivariate_test_f with, when `gap` is given, the statistic known to
// its last digits: gap is then s - x, Pillai's distance from its limit,
// summed from the roots' own complements, and Wilks' lambda and Pillai's
// trace are at their limits only when exactly there (a near-exact fit
// leaves a lambda of 1e-18 and a trace within 1e-18 of s, which F keeps).
// Without it the limits are taken within the tolerance.  A statistic that
// is missing rests on what is unknown: its F and p-value are missing too;
// one that is infinite (".I", a root of exactly 1) has an infinite F and a
// p-value of 0.
double test_f(char code, double x, double b, int32_t q, int32_t p, double* F, double* nu1, double* nu2,
              const exact_pool_source* pools, const double* gap) {
    const double dot = missing_dot();
    *F = *nu1 = *nu2 = dot;
    const int32_t s = std::min(p, q);
    if (s <= 0 || (finite(x) && x < 0)) return dot;
    const bool unknown = !finite(x) && !infinite(x);
    const double nu_e = b - 1 - q;
    const double pq = static_cast<double>(p) * q;
    *nu1 = pq;
    switch (code) {
        case 'W':
        case 'w': {
            const double den = static_cast<double>(p) * p + static_cast<double>(q) * q - 5;
            const double t = den > 0 ? std::sqrt((pq * pq - 4) / den) : 1;
            *nu2 = 1 - pq / 2 + (b - (p + q + 3) / 2.0) * t;
            if (*nu2 <= 0 || unknown) return dot;
            const double y = std::pow(x, 1 / t);
            if (gap != nullptr ? y <= 0 : y <= tol) {
                *F = missing_pos_infinity();
                return 0;
            }
            *F = (1 / y - 1) * *nu2 / *nu1;
            break;
        }
        case 'P':
        case 'p':
        case '2': {
            *nu2 = s * (nu_e - p + s);
            if (*nu2 <= 0) return dot;
            if (code == '2') {
                const double den = (q - p + nu_e) * nu_e;
                const double k = den == 0 ? 0
                                          : ((s - p + nu_e) * s * (q + 2 + nu_e) * (nu_e + q - 1) / den - 2) /
                                                (s * (q + nu_e));
                if (k == 0) return dot;
                *nu1 *= k;
                *nu2 *= k;
            }
            if (unknown) return dot;
            const double distance = gap != nullptr ? *gap : s - x;
            const bool at_limit = gap != nullptr ? distance <= 0 : distance <= tol;
            if (at_limit && x > tol) {
                *F = missing_pos_infinity();
                return 0;
            }
            if (at_limit) return dot;
            *F = (*nu2 / *nu1) * x / distance;
            break;
        }
        case 'R':
        case 'r':
            if (s != 1) {
                *nu1 = std::max(p, q);
                *nu2 = b - 1 - std::max(p, q);
                if (*nu2 <= 0 || unknown) return dot;
                if (infinite(x)) {
                    *F = missing_pos_infinity();
                    return 0;
                }
                *F = (*nu2 / *nu1) * x;
                break;
            }
            [[fallthrough]];
        case 'H':
        case 'h':
            if (!hotelling_lawley_f(x, nu_e, p, q, s, *nu1, F, nu2)) return dot;
            if (unknown) {
                *F = dot;
                return dot;
            }
            if (infinite(x)) {
                *F = missing_pos_infinity();
                return 0;
            }
            break;
        case '1':
        case '3':
        case '4':
            if (unknown) return dot;
            if (infinite(x)) return 0;
            return exact_p_value(code, x, nu_e, p, q, pools);
        default:
            return dot;
    }
    if (std::isinf(*F)) {
        *F = missing_pos_infinity();
        return 0;
    }
    if (!finite(*F)) return dot;
    double pvalue = dot;
    f_upper_tail_status(*F, *nu1, *nu2, &pvalue);
    return pvalue;
}

}  // namespace

double multivariate_test_f(char code, double x, double b, int32_t q, int32_t p, double* F, double* nu1, double* nu2,
                           const exact_pool_source* pools) {
    return test_f(code, x, b, q, p, F, nu1, nu2, pools, nullptr);
}

int32_t compute_multivariate_tests(const double* theta, int32_t r, double nu_e, int32_t q, int32_t rc, int32_t exact,
                                   double* record, int32_t* exact_missing, const exact_pool_source* pools,
                                   const double* complement) {
    const int32_t p = r - rc;
    *exact_missing = 0;
    if (p > nu_e) return 1;
    std::fill(record, record + multstat_size, 0.0);
    const int32_t s = std::min(p, q);
    record[0] = s;
    record[1] = (std::abs(q - p) - 1) / 2.0;
    record[2] = (nu_e - p - 1) / 2;
    const double b = nu_e + q + 1;
    const double dot = missing_dot();
    // Roots that rest on an unknown error matrix are missing, and so is
    // every statistic of them.
    bool unknown = false;
    for (int32_t i = 0; i < r; ++i)
        if (is_missing(theta[i])) unknown = true;
    // Each root's complement 1 - theta: the caller's, computed to its last
    // digits (0 for a root of exactly 1), or 1 - theta with a root within
    // the tolerance of 1 taken as 1.
    const auto one_minus = [&](int32_t i) {
        if (complement != nullptr) return std::max(complement[i], 0.0);
        const double c = 1 - theta[i];
        return c <= tol ? 0.0 : c;
    };
    double lambda = 1, pillai = 0, hl = 0, gap = 0;
    bool at_one = false;
    for (int32_t i = 0; i < s && !unknown; ++i) {
        const double c = one_minus(i);
        if (c <= 0) at_one = true;
        lambda *= c;
        pillai += theta[i];
        gap += c;
        if (!at_one) hl += theta[i] / c;
    }
    double values[4] = {dot, dot, dot, dot};
    if (!unknown) {
        const double c0 = r > 0 ? one_minus(0) : 1;
        const double first = r > 0 ? theta[0] : 0;
        values[0] = at_one ? 0 : lambda;
        values[1] = pillai;
        values[2] = at_one ? missing_pos_infinity() : hl;
        values[3] = c0 <= 0 ? missing_pos_infinity() : first / c0;
    }
    const double* accurate = complement != nullptr ? &gap : nullptr;
    const char approximate[4] = {'W', 'P', 'H', 'R'};
    const char exact_code[4] = {'1', '2', '3', '4'};
    for (int32_t i = 0; i < 4; ++i) {
        double* at = record + multstat_value(i);
        at[0] = values[i];
        at[4] = test_f(approximate[i], values[i], b, q, p, &at[1], &at[2], &at[3], pools, accurate);
        if (exact) {
            double* ex = record + 36 + 8 * i;
            ex[3] = test_f(exact_code[i], values[i], b, q, p, &ex[0], &ex[1], &ex[2], pools, accurate);
            if (i != 2 && !unknown && !finite(ex[3])) *exact_missing = 1;
        } else {
            record[multstat_exact_p(i)] = dot;
        }
    }
    return 0;
}

double* multivariate_tests(const double* theta, int32_t r, double nu_e, int32_t q, int32_t rc, int32_t* status,
                           int32_t exact, const double* complement) {
    if (r - rc > nu_e) {
        print_catalog_message(msg::multivariate_error_df_too_few);
        *status = 1;
        return nullptr;
    }
    *status = 0;
    auto* record = static_cast<double*>(pool_alloc_flags(context()->step_pool, 8 * multstat_size, 0x3006));
    if (record == nullptr) return nullptr;
    int32_t exact_missing = 0;
    compute_multivariate_tests(theta, r, nu_e, q, rc, exact, record, &exact_missing, nullptr, complement);
    if (exact_missing) print_catalog_message(msg::exact_p_values_missing);
    return record;
}

int32_t compute_canonical_correlations(const double* theta, int32_t r, double nu_e, int32_t q, int32_t rc,
                                       cancorr_row* rows, const exact_pool_source* pools, const double* complement) {
    const int32_t t = std::min(r, q);
    if (t <= 0) return 0;
    const double dot = missing_dot();
    const int32_t c = r - rc;
    const double l = nu_e + q + 1;
    bool unknown = false;
    for (int32_t i = 0; i < r; ++i)
        if (is_missing(theta[i])) unknown = true;
    if (unknown) {
        // Roots of an unknown error matrix: every value is missing but the
        // degrees of freedom.
        for (int32_t i = 0; i < t; ++i) {
            cancorr_row& row = rows[i];
            std::memset(&row, 0, sizeof row);
            row.can_corr = row.adj_can_corr = row.std_err = row.squ_can_corr = row.eigenvalue = dot;
            row.difference = row.proportion = row.cumulative = row.likelihood_ratio = dot;
            row.prob_f = test_f('W', dot, l - i, q - i, c - i, &row.f_value, &row.num_df, &row.den_df, pools, nullptr);
        }
        rows[t - 1].difference = missing_blank();
        rows[0].row_count = t;
        return t;
    }
    // Cleaned roots, their complements 1 - theta (the caller's, to their
    // last digits, when given; 0 for a root of 1) and the sum of the
    // eigenvalues of E^-1 H.
    std::vector<double> root(static_cast<size_t>(t)), rest(static_cast<size_t>(t));
    double D = 0;
    for (int32_t i = 0; i < t; ++i) {
        root[i] = theta[i];
        rest[i] = complement != nullptr ? std::max(complement[i], 0.0) : 1 - root[i];
        if (root[i] < tol) {
            root[i] = 0;
            rest[i] = 1;
        } else if (complement != nullptr ? rest[i] <= 0 : rest[i] < tol) {
            root[i] = 1;
            rest[i] = 0;
        } else {
            D += root[i] / rest[i];
        }
    }
    if (D == 0) D = 1;
    const double accurate = 0;  // with the caller's complements, a ratio is 0 only when exactly 0
    double bound = 1, cumulative = 0;
    for (int32_t i = 0; i < t; ++i) {
        cancorr_row& row = rows[i];
        std::memset(&row, 0, sizeof row);
        const double th = std::max(root[i], 0.0);
        const double rho = std::sqrt(th);
        row.can_corr = rho;
        row.adj_can_corr = dot;
        if (l >= 2 && th >= 0.0001) {
            double T = 0;
            bool close = false;
            for (int32_t j = 0; j < t; ++j) {
                if (j == i) continue;
                if (std::fabs(th - root[j]) < 0.02) close = true;
                else T += root[j] / (th - root[j]);
            }
            if (!close) {
                const double delta = 0.5 * rest[i] / (rho * (l - 1)) * (q - 2 + c - th + 2 * rest[i] * T);
                if (delta >= 0 && rho - delta <= bound) {
                    row.adj_can_corr = rho - delta;
                    bound = row.adj_can_corr;
                }
            }
        }
        row.std_err = l >= 2 ? std::sqrt(rest[i] * rest[i] / (l - 1)) : dot;
        row.difference = missing_pos_infinity();
        if (complement != nullptr ? rest[i] > 0 : rest[i] > tol) {
            row.eigenvalue = th / rest[i];
            if (i + 1 < t && rest[i + 1] > 0 && (complement != nullptr || rest[i + 1] > tol))
                row.difference = row.eigenvalue - root[i + 1] / rest[i + 1];
            row.proportion = row.eigenvalue / D;
            cumulative += row.eigenvalue;
            row.cumulative = cumulative / D;
        } else {
            row.eigenvalue = missing_pos_infinity();
            if (i > 0) rows[i - 1].difference = dot;
            row.proportion = row.cumulative = dot;
        }
        row.squ_can_corr = th;
        double lr = 1;
        for (int32_t j = i; j < t; ++j) {
            if (complement != nullptr ? rest[j] <= 0 : rest[j] <= tol) {
                lr = 0;
                break;
            }
            lr *= rest[j];
        }
        row.likelihood_ratio = lr;
        row.prob_f = test_f('W', lr, l - i, q - i, c - i, &row.f_value, &row.num_df, &row.den_df, pools,
                            complement != nullptr ? &accurate : nullptr);
    }
    rows[t - 1].difference = missing_blank();
    rows[0].row_count = t;
    return t;
}

cancorr_row* canonical_correlations(const double* theta, int32_t r, double nu_e, int32_t q, int32_t rc,
                                    const double* complement) {
    const int32_t t = std::min(r, q);
    if (t <= 0) return nullptr;
    auto* rows = static_cast<cancorr_row*>(
        pool_alloc_flags(context()->step_pool, static_cast<int64_t>(sizeof(cancorr_row)) * t, 0x3006));
    if (rows == nullptr) return nullptr;
    compute_canonical_correlations(theta, r, nu_e, q, rc, rows, nullptr, complement);
    return rows;
}

}  // namespace lfx
