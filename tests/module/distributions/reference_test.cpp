// The distribution routines against tables of expected values computed by
// independent software (R's mathematical library, mpmath at 60 digits); the
// generating scripts sit beside the tables in tests/oracle/distributions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "distributions/bessel.h"
#include "distributions/beta.h"
#include "distributions/central.h"
#include "distributions/elementary.h"
#include "distributions/gamma.h"
#include "distributions/noncentral.h"
#include "distributions/normal.h"

namespace {

using namespace lfx;

// One line of a table: the routine's name, four arguments of which a routine reads as many as it
// needs, and the expected value. The kind decides how the tolerance is applied in check_table.
struct reference_row {
    std::string routine;
    double a[4];
    double expected;
    double tolerance;
    std::string kind;
};

// Reads lines of eight fields: the name, four arguments, the expected value, the tolerance and the
// kind. Unused arguments must still be filled in, or the line counts as short. A file that cannot
// be opened gives an empty vector, which check_table turns into a failure.
std::vector<reference_row> read_table(const std::string& name) {
    std::vector<reference_row> rows;
    std::ifstream in(std::string(LFX_ORACLE_DIR "/distributions/") + name);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string t[8];
        // A failed extraction leaves the string empty, so testing the last field is enough to
        // detect a short line.
        for (auto& f : t) fields >> f;
        EXPECT_FALSE(t[7].empty()) << "short line in " << name << ": " << line;
        // The expectation above has recorded the failure but does not stop the test; the
        // incomplete row is dropped so that it is not evaluated.
        if (t[7].empty()) continue;
        // strtod, not the stream: values below the double range read as 0.
        auto number = [](const std::string& text) { return std::strtod(text.c_str(), nullptr); };
        reference_row r{t[0], {number(t[1]), number(t[2]), number(t[3]), number(t[4])}, number(t[5]),
                        number(t[6]), t[7]};
        rows.push_back(r);
    }
    return rows;
}

// The routine under test by the table's name; NaN when it reports failure.
using evaluator = std::function<double(const double*)>;

// The value must come in by reference. Callers pass the routine's call and its output variable in
// one argument list, whose order of evaluation is not fixed; the reference postpones the read
// until the call has returned. For this the second argument has to name a variable, also through a
// conditional between two of them, since a computed expression could be evaluated too early. The
// NaN returned for a failure makes the comparison in check_table fail.
double checked(int rc, const double& value) { return rc == 0 ? value : std::nan(""); }

// Both tails come from one call, each as a logarithm of its own, so the upper one is not derived
// from the lower.
double normal_tail(double x, bool upper) {
    double lo, up, ld;
    return checked(normal_log_tail_probs(x, &lo, &up, &ld), upper ? up : lo);
}

// Selects the log cdf (0), the log upper tail (1) or the log density (2). The density needs a
// different request flag from the tails, so both the flag and the field read depend on which.
double beta_tail(const double* a, int which) {
    beta_request r{};
    r.flags = which == 2 ? request_log_density : request_log_tails;
    r.x = a[0];
    r.a = a[1];
    r.b = a[2];
    int rc = beta_distribution(&r);
    return checked(rc, which == 0 ? r.log_cdf : which == 1 ? r.log_sdf : r.log_density);
}

// The flag and the probability field have to agree: the given probability goes into the field of
// the tail being inverted, and the other stays 0. The quantile comes back in x.
double beta_request_quantile(const double* a, bool upper) {
    beta_request r{};
    r.flags = upper ? request_upper_quantile : request_lower_quantile;
    (upper ? r.upper_probability : r.lower_probability) = a[0];
    r.a = a[1];
    r.b = a[2];
    r.accuracy = 1e-14;
    return checked(beta_distribution(&r), r.x);
}

// Follows the numbering of beta_tail: 0 and 1 for the log tails, 2 for the log density under its
// own flag.
double gamma_value(const double* a, int which) {
    gamma_request r{};
    r.flags = which == 2 ? request_log_density : request_log_tails;
    r.x = a[0];
    r.shape = a[1];
    int rc = gamma_distribution(&r);
    return checked(rc, which == 0 ? r.log_cdf : which == 1 ? r.log_sdf : r.log_density);
}

// Calls the integration directly instead of going through gamma_distribution, so its results are
// compared with the table on their own. No flags are set, but the accuracy is.
double gamma_integral(const double* a, bool upper) {
    gamma_request r{};
    r.x = a[0];
    r.shape = a[1];
    r.accuracy = 1e-14;
    int rc = gamma_log_cdf_integral(&r);
    return checked(rc, upper ? r.log_sdf : r.log_cdf);
}

