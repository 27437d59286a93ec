// The end of every crossproducts pass: notes on constant and badly scaled
// variables, the limit on the sum of frequencies, the OUTSSCP= rows and the
// summary tables.
#include <cmath>
#include <cstring>

#include "crossproducts/crossproducts.h"
#include "contract/data_records.h"
#include "frame/host_binding.h"
#include "frame/text.h"
#include "matrix/packed.h"

namespace lfx {

namespace {

// A relative range at most this is taken as a constant variable (the
// last-bit noise of a sum of many equal values).
constexpr double constant_range = 1.053671212772351e-6;
// Below this the variable was exactly constant and is replaced silently.
constexpr double exact_range = 1.110223024625157e-13;
// At most this the variable is reported as badly scaled.
constexpr double scaled_range = 0.0010536712127723511;

// Puts one OUTSSCP= row from the bound slots and emits it; 1 when the row
// cannot be put.
int32_t write_outsscp_row(procedure_state* state) {
    auto* a = static_cast<variable_accessor*>(state->outsscp_member);
    void* own = nullptr;
    auto* record = static_cast<unsigned char*>(a->record);
    if ((a->flags & accessor_own_put) && record != nullptr) std::memcpy(&own, record + 32, sizeof own);
    int32_t rc;
    if (own != nullptr) {
        a->word_28 = nullptr;
        a->word_30 = a->word_28;
        void* put_word = nullptr;
        if (a->put_record != nullptr) std::memcpy(&put_word, static_cast<unsigned char*>(a->put_record) + 32, 8);
        a->word_38 = put_word;
        rc = a->routines[0](static_cast<void*>(a->routines));
    } else {
        rc = xvput(state->outsscp_member, nullptr);
    }
    if (rc != 0) {
        if (state->debug_rc)
            print_log_line("ERROR: xvput rc = %i", rc);
        else
            print_catalog_message(msg::output_row_not_written);
        return 1;
    }
    auto* set = static_cast<data_set_object*>(state->outsscp_data_set);
    if (set->routines == nullptr || set->routines[3] == nullptr) return 0;
    stream_cursor cursor;
    std::memset(&cursor, 0, sizeof cursor);
    cursor.stream = set;
    set->status = set->routines[3](&cursor);
    if (set->status != 0 || (set->flags & stream_error)) stream_status(&cursor, set->status, 4);
    return 0;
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

}  // namespace

void relative_range_notes(procedure_state* state, double weights) {
    if (weights <= 0) return;
    const int32_t n = state->nvars + 1;
    double* s = state->sscp;
    for (int32_t k = 1; k < n; ++k) {
        const double d = 6.0 * std::fabs(s[packed_index(k, 0)]) / weights;
        if (d <= 0) continue;
        const double r = (state->variable_max[k] - state->variable_min[k]) / d;
        const char* name = state->variable_names[k];
        if (r <= constant_range) {
            const double m = s[packed_index(k, 0)] / weights;
            for (int32_t j = 1; j < n; ++j) s[packed_index(k, j)] = m * s[packed_index(0, j)];
            if (r > exact_range) {
                print_catalog_message(msg::variable_nearly_constant, trimmed_length(name, state->name_width), name);
                print_catalog_message(msg::treated_as_constant);
            }
        } else if (r <= scaled_range) {
            print_catalog_message(msg::variable_small_range, trimmed_length(name, state->name_width), name);
        }
    }
}

int32_t complete_crossproducts_pass(double n_frequencies, double weights, double used_count, bool raw_data,
                                    bool after_overlay) {
    procedure_state* state = current_state();
    if (raw_data) {
        relative_range_notes(state, weights);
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
