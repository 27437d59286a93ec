// The PROC statement's set-up: options, input data set, the statement scan
// with the read list, widths, work arrays, utility files, the variable
// accessor, names and labels, the OUTSSCP= and OUTEST= variables and the
// ID value layout.  Runs once per step before the first BY group.
#include <algorithm>
#include <cstring>
#include <optional>

#include "common/utf8_text.h"
#include "contract/data_records.h"
#include "contract/indb_bridge.h"
#include "frame/host_binding.h"
#include "contract/missing.h"
#include "crossproducts/crossproducts.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/text.h"
#include "indb/indb.h"
#include "indb/indb_messages.h"
#include "frame/subsystems.h"
#include "statements/option_names.h"

namespace lfx {

// set_up calls these at fixed points: the graphics before the statement scan, the read path once
// the read list has its final length, the bulk reader checks after the widths, and the plot
// adjustments as its last stage.
void setup_graphics(procedure_state* state, statement_node* proc);
void late_plot_adjustments(procedure_state* state);
int32_t setup_read_path(procedure_state* state, statement_node* proc, int64_t n);
int32_t bulk_reader_checks(procedure_state* state, statement_node* proc);

namespace {

constexpr char intercept_name[] = "Intercept";  // 9 characters
// The upper limit in bytes for a single block; alloc_array, the packed triangles and the ID buffer
// are all held to it.
constexpr int64_t largest_block = 2147483647;

// Bit numbers from 192 up answer false without a look at the node: 191 / 8 is 23 and passes, 192 /
// 8 is 24 and does not.
bool bit(const statement_node* node, int k) { return k / 8 < 24 && option_bit(node, k); }
// Null when the statement has fewer cells than the index asks for, so one cell number can be tried
// on statements of different sizes.
statement_cell* cell(statement_node* node, int c) { return c < node->cell_count ? &node->cells[c] : nullptr; }
// For a list the flag alone is not enough: it must hold at least one element. For a cell of
// another kind a nonzero flag suffices.
bool given(statement_node* node, int c) {
    const statement_cell* x = cell(node, c);
    return x != nullptr && x->flag != 0 && (x->flag != list_marker || x->count > 0);
}
// A missing cell and a cell that is no list both count 0, so a loop bounded by this never touches
// their pointer.
int32_t list_count(const statement_cell* x) { return x != nullptr && x->flag == list_marker ? x->count : 0; }

// A failing data-set or utility-file routine: its literal line under the
// PROC statement's DEBUG option, else the catalogue message.
int32_t host_failure(procedure_state* state, const char* line, int32_t rc, catalogue_message message) {
    if (state->debug_rc)
        print_log_line(line, rc);
    else
        print_catalog_message(message);
    // The result is 1 on both paths, so a caller can return this call directly as its own failure.
    return 1;
}

// Takes the block from the procedure pool, whereas swept_flags and the ID arrays come from the
// step pool. The result can be null and has to be tested by the caller.
void* alloc_zero(int64_t bytes) { return pool_alloc_flags(context()->procedure_pool, bytes, 0x2002); }

// n elements of a given size, or null when the size would not fit.
void* alloc_array(int64_t n, int64_t element_size) {
    // Dividing the limit keeps the product from being formed before it is known to fit. With
    // 8-byte elements the largest n is 268435455. A zero or negative n gives null too.
    if (n <= 0 || n > largest_block / element_size) return nullptr;
    return alloc_zero(n * element_size);
}

// Copies a descriptor name or label into a fixed field, cut to the field
// between characters.
void copy_field(const char* text, int64_t length, char* field, int64_t width) {
    // The whole field is blanked first: a shorter text is then padded to the width, and a null or
    // empty one leaves blanks. No terminator is written, so readers must know the width.
    std::memset(field, ' ', static_cast<size_t>(width));
    if (text == nullptr || length <= 0) return;
    // A text that is too long can come out shorter than the field. If the ninth byte of a 9-byte
    // field would start a two-byte character, 8 bytes are copied and the last one stays blank.
    const int64_t n = length > width ? common::utf8_whole_length(text, width) : length;
    std::memcpy(field, text, static_cast<size_t>(n));
}

// A negative length marks a null-terminated text, which is measured here; any other length is
// taken as given.
int64_t text_length(const char* text, int16_t length) {
    if (text == nullptr) return 0;
    return length < 0 ? static_cast<int64_t>(std::strlen(text)) : length;
}

// Folds the host's return code into the pointer: a negative code gives null. Callers therefore
// test the pointer only, and have no code of their own to report.
variable_descriptor* descriptor_of(void* member, int64_t number) {
    void* d = nullptr;
    if (get_variable_descriptor(member, number, &d) < 0) return nullptr;
    return static_cast<variable_descriptor*>(d);
}

// The read list lives in a cell of the first statement and is fetched from there each time. The
// scan, the widths and the database bridge all work on this one list.
statement_cell* read_list_cell() { return &current_statement_context()->first_statement->cells[proc_cell::read_list]; }

// Makes sure element 0 exists. It is the intercept's slot and holds 0, so that element k of the
// list is the variable of column k. A list that already has its storage is left alone, which makes
// repeated calls harmless.
bool prepare_read_list() {
    statement_cell* list = read_list_cell();
    if (list->flag == list_marker && list->pointer != nullptr) return true;
    list->flag = list_marker;
    list->kind = list_of_int32;
    // list_reserve raises the count by the number of elements asked for, so the count has to start
    // from 0 here to end at 1.
    list->count = 0;
    if (list_reserve(list, list_of_int32, 1) != 0) return false;
    static_cast<int32_t*>(list->pointer)[0] = 0;
    return true;
}

// Takes the first variable of a FREQ or WEIGHT statement.
int32_t take_weighting(procedure_state* state, statement_node* node, int32_t& count, int32_t*& variables,
                       decltype(procedure_state::freq_name)& name, counted_reference& label,
                       catalogue_message message) {
    statement_cell* list = cell(node, variables_cell::list);
    count = list_count(list);
    if (count == 0) {
        print_catalog_message(message);
        return 1;
    }
    // The statement's own list is kept by pointer, not copied, and must stay in place for the
    // step. Only its first variable is used for the name, the label and the later binding.
    variables = static_cast<int32_t*>(list->pointer);
    variable_descriptor* d = descriptor_of(state->input_member, variables[0]);
    // descriptor_of hands back no code, so the DEBUG line shows -1.
    if (d == nullptr) return host_failure(state, "ERROR: xvgetd rc = %i", -1, msg::input_variables_unreadable);
    const int64_t length = std::min<int64_t>(text_length(d->name, d->name_length), 32);
    name.length = static_cast<int16_t>(length);
    copy_field(d->name, length, name.text, 32);
    label.capacity = 0;
    // The length is held in 16 bits, hence the cap at 32767. The text itself is not copied: it
    // points at the descriptor's characters and lasts only as long as they do.
    label.length = static_cast<int16_t>(std::min<int64_t>(text_length(d->label, d->label_length), 32767));
    label.text = d->label;
    return 0;
}

// OUTEST= statistic requests of one MODEL statement.
void gather_statistics(procedure_state* state, statement_node* model) {
    // The flags add up over the MODEL statements. Nothing here clears one, so a statistic asked
    // for by a single MODEL statement becomes a column for the whole data set.
    uint8_t* s = state->outest.outest_statistic_vars;
    statement_cell* codes = cell(model, model_cell::statistics);
    bool any = false;
    for (int32_t i = 0; i < list_count(codes); ++i) {
        // The codes are stored as doubles, unlike the variable lists, which hold 32-bit integers.
        const int code = static_cast<int>(static_cast<double*>(codes->pointer)[i]);
        // Stays -1 for a code without a selector, and the test after the switch then leaves the
        // array untouched.
        int selector = -1;
        switch (code) {
            case model_statistics::sse:
                selector = outest_selector::sse;
                break;
            case model_statistics::mse:
                selector = outest_selector::mse;
                break;
            case model_statistics::adjrsq:
                selector = outest_selector::adjrsq;
                break;
            case model_statistics::sp:
                selector = outest_selector::sp;
                break;
            case model_statistics::jp:
                selector = outest_selector::jp;
                break;
            case model_statistics::pc:
                selector = outest_selector::pc;
                break;
            case model_statistics::gmsep:
                selector = outest_selector::gmsep;
                break;
            case model_statistics::aic:
                selector = outest_selector::aic;
                break;
            case model_statistics::bic:
                selector = outest_selector::bic;
                break;
            case model_statistics::sbc:
                selector = outest_selector::sbc;
                break;
            case model_statistics::press:
                // PRESS has a flag and a slot of its own outside the selector array. Asked for
                // alone, it does not bring in the _IN_, _P_ and _EDF_ columns.
                state->outest.outest_press_var = 1;
                break;
            case model_statistics::rsquare:
                selector = outest_selector::rsquare;
                break;
            case model_statistics::edf:
                selector = outest_selector::edf;
                break;
            default:
                break;
        }
        if (selector > 0) s[selector] = 1;
    }
    if (bit(model, model_bit::cp)) s[outest_selector::cp] = 1;
    for (int k = 1; k < outest_selector_count; ++k) any = any || s[k] != 0;
    statement_cell* method = cell(model, model_cell::selection);
    // The method is the second element, stored with its sign reversed: a stored -3 is compared as
    // 3. A list with fewer than two elements names no method.
    if (list_count(method) >= 2) {
        const int m = -static_cast<int>(static_cast<double*>(method->pointer)[1]);
        // These three methods switch on the statistics group even when no single statistic was
        // requested.
        if (m == model_selection::rsquare || m == model_selection::adjrsq || m == model_selection::cp) any = true;
    }
    if (any) s[outest_selector::any] = 1;
}

// The statement scan: read list, ID, FREQ, WEIGHT, MODEL and VAR.
int32_t scan_statements(procedure_state* state, statement_node* proc) {
    if (!prepare_read_list()) return 1;
    const bool outest = state->outest_data_set != nullptr;
    // The first pass takes everything but VAR. Variables of the VAR statement therefore follow
    // those of all MODEL statements in the read list, wherever VAR stands in the program.
    for (statement_node* n = proc->next; n != nullptr; n = n->next) {
        if (keyword_is(n, "MODEL   ")) {
            // Regressors go in before dependents and a repeated number is dropped, so columns
            // follow first appearance. Regressors 3 and 5 with dependent 7, then regressors 5 and
            // 8 with dependent 7, give the list 0, 3, 5, 7, 8 and n = 5.
            if (add_read_variables(cell(n, model_cell::regressors)) != 0 ||
                add_read_variables(cell(n, model_cell::dependents)) != 0)
                return 1;
            // has_intercept follows the latest MODEL statement, while any_intercept stays 1 once a
            // single one has an intercept. define_outest uses the second to decide whether the
            // Intercept column exists.
            state->has_intercept = bit(n, state->is_stepwise_proc ? stepwise_model_bit::noint : model_bit::noint) ? 0 : 1;
            if (state->has_intercept) state->any_intercept = 1;
            if (state->is_lfx_proc && (given(n, model_cell::ridge) || given(n, model_cell::pcomit)))
                state->outest.ridge_requested = 1;
            // For is_rsquare_proc the MODEL requests are not gathered; its statistics come from
            // the PROC options below, and the group flag is set regardless.
            if (outest && !state->is_rsquare_proc) gather_statistics(state, n);
        } else if (keyword_is(n, "ID      ")) {
            // ID variables are kept apart from the read list and get no column. The list is held
            // by pointer, and a second ID statement replaces the first.
            state->id_count = list_count(cell(n, variables_cell::list));
            state->id_variables = static_cast<int32_t*>(cell(n, variables_cell::list)->pointer);
        } else if (keyword_is(n, "FREQ    ") || keyword_is(n, "FREQUENC")) {
            // The frequency and weight variables do not join the read list either; bind_weighting
            // later binds each to a one-value slot.
            if (take_weighting(state, n, state->freq_count, state->freq_variable, state->freq_name, state->freq_label,
                               msg::freq_no_variable) != 0)
                return 1;
        } else if (keyword_is(n, "WEIGHT  ") || keyword_is(n, "WEIGHTS ")) {
            if (take_weighting(state, n, state->weight_count, state->weight_variable, state->weight_name,
                               state->weight_label, msg::weight_no_variable) != 0)
                return 1;
        }
    }
    if (!state->is_lfx_proc) state->outest.ridge_requested = 0;
    // Comes after the scan because a MODEL statement can still raise the request. Without OUTEST=
    // there is nowhere to put the values, so the request is dropped with a message and the step
    // goes on.
    if (!outest && state->outest.ridge_requested) {
        state->outest.ridge_requested = 0;
        print_catalog_message(msg::ridge_needs_outest);
    }
    // Only the first VAR statement counts: the loop ends there even if its list is empty.
    for (statement_node* n = proc->next; n != nullptr; n = n->next) {
        if (keyword_is(n, "VARIABLE") || keyword_is(n, "VARS    ") || keyword_is(n, "VAR     ")) {
            if (list_count(cell(n, variables_cell::list)) > 0) {
                if (add_read_variables(cell(n, variables_cell::list)) != 0) return 1;
                // A VAR list asks for the intercept column whatever NOINT said on the MODEL
                // statements scanned before.
                state->has_intercept = state->any_intercept = 1;
            }
            break;
        }
    }
    // Stands after both passes so that NOINT on the PROC statement has the last word for this
    // procedure.
    if (state->is_rsquare_proc)
        state->has_intercept = state->any_intercept = bit(proc, rsquare_proc_bit::noint) ? 0 : 1;
    if (outest) {
        // Statistics the MODEL statements did not ask for come from PROC.
        static constexpr std::pair<int, int> from_proc[] = {
            {outest_selector::cp, proc_bit::cp},           {outest_selector::sse, proc_bit::sse},
            {outest_selector::mse, proc_bit::mse},         {outest_selector::adjrsq, proc_bit::adjrsq},
            {outest_selector::rsquare, proc_bit::rsquare}, {outest_selector::edf, proc_bit::edf},
            {outest_selector::sp, proc_bit::sp},           {outest_selector::jp, proc_bit::jp},
            {outest_selector::pc, proc_bit::pc},           {outest_selector::gmsep, proc_bit::gmsep},
            {outest_selector::aic, proc_bit::aic},         {outest_selector::bic, proc_bit::bic},
            {outest_selector::sbc, proc_bit::sbc}};
        // A PROC option can add a statistic but not remove one that a MODEL statement asked for.
        for (auto [selector, k] : from_proc)
            if (!state->outest.outest_statistic_vars[selector] && bit(proc, k)) state->outest.outest_statistic_vars[selector] = 1;
        if (!state->outest.outest_press_var && bit(proc, proc_bit::press)) state->outest.outest_press_var = 1;
        // The group flag is worked out after the merge, so a statistic named only on the PROC
        // statement brings in the group as well.
        for (int k = 1; k < outest_selector_count; ++k)
            if (state->outest.outest_statistic_vars[k]) state->outest.outest_statistic_vars[outest_selector::any] = 1;
        if (state->is_rsquare_proc) state->outest.outest_statistic_vars[outest_selector::any] = 1;
    }
    return 0;
}

int32_t compute_widths(procedure_state* state, int64_t n) {
    // The name width starts at 9 because column 0 holds the 9 characters of "Intercept". Longest
    // names of 4 and 12 bytes give widths of 9 and 12, and a name counts for at most 32.
    int32_t name_width = 9, label_width = 0;
    const int32_t* list = static_cast<int32_t*>(read_list_cell()->pointer);
    // Starts at 1: element 0 is the intercept's slot and has no descriptor.
    for (int64_t k = 1; k < n; ++k) {
        variable_descriptor* d = descriptor_of(state->input_member, list[k]);
        if (d == nullptr) return host_failure(state, "ERROR: xvgetd rc = %i", -1, msg::input_variables_unreadable);
        name_width = std::max<int32_t>(
            name_width, static_cast<int32_t>(std::min<int64_t>(text_length(d->name, d->name_length), 32)));
        label_width = std::max<int32_t>(
            label_width, static_cast<int32_t>(std::min<int64_t>(text_length(d->label, d->label_length), 256)));
    }
    // A width of 0 means that no variable has a label, and then no label array is allocated.
    // Otherwise the column must hold "Intercept" too: a longest label of 5 bytes gives 9.
    if (label_width > 0) label_width = std::max(label_width, 9);
    state->name_width = name_width;
    state->label_width = label_width;
    // n includes the intercept's slot and nvars does not: a read list of 5 elements gives nvars =
    // 4.
    state->nvars = static_cast<int32_t>(n - 1);
    // This is the read list itself, not a copy, with the intercept's slot at index 0. Whatever
    // moves its elements moves the column numbering with them.
    state->analysis_variables = static_cast<int32_t*>(read_list_cell()->pointer);
    return 0;
}

// Cuts one block into n fields of equal width and returns the table of pointers to them. With a
// width of 9, slot 2 starts at byte 18. The fields are blank and have no terminators. Null means
// that either allocation failed.
char** text_slots(int64_t n, int32_t width, char** storage) {
    auto** slots = static_cast<char**>(alloc_array(n, 8));
    *storage = static_cast<char*>(alloc_array(n, width));
    if (slots == nullptr || *storage == nullptr) return nullptr;
    std::memset(*storage, ' ', static_cast<size_t>(n * width));
    for (int64_t k = 0; k < n; ++k) slots[k] = *storage + k * width;
    return slots;
}

// Results are not tested one at a time. All requests are made first, then the host's pending
// condition is looked at, then the pointers the step cannot start without.
int32_t allocate_work_arrays(procedure_state* state, int64_t n) {
    // One value per column, with the intercept at index 0. The input accessor and both output data
    // sets are later bound to these addresses, so the array must not move after that.
    state->x_row = static_cast<double*>(alloc_array(n, 8));
    // Without a WEIGHT or FREQ variable no slot is requested here, and bind_weighting then has
    // nothing to bind.
    if (state->weight_count > 0) state->weight_value = static_cast<double*>(alloc_zero(8));
    if (state->freq_count > 0) state->freq_value = static_cast<double*>(alloc_zero(8));
    for (double** array :
         {&state->total_ss, &state->uncorrected_total, &state->column_means, &state->sweep_work, &state->full_model_mse, &state->original_diagonal,
          &state->pivot_products, &state->variable_max, &state->variable_min, &state->dependent_selection_value,
          &state->sscp_centre, &state->centred_row})
        *array = static_cast<double*>(alloc_array(n, 8));
    char* names = nullptr;
    state->variable_names = text_slots(n, state->name_width, &names);
    state->column_names = text_slots(n, state->name_width, &state->names_buffer);
    if (state->label_width > 0) {
        char* labels = nullptr;
        state->column_labels = text_slots(n, state->label_width, &labels);
    }
    // Four packed triangles: computed in 64 bits, refused above the
    // largest block the host hands out.
    const int64_t bytes = 4 * n * (n + 1);
    if (bytes > largest_block) {
        print_catalog_message(msg::crossproducts_too_large, static_cast<double>(bytes));
        return 1;
    }
    state->sscp = static_cast<double*>(alloc_zero(bytes));
    state->swept = static_cast<double*>(alloc_zero(bytes));
    state->sscp_copy = static_cast<double*>(alloc_zero(bytes));
    state->corrected_sscp = static_cast<double*>(alloc_zero(bytes));
    state->mean_low = static_cast<double*>(alloc_zero(8 * n));
    // Each of the centre_row_count rows has n + 1 values, one more than there are columns.
    state->centre_rows = static_cast<double*>(alloc_array(centre_row_count * (n + 1), 8));
    state->corrected_current = 0;
    state->column_variables = static_cast<int32_t*>(alloc_array(n, 4));
    state->name_index = static_cast<int32_t*>(alloc_array(n, 4));
    if (state->outest.outest_statistic_vars[outest_selector::any]) {
        // Fifteen is the most define_outest can use: _IN_, _P_ and _EDF_, then the twelve entries
        // of its statistics table.
        state->outest.outest_statistic_slots = static_cast<double*>(alloc_zero(15 * 8));
        // A statistic that is never filled in is then written to the data set as missing and not
        // as a number.
        if (state->outest.outest_statistic_slots != nullptr)
            for (int k = 0; k < 15; ++k) state->outest.outest_statistic_slots[k] = missing_dot();
    }
    state->plots.paint_symbols = static_cast<char*>(alloc_zero(8));
    state->plots.paint_symbol_limit = 8;
    state->obsstats.obs_statistic_max = static_cast<double*>(alloc_zero(34 * 8));
    // Both halves share one block: values 0 to 16 are the maxima and 17 to 33 the minima. The
    // second pointer lies inside the first block and must not be freed by itself.
    state->obsstats.obs_statistic_min = state->obsstats.obs_statistic_max != nullptr ? state->obsstats.obs_statistic_max + 17 : nullptr;
    // Comes from the step pool; bind_analysis_variables gives it its starting contents.
    state->swept_flags = static_cast<char*>(pool_alloc_flags(context()->step_pool, n, 0x2006));

    state->pristine_sscp = nullptr;
    state->first_by_group = 1;
    state->crossproducts_current = 1;
    state->plots.hplots = state->plots.vplots = 1.0;
    state->plots.plot_request_count = state->fit_stats_count = 0;
    // Has to be cleared before make_accessor runs, which may set it again through
    // make_overlay_request; prepare_overlay goes by it.
    state->overlay_read = 0;
    state->nobs_read_total = 0.0;
    state->print_modeldata = 0;
    state->plots.plot_page_pool = state->plots.plot_pages = nullptr;
    state->plots.plot_saved_option = 1;
    state->plots.plot_pages_pending = 0;
    // A failed allocation leaves a pending host condition: report it.
    const int32_t pending = pending_host_condition();
    if (pending > 0) {
        report_host_condition(pending);
        return 1;
    }
    // A null pointer need not come with a pending condition: alloc_array refuses an oversized
    // request without asking the host. That case is caught here.
    if (state->x_row == nullptr || state->variable_names == nullptr || state->column_names == nullptr ||
        state->sscp == nullptr || state->swept == nullptr || state->sscp_copy == nullptr ||
        state->corrected_sscp == nullptr || state->mean_low == nullptr || state->sscp_centre == nullptr || state->centred_row == nullptr ||
        state->centre_rows == nullptr ||
        state->swept_flags == nullptr || (state->label_width > 0 && state->column_labels == nullptr)) {
        print_catalog_message(msg::no_memory_to_start);
        return 1;
    }
    return 0;
}

// Creates one utility file and stores its handle through `file`. With dw set, a failure gives the
// catalogue message even under the DEBUG option; the other files go through host_failure.
int32_t open_utility_file(procedure_state* state, void** file, bool dw) {
    utility_file_spec spec{};
    // The character fields must hold blanks, while the initialisation above left zero bytes in
    // them.
    std::memset(spec.blanks_00, ' ', sizeof spec.blanks_00);
    std::memset(spec.blanks_22, ' ', sizeof spec.blanks_22);
    std::memcpy(spec.kind, "UTILITY ", 8);
    spec.flag_word = 0x84000008u;
    const int32_t rc = xcopen(file, &spec);
    if (rc == 0) return 0;
    if (dw) {
        print_catalog_message(msg::utility_file_not_created);
        return 1;
    }
    return host_failure(state, "ERROR: xcopen rc = %i", rc, msg::utility_file_not_created);
}

int32_t create_utility_files(procedure_state* state) {
    // These four files are created in every step that gets this far. The first failure ends the
    // function, and the handles already stored in the state stay there.
    if (open_utility_file(state, &state->obs_stats_file, false) != 0) return 1;
    if (open_utility_file(state, &state->step_history_file, false) != 0) return 1;
    if (open_utility_file(state, &state->obs_stats_file_refit, false) != 0) return 1;
    if (open_utility_file(state, &state->dw_file, true) != 0) return 1;
    const bool criteria = state->plots.plots_flags[138] != 0;
    // Either graphics or the criterion plot needs the fit statistics, so they share one file. It
    // is positioned at 0 before its first use, and a failure to do so ends the set-up.
    if (state->graphics != nullptr || criteria) {
        if (open_utility_file(state, &state->fit_stats_file, false) != 0) return 1;
        if (xcpoint(state->fit_stats_file, 0) != 0) {
            print_catalog_message(msg::fit_statistics_file_not_positioned);
            return 1;
        }
        state->fit_statistic_max = static_cast<double*>(alloc_zero(16 * 8));
        state->fit_statistic_min = static_cast<double*>(alloc_zero(16 * 8));
    }
    if (state->graphics != nullptr || state->plots.plots_flags[48] != 0)
        if (open_utility_file(state, &state->ridge_file, false) != 0) return 1;
    if (criteria)
        if (open_utility_file(state, &state->criterion_plot_file, false) != 0) return 1;
    return 0;
}

bool type_is(const char* type, const char* text) { return std::memcmp(type, text, 8) == 0; }

// Reads the data set's type and settles whether the input is crossproducts or observations. It has
// to run before make_accessor, which branches on the answer, and before define_outest, which
// counts the PRESS column that may be dropped here.
int32_t input_type(procedure_state* state) {
    char buffer[64];
    // The types are compared over eight blank-padded characters, so the buffer is blank before the
    // host writes to it.
    std::memset(buffer, ' ', sizeof buffer);
    const int32_t rc = xoinfo(state->input_member, info_item::type, buffer);
    if (rc != 0) return host_failure(state, "ERROR: xoinfo rc = %i", rc, msg::input_type_unknown);
    std::memcpy(state->input_type, buffer, 8);
    const char* t = state->input_type;
    const bool special = type_is(t, "CORR    ") || type_is(t, "COV     ") || type_is(t, "UCORR   ") ||
                         type_is(t, "UCOV    ") || type_is(t, "SSCP    ");
    // Input that already holds crossproducts or correlations is not a case for a database result.
    if (special) state->indb.in_database_result = 0;
    state->crossproducts_only = state->indb.in_database ? 1 : special ? 1 : 0;
    // PRESS needs the single observations. The request is withdrawn here and the step continues;
    // in the database case entry 15 of the note counts is set and nothing is printed at this
    // point.
    if (state->outest.outest_press_var && state->crossproducts_only) {
        state->outest.outest_press_var = 0;
        if (state->indb.in_database)
            state->indb.indb_note_counts[665 - 650] = 1;
        else
            print_catalog_message(msg::press_needs_raw_data, trimmed_length(state->input_type, 8), state->input_type);
    }
    return 0;
}

// Binds the first variable of the list to an 8-byte slot. With no variable or no slot it succeeds
// and does nothing, so both callers can call it unconditionally.
int32_t bind_weighting(procedure_state* state, int32_t count, const int32_t* variables, double* slot) {
    if (count <= 0 || slot == nullptr) return 0;
    const int32_t rc = xvgetd(state->main_accessor, variables[0], 0, slot, 8, 102, 0, 0);
    return rc == 0 ? 0 : host_failure(state, "ERROR: xvgetd rc = %i", rc, msg::input_variables_unreadable);
}

// The request that hands raw input to the crossproducts overlay: the read
// list, the weighting variables and the arrays the overlay fills.
int32_t make_overlay_request(procedure_state* state, int64_t n) {
    // Set before anything can fail; prepare_overlay therefore tests the request pointer as well as
    // this flag.
    state->overlay_read = 1;
    auto* request = static_cast<unsigned char*>(alloc_zero(456));
    state->special_request = request;
    const int32_t pending = pending_host_condition();
    if (pending > 0) {
        report_host_condition(pending);
        return 1;
    }
    if (request == nullptr) {
        print_catalog_message(msg::no_memory_to_start);
        return 1;
    }
    // Writes as many bytes as the value's own type has, so the type at each call is part of the
    // layout. A 64-bit value passed for a 4-byte word would also overwrite the next four bytes.
    auto put = [request](size_t offset, auto value) { std::memcpy(request + offset, &value, sizeof value); };
    // The limit is kept in 64 bits but the request has a 32-bit word: 3000000000 is stored as
    // 2147483647.
    put(16, static_cast<int32_t>(std::clamp<int64_t>(state->memory_limit, -2147483647 - 1, 2147483647)));
    put(20, int32_t{0});
    if (state->freq_count > 0) put(44, state->freq_variable[0]);
    if (state->weight_count > 0) put(52, state->weight_variable[0]);
    put(60, int32_t{0});
    put(64, static_cast<int32_t>(n));
    put(72, state->analysis_variables);
    // A provisional 1; prepare_overlay replaces this word with the step's intercept flag after the
    // overlay has prepared its read.
    put(80, int32_t{1});
    put(88, state->column_means);
    put(96, state->variable_max);
    put(104, state->variable_min);
    put(112, state->sscp);
    // The overlay may sum about a centre of its choosing: it writes the
    // centre here and sets the word at 292 to 1 (left 0, its sums are raw).
    put(120, state->sscp_centre);
    put(136, state->input_member);
    // Static, so the image handle outlives the step and a later step passes the same one.
    static void* overlay_image = nullptr;
    call_sscp_overlay(&overlay_image, request);
    return 0;
}

// Lets the overlay prepare its read once the output data sets exist.
void prepare_overlay(procedure_state* state) {
    if (!state->overlay_read || state->special_request == nullptr) return;
    auto* request = static_cast<unsigned char*>(state->special_request);
    int32_t (*prepare)(void*) = nullptr;
    // This routine address is not stored by make_overlay_request. If it is still null after the
    // overlay was called, the prepare call is left out.
    std::memcpy(&prepare, request + 152, sizeof prepare);
    if (prepare != nullptr) prepare(request);
    // Must follow the prepare call, during which this word still holds the 1 stored by
    // make_overlay_request.
    const int32_t intercept = state->has_intercept;
    std::memcpy(request + 80, &intercept, sizeof intercept);
}

int32_t make_accessor(procedure_state* state, int64_t n) {
    // The count leaves room for n columns, the BY variables and two more, which covers the weight
    // and the frequency. With n = 5 and one BY variable it is 8.
    const int32_t rc = xvgeti(state->input_member, n + state->by_count + 2, &state->main_accessor);
    if (rc != 0) return host_failure(state, "ERROR: xvgeti rc = %i", rc, msg::input_variables_unreadable);
    // Weight and frequency are bound for observations only; crossproducts input skips this whole
    // block.
    if (!state->crossproducts_only) {
        if (bind_weighting(state, state->weight_count, state->weight_variable, state->weight_value) != 0) return 1;
        if (bind_weighting(state, state->freq_count, state->freq_variable, state->freq_value) != 0) return 1;
        // Both numbers start at 0, and a positive one afterwards means the variable was found.
        // Such variables in a data set read as raw data bring a message but do not stop the step.
        int32_t type_number = 0, name_number = 0;
        find_variable(state->input_member, "_TYPE_  ", 8, &type_number, 0);
        find_variable(state->input_member, "_NAME_  ", 8, &name_number, 0);
        if (type_number > 0 || name_number > 0) print_catalog_message(msg::type_variables_without_type);
    }
    // Raw input is read by the crossproducts overlay.
    if (type_is(state->input_type, "        ") && make_overlay_request(state, n) != 0) return 1;
    return 0;
}

int32_t bind_analysis_variables(procedure_state* state, int64_t n) {
    // Column 0 has no descriptor to take a name from, so its name and label are filled in by hand.
    // Both widths are at least 9 when they are used here.
    copy_field(intercept_name, 9, state->variable_names[0], state->name_width);
    if (state->label_width > 0) copy_field(intercept_name, 9, state->column_labels[0], state->label_width);
    for (int64_t k = 1; k < n; ++k) {
        const int32_t number = state->analysis_variables[k];
        // Binds the variable to the value of its own column: with the list 0, 3, 5, variable 3
        // arrives in x_row[1] and variable 5 in x_row[2].
        const int32_t rc = xvgetd(state->main_accessor, number, 0, &state->x_row[k], 8, 102, 0, 0);
        if (rc != 0) return host_failure(state, "ERROR: xvgetd rc = %i", rc, msg::input_variables_unreadable);
        variable_descriptor* d = descriptor_of(state->input_member, number);
        if (d == nullptr) return host_failure(state, "ERROR: xvgetd rc = %i", -1, msg::input_variables_unreadable);
        copy_field(d->name, text_length(d->name, d->name_length), state->variable_names[k], state->name_width);
        if (state->label_width > 0)
            copy_field(d->label, text_length(d->label, d->label_length), state->column_labels[k], state->label_width);
    }
    // Ends the binding phase for the accessor, so the weight and frequency bindings of
    // make_accessor have to come before this call.
    accessor_end_binding(state->main_accessor);
    // The flags are the character '0', not zero bytes, and must be compared as characters.
    std::memset(state->swept_flags, '0', static_cast<size_t>(n));
    return 0;
}

// --- Output data sets

struct output_definer {
    // start_output fills in these members; define and copy may be called only after it returned 0.
    // define reuses the one descriptor and sets every field it depends on anew, while copy works
    // from the input's descriptor.
    procedure_state* state;
    void* definitions;
    variable_descriptor descriptor;

