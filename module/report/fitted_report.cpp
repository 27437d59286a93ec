// The printed report of one fitted dependent: its output level, the notes,
// the observation counts, the analysis of variance with the optional
// lack-of-fit rows, the fit statistics, and in their order the parameter
// estimates, the matrix tables and the collinearity diagnostics.  The
// numbers come from the dependent's fit record (fit_results.h), computed
// once at the start; the tables format it.
#include "report/fitted_report.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "crossproducts/crossproducts.h"
#include "frame/host_binding.h"
#include "statements/model.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/text.h"
#include "report/collinearity.h"
#include "frame/subsystems.h"

namespace lfx {

namespace {

int32_t catalog_length(catalogue_message message) {
    const char* text = nullptr;
    int32_t length = 0;
    if (get_catalog_text(message, &text, &length) != 0 || text == nullptr) return 0;
    return length;
}

void catalog_into(char* buffer, int32_t size, catalogue_message message) {
    std::memset(buffer, ' ', static_cast<size_t>(size));
    const char* text = nullptr;
    int32_t length = 0;
    if (get_catalog_text(message, &text, &length) != 0 || text == nullptr) return;
    std::memcpy(buffer, text, static_cast<size_t>(std::min(length, size)));
}

void add_note(procedure_state* s, catalogue_message message) {
    pxo_attribute cells[] = {cell_integer(pxo_key::key_371, 1), cell_character(pxo_key::justification, 'l'),
                             cell_string(pxo_key::text, make_message_string(message))};
    pxo_send(s->output_manager, pxo_op::add_text, cells);
}

void* open_dependent_level(fitted_report& r) {
    procedure_state* s = r.s;
    const char* name = r.name_of(r.v);
    const int64_t name_length = trimmed_length(name, r.L);
    pxo_attribute level_flag = pxo_cell(pxo_key::typed_level, pxo_type::character);
    level_flag.value.character = 1;
    pxo_attribute cells[] = {cell_new_handle(pxo_key::new_handle),
                             cell_string(pxo_key::name, make_string(name, name_length)), level_flag,
                             cell_string(pxo_key::level_type, make_string("Dependent", -1))};
    pxo_send(s->output_manager, pxo_op::create_group, cells);
    const char* label = r.label_of(r.v);
    const int64_t label_length = r.M > 0 && label != nullptr ? trimmed_length(label, r.M) : 0;
    void* title = make_message_string_args(msg::dependent_variable_title, name_length, name, label_length,
                                           label_length > 0 ? label : "");
    pxo_attribute context[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_line, 3),
                               cell_integer(pxo_key::minus_one, -1), cell_string(pxo_key::text, title)};
    pxo_send(s->output_manager, pxo_op::set_context, context);
    return cells[0].value.address;
}

void analysis_of_variance(fitted_report& r) {
    procedure_state* s = r.s;
    const dependent_fit_results& fit = *r.fit;
    int32_t source_width = 0;
    for (catalogue_message m : {msg::lack_of_fit_source, msg::pure_error_source, msg::model_source, msg::error_source,
                                msg::corrected_total_source, msg::uncorrected_total_source})
        source_width = std::max(source_width, catalog_length(m));

    pxo_attribute create[] = {cell_text(pxo_key::name_space, "pxo", 3),
                              cell_text(pxo_key::kind, "data", 4),
                              cell_new_handle(pxo_key::new_handle),
                              cell_integer(pxo_key::minus_one, -1),
                              cell_string(pxo_key::name, make_string("ANOVA", -1)),
                              cell_string(pxo_key::label, make_message_string(msg::analysis_of_variance_label)),
                              cell_integer(pxo_key::key_333, fit.has_lack_of_fit ? 5 : 3)};
    pxo_send(s->output_manager, pxo_op::create_object, create);
    void* table = create[2].value.address;

    char source[160];
    double df = 0, ss = 0, ms = 0, f = 0, prob = 0;
    {
        pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 6),
                                 cell_string(pxo_key::name, make_string("Source", -1)),
                                 cell_integer(pxo_key::char_width, source_width),
                                 cell_address(pxo_key::column_slot, pxo_type::slot, source)};
        pxo_send(table, pxo_op::define_column, cells);
    }
    const struct {
        const char* name;
        double* slot;
    } numbers[] = {{"DF", &df}, {"SS", &ss}, {"MS", &ms}, {"FValue", &f}, {"ProbF", &prob}};
    for (const auto& c : numbers) {
        pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 5),
                                 cell_string(pxo_key::name, make_string(c.name, -1)),
                                 cell_address(pxo_key::column_slot, pxo_type::slot, c.slot)};
        pxo_send(table, pxo_op::define_column, cells);
    }
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table, pxo_op::end_columns, 0, none);

    pxo_attribute apply[8] = {cell_new_handle(pxo_key::template_handle),
                              cell_address(pxo_key::data_object, pxo_type::handle, table)};
    int64_t count = 2;
    auto title = [&](void* text) { apply[count++] = cell_string(pxo_key::title, text); };
    if (r.K == 0) title(make_message_string(msg::no_intercept_title));
    if (s->plots.weights_changed) {
        title(make_message_string(msg::weights_changed_title));
    } else if (s->weight_count > 0) {
        title(make_message_string_args(msg::weight_title, int64_t{s->weight_name.length}, s->weight_name.text,
                                       int64_t{s->weight_label.length},
                                       s->weight_label.text != nullptr ? s->weight_label.text : ""));
    }
    if (s->freq_count > 0)
        title(make_message_string_args(msg::frequency_title, int64_t{s->freq_name.length}, s->freq_name.text,
                                       int64_t{s->freq_label.length},
                                       s->freq_label.text != nullptr ? s->freq_label.text : ""));
    apply[count++] = cell_string(pxo_key::template_name, make_string("Vesk.LFX.ANOVA", -1));
    pxo_send(s->output_manager, pxo_op::apply_template, count, apply);
    void* handle = apply[0].value.address;

    auto emit = [&](catalogue_message message, const anova_row& row) {
        catalog_into(source, sizeof source, message);
        df = row.df;
        ss = row.ss;
        ms = row.ms;
        f = row.f;
        prob = row.prob;
        pxo_send(table, pxo_op::add_row, 0, none);
    };
    emit(msg::model_source, fit.model);
    emit(msg::error_source, fit.error);
    if (fit.has_lack_of_fit) {
        emit(msg::lack_of_fit_source, fit.lack_of_fit);
        emit(msg::pure_error_source, fit.pure_error);
    }
    emit(fit.uncorrected_total ? msg::uncorrected_total_source : msg::corrected_total_source, fit.total);

    pxo_send(table, pxo_op::end_table, 0, none);
    pxo_attribute release[] = {cell_handle(pxo_key::template_handle, handle)};
    pxo_send(s->output_manager, pxo_op::release, release);
}

