// The tables that report the data of a pass: observation counts (NObs),
// simple statistics, the uncorrected crossproducts matrix and the
// correlations of the analysis variables.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "crossproducts/crossproducts.h"
#include "frame/host_binding.h"
#include "contract/missing.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "matrix/packed.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

// Relative to the uncorrected sum of squares: with uss at 1e7 the cut is about 1.1e-6, and a
// corrected sum below that counts as zero.
constexpr double variance_floor = 1.110223024625157e-13;
// These are named objects rather than literals because the matrix requests pass their addresses.
const int32_t format_best = 98;
const int32_t format_four = 4;

// A failed lookup counts as length 0, so it cannot widen the label column when print_nobs_table
// takes the maximum.
int32_t catalog_length(catalogue_message message) {
    const char* text = nullptr;
    int32_t length = 0;
    if (get_catalog_text(message, &text, &length) != 0 || text == nullptr) return 0;
    return length;
}

pxo_attribute string_cell(uint16_t key, const char* text) { return cell_string(key, make_string(text, -1)); }

// Creates a data object named `name` with the catalogue label `label`.
void* create_table(procedure_state* state, const char* name, catalogue_message label) {
    // The new handle is read back from element 2 of this array, so adding or moving a cell ahead
    // of it means changing that index too. Callers treat a null handle as no table and return 0.
    pxo_attribute create[] = {
        cell_text(pxo_key::name_space, "pxo", 3), cell_text(pxo_key::kind, "data", 4),
        cell_new_handle(pxo_key::new_handle),     cell_integer(pxo_key::minus_one, -1),
        string_cell(pxo_key::name, name),         cell_string(pxo_key::label, make_message_string(label))};
    pxo_send(state->output_manager, pxo_op::create_object, create);
    return create[2].value.address;
}

// Binds a numeric column to the caller's variable by address. The variable must stay alive until
// the last row is added, and its value is set before the add_row call that reports it.
void number_column(void* table, const char* name, double* slot) {
    pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 5), string_cell(pxo_key::name, name),
                             cell_address(pxo_key::column_slot, pxo_type::slot, slot)};
    pxo_send(table, pxo_op::define_column, cells);
}

// Character counterpart of number_column. The buffer is a fixed-width field of exactly `width`
// bytes, with no terminator.
void field_column(void* table, const char* name, int32_t width, char* buffer) {
    pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 6), string_cell(pxo_key::name, name),
                             cell_integer(pxo_key::char_width, width),
                             cell_address(pxo_key::column_slot, pxo_type::slot, buffer)};
    pxo_send(table, pxo_op::define_column, cells);
}

// Ends the columns, applies the template and returns the handle to release.
void* apply_table_template(void* manager, void* table, const char* name) {
    // The explicit count of 0 says there are no cells; the one-element array is there because an
    // array cannot be empty. The columns are closed first, so they must be defined before this
    // function is called.
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table, pxo_op::end_columns, 0, none);
    pxo_attribute cells[] = {cell_new_handle(pxo_key::template_handle),
                             cell_address(pxo_key::data_object, pxo_type::handle, table),
                             string_cell(pxo_key::template_name, name)};
    pxo_send(manager, pxo_op::apply_template, cells);
    return cells[0].value.address;
}

// Ends the table before releasing the handle that apply_table_template returned. The result is
// that of the release, which print_nobs_table passes on to its caller.
int32_t end_and_release(void* manager, void* table, void* handle) {
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table, pxo_op::end_table, 0, none);
    pxo_attribute release[] = {cell_address(pxo_key::template_handle, pxo_type::handle, handle)};
    return pxo_send(manager, pxo_op::release, release);
}

void add_row(void* table) {
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table, pxo_op::add_row, 0, none);
}

// The pending-condition check after an allocation: 1 when the host has one.
int32_t pending_condition() {
    const int32_t code = pending_host_condition();
    if (code > 0) {
        report_host_condition(code);
        return 1;
    }
    return 0;
}

// Copies exactly `width` bytes and adds no terminator, so both sides must have that many.
void copy_field(char* to, const char* from, int32_t width) { std::memcpy(to, from, static_cast<size_t>(width)); }

