// Products of sums in every range of units.  A quantity such as b*b/c or
// sqrt(a*b) is an ordinary number when the data are in units of 1e100 or
// 1e-100, but its intermediate product overflows above about 1e154 or
// loses its digits below about 1e-154.  Where the intermediate product is
// a normal number these return the plain formula (the same bits as
// always); elsewhere they take the roots or the quotient first.
#pragma once

#include <cfloat>
#include <cmath>

#include "matrix/double_double.h"

namespace lfx {

// b*b/c: the reduction of an error sum of squares by one column (b the
// dependent's element of the swept matrix, c the column's diagonal).
inline double square_ratio(double b, double c) {
    const double square = b * b;
    if (square >= DBL_MIN && square <= DBL_MAX) return square / c;
    return b * (b / c);
}

// The same in double-double: the square's low part must be a normal number
// too (its high part at least 2^-968) for the square to keep its 106 bits.
inline dd::value square_ratio(dd::value b, dd::value c) {
    const dd::value square = b * b;
    const double high = std::fabs(square.hi);
    if (high >= 0x1p-968 && high <= DBL_MAX) return square / c;
    return b * (b / c);
}

// sqrt(a*b) for a, b >= 0: a standard error from a variance factor and a
// mean square.
inline double root_of_product(double a, double b) {
    const double product = a * b;
    if ((product >= DBL_MIN && product <= DBL_MAX) || a == 0 || b == 0) return std::sqrt(product);
    return std::sqrt(a) * std::sqrt(b);
}

}  // namespace lfx
