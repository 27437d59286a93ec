// MTEST: the multivariate hypothesis L B M' = 0 on the current model.  B
// holds the estimates of all dependents (one column each), the equations on
// regressors are the rows of L (with their constants; without any, L is the
// identity on the swept regressors) and the equations on dependents only
// are the rows of M (without any, M is the identity).  From the swept
// working matrix come the error SSCP E = M S_yy M' and the hypothesis SSCP
// H = M (L B - c)' (L G L')^-1 (L B - c) M'; the eigenvalues of
// (E + H)^-1 H give the multivariate statistics and the canonical
// correlations.
//
// The responses are transformed before anything is summed: (L B - c) M'
// from the transformed estimates B M', and E from the dependents' error
// sums, both in double-double from the precise copy of the working matrix
// when the fit is swept on it.  Two near-exact dependents that the
// regressors explain alike have hypothesis sums of squares of 1e5 whose
// transformed difference is 1e-14; formed after H it would be their
// rounding.  E comes from the numbers each dependent's fit reports (an
// exact fit's error sums are 0, as in its analysis of variance).
//
// The near-exact decision is the error matrix's as a whole: a combination
// of the responses (two measurements of one quantity, parts and their
// total rounded to cents) may have an error sum of squares far below the
// sums it comes from though no response has.  From rows the group's sums
// are then summed again (crossproducts/precise_working.h) and E is exact
// to the last bits of its doubles, but E + H would still drown that
// direction in H's rounding: the roots are taken on the responses whitened
// by E (E = F F' in double-double, z = F^-1 y, whose error SSCP is I).
// Where sums alone are read, a direction of E below their precision is
// unknown: every statistic then is missing, never significant, with the
// log's warning; a response whose own error sum is known is tested, even
// when it transforms a dependent whose own one is not.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "contract/missing.h"
#include "frame/host_binding.h"
#include "frame/interrupt.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/pxo.h"
#include "frame/statement_result.h"
#include "frame/step_work.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "hypotheses/equations.h"
#include "hypotheses/matrix_names.h"
#include "crossproducts/crossproducts.h"
#include "crossproducts/precise_crossproducts.h"
#include "crossproducts/precise_working.h"
#include "hypotheses/multivariate.h"
#include "matrix/cholesky.h"
#include "matrix/double_double.h"
#include "matrix/packed.h"
#include "obsstats/obsstats.h"
#include "statements/model.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

// Dependent columns in the compiled codes of an MTEST statement are told
// apart by their column: g and above.
struct split_equations {
    std::vector<int32_t> codes;   // the regressor equations
    std::vector<double> values;
    int32_t regressor_equations = 0;
    int32_t dependent_equations = 0;
    bool mixed = false;
};

// Splits the compiled equations into the regressor equations (kept as a
// compiled list) and the dependent ones (rows of M, r x k, when M is given).
split_equations split(const compiled_equations& e, int32_t g, int32_t k, double* M) {
    split_equations out;
    size_t start = 0;
    bool has_regressor = false, has_dependent = false;
    for (int32_t i = 0; i < e.count; ++i) {
        const int32_t code = e.codes[i];
        if (code != equation_token::end) {
            (code >= g ? has_dependent : has_regressor) = true;
            continue;
        }
        if (has_regressor && has_dependent) {
            out.mixed = true;
        } else if (has_dependent) {
            if (M != nullptr)
                for (size_t j = start; j < static_cast<size_t>(i); ++j)
                    M[static_cast<size_t>(out.dependent_equations) * static_cast<size_t>(k) +
                      static_cast<size_t>(e.codes[j] - g)] += e.values[j];
            ++out.dependent_equations;
        } else {
            for (size_t j = start; j <= static_cast<size_t>(i); ++j) {
                out.codes.push_back(e.codes[j]);
                out.values.push_back(e.values[j]);
            }
            ++out.regressor_equations;
        }
        start = static_cast<size_t>(i) + 1;
        has_regressor = has_dependent = false;
    }
    return out;
}

struct matrix_table {
    const char* template_name;
    const char* name;
    catalogue_message label;
    const double* values;
    int32_t rows, columns;
    bool full;  // "rf": rows of `columns` values; else a packed triangle ("sb")
};

