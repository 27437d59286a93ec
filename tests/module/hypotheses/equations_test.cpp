// Hypothesis equations: compiling token lists, the dense rows, the
// estimability check and the packed test matrix.
#include "hypotheses/equations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/sweep_pivot.h"
#include "matrix/packed.h"

namespace {

using lfx::compile_status;

// Receives the compiled pairs through collect. room is how many more pairs are accepted; the
// default is far above what these cases need.
struct compiled {
    std::vector<int32_t> codes;
    std::vector<double> values;
    int room = 1 << 20;
};

bool collect(void* sink, int32_t code, double value) {
    auto* c = static_cast<compiled*>(sink);
    // With room 1 the first pair is stored and the second refused. The check stands before both
    // push_backs, so the two lists keep equal lengths.
    if (c->room-- <= 0) return false;
    c->codes.push_back(code);
    c->values.push_back(value);
    return true;
}

// Codes -1 "+", -2 "-", -3 constant, -4 "=", -5 end; variables 1, 2, 3, 4
// stand for working columns 1 to 4 (a, b, c, d).
struct compile_case {
    const char* text;
    std::vector<int32_t> tokens;
    std::vector<double> values;
    std::vector<int32_t> codes;
    std::vector<double> coefficients;
    int equations;
};

TEST(HypothesisEquations, CompileTokenLists) {
    const compile_case cases[] = {
        {"a = b = c", {-1, 1, -4, -1, 2, -4, -1, 3, -5}, {1, 1, 1}, {1, 2, -5, 2, 3, -5}, {1, -1, 0, 1, -1, 0}, 2},
        {"a = b = c = d",
         {-1, 1, -4, -1, 2, -4, -1, 3, -4, -1, 4, -5},
         {1, 1, 1, 1},
         {1, 2, -5, 2, 3, -5, 3, 4, -5},
         {1, -1, 0, 1, -1, 0, 1, -1, 0},
         3},
        // c = 3: the constant is -3.
        {"a + 2 = 5", {-1, 1, -1, -3, -4, -1, -3, -5}, {1, 2, 5}, {1, -5}, {1, -3}, 1},
        {"a - - b = 0", {-1, 1, -2, -2, 2, -4, -1, -3, -5}, {1, 1, 0}, {1, 2, -5}, {1, 1, 0}, 1},
        {"a + - b = 0", {-1, 1, -1, -2, 2, -4, -1, -3, -5}, {1, 1, 0}, {1, 2, -5}, {1, -1, 0}, 1},
        {"- a = b", {-2, 1, -4, -1, 2, -5}, {1, 1}, {1, 2, -5}, {-1, -1, 0}, 1},
        {"2 = 3", {-1, -3, -4, -1, -3, -5}, {2, 3}, {-5}, {-1}, 1},
        {"a + a = 1", {-1, 1, -1, 1, -4, -1, -3, -5}, {1, 1, 1}, {1, 1, -5}, {1, 1, -1}, 1},
        // Constants in a chain go with the sides they stand on.
        {"a + 1 = 2 b = 3",
         {-1, 1, -1, -3, -4, -1, 2, -4, -1, -3, -5},
         {1, 1, 2, 3},
         {1, 2, -5, 2, -5},
         {1, -2, 1, 2, -3},
         2},
        // Several equations: each -5 but the last carries a value.
        {"a, 0.5 b - intercept = 0",
         {-1, 1, -5, -1, 2, -2, 0, -4, -1, -3, -5},
         {1, 1, 0.5, 1, 0},
         {1, -5, 2, 0, -5},
         {1, 0, 0.5, -1, 0},
         2},
    };
    // Each variable or constant token takes the next value, as does an inner -5; signs and -4 take
    // none. A chain gives one equation per neighbouring pair, with everything moved to the left: a
    // + 1 = 2 b = 3 becomes a - 2 b + 1 and 2 b - 3, and each closing -5 holds that constant. In
    // the last case the inner -5 uses up a 1, so that b gets 0.5.
    for (const compile_case& c : cases) {
        compiled out;
        const lfx::compile_outcome r =
            lfx::compile_equation_tokens(c.tokens.data(), static_cast<int32_t>(c.tokens.size()), c.values.data(),
                                         static_cast<int32_t>(c.values.size()), true, &collect, &out);
        EXPECT_EQ(r.status, compile_status::done) << c.text;
        EXPECT_EQ(r.equations, c.equations) << c.text;
        EXPECT_EQ(r.codes, static_cast<int32_t>(out.codes.size())) << c.text;
        EXPECT_EQ(out.codes, c.codes) << c.text;
        EXPECT_EQ(out.values, c.coefficients) << c.text;
    }
}

TEST(HypothesisEquations, MissingValuesAndFullLists) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<int32_t> tokens = {-1, 1, -4, -1, -3, -5};
    const std::vector<double> values = {1, nan};
    compiled out;
    // RESTRICT refuses a constant that is not finite; TEST takes it.
    EXPECT_EQ(lfx::compile_equation_tokens(tokens.data(), 6, values.data(), 2, true, &collect, &out).status,
              compile_status::not_finite);
    out = compiled{};
    const lfx::compile_outcome taken = lfx::compile_equation_tokens(tokens.data(), 6, values.data(), 2, false, &collect, &out);
    EXPECT_EQ(taken.status, compile_status::done);
    // The constant moves to the left side, so the NaN ends up as the value of the closing -5.
    EXPECT_TRUE(std::isnan(out.values.back()));
    // A value missing from the list is missing, never read past the end.
    out = compiled{};
    EXPECT_EQ(lfx::compile_equation_tokens(tokens.data(), 6, values.data(), 1, true, &collect, &out).status,
              compile_status::not_finite);
    // A list that cannot grow stops the compile.
    out = compiled{};
    out.room = 1;
    const lfx::compile_outcome full = lfx::compile_equation_tokens(tokens.data(), 6, values.data(), 2, false, &collect, &out);
    EXPECT_EQ(full.status, compile_status::no_room);
    // Only the coefficient of a was stored; the closing -5 was refused, so no equation counts as
    // complete.
    EXPECT_EQ(full.codes, 1);
    EXPECT_EQ(full.equations, 0);
}