// One row per column, starting with column 0. Relies on summary_tables having filled column_means
// beforehand. For the values 1, 2, 3 with unit weights the mean is 2, the sum 6, the uncorrected
// sum of squares 14, the corrected one 2, and the variance 2 / (3 - 1) = 1. Returns 1 only when an
// allocation leaves a host condition pending.
int32_t simple_statistics(procedure_state* state, double n_frequencies, double weights) {
    const int32_t n = state->nvars + 1;
    memory_pool* pool = context()->step_pool;
    // The buffers are obtained before the table is created, so a failed allocation leaves no table
    // half built. The label buffer stays null when there are no labels, and that later decides
    // whether the Label column exists.
    char* name = static_cast<char*>(pool_alloc_2004(pool, state->name_width));
    char* label = state->label_width > 0 ? static_cast<char*>(pool_alloc_2004(pool, state->label_width)) : nullptr;
    if (pending_condition() != 0) return 1;
    void* table = create_table(state, "SimpleStatistics", msg::descriptive_statistics_label);
    if (table == nullptr) return 0;
    double sum = 0, mean = 0, uss = 0, variance = 0, stddev = 0;
    field_column(table, "Variable", state->name_width, name);
    number_column(table, "Sum", &sum);
    number_column(table, "Mean", &mean);
    number_column(table, "UncorrectedSS", &uss);
    number_column(table, "Variance", &variance);
    number_column(table, "StdDev", &stddev);
    if (label != nullptr) field_column(table, "Label", state->label_width, label);
    void* handle = apply_table_template(state->output_manager, table, "Vesk.LFX.SimpleStatistics");
    for (int32_t i = 0; i < n; ++i) {
        copy_field(name, state->variable_names[i], state->name_width);
        mean = state->column_means[i];
        // The sum is rebuilt from the mean and the total weight.
        sum = weights * mean;
        uss = state->sscp[packed_index(i, i)];
        // The divisor is n_frequencies - 1, so with one observation or fewer the variance and the
        // standard deviation are reported as missing.
        if (n_frequencies > 1) {
            // The corrected sum of squares; reduced from raw sums it carries
            // their last-bit error, which the floor absorbs for a constant.
            double q = i == 0 ? 0.0 : state->corrected_sscp[packed_index(i, i)];
            // A slightly negative q also falls below the cut, which keeps the square root below
            // from receiving a negative value. Sums that were already centred skip the test, so a
            // small true variance is kept.
            if (!state->sums_centred && q < variance_floor * uss) q = 0;
            variance = q / (n_frequencies - 1);
            stddev = std::sqrt(variance);
        } else {
            variance = stddev = missing_dot();
        }
        if (label != nullptr) copy_field(label, state->column_labels[i], state->label_width);
        add_row(table);
    }
    end_and_release(state->output_manager, table, handle);
    pool_free(pool, name);
    if (label != nullptr) pool_free(pool, label);
    return 0;
}

// Hands the packed sscp array over as it is, with n rows and columns because column 0 is included.
// Names and labels go as one start address and a stride, so the strings of successive columns must
// lie next to each other in memory, name_width or label_width bytes apart.
void usscp_matrix(procedure_state* state, bool after_overlay) {
    const int32_t n = state->nvars + 1;
    const char* labels = state->label_width > 0 ? state->column_labels[0] : nullptr;
    pxo_attribute cells[] = {string_cell(pxo_key::template_name, "Vesk.LFX.USSCP"),
                             string_cell(pxo_key::name, "USSCP"),
                             cell_string(pxo_key::label, make_message_string(msg::uncorrected_sscp_label)),
                             cell_address(pxo_key::matrix_values, pxo_type::doubles, state->sscp),
                             cell_integer(pxo_key::matrix_rows, n),
                             cell_integer(pxo_key::matrix_columns, n),
                             cell_address(pxo_key::row_names, pxo_type::record, state->variable_names[0]),
                             cell_integer(pxo_key::row_name_stride, state->name_width),
                             cell_integer(pxo_key::row_name_width, state->name_width),
                             cell_address(pxo_key::column_names, pxo_type::record, state->variable_names[0]),
                             cell_integer(pxo_key::column_name_stride, state->name_width),
                             cell_integer(pxo_key::column_name_width, state->name_width),
                             cell_text(pxo_key::storage_code, "sb", 2),
                             cell_integer(pxo_key::key_278, 12),
                             cell_address(pxo_key::format_code, pxo_type::integer_address, &format_best),
                             cell_address(pxo_key::row_labels, pxo_type::record, labels),
                             cell_integer(pxo_key::row_label_stride, state->label_width),
                             cell_integer(pxo_key::row_label_width, state->label_width),
                             cell_integer(pxo_key::key_280, 1),
                             cell_string(pxo_key::second_label, make_message_string(msg::press_variable_label))};
    // The count leaves off the last cell unless after_overlay is set, so the second label must
    // remain the final element and both counts must change when a cell is added.
    pxo_send(state->output_manager, pxo_op::add_matrix, after_overlay ? 20 : 19, cells);
}