void fit_statistics(fitted_report& r) {
    procedure_state* s = r.s;
    const dependent_fit_results& fit = *r.fit;
    pxo_attribute create[] = {cell_text(pxo_key::name_space, "pxo", 3),
                              cell_text(pxo_key::kind, "factoid", 7),
                              cell_new_handle(pxo_key::new_handle),
                              cell_string(pxo_key::template_name, make_string("Vesk.LFX.FitStatistics", -1)),
                              cell_integer(pxo_key::minus_one, -1),
                              cell_string(pxo_key::name, make_string("FitStatistics", -1)),
                              cell_string(pxo_key::label, make_message_string(msg::fit_statistics_label))};
    pxo_send(s->output_manager, pxo_op::create_object, create);
    void* factoid = create[2].value.address;
    const struct {
        catalogue_message label;
        double value;
        bool second;
        int32_t width;
        int32_t format;
    } entries[] = {{msg::root_mse_row, fit.root_mse, false, 11, 98},
                   {msg::rsquare_heading, fit.rsquare, true, 7, 4},
                   {msg::dependent_mean_row, fit.dependent_mean, false, 11, 98},
                   {msg::adj_rsq_heading, fit.adjusted_rsquare, true, 7, 4},
                   {msg::coeff_var_row, fit.coeff_var, false, 11, 98}};
    for (const auto& e : entries) {
        pxo_attribute cells[5] = {cell_string(pxo_key::label, make_message_string(e.label)),
                                  cell_number(pxo_key::value, e.value), cell_integer(pxo_key::width, e.width),
                                  cell_integer(pxo_key::decimals, e.format)};
        int64_t count = 4;
        if (e.second) cells[count++] = cell_integer(pxo_key::key_376, 2);
        pxo_send(factoid, pxo_op::add_entry, count, cells);
    }
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(factoid, pxo_op::end_table, 0, none);
    const int32_t rc = pxo_close(factoid);
    if (rc < 0) check_host_rc(rc);
}

}  // namespace

// The name array has a slot per analysis column only; restriction rows
// are all named RESTRICT.
const char* fitted_report::name_of(int32_t c) const {
    if (c >= J0) return "RESTRICT";
    return s->column_names != nullptr ? s->column_names[c] : nullptr;
}

