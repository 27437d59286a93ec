// The report of a fitted model: its output level ("Model", named by the
// label with ".n" after a refit), the refit notes, and the driver that calls
// the fitted-model report, the OUTEST= rows, the ridge estimates and the
// observation statistics in their fixed order.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "contract/data_records.h"
#include "crossproducts/crossproducts.h"
#include "frame/host_binding.h"
#include "contract/missing.h"
#include "statements/model.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/subsystems.h"
#include "report/fit_results.h"

namespace lfx {

namespace {

// Drives the report of a fitted model from the procedure state. report_model_results checks that
// the sums are usable, opens the model's output level, then sweeps, stores and reports each
// dependent in turn before going on to ridge estimates and observation statistics. The level is
// reopened when refit_count, which note_model_refit raises, differs from the count recorded at the
// last opening. Reports read current_dependent and the swept matrix, so both must be set for a
// dependent before its results are taken. A result other than done ends the dependent loop and
// keeps the later output from being displayed.
int32_t refit_digits(int32_t k) { return k <= 9 ? 1 : k <= 99 ? 2 : k <= 999 ? 3 : 4; }

// The label is handled by length, not by a terminator. At most 32 characters count, trailing
// blanks are dropped, and a label of blanks alone gives 0.
int32_t trimmed_label_length(const procedure_state* s) {
    int32_t length = s->model_label_length > 32 ? 32 : s->model_label_length;
    while (length > 0 && s->model_label[length - 1] == ' ') --length;
    return length;
}

// Reads level_name and its length, so the level must have been named first. The reset is sent
// ahead of the new title so that it cannot act on that title.
void write_titles(procedure_state* s) {
    pxo_attribute reset[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_reset, 3)};
    pxo_send(s->output_manager, pxo_op::set_context, reset);
    pxo_attribute title[] = {
        pxo_cell(0, 0), cell_integer(pxo_key::title_line, 2), cell_integer(pxo_key::minus_one, -1),
        cell_string(pxo_key::text,
                    make_message_string_args(msg::model_name_title, int64_t{s->level_name_length}, s->level_name))};
    pxo_send(s->output_manager, pxo_op::set_context, title);
}

// The handle is read back from cells[0] after the send, so the new-handle cell must stay first.
// The caller closes the group with close_group.
void* open_group(procedure_state* s, const char* name, catalogue_message label) {
    pxo_attribute cells[] = {cell_new_handle(pxo_key::new_handle), cell_string(pxo_key::name, make_string(name, -1)),
                             cell_string(pxo_key::label, make_message_string(label)),
                             cell_integer(pxo_key::key_435, 0)};
    pxo_send(s->output_manager, pxo_op::create_group, cells);
    return cells[0].value.address;
}

// Accepts null, so a caller that opened no group can close unconditionally.
void close_group(void* group) {
    if (group != nullptr) pxo_close(group);
}

// ---- the item-store bridge's model record -------------------------------------

template <class T>
T bridge_field(const void* base, size_t offset) {
    // Copying the bytes lets a field be read at any offset, whatever its alignment. The caller
    // must know that a T really lies there.
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(base) + offset, sizeof v);
    return v;
}
template <class T>
void set_bridge_field(void* base, size_t offset, T v) {
    std::memcpy(static_cast<unsigned char*>(base) + offset, &v, sizeof v);
}

template <class F>
F bridge_routine(itemstore_bridge_record* bridge, int slot) {
    // Gives null when the bridge, its table or the slot is absent, and callers test for that
    // before calling. The signature F is not checked against the routine.
    if (bridge == nullptr || bridge->routines == nullptr || bridge->routines[slot] == nullptr) return nullptr;
    return reinterpret_cast<F>(bridge->routines[slot]);
}

// Copies the host's description of data-set variable `number` into the
// 160-byte block `out`; false when the host has none.
bool describe_variable(procedure_state* s, int32_t number, unsigned char* out) {
    void* descriptor = nullptr;
    // On failure `out` is left untouched, so callers zero the block beforehand and an undescribed
    // variable reads as zeros.
    if (get_variable_descriptor(s->input_member, number, &descriptor) != 0 || descriptor == nullptr) return false;
    std::memcpy(out, descriptor, 160);
    return true;
}