// Calls the fallback search directly, so the test must supply the state that the search starts
// from: a starting point, a bracket just inside (0, 1) and the logarithm of the target. A
// probability of 0.05 gives a log_target of about -2.996.
double beta_fallback(const double* a) {
    beta_request r{};
    r.flags = request_lower_quantile;
    r.lower_probability = a[0];
    r.a = a[1];
    r.b = a[2];
    r.accuracy = 1e-14;
    r.start = 0.5;
    r.bracket_low = 2.225073858507202e-293;
    r.bracket_high = 0.999999999999889;
    r.log_target = std::log(a[0]);
    return checked(beta_quantile_fallback(&r), r.x);
}

// Differs from the beta version in leaving the accuracy at 0, so this also covers a request that
// does not state one.
double gamma_quantile(const double* a, bool upper) {
    gamma_request r{};
    r.flags = upper ? request_upper_quantile : request_lower_quantile;
    (upper ? r.upper_probability : r.lower_probability) = a[0];
    r.shape = a[1];
    return checked(gamma_distribution(&r), r.x);
}

// Returns p or q as the routine delivers them; q is not formed as 1 - p, which would lose digits
// when q is small.
double plain_gamma(const double* a, bool upper) {
    double p, q, d;
    return checked(incomplete_gamma(a[0], a[1], &p, &q, &d), upper ? q : p);
}

double f_tail(const double* a, bool upper) {
    double lo, up;
    return checked(f_log_tail_probs(a[0], a[1], a[2], 0, &lo, &up), upper ? up : lo);
}

// Takes x, the degrees of freedom and the noncentrality from the row, in that order.
double nchisq_tail(const double* a, bool upper) {
    noncentral_chisq_request r{};
    r.flags = request_log_tails;
    r.x = a[0];
    r.df = a[1];
    r.noncentrality = a[2];
    return checked(noncentral_chisq_distribution(&r), upper ? r.log_sdf : r.log_cdf);
}

// Here the first argument is the probability to invert, as in the other quantile wrappers,
// followed by the degrees of freedom and the noncentrality.
double nchisq_quantile(const double* a, bool upper) {
    noncentral_chisq_request r{};
    r.flags = upper ? request_upper_quantile : request_lower_quantile;
    (upper ? r.upper_probability : r.lower_probability) = a[0];
    r.df = a[1];
    r.noncentrality = a[2];
    r.accuracy = 1e-14;
    return checked(noncentral_chisq_distribution(&r), r.x);
}

// Uses all four arguments of the row: x, both degrees of freedom and the noncentrality.
double ncf_tail(const double* a, bool upper) {
    noncentral_f_request r{};
    r.flags = 1;
    r.x = a[0];
    r.df1 = a[1];
    r.df2 = a[2];
    r.noncentrality = a[3];
    return checked(noncentral_f_cdf(&r), upper ? r.log_sdf : r.log_cdf);
}