void add_matrix(procedure_state* s, const matrix_table& m, const matrix_names& rows, const matrix_names& columns) {
    static const int32_t best = 98;
    pxo_attribute cells[18] = {cell_string(pxo_key::template_name, make_string(m.template_name, -1)),
                               cell_string(pxo_key::name, make_string(m.name, -1)),
                               cell_string(pxo_key::label, make_message_string(m.label)),
                               cell_address(pxo_key::matrix_values, pxo_type::doubles, m.values),
                               cell_integer(pxo_key::matrix_rows, m.rows),
                               cell_integer(pxo_key::matrix_columns, m.columns),
                               cell_text(pxo_key::storage_code, m.full ? "rf" : "sb", 2),
                               cell_integer(pxo_key::key_278, 12),
                               cell_address(pxo_key::format_code, pxo_type::integer_address, &best),
                               cell_integer(pxo_key::key_280, 1)};
    int64_t count = 10;
    if (m.full) cells[count++] = cell_integer(pxo_key::matrix_extra, m.columns);
    if (!rows.empty()) {
        cells[count++] = cell_address(pxo_key::row_names, pxo_type::record, rows.data());
        cells[count++] = cell_integer(pxo_key::row_name_stride, matrix_names::width);
        cells[count++] = cell_integer(pxo_key::row_name_width, matrix_names::width);
    }
    if (!columns.empty()) {
        cells[count++] = cell_address(pxo_key::column_names, pxo_type::record, columns.data());
        cells[count++] = cell_integer(pxo_key::column_name_stride, matrix_names::width);
        cells[count++] = cell_integer(pxo_key::column_name_width, matrix_names::width);
    }
    pxo_send(s->output_manager, pxo_op::add_matrix, count, cells);
}

// Operation 439 with the title line of the statement, or the reset (442 = 3)
// at its end; the status.
int32_t set_title(procedure_state* s, void* text) {
    if (text == nullptr) {
        pxo_attribute cells[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_reset, 3)};
        return pxo_send(s->output_manager, pxo_op::set_context, cells);
    }
    pxo_attribute cells[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_line, 3), cell_integer(pxo_key::minus_one, -1),
                             cell_string(pxo_key::text, text)};
    return pxo_send(s->output_manager, pxo_op::set_context, cells);
}

// The statement's compiled equations: compiled in the first BY group (or
// when the statement has no node yet, as after a failure there), taken from
// its own node otherwise.  0, or the statement's result after a reported
// failure.
int32_t compile_or_reuse(procedure_state* s, statement_node* node, const int32_t* codes, int32_t g, int32_t k,
                         const hypothesis_statement_text& named, hypothesis_cache_node** found) {
    hypothesis_cache_node* cached = find_hypothesis_node(s, node);
    if (cached != nullptr && !s->first_by_group) {
        *found = cached;
        return 0;
    }
    const compile_outcome out = compile_hypothesis_equations(node, codes, false);
    if (out.status != compile_status::done) return statement_result::error;
    const split_equations parts = split(statement_compiled_equations(node), g, k, nullptr);
    if (parts.mixed) {
        print_catalog_message(msg::hypothesis_mixes_dependents, int64_t{named.length}, named.text);
        return statement_result::skip;
    }
    if (cached == nullptr) cached = append_hypothesis_node(s, node);
    if (cached == nullptr) {
        print_catalog_message(msg::no_memory_for_mtest);
        return statement_result::error;
    }
    cached->code_count = out.codes;
    cached->dependent_equation_count = parts.dependent_equations;
    cached->regressor_equation_count = parts.regressor_equations;
    *found = cached;
    return 0;
}

// A residual sum of squares below this fraction of the dependent's sum of
// squares is an exact fit, as the fit's report counts it.
constexpr double zero_tolerance = 1.110223024625157e-14;
// A root whose complement 1 - theta is below this is taken from the
// eigenvalues of E^-1 H as well, where 1 - theta keeps its digits.
constexpr double near_one = 1e-4;

// The error sum of squares of dependent column j as the sweep of the
// working matrix gives it, S_jj - sum over the swept pivots p of S_jp b_p
// (S unswept, b_p in column j of the swept matrix: A_jP A_PP^-1 below the
// diagonal, its negative above it): for a dependent whose swept value was
// set missing because sums alone cannot tell it from their rounding, the
// number those sums give.  A transform of the dependents that is not
// near-exact is known from it.  With the intercept swept, S is the block
// about the means, as the sweep takes it.
double error_sum_from_sums(const procedure_state* s, int32_t j) {
    const int32_t n = s->nvars + 1;
    const int32_t order = n + (s->restrict_rows > 0 ? s->restrict_rows : 0);
    const double* S = s->swept;
    const char* flags = s->swept_flags;
    const double* K = s->corrected_sscp;
    const int32_t* full = s->name_index;
    const bool centred = s->has_intercept && flags[0] != '0' && K != nullptr;
    const auto unswept = [&](int32_t a, int32_t b) {  // a >= b >= (centred ? 1 : 0)
        if (!centred) return s->sscp_copy[packed_index(a, b)];
        if (a < n) return K[packed_index(full[a], full[b])];
        const double* from = s->sscp_copy + packed_index(a, 0);
        return from[b] - from[0] * K[packed_index(full[b], 0)];
    };
    dd::value e{unswept(j, j), 0};
    for (int32_t p = centred ? 1 : 0; p < order; ++p) {
        if (p == j || flags[p] == '0') continue;
        const double b = p < j ? S[packed_index(j, p)] : -S[packed_index(p, j)];
        e = e - dd::two_prod(p < j ? unswept(j, p) : unswept(p, j), b);
    }
    return dd::to_double(e);
}