// The crossproducts of [1 x1 x2 x3 y] over a small design in which x3 =
// x1 + x2, swept on the intercept, x1 and x2 (x3 is aliased).
struct aliased_model {
    // n counts all columns, with the dependent y at index 4; g covers the intercept and the three
    // regressors.
    static constexpr int n = 5, g = 4, k = 1;
    std::vector<double> S = std::vector<double>(lfx::packed_size(n));
    std::string flags = std::string(n, '0');
    std::vector<int32_t> in_model = {1, 1, 1, 1, 1};
    aliased_model() {
        const double x1[] = {1, 2, 3, 4, 5, 6}, x2[] = {2, 1, 4, 3, 6, 8}, y[] = {3, 4, 8, 9, 12, 15};
        for (int o = 0; o < 6; ++o) {
            const double row[n] = {1, x1[o], x2[o], x1[o] + x2[o], y[o]};
            for (int i = 0; i < n; ++i)
                for (int j = 0; j <= i; ++j) S[lfx::packed_index(i, j)] += row[i] * row[j];
        }
        double u[n], diagonal[n];
        // Taken before any sweep, because sweeping changes the later diagonals and the tolerance
        // has to be relative to the original size. x3 comes after x1 and x2, so what is left of
        // its diagonal is only rounding, falls under 1e-9 of the original, and its flag stays '0'.
        // Column 4, y, is not swept.
        for (int p = 0; p < n; ++p) diagonal[p] = S[lfx::packed_index(p, p)];
        for (int p = 0; p < 4; ++p) lfx::common::sweep_pivot(S.data(), p, n, flags.data(), u, 1e-9 * diagonal[p]);
    }
};

// Borrows both vectors, so they must outlive the view. Only codes gives the length: values needs
// an entry for each code.
lfx::compiled_equations view(const std::vector<int32_t>& codes, const std::vector<double>& values) {
    return {codes.data(), values.data(), static_cast<int32_t>(codes.size())};
}

