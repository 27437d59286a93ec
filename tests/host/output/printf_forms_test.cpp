// The listing's and the HTML report's numbers are made without printf but
// must read exactly as printf writes them in the C locale: every form the
// tables use, on numbers of every magnitude and on the halfway cases where
// rounding could go either way.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "output/format.h"

namespace {

using namespace lfxhost::output;

std::string printf_of(const char* format, int precision, double v) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, precision, v);
    return buffer;
}

std::vector<double> numbers() {
    std::vector<double> v = {0.0,
                             -0.0,
                             0.5,
                             1.5,
                             2.5,
                             -2.5,
                             0.125,
                             0.375,
                             1.0005,
                             9.9999999,
                             99999999.5,
                             0.00005,
                             1e-5,
                             5e-5,
                             123456789012345678.0,
                             1e15,
                             1e22,
                             1e23,
                             1e300,
                             -1e308,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             1.0 / 3,
                             2.0 / 3};
    std::mt19937_64 rng(20261216);
    // Any bit pattern that is a finite number.
    for (int i = 0; i < 40000; ++i) {
        const double x = std::bit_cast<double>(rng());
        if (std::isfinite(x)) v.push_back(x);
    }
    // Statisticians' magnitudes, and values exactly halfway between two
    // decimals at some number of places (k / 2^m).
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int i = 0; i < 40000; ++i) v.push_back(unit(rng) * std::pow(10.0, static_cast<int>(rng() % 30) - 12));
    for (int i = 0; i < 20000; ++i)
        v.push_back(static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) /
                    std::ldexp(1.0, static_cast<int>(rng() % 12)));
    return v;
}

TEST(PrintfForms, ReadAsPrintfWritesThem) {
    int differences = 0;
    for (double x : numbers()) {
        for (int decimals : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 15, 20, 97}) {
            const std::string want = printf_of("%.*f", decimals, x);
            const std::string got = printf_fixed(x, decimals);
            if (want.size() < 399 && got != want && ++differences < 10)
                ADD_FAILURE() << "%." << decimals << "f of " << printf_of("%.*g", 17, x) << ": " << got << " for "
                              << want;
        }
        for (int digits : {1, 3, 7, 8, 16}) {
            if (std::string got = printf_scientific(x, digits, false), want = printf_of("%.*e", digits, x); got != want)
                if (++differences < 10) ADD_FAILURE() << "%." << digits << "e: " << got << " for " << want;
            if (std::string got = printf_scientific(x, digits, true), want = printf_of("%.*E", digits, x); got != want)
                if (++differences < 10) ADD_FAILURE() << "%." << digits << "E: " << got << " for " << want;
            if (std::string got = printf_general(x, digits), want = printf_of("%.*g", digits, x); got != want)
                if (++differences < 10) ADD_FAILURE() << "%." << digits << "g: " << got << " for " << want;
        }
    }
    EXPECT_EQ(differences, 0);
    // Numbers that are not finite, and a fixed text longer than the
    // buffer, come from printf itself.
    EXPECT_EQ(printf_fixed(std::numeric_limits<double>::infinity(), 2), "inf");
    EXPECT_EQ(printf_scientific(-std::numeric_limits<double>::infinity(), 7, true), "-INF");
    EXPECT_EQ(printf_fixed(-1e308, 97).size(), 399u);
}

}  // namespace