// Rows q .. q + r - 1 of At (order q + r, its first q rows L G L'): the
// (L B - c 1') M' of the transformed responses, from the transformed
// estimates B M' summed in double-double (from the precise copy T when
// there is one), so that dependents the regressors explain alike keep the
// digits in which they differ.  The responses' own block is 0.
// Bt (g r values) and work (2 r) are the caller's, cleared; `exact`, when
// given, receives the same rows before they are rounded (q r values, row by
// row; rows of equations on no column untouched).
void transformed_differences(const procedure_state* s, const dd::value* T, const compiled_equations& e,
                             const double* M, int32_t q, int32_t r, int32_t k, int32_t g, double* At, dd::value* Bt,
                             dd::value* work, dd::value* exact = nullptr) {
    const auto estimate = [&](int32_t j, int32_t a) {
        return T != nullptr ? T[packed_index(j, g + a)] : dd::value{s->swept[packed_index(j, g + a)], 0};
    };
    const auto at = [](int32_t i, int32_t a, int32_t width) { return static_cast<size_t>(i) * width + a; };
    dd::value* weight = work;
    dd::value* difference = work + r;
    for (int32_t i = 0; i < r; ++i)
        for (int32_t a = 0; a < k; ++a) weight[i] = weight[i] + dd::value{M[at(i, a, k)], 0};
    for (int32_t j = 0; j < g; ++j) {
        if (s->swept_flags[j] == '0') continue;
        for (int32_t i = 0; i < r; ++i)
            for (int32_t a = 0; a < k; ++a)
                if (M[at(i, a, k)] != 0) Bt[at(j, i, r)] = Bt[at(j, i, r)] + estimate(j, a) * M[at(i, a, k)];
    }
    for (int32_t i = 0; i < r; ++i)
        for (int32_t c = 0; c <= q + i; ++c) At[packed_index(q + i, c)] = 0;
    int32_t start = 0, equation = 0;
    for (int32_t end = 0; end < e.count && equation < q; ++end) {
        if (e.codes[end] != equation_token::end) continue;
        bool has_column = false;
        std::fill(difference, difference + r, dd::value{0, 0});
        for (int32_t t = start; t < end; ++t) {
            const int32_t j = e.codes[t];
            if (j < 0 || j >= g) continue;
            has_column = true;
            if (s->swept_flags[j] == '0') continue;
            for (int32_t i = 0; i < r; ++i) difference[i] = difference[i] + Bt[at(j, i, r)] * e.values[t];
        }
        if (has_column)
            for (int32_t i = 0; i < r; ++i) {
                const dd::value v = difference[i] + weight[i] * e.values[end];
                At[packed_index(q + i, equation)] = dd::to_double(v);
                if (exact != nullptr) exact[static_cast<size_t>(equation) * r + i] = v;
            }
        start = end + 1;
        ++equation;
    }
}

// E = F F' (F lower triangular, packed) in double-double numbers; false
// when a pivot is not positive beyond what they round (a response that the
// others reproduce exactly, as an exact fit's error sums of 0).
bool cholesky_precise(int32_t r, const dd::value* E, dd::value* F) {
    for (int32_t j = 0; j < r; ++j) {
        dd::value d = E[packed_index(j, j)];
        for (int32_t m = 0; m < j; ++m) d = d - F[packed_index(j, m)] * F[packed_index(j, m)];
        if (!std::isfinite(d.hi) || !(d.hi > 0x1p-100 * std::fabs(E[packed_index(j, j)].hi))) return false;
        // The square root, with one Newton correction in double-double.
        const double x = std::sqrt(d.hi);
        const dd::value f = dd::quick_two_sum(x, (d - dd::two_prod(x, x)).hi / (2 * x));
        F[packed_index(j, j)] = f;
        for (int32_t i = j + 1; i < r; ++i) {
            dd::value v = E[packed_index(i, j)];
            for (int32_t m = 0; m < j; ++m) v = v - F[packed_index(i, m)] * F[packed_index(j, m)];
            F[packed_index(i, j)] = v / f;
        }
    }
    return true;
}