// Builds the model record of the current model in a private pool: the
// dependents' and regressors' descriptions and one effect per regressor
// after the intercept.  Null when an allocation fails.
void* build_model_record(procedure_state* s) {
    memory_pool* pool = pool_create(nullptr, 1024, 0x1004);
    if (pool == nullptr) return nullptr;
    auto block = [&](int64_t bytes) { return static_cast<unsigned char*>(pool_alloc_flags(pool, bytes, 0x3006)); };
    const int32_t r = s->nregressors;
    // Effect 0 is the intercept and effect e belongs to regressor e - 1 of the description array.
    // With 3 regressors there are 4 effects. With none, the arrays still get one entry, but the
    // record stores a null regressor pointer.
    const int32_t effects = r + 1;
    unsigned char* model = block(368);
    unsigned char* header = block(48);
    unsigned char* dependents = block(160 * int64_t{s->ndep});
    unsigned char* part = block(312);
    unsigned char* regressor_block = block(8 * int64_t{r > 0 ? r : 1});
    unsigned char* regressors = block(160 * int64_t{r > 0 ? r : 1});
    unsigned char* effect_records = block(216 * int64_t{effects});
    unsigned char* effect_block = block(16 * int64_t{effects});
    // The blocks are tested together before the first write to any of them.
    if (model == nullptr || header == nullptr || dependents == nullptr || part == nullptr ||
        regressor_block == nullptr || regressors == nullptr || effect_records == nullptr || effect_block == nullptr)
        return nullptr;
    std::memset(model, 0, 368);
    std::memset(header, 0, 48);
    std::memset(part, 0, 312);
    set_bridge_field(header, 0, s->input_member);
    // The header keeps the pool's address, so a holder of the record can reach the pool that its
    // blocks live in.
    set_bridge_field(header, 40, static_cast<void*>(pool));
    set_bridge_field(model, 0, static_cast<void*>(header));
    set_bridge_field(model, 8, s->ndep);
    set_bridge_field(model, 16, static_cast<void*>(dependents));
    set_bridge_field(model, 72, static_cast<void*>(part));
    set_bridge_field(model, 120, static_cast<void*>(regressor_block));
    for (int32_t d = 0; d < s->ndep; ++d) {
        std::memset(dependents + 160 * d, 0, 160);
        // Two lookups are needed: the dependent's position among the analysis variables, then that
        // variable's number in the input data set.
        const int32_t position = s->dependent_variables[d];
        describe_variable(s, s->analysis_variables[position], dependents + 160 * d);
    }
    part[4] = 0x20;
    set_bridge_field(part, 32, r);
    set_bridge_field(part, 40, static_cast<void*>(r > 0 ? regressors : nullptr));
    set_bridge_field(part, 104, effects);
    set_bridge_field(part, 112, static_cast<void*>(effect_records));
    set_bridge_field(part, 120, static_cast<void*>(effect_block));
    std::memset(effect_block, 0, 16 * static_cast<size_t>(effects));
    for (int32_t e = 0; e < effects; ++e) {
        unsigned char* effect = effect_records + 216 * e;
        std::memset(effect, 0, 216);
        const char* name = "INTERCEPT";
        int32_t name_length = 9;
        int32_t* index = nullptr;
        if (e > 0) {
            unsigned char* description = regressors + 160 * (e - 1);
            std::memset(description, 0, 160);
            // regressor_variables is read from index 1 on, while the descriptions are stored from
            // 0, hence e here and e - 1 above.
            const int32_t position = s->regressor_variables[e];
            describe_variable(s, s->analysis_variables[position], description);
            description[12] = 2;
            // Midpoint and half-range of the regressor's values.
            const int32_t i = e;
            const double high = s->variable_max != nullptr ? s->variable_max[i] : 0.0;
            const double low = s->variable_min != nullptr && i + 1 <= s->nvars ? s->variable_min[i + 1] : 0.0;
            set_bridge_field(description, 16, (high + low) / 2);
            set_bridge_field(description, 24, (high - low) / 2);
            // A length of -1 means there is no name, another negative length means the text ends
            // at its terminator, and otherwise the length is used as given. A description left at
            // zeros has null text, so its effect gets no name.
            const int16_t length = bridge_field<int16_t>(description, 44);
            const char* text = bridge_field<const char*>(description, 72);
            name = nullptr;
            name_length = 0;
            if (length != -1 && text != nullptr) {
                name_length = length < 0 ? static_cast<int32_t>(std::strlen(text)) : length;
                name = text;
            }
            // Each regressor effect has its own one-entry index list holding the zero-based
            // regressor number. The effect and its term record share this list.
            index = reinterpret_cast<int32_t*>(block(8));
            if (index == nullptr) return nullptr;
            *index = e - 1;
            set_bridge_field(effect, 20, int32_t{1});
            set_bridge_field(effect, 28, int32_t{1});
            set_bridge_field(effect, 32, static_cast<void*>(index));
        } else {
            set_bridge_field(effect, 20, int32_t{1});
        }
        char* copy = nullptr;
        if (name != nullptr) {
            // The name is copied with a terminator into the record's own pool, so the record does
            // not depend on the descriptor's text. The effect and its term point at the same copy.
            copy = reinterpret_cast<char*>(block(name_length + 1));
            if (copy == nullptr) return nullptr;
            std::memcpy(copy, name, static_cast<size_t>(name_length));
            copy[name_length] = '\0';
        }
        set_bridge_field(effect, 0, static_cast<void*>(copy));
        set_bridge_field(effect, 16, e);
        unsigned char* term = block(128);
        if (term == nullptr) return nullptr;
        std::memset(term, 0, 128);
        if (e > 0) {
            term[8] = 1;
            set_bridge_field(term, 16, static_cast<void*>(index));
        }
        set_bridge_field(term, 104, static_cast<void*>(copy));
        set_bridge_field(term, 112, name_length);
        set_bridge_field(effect, 208, static_cast<void*>(term));
        // The count grows as each effect is completed and ends at r + 1.
        set_bridge_field(part, 0, e + 1);
    }
    return model;
}

}  // namespace

