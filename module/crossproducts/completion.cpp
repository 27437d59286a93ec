// The end of every crossproducts pass: notes on constant and badly scaled
// variables, the limit on the sum of frequencies, the OUTSSCP= rows and the
// summary tables.
#include <cmath>
#include <cstring>

#include "crossproducts/crossproducts.h"
#include "contract/data_records.h"
#include "frame/host_binding.h"
#include "frame/output_rows.h"
#include "frame/text.h"
#include "matrix/double_double.h"
#include "matrix/packed.h"

namespace lfx {

namespace {

// A variable whose range is at most four units of 1.1e-16 of its mean holds
// one value up to the last bits of its representation: it is taken as
// constant.
constexpr double constant_range = 4.440892098500626e-16;
// A corrected sum of squares at most this part of the sum of squares it was
// reduced from (about the pass's centre) has lost six or more of its
// sixteen digits to the reduction (a relative error of 1e10 units of
// roundoff): the variable is reported as badly scaled.
constexpr double lost_digits_ratio = 1.110223024625157e-6;

// Puts one OUTSSCP= row from the bound slots and emits it; 1 when the row
// cannot be put.
int32_t write_outsscp_row(procedure_state* state) {
    return put_output_row(state, state->outsscp_member, state->outsscp_data_set);
}

// The "SSCP" rows, intercept first, then the count row.
int32_t write_outsscp(procedure_state* state, double n_frequencies) {
    const int32_t n = state->nvars + 1;
    const int32_t width = state->name_width;
    std::memcpy(state->out_row_type, "SSCP    ", 8);
    for (int32_t i = 0; i < n; ++i) {
        std::memcpy(state->outsscp_name, state->variable_names[i], static_cast<size_t>(width));
        convert_name_text(0, state->outsscp_name, width);
        for (int32_t j = 0; j < n; ++j) state->x_row[j] = state->sscp[packed_index(i, j)];
        if (write_outsscp_row(state) != 0) return 1;
    }
    std::memset(state->out_row_type, ' ', 8);
    const char* text = nullptr;
    int32_t length = 0;
    if (get_catalog_text(msg::n_heading, &text, &length) == 0 && text != nullptr)
        std::memcpy(state->out_row_type, text, static_cast<size_t>(length < 8 ? length : 8));
    std::memset(state->outsscp_name, ' ', static_cast<size_t>(width));
    for (int32_t j = 0; j < n; ++j) state->x_row[j] = n_frequencies;
    return write_outsscp_row(state);
}

// Printer plots collected for the previous data are dropped.
void reset_plot_state(procedure_state* state) {
    state->plots.hplots = state->plots.vplots = 1;
    state->plots.plot_saved_option = 1;
    state->plots.plot_request_count = 0;
    if (state->plots.plot_pages_pending > 0) {
        state->plots.plot_pages_pending = 0;
        state->plots.plot_pages = nullptr;
        if (state->plots.plot_page_pool != nullptr) {
            pool_destroy(static_cast<memory_pool*>(state->plots.plot_page_pool));
            state->plots.plot_page_pool = nullptr;
        }
    }
}

// Sums below this (2^-970, the smallest normal double over the unit
// roundoff) are made of terms that lost digits to gradual underflow, or
// vanished: a fit from them would print numbers without meaning.
constexpr double sums_floor = 0x1p-970;

// Raw data whose weights or values are so small that their sums about the
// centre fall below sums_floor cannot be fitted: the error names the
// weight (or the variable) and the group is not analysed.  A variable
// whose values are all equal has no sum of squares and is not refused.
bool refuse_underflow(procedure_state* state, double weights, const double* centred_diagonal) {
    const int32_t n = state->nvars + 1;
    const char* name = nullptr;
    int64_t length = 0;
    if (weights > 0 && weights < sums_floor) {
        if (state->weight_count > 0 && state->weight_name.length > 0) {
            name = state->weight_name.text;
            length = state->weight_name.length < 32 ? state->weight_name.length : 32;
        } else {
            name = "the weights";
            length = 11;
        }
    }
    for (int32_t k = 1; k < n && name == nullptr; ++k) {
        if (state->variable_max[k] == state->variable_min[k]) continue;
        if (centred_diagonal[k] < sums_floor) {
            name = state->variable_names[k];
            length = trimmed_length(name, state->name_width);
        }
    }
    if (name == nullptr) return false;
    char group[1026];
    const int32_t group_length = by_group_text(state, group);
    if (group_length > 0)
        print_catalog_message(msg::crossproducts_underflow_by_group, length, name, int64_t{group_length}, group);
    else
        print_catalog_message(msg::crossproducts_underflow, length, name);
    return true;
}

}  // namespace

void correct_crossproducts(procedure_state* state) {
    const int32_t n = state->nvars + 1;
    const double* S = state->sscp;
    const double* c = state->sscp_centre;
    double* K = state->corrected_sscp;
    const double w = S[0];
    const double inverse = w > 0 ? 1 / w : 0;
    K[0] = inverse;
    state->mean_low[0] = 0;
    // As sweeping the intercept out of the sums would (about a centre of
    // 0, exactly so): d is the mean's offset from the centre, small for a
    // centred variable, so that d S(j,0) = W d_i d_j cancels little.
    for (int32_t i = 1; i < n; ++i) {
        const double* row = S + packed_index(i, 0);
        double* out = K + packed_index(i, 0);
        const double d = row[0] * inverse;
        // The mean c + d to the last bit of its rounding: the sum's error
        // and the quotient's remainder.
        const dd::value mean = dd::two_sum(c[i], d);
        const double remainder = w > 0 ? std::fma(-d, w, row[0]) * inverse : 0;
        out[0] = mean.hi;
        state->mean_low[i] = mean.lo + remainder;
        for (int32_t j = 1; j <= i; ++j) out[j] = row[j] - d * S[packed_index(j, 0)];
    }
}

void relative_range_notes(procedure_state* state, double weights, const double* centred_diagonal) {
    if (weights <= 0) return;
    const int32_t n = state->nvars + 1;
    double* s = state->sscp;
    double* K = state->corrected_sscp;
    for (int32_t k = 1; k < n; ++k) {
        const double mean = K[packed_index(k, 0)];
        if (mean == 0) continue;
        const double range = state->variable_max[k] - state->variable_min[k];
        const double r = range / std::fabs(mean);
        const char* name = state->variable_names[k];
        if (r <= constant_range) {
            // The sums of a constant: corrected ones 0, raw ones the mean
            // times the intercept's.
            const double m = s[packed_index(k, 0)] / weights;
            for (int32_t j = 1; j < n; ++j) {
                K[packed_index(k, j)] = 0;
                s[packed_index(k, j)] = m * s[packed_index(0, j)];
            }
            if (range > 0) {
                print_catalog_message(msg::variable_nearly_constant, trimmed_length(name, state->name_width), name);
                print_catalog_message(msg::treated_as_constant);
            }
        } else if (K[packed_index(k, k)] <= lost_digits_ratio * centred_diagonal[k]) {
            print_catalog_message(msg::variable_small_range, trimmed_length(name, state->name_width), name);
        }
    }
}

bool rebuild_raw_crossproducts(procedure_state* state) {
    const int32_t n = state->nvars + 1;
    double* c = state->sscp_centre;
    bool about_zero = true;
    for (int32_t k = 1; k < n; ++k) about_zero = about_zero && c[k] == 0;
    if (about_zero) return true;
    // S(i,j) + c_i S(j,0) + c_j S(i,0) + W c_i c_j: the sums about zero,
    // column 0 last, as the others read it.  The centre is a data value, so
    // with short data the terms are often exact.
    double* S = state->sscp;
    const double w = S[0];
    for (int32_t i = 1; i < n; ++i) {
        const double si = S[packed_index(i, 0)];
        double* row = S + packed_index(i, 0);
        for (int32_t j = 1; j <= i; ++j) row[j] += c[i] * S[packed_index(j, 0)] + c[j] * si + w * c[i] * c[j];
    }
    for (int32_t i = 1; i < n; ++i) S[packed_index(i, 0)] += w * c[i];
    for (int32_t k = 0; k < n; ++k) c[k] = 0;
    return sscp_is_finite(S, n);
}

int32_t complete_crossproducts_pass(double n_frequencies, double weights, double used_count, bool raw_data,
                                    bool after_overlay) {
    procedure_state* state = current_state();
    const int32_t n = state->nvars + 1;
    correct_crossproducts(state);
    // The sums of squares about the centre, which the loss test of the notes
    // compares with the corrected ones.
    double* centred_diagonal = state->centred_row;
    for (int32_t k = 0; k < n; ++k) centred_diagonal[k] = state->sscp[packed_index(k, k)];
    if (raw_data && used_count > 0 && refuse_underflow(state, weights, centred_diagonal)) return 2;
    const bool finite = rebuild_raw_crossproducts(state);
    if (raw_data && finite) relative_range_notes(state, weights, centred_diagonal);
    state->corrected_current = 1;
    if (!finite) {
        // The raw sums of values near the largest double overflow even
        // when their sums about the centre did not.
        report_crossproducts_overflow(state);
        return 2;
    }
    if (raw_data) {
        if (n_frequencies > frequency_sum_limit) {
            print_catalog_message(msg::frequency_sum_too_large);
            return 2;
        }
    }
    state->column_means[0] = n_frequencies;
    state->nobs_read_total += state->nobs_read;
    if (state->outsscp_data_set != nullptr && n_frequencies > 0 && write_outsscp(state, n_frequencies) != 0) return 1;
    reset_plot_state(state);
    state->crossproducts_current = 1;
    if (!state->print_enabled) return 0;
    return summary_tables(n_frequencies, weights, used_count, after_overlay);
}

}  // namespace lfx