// Scales the crossproducts by the reciprocal roots of their diagonal and sends the result as a
// packed matrix of the p variables, without column 0. Too few observations give a message and
// return 0, so this case is not an error to the caller; a pending condition after the allocation
// returns 1.
int32_t correlation_matrix(procedure_state* state, double used_count) {
    const int32_t n = state->nvars + 1;
    const int32_t p = state->nvars;
    const bool intercept = state->has_intercept != 0;
    if (intercept && used_count <= 1) {
        print_catalog_message(msg::correlations_need_two_observations);
        return 0;
    }
    memory_pool* pool = context()->step_pool;
    auto* r = static_cast<double*>(pool_alloc_2004(pool, packed_bytes(n)));
    if (pending_condition() != 0) return 1;
    // With an intercept the crossproducts about the means, else the raw ones.
    const double* s = intercept ? state->corrected_sscp : state->sscp;
    // Uses total_ss as work space: from element 1 on, the sums of squares that summary_tables
    // stored are replaced by reciprocal square roots. Code that needs the sums must read them
    // before this point.
    double* rs = state->total_ss;
    for (int32_t k = 1; k < n; ++k) {
        const double q = s[packed_index(k, k)];
        // A zero or negative diagonal has no usable root, so the variable is marked missing here
        // and its correlations with the others become missing below.
        rs[k] = q > 0 ? 1.0 / std::sqrt(q) : missing_dot();
    }
    for (int32_t k = 1; k < n; ++k) {
        for (int32_t j = 1; j < k; ++j) {
            double v;
            if (is_missing(rs[k]) || is_missing(rs[j]))
                v = missing_dot();
            else
                v = rs[k] * rs[j] * s[packed_index(k, j)];
            // Indices drop by one because r has no place for column 0: variable 1 goes to row 0.
            r[packed_index(k - 1, j - 1)] = v;
        }
        // The diagonal is set rather than computed, so it is exactly 1 even for a variable whose
        // other correlations are missing.
        r[packed_index(k - 1, k - 1)] = 1.0;
    }
    const catalogue_message label = intercept ? msg::correlation_type_label : msg::uncorrected_correlation_type_label;
    // Names and labels start at element 1 to match the matrix, which begins with the first
    // variable.
    const char* labels = state->label_width > 0 ? state->column_labels[1] : nullptr;
    pxo_attribute cells[] = {string_cell(pxo_key::template_name, "Vesk.LFX.Corr"),
                             string_cell(pxo_key::name, "Corr"),
                             cell_string(pxo_key::label, make_message_string(label)),
                             cell_string(pxo_key::second_label, make_message_string(label)),
                             cell_address(pxo_key::matrix_values, pxo_type::doubles, r),
                             cell_integer(pxo_key::matrix_rows, p),
                             cell_integer(pxo_key::matrix_columns, p),
                             cell_address(pxo_key::row_names, pxo_type::record, state->variable_names[1]),
                             cell_integer(pxo_key::row_name_stride, state->name_width),
                             cell_integer(pxo_key::row_name_width, state->name_width),
                             cell_address(pxo_key::column_names, pxo_type::record, state->variable_names[1]),
                             cell_integer(pxo_key::column_name_stride, state->name_width),
                             cell_integer(pxo_key::column_name_width, state->name_width),
                             cell_text(pxo_key::storage_code, "sf", 2),
                             cell_integer(pxo_key::key_278, 12),
                             cell_address(pxo_key::format_code, pxo_type::integer_address, &format_four),
                             cell_address(pxo_key::row_labels, pxo_type::record, labels),
                             cell_integer(pxo_key::row_label_stride, state->label_width),
                             cell_integer(pxo_key::row_label_width, state->label_width),
                             cell_integer(pxo_key::key_280, 1)};
    pxo_send(state->output_manager, pxo_op::add_matrix, cells);
    pool_free(pool, r);
    return 0;
}

}  // namespace