// Builds the name in a buffer of 32 characters and a terminator, and returns its length. "MODEL1"
// stays as it is for refit 0 and becomes "MODEL1.2" for refit 2.
int32_t model_level_name(const char* label, int32_t label_length, int32_t refit, char (&name)[33]) {
    int32_t length = label_length > 32 ? 32 : label_length;
    while (length > 0 && label[length - 1] == ' ') --length;
    if (refit <= 0) {
        std::memcpy(name, label, static_cast<size_t>(length));
        name[length] = '\0';
        return length;
    }
    const int32_t d = refit_digits(refit);
    // The label is cut to leave room for the dot and the digits. A 32-character label at refit 12
    // keeps 29 characters, and 29 + 1 + 2 = 32.
    if (length + d >= 31) length = 31 - d;
    std::memcpy(name, label, static_cast<size_t>(length));
    const int written = std::snprintf(name + length, sizeof name - static_cast<size_t>(length), ".%d", refit);
    // snprintf returns the length it wanted, not what fitted, so the result is capped at 32 for
    // numbers longer than refit_digits allows for.
    return length + (written > 0 ? written : 0) > 32 ? 32 : length + written;
}

// Reuses the open level as long as no refit has happened since it was opened. Mode 1 sends the
// titles even then, mode 0 only with a new level, and mode -1 opens a level without titles.
int32_t begin_model_output_mode(int32_t mode) {
    procedure_state* s = current_state();
    if (s->refit_count == s->level_refit_count && s->model_output_level != nullptr) {
        if (mode == 1) write_titles(s);
        return 0;
    }
    // The old level is closed and its handle cleared before the next is created, so two model
    // levels are never held at once.
    if (s->model_output_level != nullptr) pxo_close(s->model_output_level);
    s->model_output_level = nullptr;
    char name[33];
    s->level_name_length = model_level_name(s->model_label, s->model_label_length, s->refit_count, name);
    // level_name is padded with blanks and has no terminator of its own. Readers must use
    // level_name_length with it.
    std::memset(s->level_name, ' ', sizeof s->level_name);
    std::memcpy(s->level_name, name, static_cast<size_t>(s->level_name_length));
    s->model_label_object = make_string(name, s->level_name_length);
    pxo_attribute cells[] = {cell_new_handle(pxo_key::new_handle),
                             cell_string(pxo_key::name, make_label_string(name, s->level_name_length)),
                             cell_string(pxo_key::label, s->model_label_object),
                             cell_integer(pxo_key::model_level, 1),
                             cell_integer(pxo_key::char_width, 32),
                             cell_string(pxo_key::level_type, make_string("Model", -1))};
    pxo_send(s->output_manager, pxo_op::create_group, cells);
    s->model_output_level = cells[0].value.address;
    // Recording the count is what lets the next call find this level current.
    s->level_refit_count = s->refit_count;
    if (mode == -1) return 0;
    write_titles(s);
    return 0;
}