    int32_t define(const char* name, uint8_t type, int32_t length, std::optional<catalogue_message> label, void* slot) {
        descriptor.name = name;
        descriptor.name_length = static_cast<int16_t>(std::strlen(name));
        descriptor.type = type;
        descriptor.length = length;
        descriptor.width = length;
        descriptor.label = nullptr;
        descriptor.label_length = 0;
        if (label) {
            const char* text = nullptr;
            int32_t text_length = 0;
            // A label that cannot be fetched from the catalogue is no failure: the variable is
            // defined without one.
            if (get_catalog_text(*label, &text, &text_length) == 0 && text != nullptr) {
                descriptor.label = text;
                descriptor.label_length = static_cast<int16_t>(std::min(text_length, 256));
            }
        }
        // The slot's address is bound here and its value is taken when a row is put, so the slot
        // must outlive the definition and hold the right value before each put.
        const int32_t rc = xvputd(definitions, &descriptor, 0, slot, 0, 0, 0);
        return rc == 0 ? 0 : host_failure(state, "ERROR: xvputd rc = %i", rc, msg::output_data_set_not_created);
    }

    // An analysis variable with the input's name and label.
    int32_t copy(int32_t number, void* slot) {
        variable_descriptor* source = descriptor_of(state->input_member, number);
        if (source == nullptr)
            return host_failure(state, "ERROR: xvputd rc = %i", -1, msg::output_data_set_not_created);
        // Works on a copy, so the changes below do not reach the input's own descriptor.
        variable_descriptor copied = *source;
        // The slot is a double, so the output length is 8 even if the input stores the variable in
        // fewer bytes. Formats and informats are not carried over, and the width is raised to at
        // least 8.
        copied.length = 8;
        copied.format_width = copied.format_decimals = copied.informat_width = copied.informat_decimals = 0;
        copied.format_name = nullptr;
        copied.informat_name = nullptr;
        copied.format_name_length = copied.informat_name_length = 0;
        copied.width = std::max(copied.width, 8);
        const int32_t rc = xvputd(definitions, &copied, 0, slot, 0, 0, 0);
        return rc == 0 ? 0 : host_failure(state, "ERROR: xvputd rc = %i", rc, msg::output_data_set_not_created);
    }
};

int32_t start_output(procedure_state* state, statement_node* proc, void* data_set, int64_t count, void** member,
                     const char* type, const char* label, output_definer& definer) {
    // Order matters: the member is created first, then the type and label are set, then the BY
    // variables are passed on, so they are in place before the caller defines any variable of its
    // own.
    int32_t rc = xvputi(data_set, count, 32, member);
    if (rc != 0 || *member == nullptr)
        return host_failure(state, "ERROR: xvputi rc = %i", rc, msg::output_data_set_not_created);
    rc = xoinfo(data_set, info_item::set_type, const_cast<char*>(type));
    if (rc != 0) return host_failure(state, "ERROR: xoinfo rc = %i", rc, msg::output_type_not_set);
    // Counted text of at most 78 characters after the 2-byte length. The two labels used in this
    // file have 32 and 34 characters.
    unsigned char counted[80];
    const auto length = static_cast<int16_t>(std::strlen(label));
    std::memcpy(counted, &length, 2);
    std::memcpy(counted + 2, label, static_cast<size_t>(length));
    rc = xoinfo(data_set, info_item::set_label, counted);
    if (rc != 0) return host_failure(state, "ERROR: xoinfo rc = %i", rc, msg::output_label_not_set);
    if (state->by_count > 0) {
        // After a successful run in the database the BY variables are described by the result
        // stream; otherwise they come from the input data set.
        void* by_member = state->indb.stream_request != nullptr ? state->indb.indb_stream : state->input_member;
        if (pass_flagged_variables(*member, by_member, static_cast<int32_t*>(proc->cells[proc_cell::by].pointer),
                                   state->by_count, 0) != 0)
            return 1;
    }
    definer.state = state;
    definer.definitions = *member;
    init_variable_descriptor(&definer.descriptor);
    return 0;
}

// Closes the list of definitions. Only a negative code fails the set-up; a positive one is shown
// under DEBUG and otherwise passes as success.
int32_t end_output(procedure_state* state, void* member) {
    const int32_t rc = xvpute(member);
    if (rc == 0) return 0;
    if (state->debug_rc) print_log_line("ERROR: xvpute re = %i", rc);
    if (rc < 0) {
        print_catalog_message(msg::output_data_set_not_created);
        return 1;
    }
    return 0;
}

// The count is exact: _TYPE_, _NAME_, the BY variables, and n columns including Intercept. With n
// = 5 and one BY variable that is 8. Unlike in define_outest, Intercept is defined even when no
// model has one.
int32_t define_outsscp(procedure_state* state, statement_node* proc, int64_t n) {
    output_definer d{};
    if (start_output(state, proc, state->outsscp_data_set, n + state->by_count + 2, &state->outsscp_member, "SSCP    ",
                     "Sum of Squares and Crossproducts", d) != 0)
        return 1;
    if (d.define("_TYPE_", variable_character, 8, std::nullopt, state->out_row_type) != 0) return 1;
    // The length equals the size of the outsscp_name buffer, which set_up allocates from the same
    // name_width.
    if (d.define("_NAME_", variable_character, state->name_width, msg::variable_name_label, state->outsscp_name) != 0)
        return 1;
    if (d.define(intercept_name, variable_numeric, 8, msg::intercept_label, &state->x_row[0]) != 0) return 1;
    for (int64_t k = 1; k < n; ++k)
        if (d.copy(state->analysis_variables[k], &state->x_row[k]) != 0) return 1;
    return end_output(state, state->outsscp_member);
}

int32_t define_outest(procedure_state* state, statement_node* proc, int64_t n) {
    const uint8_t* s = state->outest.outest_statistic_vars;
    // The 5 covers _MODEL_, _TYPE_, _NAME_, _DEPVAR_ and _RMSE_. The sum is a ceiling: with n = 4,
    // no BY variables and no options it is 9, although without COVOUT only 8 variables are
    // defined.
    int64_t count = n + state->by_count + 5;
    if (state->outest.ridge_requested) count += 2;
    if (state->outest.outest_press_var) count += 1;
    if (s[outest_selector::any]) {
        // Four columns come with the group itself: _IN_, _P_, _EDF_ and _RSQ_. The loop adds one
        // for each flag that is set.
        count += 4;
        for (int k = 1; k < outest_selector_count; ++k) count += s[k] ? 1 : 0;
    }
    output_definer d{};
    if (start_output(state, proc, state->outest_data_set, count, &state->outest_member, "EST     ",
                     "Parameter Estimates and Statistics", d) != 0)
        return 1;
    if (d.define("_MODEL_", variable_character, 32, msg::model_variable_label, state->model_label) != 0) return 1;
    // out_row_type and outsscp_name serve both output data sets, so they have to be filled afresh
    // before a row is put to either.
    if (d.define("_TYPE_", variable_character, 8, msg::type_variable_label, state->out_row_type) != 0) return 1;
    if (state->outest.covout) {
        std::memset(state->outsscp_name, ' ', static_cast<size_t>(state->name_width));
        if (d.define("_NAME_", variable_character, state->name_width, msg::name_variable_label,
                     state->outsscp_name) != 0)
            return 1;
    }
    if (d.define("_DEPVAR_", variable_character, state->name_width, msg::depvar_variable_label, state->outest.outest_depvar) != 0) return 1;
    if (state->outest.ridge_requested) {
        if (d.define("_RIDGE_", variable_numeric, 8, msg::ridge_variable_label, &state->outest.outest_ridge) != 0) return 1;
        if (d.define("_PCOMIT_", variable_numeric, 8, msg::pcomit_variable_label, &state->outest.outest_pcomit) != 0) return 1;
        // A row written without a ridge or PCOMIT value shows missing in both columns.
        state->outest.outest_ridge = state->outest.outest_pcomit = missing_dot();
    }
    if (d.define("_RMSE_", variable_numeric, 8, msg::rmse_variable_label, &state->outest.outest_rmse) != 0) return 1;
    if (state->outest.outest_press_var) {
        if (d.define("_PRESS_", variable_numeric, 8, msg::press_variable_label, &state->outest.outest_press) != 0) return 1;
        state->outest.outest_press = missing_dot();
    }
    if (state->any_intercept)
        if (d.define(intercept_name, variable_numeric, 8, msg::intercept_label, &state->x_row[0]) != 0) return 1;
    // Each variable is bound to the same x_row element that the input and OUTSSCP= use, so one row
    // buffer serves all three in turn.
    for (int64_t k = 1; k < n; ++k)
        if (d.copy(state->analysis_variables[k], &state->x_row[k]) != 0) return 1;
    if (s[outest_selector::any]) {
        // The slots are handed out without gaps, so a statistic's position depends on what was
        // requested. With only SSE and AIC asked for, _SSE_ is in slot 3, _RSQ_ in slot 4 and
        // _AIC_ in slot 5. Code that fills the slots must step through them in this order.
        double* slot = state->outest.outest_statistic_slots;
        if (d.define("_IN_", variable_numeric, 8, msg::in_variable_label, slot++) != 0) return 1;
        if (d.define("_P_", variable_numeric, 8, msg::p_variable_label, slot++) != 0) return 1;
        if (d.define("_EDF_", variable_numeric, 8, msg::edf_variable_label, slot++) != 0) return 1;
        struct statistic {
            const char* name;
            int selector;
            catalogue_message label;
        };
        // The order of this table is the order of both columns and slots. _RSQ_ goes by the group
        // flag and so appears whenever the group does.
        static constexpr statistic statistics[] = {
            {"_SSE_", outest_selector::sse, msg::sse_variable_label},
            {"_MSE_", outest_selector::mse, msg::mse_variable_label},
            {"_RSQ_", outest_selector::any, msg::rsq_variable_label},
            {"_ADJRSQ_", outest_selector::adjrsq, msg::adjrsq_variable_label},
            {"_CP_", outest_selector::cp, msg::cp_variable_label},
            {"_SP_", outest_selector::sp, msg::sp_variable_label},
            {"_JP_", outest_selector::jp, msg::jp_variable_label},
            {"_PC_", outest_selector::pc, msg::pc_variable_label},
            {"_GMSEP_", outest_selector::gmsep, msg::gmsep_variable_label},
            {"_AIC_", outest_selector::aic, msg::aic_variable_label},
            {"_BIC_", outest_selector::bic, msg::bic_variable_label},
            {"_SBC_", outest_selector::sbc, msg::sbc_variable_label},
        };
        for (const statistic& x : statistics)
            if (s[x.selector])
                if (d.define(x.name, variable_numeric, 8, x.label, slot++) != 0) return 1;
    }
    return end_output(state, state->outest_member);
}

int32_t layout_id_values(procedure_state* state) {
    // A length of 0 tells that there is no ID block; without an ID statement the function ends
    // there and allocates nothing.
    state->id_total_length = 0;
    if (state->id_count <= 0) return 0;
    const int32_t rc = xffile(state->input_member, 70, state->id_variables, state->id_count);
    if (rc != 0) {
        print_log_line("ERROR: nonzero return code from xffile, %3i.", rc);
        return 1;
    }
    state->id_lengths =
        static_cast<int32_t*>(pool_alloc_flags(context()->step_pool, int64_t{4} * state->id_count, 0x3006));
    state->id_types =
        static_cast<int32_t*>(pool_alloc_flags(context()->step_pool, int64_t{4} * state->id_count, 0x3006));
    if (state->id_lengths == nullptr || state->id_types == nullptr) {
        print_catalog_message(msg::no_memory_to_start);
        return 1;
    }
    // Kept in 64 bits so that many long character variables cannot overflow the sum before it is
    // compared with the limit.
    int64_t total = 0;
    for (int32_t i = 0; i < state->id_count; ++i) {
        variable_descriptor* d = descriptor_of(state->input_member, state->id_variables[i]);
        if (d == nullptr) return host_failure(state, "ERROR: xvgetd rc = %i", -1, msg::input_variables_unreadable);
        state->id_types[i] = d->type;
        if (d->type == variable_numeric) {
            // A numeric value starts on an 8-byte boundary and character values follow without
            // padding. Lengths of 5 (character), 8 (numeric) and 3 (character) take bytes 0 to 4,
            // 8 to 15 and 16 to 18; the total of 19 is then rounded up to 24.
            total = (total + 7) / 8 * 8 + 8;
            state->id_lengths[i] = 8;
        } else {
            total += d->length;
            state->id_lengths[i] = d->length;
        }
    }
    // The block ends on an 8-byte boundary: the observation-statistics file
    // stores each entry as the ID block followed by doubles, and its readers
    // address those doubles in place.
    total = (total + 7) / 8 * 8;
    if (total > largest_block) {
        print_catalog_message(msg::no_memory_to_start);
        return 1;
    }
    state->id_total_length = static_cast<int32_t>(total);
    state->id_buffer = static_cast<unsigned char*>(pool_alloc_flags(context()->step_pool, total, 0x3006));
    // A null pointer is accepted for a total of 0, since an empty block has nothing to store.
    if (state->id_buffer == nullptr && total > 0) {
        print_catalog_message(msg::no_memory_to_start);
        return 1;
    }
    if (total > 0) std::memset(state->id_buffer, ' ', static_cast<size_t>(total));
    return 0;
}

// Settles the PROC level in two steps. A value outside 0 to 1 is replaced by 0.05, then one too
// close to an end is pulled in: 1.5 gives 0.05, 0 gives 0.0001 and 1 gives 0.9999. Each change
// prints its message.
void decode_alpha(procedure_state* state, statement_node* proc) {
    double alpha = 0.05;
    if (state->is_lfx_proc && given(proc, proc_cell::alpha)) alpha = proc->cells[proc_cell::alpha].number;
    if (alpha < 0 || alpha > 1) {
        alpha = 0.05;
        print_catalog_message(msg::alpha_out_of_range);
    }
    if (alpha < 0.0001) {
        alpha = 0.0001;
        print_catalog_message(msg::alpha_raised);
    }
    if (alpha > 0.9999) {
        alpha = 0.9999;
        print_catalog_message(msg::alpha_lowered);
    }
    state->proc_alpha = alpha;
}

// The bridge gets the PROC statement's cells as they are and finds the BY list by its own index,
// so the two constants must agree.
static_assert(indb_proc_by_cell == proc_cell::by);

// The in-database bridge: loads "qorhylat", hands it the read list without
// its intercept slot, runs it and finishes it once; on any failure the
// eligibility record falls back and the data are read here.  The read list
// gets its intercept slot back in every case.  1 when the set-up fails.
int32_t run_in_database_bridge(procedure_state* state, statement_node* proc) {
    statement_cell* read_list = read_list_cell();
    if (read_list->count <= 1) {
        // No analysis variable (no MODEL or VAR statement): there is
        // nothing to compute anywhere, and the data pass says so.  Whether
        // the database could have computed it is beside the point: the
        // fallback is quiet, and SQLGENERATION=DBMUST does not stop the
        // step before the user's own mistake is named.
        state->indb.zsqluse.notes = 0;
        state->indb.zsqluse.flags |= zsql_flag::fallback_never_stops;
        zsqluse_fallback(&state->indb.zsqluse);
        state->indb.in_database_result = 0;
        state->indb.stream_request = nullptr;
        return 0;
    }
    // The read list has not been changed at this point, so there is no slot to put back before
    // returning.
    if (!state->indb.in_database_result) {
        zsqluse_fallback(&state->indb.zsqluse);
        return 0;
    }
    auto* elements = static_cast<int32_t*>(read_list->pointer);
    if (read_list->count > 0) {
        // The ranges overlap, hence memmove. The list 0, 3, 5 becomes 3, 5 with a count of 2, and
        // the last element's old copy is ignored until the list grows again.
        std::memmove(elements, elements + 1, static_cast<size_t>(read_list->count - 1) * sizeof(int32_t));
        read_list->count -= 1;
    }
    // Places a weighting list in a numbered cell of the PROC statement. Without such a variable,
    // or on a statement with too few cells, nothing is written.
    auto hand_over = [&](int index, int32_t count, int32_t* list) {
        if (count <= 0 || proc->cell_count <= index) return;
        proc->cells[index].count = count;
        proc->cells[index].pointer = list;
    };
    hand_over(21, state->freq_count, state->freq_variable);
    hand_over(22, state->weight_count, state->weight_variable);
    indb_bridge_request request;
    std::memset(&request, 0, sizeof request);
    request.input = state->input_member;
    request.freq_cell = proc->cell_count > 21 ? &proc->cells[21] : nullptr;
    request.weight_cell = proc->cell_count > 22 ? &proc->cells[22] : nullptr;
    request.proc_statement = proc->cells;
    // Passed by address, so the bridge can store its result stream directly in the state. This is
    // why a null test on indb_stream after the run shows whether one came back.
    request.indb_stream = &state->indb.indb_stream;
    request.byte_217 = 1;
    // From here each stage runs only if the one before succeeded, and ok carries the outcome down
    // to the choice between database and local reading.
    bool ok = load_image(&request.image, "qorhylat", 3, 1, 0, 1) == 0 && request.image != nullptr;
    void* entry = nullptr;
    if (ok) ok = get_image_entry(request.image, &entry) == 0;
    if (ok && entry != nullptr) ok = reinterpret_cast<int32_t (*)(void*, void*)>(entry)(&request, nullptr) == 0;
    if (ok) {
        if (request.lists != nullptr && request.list_count < request.list_capacity)
            request.lists[request.list_count++] = read_list;
        else
            raise_overflow_fault(12);
        ok = request.run != nullptr && request.run(&request) == 0;
        // Called after a failed run too, so that the bridge can end what it began.
        if (request.finish != nullptr) request.finish(&request);
        // A run that reports success but hands back no result stream has
        // nothing to read: it is a failure, not an empty analysis.
        if (state->indb.indb_stream == nullptr) ok = false;
    }
    // The bridge's session (its result descriptor) stays for the step.
    if (request.session != nullptr) state->indb.in_database_session = request.session;
    if (ok) {
        zsqluse_done(&state->indb.zsqluse);
        // A non-null stream_request is the mark of success for the rest of the set-up;
        // start_output goes by it when it picks the source of the BY variables.
        state->indb.stream_request = state->indb.indb_stream;
    } else {
        // The failure is the reason the rows are read here (the bridge
        // has said what the database answered, when it asked).
        zsqlwhy_text(&state->indb.zsqluse.reasons, u"The database could not compute the crossproducts.");
        zsqluse_fallback(&state->indb.zsqluse);
        state->indb.stream_request = nullptr;
        state->indb.in_database_result = 0;
        state->bulk_read = 0;
    }
    // Undoes the earlier shift: the count goes back to its old value and 3, 5 becomes 0, 3, 5
    // again. The pointer is fetched anew because reserving may move the list.
    if (list_reserve(read_list, list_of_int32, 1) != 0) {
        print_catalog_message(msg::no_memory_to_start);
        return 1;
    }
    elements = static_cast<int32_t*>(read_list->pointer);
    std::memmove(elements + 1, elements, static_cast<size_t>(read_list->count - 1) * sizeof(int32_t));
    elements[0] = 0;
    if (state->indb.stream_request == nullptr) {
        // Starts at 0, so a query that fails without writing an answer counts as not rereadable.
        int32_t rereadable = 0;
        xoinfo(state->input_member, info_item::rereadable, &rereadable);
        // The fallback cannot read this input: the step stops, and says why.
        if (rereadable != 1) {
            print_catalog_message(msg::indb_fallback_cannot_read);
            return 1;
        }
    }
    return 0;
}

// Each stage builds on the earlier ones: the scan yields n, n sizes the arrays, the arrays are
// bound to the input, and the output data sets bind to the same arrays. The first failure returns
// 1 and skips the rest.
int32_t set_up(statement_context* statements) {
    procedure_state* state = current_state();
    std::memset(state->indb.indb_note_counts, 0, sizeof state->indb.indb_note_counts);
    if (statements->step_rc != 0) {
        // A statement of the first RUN group was rejected: nothing of the
        // step runs, this group's statements or a later group's.
        print_catalog_message(msg::statements_not_run_after_error);
        return 1;
    }
    statement_node* proc = statements->first_statement;
    if (proc == nullptr) {
        print_catalog_message(msg::no_statements);
        return 1;
    }
    const bool full = state->is_lfx_proc != 0;
    const bool rsquare = state->is_rsquare_proc != 0;
    state->proc_statement = proc;
    // The PROC options are read for these two procedures only; for any other these flags are 0
    // without a look at the bits.
    state->proc_noprint = (full || rsquare) && bit(proc, proc_bit::noprint);
    state->proc_all = (full || rsquare) && bit(proc, proc_bit::all);
    state->debug_rc = (full || rsquare) && bit(proc, proc_bit::debug);
    state->singular = 1.110223024625157e-09;
    // A negative tolerance would mark every pivot singular; the MODEL
    // statements keep the default in its place.
    if ((full || rsquare) && given(proc, proc_cell::singular) && !(proc->cells[proc_cell::singular].number >= 0))
        print_catalog_message(msg::singular_negative);
    state->memory_limit =
        given(proc, proc_cell::maxmemory) ? static_cast<int64_t>(proc->cells[proc_cell::maxmemory].number) : 2147483647;
    state->by_count = list_count(cell(proc, proc_cell::by));

    statement_cell* data = cell(proc, proc_cell::data);
    void* input = data != nullptr ? data->handle : nullptr;
    // Ends the set-up without a message of its own; process_proc_statement still makes sure the
    // step has an error code.
    if (input == nullptr) return 1;
    member_set_access(input, 3, cell(proc, proc_cell::access), 0);
    if (statement_cell* access = cell(proc, proc_cell::access)) access->flag = 1;
    member_reset(input);
    int32_t one = 1;
    xoinfo(input, info_item::read_ahead, &one);
    state->input_member = input;

    std::memset(&state->indb.zsqluse, 0, sizeof state->indb.zsqluse);
    state->indb.zsqluse.data_set = input;
    state->indb.zsqluse.required_functions = "'QOR_LITTLEENDIAN','QOR_TACORR', 'QOR_TOVB'";
    // USESQL=NO reads the rows locally whatever the test finds: nothing it
    // meets on its way (SQLGENERATION=DBMUST included) stops the step.
    const bool usesql_no = given(proc, proc_cell::usesql) && proc->cells[proc_cell::usesql].number == proc_usesql::no;
    // Only the low byte of the result is the answer; nonzero means that nothing found stands
    // against the database.
    const int32_t eligible =
        zsqluse1(&state->indb.zsqluse, usesql_no ? 2 | zsql_flag::fallback_never_stops : 2) & 0xFF;
    state->indb.in_database = state->indb.zsqluse.dbmust;
    if (eligible != 0) {
        // Only is_lfx_proc can go on with a database result. For the others a required database
        // ends the step here, and otherwise a note is printed and the rows are read locally.
        if (!full) {
            state->indb.in_database_result = 0;
            if (state->indb.zsqluse.dbmust) {
                print_catalog_message(msg::indb_required_not_possible);
                end_step(1012, 0);
            }
            print_catalog_message(msg::indb_not_possible);
            // That note is the reason the rows are read here: the fallback
            // has no other to show, and says nothing of a missing one.
            state->indb.zsqluse.notes = 0;
        } else {
            state->indb.in_database_result = usesql_no ? 0 : 1;
            // Nothing stood against the database: USESQL=NO is the reason
            // the rows are read here, and the fallback says so.
            if (usesql_no) zsqlwhy(&state->indb.zsqluse.reasons, indb_message::blocking_option, "USESQL=", "NO");
        }
    } else {
        state->indb.in_database_result = 0;
    }

    if (full || rsquare) {
        state->outsscp_data_set = given(proc, proc_cell::outsscp) ? proc->cells[proc_cell::outsscp].handle : nullptr;
        state->outest_data_set = given(proc, proc_cell::outest) ? proc->cells[proc_cell::outest].handle : nullptr;
        state->outest.covout = bit(proc, proc_bit::covout);
        state->outest.tableout = full && bit(proc, proc_bit::tableout);
        // COVOUT and TABLEOUT without OUTEST= only bring a message. Both flags keep their values
        // and the step continues.
        if (state->outest_data_set == nullptr) {
            if (state->outest.covout) print_catalog_message(msg::covout_needs_outest);
            if (state->outest.tableout) print_catalog_message(msg::tableout_needs_outest);
        }
    }
    if (full) {
        state->outest.proc_ridge_given = given(proc, proc_cell::ridge);
        state->outest.proc_pcomit_given = given(proc, proc_cell::pcomit);
        // Has to be set before scan_statements, which can add a request from a MODEL statement and
        // withdraws it when there is no OUTEST= data set.
        state->outest.ridge_requested = state->outest.proc_ridge_given || state->outest.proc_pcomit_given;
        state->proc_lackfit = bit(proc, proc_bit::lackfit);
    }
    decode_alpha(state, proc);
    state->plots.weights_changed = 0;
    setup_graphics(state, proc);
    if (scan_statements(state, proc) != 0) return 1;
    // n counts the intercept's slot and is at least 1. The bridge shortens the list but restores
    // its length before it succeeds, so this n stays valid for every later stage.
    const int64_t n = read_list_cell()->count;
    if (setup_read_path(state, proc, n) != 0) return 1;
    if (compute_widths(state, n) != 0) return 1;
    if (bulk_reader_checks(state, proc) != 0) return 1;
    // Has to come before the output data sets are defined, because start_output takes the BY
    // variables from the stream this may produce.
    if (run_in_database_bridge(state, proc) != 0) return 1;
    if (state->threads.details) perf_settings_table();
    if (allocate_work_arrays(state, n) != 0) return 1;
    // The size comes from compute_widths. The floor of 1 matters because alloc_array answers null
    // for a count of 0, which would be taken for lack of memory.
    state->outsscp_name = static_cast<char*>(alloc_array(std::max<int32_t>(state->name_width, 1), 1));
    state->outest.outest_depvar = static_cast<char*>(alloc_array(std::max<int32_t>(state->name_width, 1), 1));
    if (state->outsscp_name == nullptr || state->outest.outest_depvar == nullptr) {
        print_catalog_message(msg::no_memory_to_start);
        return 1;
    }
    // These are fixed-width character slots without terminators; a value not yet set must read as
    // blanks.
    std::memset(state->outsscp_name, ' ', static_cast<size_t>(state->name_width));
    std::memset(state->outest.outest_depvar, ' ', static_cast<size_t>(state->name_width));
    std::memset(state->out_row_type, ' ', sizeof state->out_row_type);
    std::memset(state->model_label, ' ', sizeof state->model_label);
    if (create_utility_files(state) != 0) return 1;
    if (input_type(state) != 0) return 1;
    if (make_accessor(state, n) != 0) return 1;
    if (bind_analysis_variables(state, n) != 0) return 1;
    if (state->outsscp_data_set != nullptr && define_outsscp(state, proc, n) != 0) return 1;
    if (state->outest_data_set != nullptr && define_outest(state, proc, n) != 0) return 1;
    prepare_overlay(state);
    if (layout_id_values(state) != 0) return 1;
    late_plot_adjustments(state);
    return 0;
}

}  // namespace

// Compares eight characters. The array parameter accepts only a literal of exactly eight
// characters plus its terminator, so a keyword with the wrong padding does not compile.
bool keyword_is(const statement_node* node, const char (&text)[9]) { return std::memcmp(node->keyword, text, 8) == 0; }

// Appends the numbers that are not yet in the read list, in the order given. Zero and negative
// numbers are passed over, and an empty list succeeds without creating the read list.
int32_t add_read_variables(statement_cell* list) {
    if (list_count(list) == 0) return 0;
    if (!prepare_read_list()) return 1;
    statement_cell* read_list = read_list_cell();
    const auto* numbers = static_cast<const int32_t*>(list->pointer);
    for (int32_t i = 0; i < list->count; ++i) {
        const int32_t number = numbers[i];
        if (number <= 0) continue;
        // Fetched again for each number, because an append in the pass before may have moved the
        // storage.
        const auto* elements = static_cast<const int32_t*>(read_list->pointer);
        bool present = false;
        // Starts at 1, past the intercept's slot, which is no variable number.
        for (int32_t k = 1; k < read_list->count && !present; ++k) present = elements[k] == number;
        if (present) continue;
        if (list_reserve(read_list, list_of_int32, 1) != 0) {
            print_catalog_message(msg::no_memory_to_start);
            return 1;
        }
        // list_reserve has already raised the count, so the new element is the last one.
        static_cast<int32_t*>(read_list->pointer)[read_list->count - 1] = number;
    }
    return 0;
}

// For input from a database engine, marks the variables with bit 0x400 while the host copies them
// and clears the bit afterwards. Other input goes straight to the host routine.
int32_t pass_flagged_variables(void* definitions, void* member, int32_t* variables, int64_t count, int64_t option) {
    int32_t flag = 0;
    xoinfo(member, info_item::dbms_engine, &flag);
    if (flag == 0) return member_mark_variables(definitions, member, variables, count, option);
    auto mark = [&](bool on) {
        for (int64_t i = 0; i < count; ++i) {
            // A number can be negative here, and its absolute value names the variable. It is
            // widened before the sign changes, since the smallest 32-bit integer has no positive
            // 32-bit counterpart.
            const int64_t number = variables[i] < 0 ? -int64_t{variables[i]} : variables[i];
            variable_descriptor* d = descriptor_of(member, number);
            if (d == nullptr) continue;
            d->variable_flags = static_cast<uint16_t>(on ? (d->variable_flags | 0x400) : (d->variable_flags & ~0x400));
        }
    };
    mark(true);
    // The code is held back until the marks are cleared, so a failure leaves no marked descriptors
    // behind.
    const int32_t rc = member_mark_variables(definitions, member, variables, count, option);
    mark(false);
    return rc;
}

// Returns the set-up's own result. A nonzero step_rc that is already recorded is kept and not
// replaced by 1.
int32_t process_proc_statement(statement_context* statements) {
    const int32_t rc = set_up(statements);
    // A set-up that fails ends the step with an error code, whatever the
    // host had recorded.
    if (rc != 0 && statements->step_rc == 0) statements->step_rc = 1;
    return rc;
}

}  // namespace lfx