// Sums alone, and the responses' error matrix has a direction below their
// precision: the log's warning, naming the statement and the BY group,
// unless the direction is that of a dependent whose own error sum of
// squares the fit refused (and warned of).  M is null without dependent
// equations.
void warn_lost_error_direction(procedure_state* s, const double* M, int32_t r, int32_t k, int32_t g,
                               const hypothesis_statement_text& named) {
    for (int32_t a = 0; a < k; ++a) {
        bool used = M == nullptr;
        for (int32_t i = 0; i < r && !used; ++i) used = M[static_cast<size_t>(i) * k + a] != 0;
        if (used && is_missing(s->swept[packed_index(g + a, g + a)])) return;
    }
    char group[1024];
    const int32_t group_length = by_group_text(s, group);
    if (group_length > 0)
        print_catalog_message(s->indb.in_database ? msg::mtest_error_direction_in_database_by_group
                                                  : msg::mtest_error_direction_from_sums_by_group,
                              int64_t{named.length}, named.text, int64_t{group_length}, group);
    else
        print_catalog_message(s->indb.in_database ? msg::mtest_error_direction_in_database
                                                  : msg::mtest_error_direction_from_sums,
                              int64_t{named.length}, named.text);
}

}  // namespace

int32_t process_mtest_statement(double*, double*, double*, int32_t*) {
    procedure_state* s = current_state();
    statement_node* node = s != nullptr ? s->current_statement : nullptr;
    if (node == nullptr) return statement_result::error;
    const int32_t number = ++s->hypotheses.mtest_count;
    const bool print = option_bit(node, mtest_bit::print);
    const bool canprint = option_bit(node, mtest_bit::canprint);
    const bool details = option_bit(node, mtest_bit::details);
    const int32_t exact = option_bit(node, mtest_bit::mstat_exact) ? 1 : 0;
    const hypothesis_label label = statement_label(node);
    const hypothesis_statement_text named = name_hypothesis_statement("MTEST", label, number, node);

    step_work w;
    int32_t token_count = 0;
    int32_t* codes = copied_equation_tokens(w, node, &token_count);
    if (codes == nullptr) return statement_result::error;

    // Variables to columns, and every equation names a variable, token by
    // token.  A variable is told apart from the marks before it is matched:
    // one left without a column keeps its negated number, which may read
    // as a mark (-1 to -5).
    int32_t errors = 0;
    {
        int32_t t = 1;
        bool has_variable = false;
        for (int32_t i = 0; i < token_count; ++i) {
            if (codes[i] >= 0) {
                has_variable = true;
                if (match_hypothesis_columns(s, hypothesis_kind::mtest, codes + i, 1, named.text, named.length,
                                             node->list_positions != nullptr ? node->list_positions + i : nullptr) != 0)
                    ++errors;
                continue;
            }
            if (codes[i] != equation_token::end) continue;
            if (!has_variable && token_count > 1) {
                print_catalog_message(msg::hypothesis_equation_empty, t, int64_t{named.length}, named.text);
                ++errors;
            }
            ++t;
            has_variable = false;
        }
    }
    if (errors > 0) {
        step_error_went_on();
        return statement_result::reported;
    }

    const int32_t n = s->nvars + 1;
    const int32_t k = s->ndep;
    const int32_t g = n - k;
    hypothesis_cache_node* cached = nullptr;
    if (const int32_t rc = compile_or_reuse(s, node, codes, g, k, named, &cached); rc != 0) {
        if (rc == statement_result::skip) step_error_went_on();
        return rc;
    }
    // A BY group without a fitted model has nothing to test.
    if (!(s->sum_freqs_used > 0)) {
        report_hypothesis_without_observations(s, named.text, named.length);
        return statement_result::done;
    }

    // Sizes: q hypothesis rows, r transformed responses.
    const bool given_l = cached->regressor_equation_count > 0;
    const bool given_m = cached->dependent_equation_count > 0;
    int32_t q = cached->regressor_equation_count;
    if (!given_l) {
        q = 0;
        for (int32_t u = 1; u < g; ++u)
            if (s->in_model[u] != 0 && s->swept_flags[u] != '0') ++q;
    }
    const int32_t r = given_m ? cached->dependent_equation_count : k;
    double* M = given_m ? w.take<double>(static_cast<int64_t>(r) * k) : nullptr;
    double* row = w.take<double>(n);
    const int32_t width = std::max(k, r);
    double* A = w.take<double>(packed_size(q + k));
    double* At = given_m ? w.take<double>(packed_size(q + r)) : nullptr;  // A of the transformed responses
    char* status = w.take<char>(q + width + 1);
    double* diagonal = w.take<double>(q);
    double* scale = w.take<double>(q);
    double* pivot_work = w.take<double>(q + width);  // the sweep's pivot row: there may be more equations than columns
    int32_t* numbers = w.take<int32_t>(q);
    double* E = w.take<double>(packed_size(r));
    double* H = w.take<double>(packed_size(r));
    double* H_copy = w.take<double>(packed_size(r));
    double* EH = w.take<double>(packed_size(r));
    double* values = w.take<double>(r);
    double* complement = w.take<double>(r);
    double* ratios = w.take<double>(r);  // eigenvalues of E^-1 H
    double* vectors = w.take<double>(static_cast<int64_t>(r) * r);
    double* eigen_work = w.take<double>(9 * static_cast<int64_t>(r));
    // Double-double work: the dependents' error SSCP E0 (k x k) and, under
    // M, M E0, the nonzero coefficients of each row of M (`term_columns`
    // from term_start[i]), the transformed estimates B M' and two rows.
    const int64_t rk = given_m ? static_cast<int64_t>(r) * k : 1;
    auto* E0 = w.take<dd::value>(static_cast<int64_t>(k) * k);
    auto* ME0 = w.take<dd::value>(rk);
    auto* term_columns = w.take<int32_t>(rk);
    auto* term_start = w.take<int32_t>(int64_t{r} + 1);
    auto* Bt = w.take<dd::value>(static_cast<int64_t>(g) * r);
    auto* dd_rows = w.take<dd::value>(2 * int64_t{r});
    char* unknown = w.take<char>(r);  // per response: its error sum of squares unknown
    if (const int32_t pending = pending_host_condition(); pending > 0 || !w.complete()) {
        report_host_condition(pending);
        return set_title(s, nullptr);
    }

    // The regressor equations as a compiled list; without any, the identity
    // on the swept regressors.
    const compiled_equations all = statement_compiled_equations(node);
    split_equations parts = split(all, g, k, M);
    if (!given_l) {
        for (int32_t u = 1; u < g; ++u) {
            if (s->in_model[u] == 0 || s->swept_flags[u] == '0') continue;
            parts.codes.insert(parts.codes.end(), {u, equation_token::end});
            parts.values.insert(parts.values.end(), {1.0, 0.0});
        }
    }
    const compiled_equations e{parts.codes.data(), parts.values.data(), static_cast<int32_t>(parts.codes.size())};

    // Names of the matrices' rows and columns: the hypothesis rows (the
    // equations, or the swept regressors), the dependents, and the
    // transformed responses (MVAR1, ... under M).
    matrix_names hypothesis_rows, hypothesis_columns, dependents, responses, vector_rows, root_rows, eigenvalue_column;
    if (given_l) {
        hypothesis_rows.add_equations(q);
    } else {
        for (int32_t u = 1; u < g; ++u)
            if (s->in_model[u] != 0 && s->swept_flags[u] != '0') hypothesis_rows.add_field(s->column_names[u], s->name_width);
    }
    hypothesis_columns = hypothesis_rows;
    add_hypothesis_dependents(hypothesis_columns, s->column_names, g, k, s->name_width);
    for (int32_t m = 0; m < k; ++m) dependents.add_field(s->column_names[g + m], s->name_width);
    if (given_m)
        responses.add_numbered("MVAR", r);
    else
        responses = dependents;
    vector_rows.add_numbered("Vector ", r);
    root_rows.add_numbered("Root ", r);
    eigenvalue_column.add("Eigenvalue");
    
    // The output group.
    begin_model_output_mode(0);
    set_title(s, label.length > 0 ? make_message_string_args(msg::named_mtest_title, int64_t{label.length}, label.text)
                                  : make_message_string_args(msg::mtest_title, number));
    {
        pxo_attribute none[1] = {pxo_cell(0, 0)};
        pxo_send(s->output_manager, pxo_op::op_435, 0, none);
    }
    char name[48];
    const int32_t name_length = label.length > 0 ? label.length : std::snprintf(name, sizeof name, "MTest%d", number);
    if (label.length > 0) std::memcpy(name, label.text, static_cast<size_t>(label.length));
    pxo_attribute level_flag = pxo_cell(pxo_key::typed_level, pxo_type::character);
    level_flag.value.character = 1;
    pxo_attribute group_cells[] = {
        cell_new_handle(pxo_key::new_handle), cell_string(pxo_key::name, make_string(name, name_length)), level_flag,
        cell_string(pxo_key::level_type, make_string("MTest", -1)),
        cell_string(pxo_key::label, label.length > 0 ? make_message_string_args(msg::named_mtest_label,
                                                                                int64_t{label.length}, label.text)
                                                     : make_message_string_args(msg::mtest_label, number))};
    pxo_send(s->output_manager, pxo_op::create_group, group_cells);
    void* group = group_cells[0].value.address;
    const auto finish = [&]() {
        if (group != nullptr) pxo_close(group);
        return set_title(s, nullptr);
    };

    if (given_m && details) add_matrix(s, {"Vesk.LFX.MTransform", "MTransform", msg::mtransform_label, M, r, k, true}, responses, dependents);

    // Estimability of the regressor equations on a model with aliased columns.
    if (given_l && model_has_aliased_columns(s->swept_flags, s->in_model, g)) {
        const int32_t failed = check_hypothesis_estimability(s->swept, s->swept_flags, s->in_model, g, e, row, numbers);
        for (int32_t i = 0; i < failed; ++i) report_equation_not_estimable(s, numbers[i], named.text, named.length);
        if (failed > 0) {
            step_error_went_on();
            return finish();
        }
    }

    // A = [L G L' | (L B - c)'], swept on its hypothesis rows; under M the
    // same for the transformed responses, At = [L G L' | (L B - c 1') M'].
    const dd::value* T = precise_working_current(s);
    build_hypothesis_matrix(s->swept, s->swept, s->swept_flags, g, k, e, q, A, numbers, T);
    hypothesis_diagonal_scale(s->swept, s->swept_flags, g, e, q, unrestricted_scale(s), scale);
    if (given_m) {
        std::memcpy(At, A, 8 * static_cast<size_t>(packed_size(q)));
        transformed_differences(s, T, e, M, q, r, k, g, At, Bt, dd_rows);
    }
    if (details) add_matrix(s, {"Vesk.LFX.MTestCov", "MTestCov", msg::test_l_matrix_label, A, q, q + k, false}, hypothesis_rows,
                   hypothesis_columns);
    // The work of the whitened responses (below), and L G L' as it is
    // before the sweep.
    step_work wz;
    auto* E_precise = wz.take<dd::value>(packed_size(r));
    auto* factor = wz.take<dd::value>(packed_size(r));
    auto* exact_rows = wz.take<dd::value>(static_cast<int64_t>(q) * r);
    double* root = wz.take<double>(r);
    double* identity = given_m ? M : wz.take<double>(static_cast<int64_t>(k) * k);
    double* LGL = wz.take<double>(packed_size(q));
    double* Az = wz.take<double>(packed_size(q + r));
    double* factor_rounded = wz.take<double>(packed_size(r));
    double* unit = wz.take<double>(packed_size(r));
    if (const int32_t pending = pending_host_condition(); pending > 0 || !wz.complete()) {
        report_host_condition(pending);
        return finish();
    }
    std::memcpy(LGL, A, 8 * static_cast<size_t>(packed_size(q)));
    if (q > 0) {
        // Each pivot is refused at SINGULAR= times its diagonal: a row
        // that the rows before it nearly reproduce.
        bool regular = sweep_hypothesis(A, q, k, status, diagonal, scale, s->singular, pivot_work);
        if (regular && given_m) regular = sweep_hypothesis(At, q, r, status, diagonal, scale, s->singular, pivot_work);
        if (!regular) {
            // Named as TEST's are: its label or number, and its line.
            print_catalog_message(msg::hypothesis_singular, int64_t{named.length}, named.text);
            return finish();
        }
    }
    if (details) add_matrix(s, {"Vesk.LFX.InvMTestCov", "InvMTestCov", msg::test_inverse_l_label, A, q, q + k, false},
                   hypothesis_rows, hypothesis_columns);

    // E of the dependents, from the numbers their fits report: the precise
    // copy when the fit is swept on it, an exact fit's error sums 0, and a
    // dependent whose error sum sums alone cannot give (missing in the
    // swept matrix) with the number they give, which only a transform that
    // is not near-exact may use.
    const auto full = [](int32_t i, int32_t j, int32_t size) { return static_cast<size_t>(i) * size + j; };
    for (int32_t a = 0; a < k; ++a)
        for (int32_t b = 0; b <= a; ++b)
            E0[full(a, b, k)] = E0[full(b, a, k)] =
                T != nullptr ? T[packed_index(g + a, g + b)] : dd::value{s->swept[packed_index(g + a, g + b)], 0};
    for (int32_t a = 0; a < k; ++a) {
        dd::value& sse = E0[full(a, a, k)];
        if (is_missing(sse.hi)) {
            // Whether it is an exact fit sums cannot tell either: its
            // crossproducts with the other residuals stay as they are.
            sse = dd::value{error_sum_from_sums(s, g + a), 0};
        } else if (s->original_diagonal != nullptr && zero_tolerance * s->original_diagonal[g + a] > std::fabs(sse.hi)) {
            for (int32_t b = 0; b < k; ++b) E0[full(a, b, k)] = E0[full(b, a, k)] = dd::value{0, 0};
        }
    }
    // E and H of the transformed responses, E = (M E0) M' over the nonzero
    // coefficients of each row of M.  A dense M costs r k^2 + r^2 k / 2
    // (seconds in double-double at a thousand or two): a pending interrupt
    // ends the step between rows.
    const bool sums_only = !observation_pass_reads_rows(s);
    term_start[0] = 0;
    for (int32_t i = 0; i < r && given_m; ++i) {
        stop_step_if_interrupted();
        int32_t count = term_start[i];
        for (int32_t a = 0; a < k; ++a)
            if (M[full(i, a, k)] != 0) term_columns[count++] = a;
        term_start[i + 1] = count;
        for (int32_t t = term_start[i]; t < count; ++t) {
            const int32_t a = term_columns[t];
            for (int32_t b = 0; b < k; ++b) ME0[full(i, b, k)] = ME0[full(i, b, k)] + E0[full(a, b, k)] * M[full(i, a, k)];
        }
    }
    bool unknown_response = false;
    for (int32_t i = 0; i < r; ++i) {
        if (given_m) stop_step_if_interrupted();
        for (int32_t j = 0; j <= i; ++j) {
            dd::value e_sum{0, 0};
            if (given_m) {
                for (int32_t t = term_start[j]; t < term_start[j + 1]; ++t) {
                    const int32_t b = term_columns[t];
                    e_sum = e_sum + ME0[full(i, b, k)] * M[full(j, b, k)];
                }
                H[packed_index(i, j)] = -At[packed_index(q + i, q + j)];
            } else {
                e_sum = E0[full(i, j, k)];
                H[packed_index(i, j)] = -A[packed_index(q + i, q + j)];
            }
            E_precise[packed_index(i, j)] = e_sum;
            E[packed_index(i, j)] = dd::to_double(e_sum);
        }
        // The scale of the sums the response is summed from: its rounding
        // is about 2^-52 of its square.
        root[i] = 0;
        for (int32_t a = 0; a < k; ++a) {
            const double m = given_m ? M[full(i, a, k)] : (a == i ? 1 : 0);
            const double d = s->original_diagonal != nullptr ? s->original_diagonal[g + a] : 0;
            root[i] += std::fabs(m) * std::sqrt(std::max(d, 0.0));
        }
        // Sums alone: an error sum of squares below their precision (as
        // the fit judges its own) is unknown.
        if (sums_only && !(E[packed_index(i, i)] > near_exact_fraction * root[i] * root[i])) {
            unknown[i] = 1;
            unknown_response = true;
        }
    }
    // The error matrix as a whole: a combination of the responses (two
    // measurements of one quantity, parts and their total) may be
    // near-exact when none of them is.  Sums alone cannot hold its error
    // sum of squares, and every root rests on it; from rows the precise
    // copy holds it, and the roots are taken on responses whitened by E.
    const double lowest = smallest_scaled_error(r, E, root);
    const bool error_unknown = unknown_response || (sums_only && lowest <= near_exact_fraction);
    if (error_unknown) warn_lost_error_direction(s, M, r, k, g, named);
    const double dot = missing_dot();
    for (int32_t i = 0; i < r; ++i)
        for (int32_t j = 0; j < r; ++j)
            if (unknown[i] || unknown[j]) E[packed_index(i, j)] = dot;
    // A response's hypothesis sum of squares is the difference of its
    // error sums of squares with and without the hypothesis: with its error
    // unknown, one below the sums' precision is their rounding too (as the
    // Type II sums of a refused fit are).
    for (int32_t i = 0; i < r; ++i)
        if (unknown[i] && !(H[packed_index(i, i)] > near_exact_fraction * root[i] * root[i]))
            for (int32_t j = 0; j < r; ++j) H[i >= j ? packed_index(i, j) : packed_index(j, i)] = dot;
    if (print) {
        add_matrix(s, {"Vesk.LFX.ErrorSSCP", "ErrorSSCP", msg::error_sscp_label, E, r, r, false}, responses, responses);
        add_matrix(s, {"Vesk.LFX.HypothesisSSCP", "HypothesisSSCP", msg::hypothesis_sscp_label, H, r, r, false}, responses,
                   responses);
    }
    const int64_t size = packed_size(r);
    for (int64_t i = 0; i < size; ++i) EH[i] = is_missing(E[i]) ? dot : E[i] + H[i];
    if (details)
        add_matrix(s, {"Vesk.LFX.ErrorPlusHypothesis", "ErrorPlusHypothesis", msg::error_plus_hypothesis_label, EH, r, r,
                       false},
                   responses, responses);

    // A near-exact direction of E: the roots from z = F^-1 y, E = F F'
    // (F in double-double from the precise E), whose error SSCP is I and
    // whose hypothesis SSCP comes from the rows (L B - c 1') M' F^-T, so
    // that E + H no longer drowns the small error in the hypothesis.  The
    // roots are those of y; an eigenvector w of z is F^-T w of y.
    bool whitened = false;
    if (!sums_only && !error_unknown && q > 0 && lowest <= precise_pass_fraction &&
        cholesky_precise(r, E_precise, factor)) {
        if (!given_m)
            for (int32_t a = 0; a < k; ++a)
                for (int32_t b = 0; b < k; ++b) identity[full(a, b, k)] = a == b ? 1 : 0;
        std::memcpy(Az, LGL, 8 * static_cast<size_t>(packed_size(q)));
        std::fill(Bt, Bt + static_cast<int64_t>(g) * r, dd::value{0, 0});
        std::fill(dd_rows, dd_rows + 2 * int64_t{r}, dd::value{0, 0});
        std::fill(exact_rows, exact_rows + static_cast<int64_t>(q) * r, dd::value{0, 0});
        transformed_differences(s, T, e, identity, q, r, k, g, Az, Bt, dd_rows, exact_rows);
        for (int32_t c = 0; c < q; ++c) {
            dd::value* z = exact_rows + static_cast<size_t>(c) * r;
            for (int32_t i = 0; i < r; ++i) {
                dd::value v = z[i];
                for (int32_t m = 0; m < i; ++m) v = v - factor[packed_index(i, m)] * z[m];
                z[i] = v / factor[packed_index(i, i)];
                Az[packed_index(q + i, c)] = dd::to_double(z[i]);
            }
        }
        whitened = sweep_hypothesis(Az, q, r, status, diagonal, scale, s->singular, pivot_work);
        if (whitened) {
            for (int32_t i = 0; i < r; ++i)
                for (int32_t j = 0; j <= i; ++j) {
                    H_copy[packed_index(i, j)] = -Az[packed_index(q + i, q + j)];
                    unit[packed_index(i, j)] = i == j ? 1 : 0;
                    factor_rounded[packed_index(i, j)] = dd::to_double(factor[packed_index(i, j)]);
                }
            std::memcpy(Az, H_copy, 8 * static_cast<size_t>(size));  // H of z, kept
        }
    }
    const double* E_roots = whitened ? unit : E;
    const double* H_roots = whitened ? Az : H;

    const double error_df = s->sum_freqs_used - s->nswept;
    int32_t rc = 0;
    if (error_unknown) {
        // The roots rest on E: every statistic that comes from them is
        // missing.
        std::fill(values, values + r, dot);
        std::fill(vectors, vectors + static_cast<int64_t>(r) * r, dot);
    } else {
        std::memcpy(H_copy, H_roots, 8 * static_cast<size_t>(size));
        for (int64_t i = 0; i < size; ++i) EH[i] = E_roots[i] + H_roots[i];
        // Of order the number of responses, seconds at a thousand or two: a
        // pending interrupt ends the step between its pieces.
        rc = gen_sym_eigen(r, H_copy, EH, values, r, vectors, eigen_work, s->singular, &stop_step_if_interrupted);
        if (rc < 0) return finish();  // the eigenanalysis failed: no statistics rather than wrong ones
        bool close_to_one = false;
        for (int32_t i = 0; i < r; ++i) {
            const double c = 1 - values[i];
            complement[i] = c <= multivariate_tolerance ? 0 : c;
            if (c < near_one) close_to_one = true;
        }
        // A root near 1 (a near-exact response) has 1 - theta of 1e-18,
        // below the rounding of theta: with E regular it comes from the
        // eigenvalue l of E^-1 H as 1 / (1 + l), where l is good to the
        // rounding of the largest one (used while (1 + l)^2 exceeds that).
        if (close_to_one && rc == 0) {
            std::memcpy(H_copy, H_roots, 8 * static_cast<size_t>(size));
            std::memcpy(EH, E_roots, 8 * static_cast<size_t>(size));
            const int32_t regular_e = gen_sym_eigen(r, H_copy, EH, ratios, 0, nullptr, eigen_work, s->singular,
                                                    &stop_step_if_interrupted);
            if (regular_e == 0)
                for (int32_t i = 0; i < r; ++i)
                    if (1 - values[i] < near_one && ratios[i] > 0 && (1 + ratios[i]) * (1 + ratios[i]) > ratios[0])
                        complement[i] = 1 / (1 + ratios[i]);
        }
        if (whitened)
            for (int32_t v = 0; v < r; ++v) packed_back_substitution(r, factor_rounded, vectors + static_cast<size_t>(v) * r);
    }
    const double* complements = error_unknown ? nullptr : complement;
    if (canprint)
        print_canonical_correlations(r, values, error_df, q, rc, s->output_manager, make_string("Vesk.LFX.Canon", -1),
                                     complements);
    if (details) {
        add_matrix(s, {"Vesk.LFX.Eigenvectors", "Eigenvectors", msg::mtest_eigenvectors_label, vectors, r, r, true},
                   vector_rows, responses);
        add_matrix(s, {"Vesk.LFX.Eigenvalues", "Eigenvalues", msg::mtest_eigenvalues_label, values, r, 1, true}, root_rows,
                   eigenvalue_column);
    }
    print_multivariate_statistics(1, r, values, error_df, q, rc, s->output_manager,
                                  make_string("Vesk.LFX.MultStat", -1), exact, complements);
    return finish();
}

}  // namespace lfx