int32_t begin_model_output() { return begin_model_output_mode(0); }
int32_t begin_model_output_titled() { return begin_model_output_mode(1); }

void* note_model_refit(catalogue_message message) {
    procedure_state* s = current_state();
    // Raising the count makes the next begin_model_output close the present level and open one
    // with the new suffix.
    const int32_t k = ++s->refit_count;
    int32_t length = trimmed_label_length(s);
    const int32_t d = refit_digits(k);
    // The same cut as in model_level_name, so the note and the output level show the same name: at
    // refit 10 a full label keeps 29 characters.
    if (length + d > 31) length = 31 - d;
    print_catalog_message(message, int64_t{length}, s->model_label, int64_t{k});
    s->model_label_object = make_message_string_args(message, int64_t{length}, s->model_label, int64_t{k});
    s->pure_error_valid = 0;
    return s->model_label_object;
}

// The fit statistics of one dependent kept for the diagnostic graphs.
void fill_dependent_fit(procedure_state* s, int32_t d, int32_t column) {
    // Each dependent owns 17 consecutive values, so dependent 2 starts at value 34.
    double* f = static_cast<double*>(s->dependent_fit) + 17 * static_cast<int64_t>(d);
    const double missing = std::bit_cast<double>(missing_dot_bits);
    // Every slot starts as missing, and each is filled only if its own conditions hold. A
    // statistic that cannot be computed, or an early return, therefore leaves a missing value and
    // not an older one.
    for (int k = 0; k < 17; ++k) f[k] = missing;
    const double n = s->sum_freqs_used;
    const double p = s->nswept;
    f[0] = n;
    f[1] = n - p > 0 ? n - p : 0;
    f[2] = p;
    const double mean = s->column_means != nullptr ? s->column_means[column] : missing;
    f[3] = mean;
    if (s->swept == nullptr || s->original_diagonal == nullptr) return;
    // The diagonal of row c in packed storage is c(c+1)/2 + c, which equals c(c+3)/2: for column 3
    // it is 9. After the sweep this element holds the error sum of squares.
    const int64_t diag = static_cast<int64_t>(column) * (column + 3) / 2;
    const double tiny = 1.110223024625157e-14 * s->original_diagonal[column];
    double sse = s->swept[diag];
    double tss =
        s->restrict_intercept ? s->uncorrected_total[column] : (s->total_ss != nullptr ? s->total_ss[column] : 0.0);
    // Sums that are tiny beside the column's original diagonal are rounding and count as 0. For a
    // diagonal of 1e6 the limit is about 1.1e-8. An error sum still negative after this is treated
    // as unavailable.
    if (std::fabs(sse) < tiny) sse = 0;
    if (std::fabs(tss) < tiny) tss = 0;
    const bool have_sse = sse >= 0;
    if (have_sse) f[5] = sse;
    const double edf = n - p;
    double mse = missing;
    bool have_mse = false;
    if (edf > 0 && have_sse) {
        mse = sse / edf;
        have_mse = true;
        f[6] = mse;
        // The coefficient of variation: a mean square error of 4 and a mean of 10 give 20. A zero
        // or missing mean leaves it missing.
        if (mean != 0 && !std::isnan(mean)) f[4] = 100.0 * std::sqrt(mse) / mean;
    }
    bool have_r2 = false;
    double r2 = 0;
    // An error sum above the total leaves R-square missing here, not negative. A total of 100 with
    // an error sum of 25 gives 0.75.
    if (tss > 0 && tss - sse >= 0 && have_sse) {
        r2 = (tss - sse) / tss;
        if (r2 > 1) r2 = 1;
        f[7] = r2;
        have_r2 = true;
    }
    const double i = s->has_intercept ? 1 : 0;
    // With n = 20, p = 3, an intercept and R-square 0.75 this is 1 - 19 * 0.25 / 17, about 0.72.
    // When restrict_intercept is 1 it gives back the degree of freedom taken for the intercept, in
    // step with the uncorrected total used above.
    if (have_r2 && edf > 0) f[8] = 1 - (n - i + s->restrict_intercept) * (1 - r2) / edf;
    // A value of -1 stands for no variance estimate. A usable selection value is a fraction of the
    // total sum of squares and is preferred; otherwise the model's own mean square error serves.
    double sigma2 = -1;
    if (sse > 0 && n > 0 && tss > 0) {
        const double v = s->dependent_selection_value != nullptr ? s->dependent_selection_value[d] : 0;
        if (std::isfinite(v) && v > 0)
            sigma2 = v * tss;
        else if (edf > 0)
            sigma2 = sse / edf;
    }
    // The logarithm needs a positive error sum, so a perfect fit leaves these criteria missing.
    // With n = 20, an error sum of 20 and p = 3, l is 0 and f[9] is 6.
    if (sse > 0 && n > 0) {
        const double l = n * std::log(sse / n);
        f[9] = l + 2 * p;
        f[15] = l + p * std::log(n);
        if (sigma2 > 0) {
            const double q = n * sigma2 / sse;
            f[10] = l + 2 * (p + 2) * q - 2 * q * q;
        }
    }
    // If sigma2 is the model's own mean square error, sse / sigma2 is n - p and the result is just
    // p. It tells something only when sigma2 comes from the selection value.
    if (sigma2 > 0 && have_sse) f[11] = sse / sigma2 - n + 2 * p;
    // One error degree of freedom would make the divisor zero, so the value stays missing. With n
    // = 20, p = 3 and a mean square error of 2 it is 2 * 21 * 18 / (20 * 16) = 2.3625.
    if (have_mse && n > 0 && edf - 1 != 0) f[12] = mse * (n + 1) * (n - 2) / (n * (edf - 1));
    if (have_mse && n > 0) f[13] = (n + p) * mse / n;
    if (have_r2 && edf > 0) f[14] = (n + p) * (1 - r2) / edf;
    if (have_mse && edf - 1 != 0) f[16] = mse / (edf - 1);
}