TEST(HypothesisEquations, EstimabilityOnAnAliasedModel) {
    aliased_model m;
    ASSERT_EQ(m.flags.substr(0, 4), "1110");
    EXPECT_TRUE(lfx::model_has_aliased_columns(m.flags.data(), m.in_model.data(), m.g));
    struct check {
        const char* text;
        std::vector<int32_t> codes;
        std::vector<double> values;
        std::vector<int32_t> failed;
    };
    // An equation naming x3 passes when its x3 coefficient equals the sum of its x1 and x2
    // coefficients: x1 + x3 has 1 = 1 + 0, while x1 + x2 + x3 has 1 against 2. An equation that
    // does not name x3 is not held to this. Failed equations are reported by number, from 1.
    const check checks[] = {
        {"x3 = 0", {3, -5}, {1, 0}, {1}},
        {"x1 + x3 = 0 passes (x3 reproduced by x1 + x2)", {1, 3, -5}, {1, 1, 0}, {}},
        {"x1 + x2 + x3 = 0: the x3 coefficient is not reproduced", {1, 2, 3, -5}, {1, 1, 1, 0}, {1}},
        {"x1 = 0 gives x3 no coefficient", {1, -5}, {1, 0}, {}},
        // A column written twice is summed.
        {"x1 + x2 + x3 + x3 = 0", {1, 2, 3, 3, -5}, {1, 1, 1, 1, 0}, {}},
        {"x1 + x1 + x3 = 0", {1, 1, 3, -5}, {1, 1, 1, 0}, {1}},
        {"x1 = 0, x3 = 0, x2 = 0", {1, -5, 3, -5, 2, -5}, {1, 0, 1, 0, 1, 0}, {2}},
    };
    double row[aliased_model::g];
    for (const check& c : checks) {
        int32_t failed[4] = {};
        const int32_t count = lfx::check_hypothesis_estimability(m.S.data(), m.flags.data(), m.in_model.data(), m.g,
                                                                 view(c.codes, c.values), row, failed);
        // Only the first count entries are results, so only they are compared.
        EXPECT_EQ(std::vector<int32_t>(failed, failed + count), c.failed) << c.text;
    }
}

TEST(HypothesisEquations, TestMatrixAndDenseRows) {
    aliased_model m;
    // x1 + x1 = 1, x2 - 2 x1 + 3 = 0, x3 (aliased: no estimate, no variance) + x1 = 0, 4 = 4.
    const std::vector<int32_t> codes = {1, 1, -5, 2, 1, -5, 3, 1, -5, -5};
    // The value of a closing -5 is a constant on the left side, so c takes it negated: -1 gives 1
    // and 3 gives -3.
    const std::vector<double> values = {1, 1, -1, 1, -2, 3, 1, 1, 0, 0};
    const auto e = view(codes, values);
    EXPECT_EQ(lfx::count_compiled_equations(e), 4);

    double L[4 * 4], c[4];
    ASSERT_EQ(lfx::hypothesis_rows(e, 4, 4, L, c), 4);
    const double L_expected[16] = {0, 2, 0, 0, 0, -2, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0};
    const double c_expected[4] = {1, -3, 0, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(L[i], L_expected[i]) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], c_expected[i]) << i;

    const int q = 3, k = 1;
    // A packed triangle of order q + k: rows 0 to q - 1 hold L G L', row q holds L b - c. With q =
    // 3 the fourth equation is left out here.
    std::vector<double> A(lfx::packed_size(q + k));
    int32_t empty[4];
    EXPECT_EQ(lfx::build_hypothesis_matrix(m.S.data(), m.S.data(), m.flags.data(), m.g, k, e, q, A.data(), empty), 0);
    // Against L G L' and L b - c with G and b read from the swept matrix.
    auto G = [&](int i, int j) { return m.flags[i] == '0' || m.flags[j] == '0' ? 0.0 : m.S[lfx::packed_index(i, j)]; };
    // After the sweeps the y row holds the estimates. An aliased column counts as 0, so the third
    // equation, x1 + x3, enters as x1 alone.
    auto b = [&](int j) { return m.flags[j] == '0' ? 0.0 : m.S[lfx::packed_index(j, 4)]; };
    for (int r = 0; r < q; ++r) {
        for (int s = 0; s <= r; ++s) {
            double x = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) x += L[r * 4 + i] * G(i, j) * L[s * 4 + j];
            // The tolerance grows with the entry but does not fall under 1e-12, so entries near
            // zero can still pass.
            EXPECT_NEAR(A[lfx::packed_index(r, s)], x, 1e-12 * (1 + std::fabs(x))) << r << "," << s;
        }
        double lb = -c[r];
        for (int i = 0; i < 4; ++i) lb += L[r * 4 + i] * b(i);
        EXPECT_NEAR(A[lfx::packed_index(q, r)], lb, 1e-12 * (1 + std::fabs(lb))) << r;
    }
    EXPECT_EQ(A[lfx::packed_index(q, q)], 0);
    // The fourth equation names no column.
    std::vector<double> A4(lfx::packed_size(4 + k));
    ASSERT_EQ(lfx::build_hypothesis_matrix(m.S.data(), m.S.data(), m.flags.data(), m.g, k, e, 4, A4.data(), empty), 1);
    // The return value counts the equations without columns, and empty lists them by number from
    // 1, hence 4 and not 3. Such an equation has an all-zero row in L, which would make L G L'
    // singular.
    EXPECT_EQ(empty[0], 4);
}

}  // namespace