// Prints nothing unless printing is on and the input type is eight blanks. The label column is
// sized first, from the texts of the rows that will appear, and then the rows are added.
int64_t print_nobs_table() {
    procedure_state* state = current_state();
    if (!state->print_enabled || std::memcmp(state->input_type, "        ", 8) != 0) return 0;
    int32_t width = std::max(catalog_length(msg::observations_read_row), catalog_length(msg::observations_used_row));
    // The conditions here and on the next test mirror those that add the rows at the end; change
    // them together, or a label may be wider than its column.
    if (state->freq_count > 0)
        width = std::max({width, catalog_length(msg::frequencies_read_row), catalog_length(msg::frequencies_used_row)});
    if (state->nobs_missing > 0) width = std::max(width, catalog_length(msg::observations_missing_row));
    void* table = create_table(state, "NObs", msg::observations_label);
    if (table == nullptr) return 0;
    void* label = nullptr;
    double count = 0;
    {
        // This column is bound to the address of a pointer, so the row helper can supply a new
        // string object for a row by assigning `label`.
        pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 66), string_cell(pxo_key::name, "Label"),
                                 string_cell(pxo_key::dynamic_name, "LabelWidth"), cell_integer(pxo_key::value, width),
                                 cell_address(pxo_key::column_slot, pxo_type::slot, &label)};
        pxo_send(table, pxo_op::define_column, cells);
    }
    number_column(table, "N", &count);
    // These columns are bound straight to the state, so they carry the same totals in each row,
    // while N changes from row to row.
    number_column(table, "NObsRead", &state->nobs_read);
    number_column(table, "NObsUsed", &state->nobs_used);
    number_column(table, "SumFreqsRead", &state->sum_freqs_read);
    number_column(table, "SumFreqsUsed", &state->sum_freqs_used);
    number_column(table, "NObsMiss", &state->nobs_missing);
    void* handle = apply_table_template(state->output_manager, table, "Vesk.Lfx.NObs");
    auto row = [&](catalogue_message message, double value) {
        label = make_message_string(message);
        count = value;
        add_row(table);
    };
    row(msg::observations_read_row, state->nobs_read);
    row(msg::observations_used_row, state->nobs_used);
    if (state->nobs_missing > 0) row(msg::observations_missing_row, state->nobs_missing);
    if (state->freq_count > 0) {
        row(msg::frequencies_read_row, state->sum_freqs_read);
        row(msg::frequencies_used_row, state->sum_freqs_used);
    }
    return end_and_release(state->output_manager, table, handle);
}

// Fills column_means and total_ss, then prints the requested tables in a fixed order. The arrays
// are filled even when no table is wanted. A nonzero code from simple_statistics skips the two
// matrices and is returned.
int32_t summary_tables(double n_frequencies, double weights, double used_count, bool after_overlay) {
    procedure_state* state = current_state();
    const int32_t n = state->nvars + 1;
    const statement_node* proc = state->proc_statement;
    auto proc_option = [&](int k) { return proc != nullptr && option_bit(proc, k); };
    // Without a positive frequency total the three optional tables are suppressed, even if they
    // were requested.
    const bool any = n_frequencies > 0;
    const bool simple = any && (state->proc_all || proc_option(proc_bit::simple));
    const bool usscp = any && (state->proc_all || proc_option(proc_bit::usscp));
    const bool corr = any && (state->proc_all || proc_option(proc_bit::corr));
    for (int32_t i = 0; i < n; ++i) {
        double mean = 0.0;
        // Column 0 of the corrected matrix holds the means of the other columns, so they are read
        // rather than divided out. Without positive weight the means are 0, which avoids the
        // division.
        if (weights > 0) mean = i == 0 ? state->sscp[0] / weights : state->corrected_sscp[packed_index(i, 0)];
        state->column_means[i] = mean;
        state->total_ss[i] = state->sscp[packed_index(i, i)];
    }
    int32_t rc = 0;
    // The counts accompany the other tables, and also appear alone when no frequencies were used,
    // so that an empty analysis still shows what was read.
    if (simple || usscp || corr || state->sum_freqs_used == 0) print_nobs_table();
    if (simple) rc = simple_statistics(state, n_frequencies, weights);
    if (rc == 0 && usscp) usscp_matrix(state, after_overlay);
    if (rc == 0 && corr) rc = correlation_matrix(state, used_count);
    // Replaces the mean of column 0 by the frequency total. This has to come after
    // simple_statistics, which uses element 0 as a mean for its first row.
    state->column_means[0] = n_frequencies;
    return rc;
}

}  // namespace lfx
