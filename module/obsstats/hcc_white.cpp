// The tables of the heteroscedasticity-consistent covariance and White's
// test of heteroscedasticity and model form (White,
// Econometrica 48, 1980, 817-838, the direct form of his test).
//
// The covariance itself is summed by the pass: each used observation adds
// a g z z' with z = C x and g = w e^2 (HC0), times n/(n - p) (HC1), over
// 1 - h (HC2) or (1 - h)^2 (HC3), so the block is C (sum a g x x') C, the
// sandwich estimate.  An observation of leverage exactly 1 enters
// unadjusted.
//
// The test: with psi the products x_i x_j (i >= j) of the model columns
// less their weighted means and lambda = w e^2 - SSE/n, the statistic is
// u' D^+ u with u = sum lambda a psi and D = sum lambda^2 f psi psi'; the
// generalised inverse comes from sweeping D bordered by u, pivot by pivot,
// always the column whose diagonal keeps the largest share of its own
// starting value, until none keeps more than a relative tolerance.  Its
// degrees of freedom are the pivots swept: the rank of the centred
// products, so a product that repeats another (x*x = x for a 0/1 x) counts
// once, and rescaling a column changes nothing.  Nor does shifting one: the
// products of the values about their means span the same space, so a fit
// with an intercept hands the pass's centred values in, whose products
// keep their digits when the means are large beside the spread.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "contract/missing.h"
#include "distributions/central.h"
#include "frame/host_binding.h"
#include "frame/interrupt.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/text.h"
#include "matrix/packed.h"
#include "obsstats/obs_internal.h"

