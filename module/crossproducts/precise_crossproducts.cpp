#include "crossproducts/precise_crossproducts.h"

#include <cmath>
#include <cstring>

#include "common/record_rule.h"
#include "contract/missing.h"
#include "crossproducts/crossproducts.h"
#include "frame/host_binding.h"
#include "frame/interrupt.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/subsystems.h"
#include "matrix/double_double.h"
#include "matrix/packed.h"
#include "obsstats/obs_internal.h"
#include "obsstats/obsstats.h"

namespace lfx {

namespace {

// Room for the sums of order n; false when the pool has none.
bool reserve(procedure_state* s, int32_t n) {
    precise_crossproducts_state& p = s->precise_sums;
    const int64_t elements = packed_size(n);
    if (p.sums != nullptr && p.capacity >= elements) {
        p.centred = p.sums + p.capacity;
        p.centres = reinterpret_cast<double*>(p.centred + p.capacity);
        return true;
    }
    memory_pool* pool = context()->procedure_pool;
    if (p.sums != nullptr) pool_free(pool, p.sums);
    p.sums = nullptr;
    p.capacity = 0;
    // The raw sums, those about the centres, and the centres.
    p.sums = static_cast<dd::value*>(pool_alloc_2002(pool, 16 * 2 * elements + 8 * int64_t{n}));
    const int32_t pending = pending_host_condition();
    if (pending > 0 || p.sums == nullptr) {
        report_host_condition(pending);
        if (p.sums != nullptr) pool_free(pool, p.sums);
        p.sums = nullptr;
        return false;
    }
    p.centred = p.sums + elements;
    p.centres = reinterpret_cast<double*>(p.centred + elements);
    p.capacity = elements;
    return true;
}

// The record's weight, as the record rule takes it, and its frequency; a
// missing weight counts 0 (an observation edit may give it one).
double own_weight_of(const procedure_state* s, bool& missing) {
    if (s->weight_count <= 0) return 1;
    const double v = s->weight_value[0];
    if (lfx_value_missing(v)) {
        missing = true;
        return 0;
    }
    return v < 0 ? 0 : v;
}

double frequency_of(const procedure_state* s, bool& missing) {
    if (s->freq_count <= 0) return 1;
    const double v = s->freq_value[0];
    if (lfx_value_missing(v)) {
        missing = true;
        return 0;
    }
    return v >= 1 ? std::floor(v) : 0;
}

}  // namespace

void forget_precise_crossproducts(procedure_state* s) {
    s->precise_sums.valid = 0;
    s->precise_sums.edited = 0;
}

const dd::value* precise_centred_crossproducts(const procedure_state* s, bool edited, const double** centres) {
    const precise_crossproducts_state& p = s->precise_sums;
    if (precise_crossproducts(s, edited) == nullptr) return nullptr;
    *centres = p.centres;
    return p.centred;
}

bool rows_can_be_read(const procedure_state* s) {
    return observation_pass_reads_rows(s) && s->main_accessor != nullptr && s->x_row != nullptr &&
           s->input_member != nullptr && s->corrected_sscp != nullptr;
}

const dd::value* precise_crossproducts(const procedure_state* s, bool edited) {
    const precise_crossproducts_state& p = s->precise_sums;
    if (!p.valid || (p.edited != 0) != edited || p.order != s->nvars + 1) return nullptr;
    return p.sums;
}

bool sum_precise_crossproducts(procedure_state* s, row_weight_rule* edits) {
    precise_crossproducts_state& p = s->precise_sums;
    p.valid = 0;
    const int32_t n = s->nvars + 1;
    if (n < 1 || !rows_can_be_read(s) || !reserve(s, n)) return false;
    memory_pool* step = context()->step_pool;
    // Per column: its centre (the double mean), the row's deviation from it
    // (exact as a double-double) and the first moment about it.
    auto* centre = static_cast<double*>(pool_alloc_2006(step, 8 * int64_t{n}));
    auto* numbers = static_cast<dd::value*>(pool_alloc_2006(step, 16 * 2 * int64_t{n}));
    const int32_t pending = pending_host_condition();
    if (pending > 0 || centre == nullptr || numbers == nullptr) {
        report_host_condition(pending);
        if (centre != nullptr) pool_free(step, centre);
        if (numbers != nullptr) pool_free(step, numbers);
        return false;
    }
    dd::value* d = numbers;
    dd::value* first = numbers + n;
    const double* K = s->corrected_sscp;
    centre[0] = 0;
    for (int32_t k = 1; k < n; ++k) centre[k] = std::isfinite(K[packed_index(k, 0)]) ? K[packed_index(k, 0)] : 0;
    dd::value* C = p.sums;
    const int64_t elements = packed_size(n);
    for (int64_t e = 0; e < elements; ++e) C[e] = dd::value{0, 0};
    for (int32_t k = 0; k < n; ++k) first[k] = dd::value{0, 0};
    dd::value W{0, 0};

    bool read = edits == nullptr || edits->begin();
    if (read) {
        obs::rewind_input(s);
        stream_cursor cursor{};
        for (int32_t i = 1; obs::next_input_record(s, &cursor); ++i) {
            stop_step_if_interrupted();
            accessor_fill(s->main_accessor, 0);
            const double* x = s->x_row;
            bool weight_missing = false, freq_missing = false;
            double w = own_weight_of(s, weight_missing);
            if (edits != nullptr) {
                const double own = w;
                w = edits->weight(i, own);
                if (w != own) weight_missing = false;
            }
            const double f = frequency_of(s, freq_missing);
            const double a = w * f;
            if (weight_missing || freq_missing || !(a > 0)) continue;
            bool values_missing = false;
            for (int32_t k = 1; k < n && !values_missing; ++k) values_missing = lfx_value_missing(x[k]) != 0;
            if (values_missing) continue;
            W = W + dd::value{a, 0};
            d[0] = dd::value{1, 0};
            for (int32_t k = 1; k < n; ++k) {
                d[k] = dd::two_sum(x[k], -centre[k]);
                first[k] = first[k] + d[k] * a;
            }
            for (int32_t r = 1; r < n; ++r) {
                const dd::value ar = d[r] * a;
                dd::value* row = C + packed_index(r, 0);
                for (int32_t c = 1; c <= r; ++c) row[c] = row[c] + ar * d[c];
            }
        }
    }
    if (!read || !(W.hi > 0)) {
        pool_free(step, numbers);
        pool_free(step, centre);
        return false;
    }
    // The sums about the centres, kept beside the raw ones.
    C[0] = W;
    for (int32_t r = 1; r < n; ++r) C[packed_index(r, 0)] = first[r];
    for (int64_t e = 0; e < elements; ++e) p.centred[e] = C[e];
    for (int32_t k = 0; k < n; ++k) p.centres[k] = centre[k];
    // The raw sums: x_r x_c = (m_r + d_r)(m_c + d_c) summed, that is
    // C_rc + m_r D_c + D_r m_c + W m_r m_c; column 0 is the intercept's
    // (W, and sum w x_r = D_r + W m_r).
    C[0] = W;
    for (int32_t r = 1; r < n; ++r) {
        dd::value* row = C + packed_index(r, 0);
        const double mr = centre[r];
        const dd::value Wm = W * mr;
        row[0] = first[r] + Wm;
        for (int32_t c = 1; c <= r; ++c) {
            const double mc = centre[c];
            row[c] = row[c] + first[r] * mc + first[c] * mr + Wm * mc;
        }
    }
    pool_free(step, numbers);
    pool_free(step, centre);
    p.order = n;
    p.valid = 1;
    p.edited = edits != nullptr ? 1 : 0;
    return true;
}

bool below_sums_precision(const procedure_state* s, int32_t j, double value) {
    if (s->original_diagonal == nullptr || j < 0 || j > s->nvars || is_missing(value)) return false;
    if (observation_pass_reads_rows(s)) return false;
    const double scale = s->original_diagonal[j];
    return scale > 0 && value <= near_exact_fraction * scale;
}

bool lost_with_error_ss(const procedure_state* s, int32_t j, double value) {
    const int32_t n = s->nvars + 1;
    if (s->swept == nullptr || j < n - s->ndep || j >= n) return false;
    return is_missing(s->swept[packed_index(j, j)]) && below_sums_precision(s, j, value);
}

void begin_near_exact_fit(procedure_state* s) { ++s->precise_sums.fit_serial; }

void refuse_near_exact_from_sums(procedure_state* s, int32_t j) {
    const int32_t n = s->nvars + 1;
    const int32_t g = n - s->ndep;
    double* S = s->swept;
    if (S == nullptr || s->original_diagonal == nullptr || j < g || j >= n) return;
    double& sse = S[packed_index(j, j)];
    if (!below_sums_precision(s, j, sse)) return;
    // Sums are all there is (a TYPE= data set, or sums the database made
    // without handing its rows back): the error sum of squares cannot be
    // told from their rounding.
    sse = missing_dot();
    // The tables of one fit sweep it again (sequential sums, refits for
    // OUTEST=): the warning is the fit's, once for each dependent.
    precise_crossproducts_state& p = s->precise_sums;
    if (p.warned_serial == p.fit_serial && j <= p.warned_column) return;
    p.warned_serial = p.fit_serial;
    p.warned_column = j;
    const char* name = s->column_names[j];
    int64_t width = s->name_width;
    while (width > 0 && name[width - 1] == ' ') --width;
    char group[1024];
    const int32_t group_length = by_group_text(s, group);
    if (group_length > 0)
        print_catalog_message(s->indb.in_database ? msg::near_exact_fit_in_database_by_group
                                                  : msg::near_exact_fit_from_sums_by_group,
                              width, name, int64_t{group_length}, group);
    else
        print_catalog_message(s->indb.in_database ? msg::near_exact_fit_in_database : msg::near_exact_fit_from_sums,
                              width, name);
}

bool holds_refused_error_sum(const procedure_state* s) {
    const int32_t n = s->nvars + 1;
    const double* S = s->swept;
    if (S == nullptr) return false;
    for (int32_t j = n - s->ndep; j < n; ++j)
        if (j >= 0 && lfx_value_missing(S[packed_index(j, j)])) return true;
    return false;
}

}  // namespace lfx