const char* fitted_report::label_of(int32_t c) const {
    if (M <= 0 || c >= J0 || s->column_labels == nullptr || s->name_index == nullptr) return nullptr;
    return s->column_labels[s->name_index[c]];
}

void copy_field(char* to, const char* from, int32_t width) {
    if (width <= 0) return;
    std::memset(to, ' ', static_cast<size_t>(width));
    if (from == nullptr) return;
    size_t length = 0;
    while (length < static_cast<size_t>(width) && from[length] != '\0') ++length;
    std::memcpy(to, from, length);
}

int32_t report_pending_condition() {
    const int32_t code = pending_host_condition();
    if (code > 0) {
        report_host_condition(code);
        return 1;
    }
    return 0;
}

int32_t report_fitted_model() {
    procedure_state* s = current_state();
    fitted_report r;
    r.s = s;
    r.L = s->name_width;
    r.M = s->label_width > 0 ? s->label_width : 0;
    r.S = s->swept;
    const model_option_bytes& o = s->model_options;

    // The fit first: the lack-of-fit rows only go with the analysis of
    // variance, since the pure error rereads the data.
    fit_request request;
    request.lack_of_fit = s->lackfit && s->print_anova;
    if (compute_fit_results(s, request) != 0) return 1;
    r.fit = s->fit_results;
    static_cast<working_shape&>(r) = *r.fit;
    r.flags = r.fit->flags;

    memory_pool* pool = context()->step_pool;
    auto release_scratch = [&]() {
        for (void* block :
             {static_cast<void*>(r.variable), static_cast<void*>(r.label), static_cast<void*>(r.matrix_copy),
              static_cast<void*>(r.selection), static_cast<void*>(r.names), static_cast<void*>(r.names_block),
              static_cast<void*>(r.labels), static_cast<void*>(r.labels_block)})
            if (block != nullptr) pool_free(pool, block);
    };
    r.variable = static_cast<char*>(pool_alloc_2004(pool, std::max(r.L, 1)));
    if (r.M > 0) r.label = static_cast<char*>(pool_alloc_2004(pool, r.M));
    if (report_pending_condition() != 0) {
        release_scratch();
        return 1;
    }

    begin_model_output_mode(1);
    void* level = open_dependent_level(r);
    if (r.R > 0) add_note(s, msg::restrictions_applied_note);
    if (r.ri > 0) add_note(s, msg::intercept_restriction_rsquare_note);
    print_nobs_table();

    if (o.i || o.covb || o.corrb || o.collin || o.collinoint) {
        const int64_t J = r.J;
        const int64_t L = std::max(r.L, 1);
        r.matrix_copy = static_cast<double*>(pool_alloc_2004(pool, 8 * packed_size(J)));
        r.selection = static_cast<char*>(pool_alloc_2004(pool, J));
        r.names = static_cast<char**>(pool_alloc_2004(pool, 8 * J));
        r.names_block = static_cast<char*>(pool_alloc_2004(pool, J * L));
        if (r.M > 0) {
            r.labels = static_cast<char**>(pool_alloc_2004(pool, 8 * J));
            r.labels_block = static_cast<char*>(pool_alloc_2004(pool, J * r.M));
        }
        if (report_pending_condition() != 0) {
            release_scratch();
            return 1;
        }
        for (int64_t i = 0; i < J; ++i) {
            r.names[i] = r.names_block + i * L;
            std::memset(r.names[i], ' ', static_cast<size_t>(L));
        }
        if (r.M > 0) {
            const int64_t M = r.M;
            for (int64_t i = 0; i < J; ++i) {
                r.labels[i] = r.labels_block + i * M;
                std::memset(r.labels[i], ' ', static_cast<size_t>(M));
            }
        }
        if (o.i) report_inverse_matrix(r);
    }

    if (s->print_anova) {
        analysis_of_variance(r);
        fit_statistics(r);
        // Rows exist when an observation was used and a regressor is in the model.
        if (r.fit->regressor_count > 0) {
            report_dependence_equations(r);
            report_parameter_estimates(r);
        }
    }
    if (r.fit->rsquare_over_limit) print_catalog_message(msg::rsquare_above_one);
    if (o.covb || o.corrb) report_covariance_matrices(r);
    if (o.seqb && report_sequential_estimates(r) != 0) {
        release_scratch();
        return 1;
    }
    for (const bool no_intercept : {false, true}) {
        if (!(no_intercept ? o.collinoint : o.collin)) continue;
        const int32_t rc = report_collinearity(s, no_intercept, r.matrix_copy, r.selection);
        if (rc != 0) {
            release_scratch();
            return rc;
        }
    }
    release_scratch();
    return pxo_close(level);
}

}  // namespace lfx