namespace lfx::obs {

namespace {

constexpr double white_relative_tolerance = 1e-9;
const int32_t format_best = 98;

}  // namespace

void report_acov_table(procedure_state* s, const char* status, int32_t p, const double* block) {
    const int32_t N = s->nvars + 1;
    const int32_t L = s->name_width;
    const int32_t M = s->label_width;
    memory_pool* pool = context()->step_pool;
    auto* names = static_cast<char*>(pool_alloc_flags(pool, int64_t{L} * std::max(p, 1), 0x2004));
    char* labels = M > 0 ? static_cast<char*>(pool_alloc_flags(pool, int64_t{M} * std::max(p, 1), 0x2004)) : nullptr;
    if (names == nullptr || (M > 0 && labels == nullptr)) {
        if (names != nullptr) pool_free(pool, names);
        if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
        return;
    }
    int32_t k = 0;
    for (int32_t c = 0; c < N - s->ndep && k < p; ++c) {
        if (status[c] != '1') continue;
        std::memcpy(names + int64_t{k} * L, s->column_names[c], static_cast<size_t>(L));
        if (labels != nullptr) {
            const char* label = s->column_labels != nullptr ? s->column_labels[s->name_index[c]] : nullptr;
            if (label != nullptr)
                std::memcpy(labels + int64_t{k} * M, label, static_cast<size_t>(M));
            else
                std::memset(labels + int64_t{k} * M, ' ', static_cast<size_t>(M));
        }
        ++k;
    }
    pxo_attribute cells[] = {cell_string(pxo_key::template_name, make_string("Vesk.LFX.ACovEst", -1)),
                             cell_string(pxo_key::name, make_string("ACovEst", -1)),
                             cell_string(pxo_key::label, make_message_string(msg::hcc_covariance_label)),
                             cell_string(pxo_key::description, make_message_string(msg::hcc_covariance_label)),
                             cell_address(pxo_key::matrix_values, pxo_type::doubles, block),
                             cell_integer(pxo_key::matrix_rows, p),
                             cell_integer(pxo_key::matrix_columns, p),
                             cell_address(pxo_key::row_names, pxo_type::record, names),
                             cell_integer(pxo_key::row_name_stride, L),
                             cell_integer(pxo_key::row_name_width, L),
                             cell_address(pxo_key::column_names, pxo_type::record, names),
                             cell_integer(pxo_key::column_name_stride, L),
                             cell_integer(pxo_key::column_name_width, L),
                             cell_address(pxo_key::row_labels, pxo_type::record, labels),
                             cell_integer(pxo_key::row_label_stride, M),
                             cell_integer(pxo_key::row_label_width, M),
                             cell_text(pxo_key::storage_code, "sb", 2),
                             cell_integer(pxo_key::key_278, 12),
                             cell_address(pxo_key::format_code, pxo_type::integer_address, &format_best),
                             cell_integer(pxo_key::key_280, 1)};
    // The method is named once, under the estimates table before it.
    pxo_send(s->output_manager, pxo_op::add_matrix, cells);
    if (labels != nullptr) pool_free(pool, labels);
    pool_free(pool, names);
}

void white_test_accumulator::start(procedure_state* s, const char* dependent_status, int32_t model_columns, double sse,
                                   const double* centred_inverse) {
    release();
    p = model_columns;
    P = packed_size(p);
    memory_pool* pool = context()->step_pool;
    matrix = static_cast<double*>(pool_alloc_flags(pool, 8 * std::max<int64_t>(1, packed_size(P + 1)), 0x2006));
    psi = static_cast<double*>(pool_alloc_flags(pool, 8 * std::max<int64_t>(1, P), 0x2006));
    means = static_cast<double*>(pool_alloc_flags(pool, 8 * std::max<int64_t>(1, P), 0x2006));
    work = static_cast<double*>(pool_alloc_flags(pool, 8 * (P + 1), 0x2006));
    scale = static_cast<double*>(pool_alloc_flags(pool, 8 * std::max<int64_t>(1, P), 0x2006));
    status = static_cast<char*>(pool_alloc_flags(pool, P + 2, 0x2004));
    if (matrix == nullptr || psi == nullptr || means == nullptr || work == nullptr || scale == nullptr ||
        status == nullptr) {
        release();
        return;
    }
    std::memset(matrix, 0, 8 * static_cast<size_t>(packed_size(P + 1)));
    L = 0;
    const double n = s->sum_freqs_used;
    s0 = n > 0 ? sse / n : 0;
    // The weighted mean of each product.  For columns taken about their
    // means (the constant first) these are 1 for the constant with itself
    // (W/n), 0 for the constant with another column, and the corrected
    // crossproducts over n, the inverse of the fit's block (C22 = S22^-1);
    // the raw crossproducts of columns with large means would have lost
    // them to rounding.  Otherwise the unswept crossproducts over n.
    bool centred = centred_inverse != nullptr && n > 0 && p > 1;
    if (centred) {
        // S22 by sweeping every pivot of C22 (order p - 1) in `matrix`,
        // which is cleared again below.
        const int32_t q = p - 1;
        for (int32_t i = 0; i < q; ++i)
            for (int32_t j = 0; j <= i; ++j)
                matrix[packed_index(i, j)] = centred_inverse[packed_index(i + 1, j + 1)];
        std::memset(status, '0', static_cast<size_t>(q));
        for (int32_t k = 0; k < q && centred; ++k) {
            sweep_pivot(matrix, k, q, status, work, 0);
            centred = status[k] == '1';
        }
        if (centred) {
            int64_t at = 0;
            for (int32_t i = 0; i < p; ++i)
                for (int32_t j = 0; j <= i; ++j, ++at)
                    means[at] = i == 0 ? s->sscp_copy[0] / n : j == 0 ? 0 : matrix[packed_index(i - 1, j - 1)] / n;
        }
        std::memset(matrix, 0, 8 * static_cast<size_t>(packed_size(P + 1)));
    }
    if (!centred) {
        const int32_t m = s->nvars + 1 - s->ndep;
        int32_t* at = reinterpret_cast<int32_t*>(work);  // the model columns, briefly
        int32_t k = 0;
        for (int32_t c = 0; c < m && k < p; ++c)
            if (dependent_status[c] == '1') at[k++] = c;
        int64_t q = 0;
        for (int32_t i = 0; i < p; ++i)
            for (int32_t j = 0; j <= i; ++j)
                means[q++] = n > 0 ? s->sscp_copy[packed_index(at[i], at[j])] / n : 0;
    }
    // Powers of two for columns whose mean square lies far from 1.
    const auto power_for = [](double mean_square) {
        if (!(mean_square > 0) || !std::isfinite(mean_square)) return 1.0;
        const int e = std::ilogb(mean_square) / 2;
        return e > 100 || e < -100 ? std::ldexp(1.0, -e) : 1.0;
    };
    bool scaled = false;
    for (int32_t i = 0; i < p && !scaled; ++i) scaled = n > 0 && power_for(means[packed_index(i, i)]) != 1.0;
    if (scaled) {
        column_scale = static_cast<double*>(pool_alloc_flags(pool, 8 * int64_t{2 * p}, 0x2006));
        if (column_scale == nullptr) {
            release();
            return;
        }
        scaled_x = column_scale + p;
        for (int32_t i = 0; i < p; ++i) column_scale[i] = power_for(means[packed_index(i, i)]);
        int64_t q = 0;
        for (int32_t i = 0; i < p; ++i)
            for (int32_t j = 0; j <= i; ++j) means[q++] *= column_scale[i] * column_scale[j];
    }
    residual_scale = power_for(s0);
    s0 *= residual_scale * residual_scale;
}

void white_test_accumulator::add(const double* x, double e, double w, double f) {
    if (column_scale != nullptr) {
        for (int32_t i = 0; i < p; ++i) scaled_x[i] = x[i] * column_scale[i];
        x = scaled_x;
    }
    e *= residual_scale;
    const double lambda = w * e * e - s0;
    L += lambda * lambda;
    const double a = w * f;
    double* border = matrix + packed_index(P, 0);
    int64_t q = 0;
    for (int32_t i = 0; i < p; ++i)
        for (int32_t j = 0; j <= i; ++j, ++q) {
            const double product = x[i] * x[j];
            border[q] += lambda * a * product;
            psi[q] = w * product - means[q];
        }
    packed_rank1_update(psi, static_cast<int>(P), lambda * lambda * f, matrix);
}

void white_test_accumulator::report(procedure_state* s, int32_t dependent_column) {
    if (matrix == nullptr) return;
    if (L == 0) {
        const char* name = s->column_names[dependent_column];
        print_catalog_message(msg::moment_test_no_df, int64_t{s->level_name_length}, s->level_name,
                              int64_t{trimmed_length(name, s->name_width)}, name);
        return;
    }
    const int64_t size = packed_size(P + 1);
    const double inverse = 1 / L;
    for (int64_t k = 0; k < size; ++k) matrix[k] *= inverse;
    std::memset(status, '0', static_cast<size_t>(P + 1));
    status[P + 1] = '\0';
    for (int64_t k = 0; k < P; ++k) scale[k] = matrix[packed_index(k, k)];
    int32_t df = 0;
    for (int64_t round = 0; round < P; ++round) {
        int64_t chosen = -1;
        double best = white_relative_tolerance;
        for (int64_t k = 0; k < P; ++k) {
            if (status[k] != '0' || !(scale[k] > 0)) continue;
            const double share = matrix[packed_index(k, k)] / scale[k];
            if (share > best) {
                best = share;
                chosen = k;
            }
        }
        if (chosen < 0) break;
        sweep_pivot(matrix, chosen, P + 1, status, work, white_relative_tolerance * scale[chosen]);
        // A pivot costs the square of the products, which grow as the
        // square of the regressors (seconds in all at 80 regressors): a
        // pending interrupt ends the step between pivots.
        stop_step_if_interrupted();
        if (status[chosen] == '1')
            ++df;
        else
            status[chosen] = '2';  // refused: not offered again
    }
    double chisq = missing_dot(), prob = missing_dot();
    if (df > 0) {
        chisq = -matrix[packed_index(P, P)] * L;
        prob = chisq_upper_tail(chisq, df);
    }
    pxo_attribute create[] = {cell_text(pxo_key::name_space, "pxo", 3),
                              cell_text(pxo_key::kind, "data", 4),
                              cell_new_handle(pxo_key::new_handle),
                              cell_integer(pxo_key::minus_one, -1),
                              cell_string(pxo_key::name, make_string("SpecTest", -1)),
                              cell_string(pxo_key::label, make_message_string(msg::moment_test_label))};
    pxo_send(s->output_manager, pxo_op::create_object, create);
    void* table = create[2].value.address;
    {
        pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 4), cell_string(pxo_key::name, make_string("DF", -1)),
                                 cell_address(pxo_key::column_slot, pxo_type::slot, &df)};
        pxo_send(table, pxo_op::define_column, cells);
    }
    for (auto [name, slot] : {std::pair<const char*, double*>{"ChiSq", &chisq}, {"ProbChiSq", &prob}}) {
        pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 5), cell_string(pxo_key::name, make_string(name, -1)),
                                 cell_address(pxo_key::column_slot, pxo_type::slot, slot)};
        pxo_send(table, pxo_op::define_column, cells);
    }
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table, pxo_op::end_columns, 0, none);
    pxo_attribute apply[] = {cell_new_handle(pxo_key::template_handle),
                             cell_address(pxo_key::data_object, pxo_type::handle, table),
                             cell_string(pxo_key::template_name, make_string("Vesk.LFX.SpecTest", -1))};
    pxo_send(s->output_manager, pxo_op::apply_template, apply);
    pxo_send(table, pxo_op::add_row, 0, none);
    pxo_send(table, pxo_op::end_table, 0, none);
    pxo_attribute release_cells[] = {cell_handle(pxo_key::template_handle, apply[0].value.address)};
    pxo_send(s->output_manager, pxo_op::release, release_cells);
    if (df < P - s->has_intercept) print_catalog_message(msg::moment_test_too_few_df);
}

void white_test_accumulator::release() {
    memory_pool* pool = context()->step_pool;
    for (void* b :
         {static_cast<void*>(matrix), static_cast<void*>(psi), static_cast<void*>(means), static_cast<void*>(work),
          static_cast<void*>(scale), static_cast<void*>(status), static_cast<void*>(column_scale)})
        if (b != nullptr) pool_free(pool, b);
    matrix = psi = means = work = scale = column_scale = scaled_x = nullptr;
    residual_scale = 1;
    status = nullptr;
}

}  // namespace lfx::obs