// Maps the names used in the tables to wrappers with one common signature. The map is built on the
// first call and returned by reference, so the find and end iterators in check_table belong to the
// same object. A new routine needs an entry here before a table may mention it.
const std::map<std::string, evaluator>& routines() {
    static const std::map<std::string, evaluator> table = {
        {"normal_cdf", [](const double* a) { return normal_cdf(a[0]); }},
        {"normal_log_lower", [](const double* a) { return normal_tail(a[0], false); }},
        {"normal_log_upper", [](const double* a) { return normal_tail(a[0], true); }},
        {"normal_quantile", [](const double* a) { return normal_quantile(a[0]); }},
        {"mills_ratio",
         [](const double* a) {
             double r;
             return checked(mills_ratio(a[0], &r), r);
         }},
        {"log_gamma", [](const double* a) { return log_gamma(a[0]); }},
        {"log_beta", [](const double* a) { return log_beta(a[0], a[1]); }},
        {"incomplete_beta",
         [](const double* a) {
             double c, d;
             return checked(incomplete_beta(a[0], a[1], a[2], &c, &d), c);
         }},
        {"beta_log_cdf", [](const double* a) { return beta_tail(a, 0); }},
        {"beta_log_sdf", [](const double* a) { return beta_tail(a, 1); }},
        {"beta_log_density", [](const double* a) { return beta_tail(a, 2); }},
        {"beta_quantile",
         [](const double* a) {
             double x;
             return checked(beta_quantile(a[0], a[1], a[2], &x), x);
         }},
        {"beta_request_lower_quantile", [](const double* a) { return beta_request_quantile(a, false); }},
        {"beta_request_upper_quantile", [](const double* a) { return beta_request_quantile(a, true); }},
        {"incomplete_gamma_p", [](const double* a) { return plain_gamma(a, false); }},
        {"incomplete_gamma_q", [](const double* a) { return plain_gamma(a, true); }},
        {"gamma_log_cdf", [](const double* a) { return gamma_value(a, 0); }},
        {"gamma_log_sdf", [](const double* a) { return gamma_value(a, 1); }},
        {"gamma_log_density", [](const double* a) { return gamma_value(a, 2); }},
        {"gamma_integral_log_cdf", [](const double* a) { return gamma_integral(a, false); }},
        {"gamma_integral_log_sdf", [](const double* a) { return gamma_integral(a, true); }},
        {"beta_quantile_fallback", [](const double* a) { return beta_fallback(a); }},
        {"gamma_lower_quantile", [](const double* a) { return gamma_quantile(a, false); }},
        {"gamma_upper_quantile", [](const double* a) { return gamma_quantile(a, true); }},
        {"chisq_upper_tail", [](const double* a) { return chisq_upper_tail(a[0], static_cast<int>(a[1])); }},
        {"chisq_quantile",
         [](const double* a) {
             double x;
             return checked(chisq_quantile(a[0], a[1], &x), x);
         }},
        {"prob_f_upper",
         [](const double* a) {
             // Required by the signature but not compared. There is no result code here, so a
             // failure shows only in the returned value.
             double lp;
             return prob_f_upper(a[0], a[1], a[2], &lp);
         }},
        {"f_log_lower", [](const double* a) { return f_tail(a, false); }},
        {"f_log_upper", [](const double* a) { return f_tail(a, true); }},
        {"f_upper_tail_value", [](const double* a) { return f_upper_tail_value(a[0], a[1], a[2]); }},
        {"t_squared_upper",
         [](const double* a) {
             // The square of a t variable with nu degrees of freedom follows F with 1 and nu, so
             // the upper F tail at t * t is the two-sided t probability: t = 2 is looked up as F =
             // 4.
             double lp;
             return prob_f_upper(a[0] * a[0], 1, a[1], &lp);
         }},
        {"studentized_pvalue",
         [](const double* a) { return studentized_pvalue(a[0], static_cast<int>(a[1])); }},
        {"t_quantile",
         [](const double* a) {
             double t;
             return checked(t_quantile(a[0], a[1], &t), t);
         }},
        {"bessel_log",
         [](const double* a) {
             bessel_request r{};
             r.x = a[0];
             r.order = a[1];
             r.form = 2;
             return checked(bessel_i(&r), r.result);
         }},
        {"nchisq_log_cdf", [](const double* a) { return nchisq_tail(a, false); }},
        {"nchisq_log_sdf", [](const double* a) { return nchisq_tail(a, true); }},
        {"nchisq_lower_quantile", [](const double* a) { return nchisq_quantile(a, false); }},
        {"nchisq_upper_quantile", [](const double* a) { return nchisq_quantile(a, true); }},
        {"ncf_log_cdf", [](const double* a) { return ncf_tail(a, false); }},
        {"ncf_log_sdf", [](const double* a) { return ncf_tail(a, true); }},
        {"ncf_log_density",
         [](const double* a) {
             double l;
             return checked(noncentral_f_density(a[0], a[1], a[2], a[3], &l), l);
         }},
    };
    return table;
}

// Returns void because the ASSERT macros leave the function with a plain return. They stop the
// table at hand, while a wrong value is merely recorded and the remaining rows still run.
void check_table(const std::string& name) {
    auto rows = read_table(name);
    ASSERT_GT(rows.size(), 10u) << "fixture " << name << " not found or empty";
    for (const auto& r : rows) {
        // An unknown name is an error and not skipped, so a misspelt entry cannot silently reduce
        // what is tested.
        auto it = routines().find(r.routine);
        ASSERT_NE(it, routines().end()) << "unknown routine " << r.routine;
        double got = it->second(r.a);
        // "rel" scales the tolerance by the expected value and so demands an exact match when that
        // is 0; "abs" takes it as it is. Any other kind is relative for values above 1 in size and
        // absolute below: a tolerance of 1e-12 allows 5e-10 at -500 but 1e-12 at 0.2.
        double bound = r.kind == "rel"   ? r.tolerance * std::fabs(r.expected)
                       : r.kind == "abs" ? r.tolerance
                                         : r.tolerance * std::fmax(1.0, std::fabs(r.expected));
        double error = std::fabs(got - r.expected);
        // Written as error <= bound so that a NaN, which compares false, fails the row. Two equal
        // infinities also give a NaN difference, so a table cannot expect an infinite value.
        EXPECT_TRUE(error <= bound) << r.routine << "(" << r.a[0] << ", " << r.a[1] << ", " << r.a[2] << ", "
                                    << r.a[3] << "): got " << std::setprecision(17) << got << ", expected "
                                    << r.expected << ", error " << error / std::fmax(std::fabs(r.expected), 1e-300)
                                    << " relative";
    }
}

// Both tables go through the same map of routines, so a routine can appear in either or in both.
TEST(DistributionReference, AgreesWithR) { check_table("r_reference.txt"); }

TEST(DistributionReference, AgreesWithMpmath) { check_table("mpmath_reference.txt"); }

}  // namespace