// Mode 1 prints whatever print_enabled says. Mode 0 prints only if that is set, and is the mode
// that can write OUTEST= rows and ridge estimates. Models without usable sums return done after
// their message, so the step goes on.
int32_t report_model_results(int32_t mode) {
    procedure_state* s = current_state();
    const model_option_bytes& o = s->model_options;
    const bool printing = mode == 1 || s->print_enabled == 1;
    int32_t rc = statement_result::done;
    // Only REWEIGHT can leave a fitted model without observations: nothing
    // can be refitted.  A BY group that had none before REWEIGHT (or PAINT)
    // is not reported for the reason the group itself gives.
    if (!(s->sum_freqs_used > 0)) {
        // The crossproducts kept from before reweighting tell the two cases apart: a positive
        // first element means that the observations were there and have been lost since.
        if (s->pristine_sscp != nullptr && s->pristine_sscp[0] > 0) {
            print_catalog_message(msg::reweight_no_observations_left);
            return rc;
        }
        report_no_usable_observations(s);
        return rc;
    }
    // REWEIGHT weights so large that the sums overflowed (the refit said
    // so), or so small that their sum lost its digits (below 2^-970), give
    // sums without meaning (the data pass refuses such data itself).
    const bool reweighted = s->pristine_sscp != nullptr && s->sscp_copy != nullptr;
    if (reweighted && !sscp_is_finite(s->sscp_copy, s->nvars + 1)) return rc;
    if (reweighted && s->sscp_copy[0] > 0 && s->sscp_copy[0] < 0x1p-970) {
        print_catalog_message(msg::reweighted_sums_underflow);
        step_error_went_on();
        return rc;
    }
    if (o.xpx && printing) {
        // The level must be open before the table is printed, so that the table lands under this
        // model.
        begin_model_output();
        rc = print_crossproducts_table();
        if (rc != statement_result::done) return rc;
    }
    // The all-subsets search writes the rows of its models; a refit of the
    // model it recorded writes its own.
    const bool outest_rows =
        mode == 0 && s->outest_data_set != nullptr && (s->selection_method != 6 || s->selection.subset_model_edited);
    const bool fit_group =
        printing && (o.i || s->print_anova || o.covb || o.corrb || o.collin || o.collinoint || o.seqb);
    const bool device_graphics = s->graphics != nullptr;
    if (fit_group || outest_rows || device_graphics || s->graphics_on) {
        begin_model_output();
        // PRESS needs the observation statistics before the rows of the dependents are written.
        // They are computed only if the stored ones belong to another revision of the model, and a
        // failure keeps the loop below from starting.
        if (s->press_requested && !s->obsstats.statistics_current(s->model_revision))
            rc = compute_observation_statistics(1, nullptr);
        void* group = fit_group ? open_group(s, "Fit", msg::fit_level_label) : nullptr;
        itemstore_bridge_record* bridge = s->itemstore_bridge;
        // The model goes to the item store once. The flag set after the loop makes a later report
        // skip the storing and, in mode 0, print a message instead.
        const bool store_model = bridge != nullptr && !s->itemstore_model_reported;
        double* coefficients = nullptr;
        int32_t coefficient_count = 0;
        if (store_model) {
            void* sub = bridge_field<void*>(bridge, 0x158);
            void* counters = sub != nullptr ? bridge_field<void*>(sub, 0x18) : nullptr;
            if (s->ndep >= 2) {
                if (counters != nullptr) set_bridge_field(counters, 0xCC, bridge_field<int32_t>(counters, 0xCC) + 1);
                set_bridge_field(bridge, 0x19C, bridge_field<int32_t>(bridge, 0x19C) + 1);
            }
            void* record = build_model_record(s);
            // If the record could not be built, the bridge's pointer and its flag are both left as
            // they were.
            if (record != nullptr && sub != nullptr) {
                set_bridge_field(sub, 0x120, record);
                set_bridge_field(bridge, 0x138, uint8_t{1});
            }
            // One entry per effect, and room for every column written below.
            const int32_t effects = s->nregressors + 1;
            coefficient_count = effects > s->nvars + 1 ? effects : s->nvars + 1;
            coefficients =
                static_cast<double*>(pool_alloc_flags(context()->step_pool, 8 * int64_t{coefficient_count}, 0x3004));
            if (counters != nullptr) set_bridge_field(counters, 0xD0, s->ndep);
        } else if (bridge != nullptr && mode == 0) {
            print_catalog_message(msg::model_already_stored);
        }
        // The dependents are the last ndep of columns 0 to nvars. With nvars = 5 and ndep = 2 they
        // are columns 4 and 5.
        const int32_t first = s->nvars + 1 - s->ndep;
        // The fit statistics of every dependent, for the diagnostic graphs.
        if (s->graphics_on && s->ndep > 0) {
            // The array of an earlier report is released first, since the number of dependents
            // sets its size.
            if (s->dependent_fit != nullptr) pool_free(context()->step_pool, s->dependent_fit);
            s->dependent_fit = pool_alloc_flags(context()->step_pool, 8 * 17 * int64_t{s->ndep}, 0x3006);
        }
        for (int32_t d = 0; d < s->ndep && rc == statement_result::done; ++d) {
            const int32_t column = first + d;
            s->current_dependent = column;
            // The sweep is skipped only when all dependents share one model and none of SS1,
            // PCORR1, SCORR1 and SEQB is requested. Otherwise the matrix is swept again for this
            // dependent.
            if (!(s->common_model == 1 && !o.ss1 && !o.pcorr1 && !o.scorr1 && !o.seqb)) rc = refit_model_sweep(1, 0);
            // The record holds an earlier fit until the report fills it.
            if (s->fit_results != nullptr) s->fit_results->valid = false;
            if (s->restrict_intercept == 0 && s->selection_method != 6 && s->swept != nullptr &&
                s->total_ss != nullptr) {
                const int64_t diag = static_cast<int64_t>(column) * (column + 3) / 2;
                // The corrected total: without an intercept the column's
                // total is about zero, and the dependent's sum about its
                // mean is that of the crossproducts about the means.
                double corrected = s->total_ss[column];
                if (!s->has_intercept && s->corrected_sscp != nullptr && s->name_index != nullptr) {
                    // The corrected crossproducts have their own column order, so the working
                    // column is translated before its diagonal is taken. A translated index of 2
                    // reads element 5.
                    const int64_t f = s->name_index[column];
                    corrected = s->corrected_sscp[f * (f + 3) / 2];
                }
                // Without an intercept the printed R-square is measured
                // about zero, not about the mean, and stays positive however
                // badly the model fits: the warning says what it means there.
                if (s->swept[diag] > corrected)
                    print_catalog_message(s->has_intercept ? msg::rsquare_negative : msg::noint_fit_worse_than_mean);
            }
            if (store_model && coefficients != nullptr) {
                // Clearing for each dependent makes columns outside the model 0 and removes the
                // estimates of the dependent before.
                std::memset(coefficients, 0, 8 * static_cast<size_t>(coefficient_count));
                // The swept working matrix holds the estimates in the
                // dependent's row, in working-column order.
                for (int32_t c = 0; c < first && c < coefficient_count; ++c)
                    if (s->in_model != nullptr && s->in_model[c] != 0 && s->swept != nullptr)
                        coefficients[c] = s->swept[static_cast<int64_t>(column) * (column + 1) / 2 + c];
                if (void* owner = bridge_field<void*>(bridge, 0x160)) {
                    set_bridge_field(owner, 0, s->output_manager);
                    // Both names are blank-padded to 32 bytes without a terminator, and the length
                    // follows each: 8 + 32 = 0x28 and 0x2C + 32 = 0x4C.
                    char field[32];
                    std::memset(field, ' ', sizeof field);
                    std::memcpy(field, "Vesk", 4);
                    std::memcpy(static_cast<unsigned char*>(owner) + 8, field, 32);
                    set_bridge_field(owner, 0x28, int32_t{4});
                    std::memset(field, ' ', sizeof field);
                    std::memcpy(field, "LFX", 3);
                    std::memcpy(static_cast<unsigned char*>(owner) + 0x2C, field, 32);
                    set_bridge_field(owner, 0x4C, int32_t{3});
                }
                using values_routine = int32_t (*)(void*, int64_t, const double*, int64_t);
                if (auto values = bridge_routine<values_routine>(bridge, 5)) values(bridge, 3, coefficients, 1);
                void* sub = bridge_field<void*>(bridge, 0x158);
                // This routine runs for the first dependent only, after that dependent's estimates
                // have been passed.
                if (d == 0 && sub != nullptr && bridge_field<void*>(sub, 0x18) != nullptr)
                    if (auto finish = bridge_routine<int32_t (*)(void*)>(bridge, 9)) finish(bridge);
                double mean = s->column_means != nullptr ? s->column_means[column] : 0.0;
                if (auto values = bridge_routine<values_routine>(bridge, 5)) values(bridge, 25, &mean, 1);
                // The dependent's number is stored before the routine in slot 4 is called, so the
                // routine finds the current one in the bridge.
                set_bridge_field(bridge, 0x198, d);
                if (auto begin = bridge_routine<int32_t (*)(void*, int64_t)>(bridge, 4)) begin(bridge, 0);
            }
            keep_selection_value(s, column);
            // This reads the swept matrix for the column, so it must stay after the sweep above.
            if (s->graphics_on && s->dependent_fit != nullptr) fill_dependent_fit(s, d, column);
            if (fit_group) {
                // WHITE needs the consistent covariance for this revision of the model. ACOV is
                // switched on just for the pass and then put back, and the dependent and its sweep
                // are restored because the report that follows works from them.
                if (rc == 0 && o.white && !s->obsstats.hcc_current(s->model_revision)) {
                    const uint8_t acov = s->model_options.acov;
                    s->model_options.acov = 1;
                    compute_observation_statistics(-2, nullptr);
                    s->model_options.acov = acov;
                    s->current_dependent = column;
                    refit_model_sweep(1, 0);
                }
                rc = report_fitted_model();
            }
            // Called whether or not rows are wanted; the argument says which.
            if (rc == statement_result::done) rc = write_outest_rows(outest_rows ? 1 : 0);
        }
        if (store_model) s->itemstore_model_reported = 1;
        if (coefficients != nullptr) pool_free(context()->step_pool, coefficients);
        close_group(group);
        if (rc == 0 && mode == 0 && s->outest_data_set != nullptr &&
            (s->outest.ridge_active || s->outest.pcomit_active)) {
            rc = ridge_ipc_estimates();
            if (rc == 0 && s->graphics_on && s->outest.ridge_active) ridge_plots();
        }
    }
    model_option_bytes& m = s->model_options;
    // PARTIAL is dropped before the options are read below, so no later step here sees it. The
    // change is made in the procedure state and outlasts this report.
    if (s->restrict_rows > 0 && m.partial) {
        m.partial = 0;
        print_catalog_message(msg::partial_with_restrictions);
    }
    const bool D = m.dw || m.white || m.spec;
    const bool O = m.p || m.r || m.cli || m.clm || m.influence;
    // 0 means nothing to show, 1 printed tables only, 2 tables and graphs, 3 graphs only. A failed
    // result leaves it at 0.
    int32_t display = 0;
    if (rc == statement_result::done) {
        if (s->graphics_on && s->print_enabled) {
            display = printing && (D || O || m.partial || s->print_modeldata) ? 2 : 3;
        } else if (printing && (D || O || m.partial || s->print_modeldata)) {
            display = 1;
        }
    }
    if (display == 0) {
        if (m.white && !s->obsstats.hcc_current(s->model_revision)) return compute_observation_statistics(-2, nullptr);
        return rc;
    }
    void* ranges = nullptr;
    // This pass fills `ranges` for the partial plots at the end. Since m.partial alone is enough
    // to enter this branch, those plots have had their pass.
    if ((D && !(m.white && s->print_modeldata)) || O || m.partial) {
        void* group = open_group(s, "MiscStats", msg::miscellaneous_statistics_level_label);
        rc = compute_observation_statistics(0, &ranges);
        close_group(group);
    } else if (s->print_modeldata || display == 3) {
        // Diagnostic graphs over the point limits draw nothing: the pass
        // would fill a table no graph reads.  A later statement that needs
        // the statistics makes them, since they are not marked current, and
        // sets no titles, as this pass's were reset before the graphs.  A
        // pass that returns at once still runs, for what it says and
        // returns; so does one that refits each dependent.
        if (!s->print_modeldata && s->common_model == 1 && observation_pass_reads_rows(s) &&
            diagnostic_point_limit(s) == point_limit::none)
            s->obsstats.deferred_revision = s->model_revision;
        else
            rc = compute_observation_statistics(1, nullptr);
    }
    // D or PARTIAL alone has no table of observations to print, and its statistics have come out
    // by now, so only the graphs are left.
    if ((D || m.partial) && !O && !s->print_modeldata && display == 2) display = 3;
    if (rc != statement_result::done) return rc;
    if (O || s->print_modeldata || display == 3) {
        void* group = open_group(s, "ObswiseStats", msg::observation_statistics_level_label);
        pxo_attribute reset[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_reset, 3)};
        pxo_send(s->output_manager, pxo_op::set_context, reset);
        // The level is normally still open at this point, and the titled form is used because the
        // plain one would send no titles for an open level.
        begin_model_output_titled();
        const int32_t r = display == 3 ? emit_diagnostic_plots(-1) : print_output_statistics(display);
        close_group(group);
        if (r != statement_result::done) return r;
    }
    // Partial plots come last, after the observation group is closed, and are not reached if any
    // step before them failed.
    if (m.partial) report_partial_plots(&ranges);
    return rc;
}

}  // namespace lfx
