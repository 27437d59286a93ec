// Double-double arithmetic: a value held as the unevaluated sum hi + lo of
// two doubles, |lo| at most half an ulp of hi, about 106 bits in all (Dekker,
// "A floating-point technique for extending the available precision", 1971;
// the error-free sum of Knuth and the fused product for the exact parts).
// Used where a sum of squares is the small difference of sums about a
// trillion times larger.
#pragma once

#include <cmath>

namespace lfx::dd {

struct value {
    double hi = 0;
    double lo = 0;
};

// a + b exactly as s + e.
inline value two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}
// The same for |a| >= |b|.
inline value quick_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}
// a b exactly as p + e.
inline value two_prod(double a, double b) {
    const double p = a * b;
    return {p, std::fma(a, b, -p)};
}

inline value add(value a, value b) {
    value s = two_sum(a.hi, b.hi);
    const value t = two_sum(a.lo, b.lo);
    s.lo += t.hi;
    s = quick_two_sum(s.hi, s.lo);
    s.lo += t.lo;
    return quick_two_sum(s.hi, s.lo);
}
inline value neg(value a) { return {-a.hi, -a.lo}; }
inline value sub(value a, value b) { return add(a, neg(b)); }

inline value mul(value a, value b) {
    value p = two_prod(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return quick_two_sum(p.hi, p.lo);
}
inline value mul(value a, double b) {
    value p = two_prod(a.hi, b);
    p.lo += a.lo * b;
    return quick_two_sum(p.hi, p.lo);
}

// 1 / b by two Newton corrections of the double quotient.
inline value reciprocal(value b) {
    const double q1 = 1 / b.hi;
    value r = sub(value{1, 0}, mul(b, q1));
    const double q2 = r.hi / b.hi;
    r = sub(r, mul(b, q2));
    const double q3 = r.hi / b.hi;
    return add(quick_two_sum(q1, q2), value{q3, 0});
}

// Operators, for code written once for doubles and double-doubles.
inline value operator+(value a, value b) { return add(a, b); }
inline value operator-(value a, value b) { return sub(a, b); }
inline value operator-(value a) { return neg(a); }
inline value operator*(value a, value b) { return mul(a, b); }
inline value operator*(value a, double b) { return mul(a, b); }
inline value operator/(value a, value b) { return mul(a, reciprocal(b)); }
inline value& operator-=(value& a, value b) { return a = sub(a, b); }

// The nearest double (hi, as every result is kept normalised).
inline double to_double(value a) { return a.hi; }
inline double to_double(double a) { return a; }

}  // namespace lfx::dd
