// The report of one dependent's all-subsets search: one row per kept model
// in the table "SubsetSelSummary" (the criterion columns, the requested fit
// statistics, and the names of the model's variables or, with the B option,
// its estimates), one PARMS row per model in the OUTEST= data set, and for
// the criterion plots one fit-statistics row and one model-text row per
// model.  The statistics of a model come from compute_subset_statistics
// (subsets_lists.cpp), the one place that defines them; the table, the
// OUTEST= row and the fit-statistics row all read that record.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "contract/data_records.h"
#include "contract/missing.h"
#include "crossproducts/crossproducts.h"
#include "crossproducts/precise_crossproducts.h"
#include "crossproducts/precise_working.h"
#include "matrix/double_double.h"
#include "frame/host_binding.h"
#include "frame/output_rows.h"
#include "frame/pxo.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "matrix/packed.h"
#include "report/outest_state.h"
#include "selection/stepwise.h"
#include "selection/subsets_report.h"

namespace lfx {

catalogue_message subset_method_title(int32_t criterion) {
    switch (criterion) {
        case subset_criterion::adjrsq:
            return msg::adjrsq_method_title;
        case subset_criterion::cp:
            return msg::cp_method_title;
        case subset_criterion::unit_rsquare:
            return msg::subset_method_title;
        default:
            return msg::rsquare_method_title;
    }
}

namespace {

// Statistic requests, in the order of procedure_state::fit_statistics_requested.
namespace request {
inline constexpr int b = 0, cp = 1, sse = 2, mse = 3, adjrsq = 4, sp = 7, jp = 8, pc = 9, gmsep = 10, aic = 11,
                     bic = 12, sbc = 13, rmse = 14;
}

// One model of the row sequence.
struct model_row {
    std::vector<int32_t> columns;  // working columns, increasing
    double residual = 0;
    bool forced_only = false;
};

// Puts one OUTEST= row from the bound slots; 1 when it cannot be written.
int32_t put_outest_row(procedure_state* s) {
    return put_output_row(s, s->outest_member, s->outest_data_set);
}

// Estimates of a model by sweeping its correlation-scaled crossproducts:
// estimate[c] for each model column c (missing elsewhere, order entries),
// and the intercept.
// The scaled estimates A[i][k] (i < k) of the model of `columns` for
// `dependent`, on the working matrix W in numbers of type T.
template <typename T>
std::vector<double> scaled_estimates(const T* W, const std::vector<int32_t>& columns, int32_t dependent,
                                     const std::vector<double>& scale) {
    const int32_t k = static_cast<int32_t>(columns.size());
    const int32_t m = k + 1;
    auto col = [&](int32_t i) { return i == k ? dependent : columns[static_cast<size_t>(i)]; };
    std::vector<T> A(static_cast<size_t>(m) * m);
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < m; ++j) A[i * m + j] = scaled_entry(scale[i], W[packed_index(col(i), col(j))], scale[j]);
    for (int32_t p = 0; p < k; ++p) {
        const T d = A[p * m + p];
        for (int32_t i = 0; i < m; ++i) {
            if (i == p) continue;
            const T f = A[i * m + p] / d;
            for (int32_t j = 0; j < m; ++j)
                if (j != p) A[i * m + j] -= f * A[p * m + j];
        }
        for (int32_t j = 0; j < m; ++j)
            if (j != p) A[p * m + j] = A[p * m + j] / d;
        for (int32_t i = 0; i < m; ++i)
            if (i != p) A[i * m + p] = A[i * m + p] / -d;
        A[p * m + p] = T{1.0} / d;
    }
    std::vector<double> out(static_cast<size_t>(k));
    for (int32_t i = 0; i < k; ++i) out[static_cast<size_t>(i)] = dd::to_double(A[i * m + k]);
    return out;
}

// The intercept of the model of `columns` for `dependent`: element
// (dependent, 0) of the working matrix W (the intercept swept) once the
// model's columns are swept too, as the fit reads it.  On the precise
// matrix this keeps the intercept's row to its 106 bits, where the mean of
// the dependent less the slopes times the regressors' means would cancel
// in doubles at large means.
template <typename T>
double swept_intercept(const T* W, const std::vector<int32_t>& columns, int32_t dependent) {
    const int32_t k = static_cast<int32_t>(columns.size());
    const int32_t m = k + 2;
    auto col = [&](int32_t i) { return i < k ? columns[static_cast<size_t>(i)] : i == k ? dependent : 0; };
    std::vector<T> A(static_cast<size_t>(m) * m);
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < m; ++j) A[i * m + j] = W[packed_index(col(i), col(j))];
    for (int32_t p = 0; p < k; ++p) {
        const T d = A[p * m + p];
        for (int32_t i = p + 1; i < m; ++i) {
            const T f = A[i * m + p] / d;
            for (int32_t j = p + 1; j < m; ++j) A[i * m + j] -= f * A[p * m + j];
        }
    }
    return dd::to_double(A[k * m + k + 1]);
}

void model_estimates(const subset_search_context& c, const procedure_state* s, const std::vector<int32_t>& columns,
                     int32_t dependent, std::vector<double>& estimate, double& intercept) {
    const int32_t k = static_cast<int32_t>(columns.size());
    const int32_t m = k + 1;
    std::vector<double> scale(static_cast<size_t>(m));
    auto col = [&](int32_t i) { return i == k ? dependent : columns[static_cast<size_t>(i)]; };
    for (int32_t i = 0; i < m; ++i) scale[i] = 1.0 / std::sqrt(c.working_matrix[packed_index(col(i), col(i))]);
    const std::vector<double> scaled = c.precise_matrix != nullptr
                                           ? scaled_estimates(c.precise_matrix, columns, dependent, scale)
                                           : scaled_estimates(c.working_matrix, columns, dependent, scale);
    std::fill(estimate.begin(), estimate.end(), missing_dot());
    intercept = s->column_means != nullptr ? s->column_means[dependent] : 0.0;
    for (int32_t i = 0; i < k; ++i) {
        const double b = scaled[static_cast<size_t>(i)] * scale[i] / scale[k];
        estimate[static_cast<size_t>(col(i))] = b;
        if (s->column_means != nullptr) intercept -= b * s->column_means[col(i)];
    }
    if (!c.has_intercept)
        intercept = missing_dot();
    else if (c.precise_matrix != nullptr)
        intercept = swept_intercept(c.precise_matrix, columns, dependent);
}

struct summary {
    summary(procedure_state* state, const subset_search_context& ctx, int32_t column)
        : s(state), c(ctx), dependent(column) {}
    procedure_state* s;
    const subset_search_context& c;
    int32_t dependent;  // working column
    void* table = nullptr;
    bool printing = false;
    bool plots = false;
    bool graphics = false;
    bool estimates = false;

    // Column slots.
    int32_t model_index = 0, in_model = 0;
    double rsquare = 0, adjrsq = 0, cp = 0, aic = 0, bic = 0, gmsep = 0, jp = 0, mse = 0, pc = 0, rmse = 0, sbc = 0,
           sp = 0, sse = 0, intercept = 0;
    char control[2] = {' ', 0};
    std::string text;  // VarsInModel, subset_text_length characters
    std::vector<double> estimate;

    bool wants(int r) const { return s->fit_statistics_requested[r] != 0; }

    void define_number(const char* name, double* slot, const char* id_name = nullptr, int32_t id = 0) {
        pxo_attribute cells[5] = {cell_integer(pxo_key::value_kind, 5),
                                  cell_string(pxo_key::name, make_string(name, -1)),
                                  cell_address(pxo_key::column_slot, pxo_type::slot, slot)};
        int64_t count = 3;
        if (id_name != nullptr) {
            cells[count++] = cell_string(pxo_key::dynamic_name, make_string(id_name, -1));
            cells[count++] = cell_integer(pxo_key::value, id);
        }
        pxo_send(table, pxo_op::define_column, count, cells);
    }
    void define_integer(const char* name, int32_t* slot, const char* dynamic = nullptr, const char* value = nullptr) {
        pxo_attribute cells[5] = {cell_integer(pxo_key::value_kind, 3),
                                  cell_string(pxo_key::name, make_string(name, -1)),
                                  cell_address(pxo_key::column_slot, pxo_type::slot, slot)};
        int64_t count = 3;
        if (dynamic != nullptr) {
            cells[count++] = cell_string(pxo_key::dynamic_name, make_string(dynamic, -1));
            cells[count++] = cell_string(pxo_key::value, make_string(value, -1));
        }
        pxo_send(table, pxo_op::define_column, count, cells);
    }
    void define_text(const char* name, char* slot, int32_t width, bool width_max = false) {
        pxo_attribute cells[6] = {
            cell_integer(pxo_key::value_kind, 6), cell_string(pxo_key::name, make_string(name, -1)),
            cell_integer(pxo_key::char_width, width), cell_address(pxo_key::column_slot, pxo_type::slot, slot)};
        int64_t count = 4;
        if (width_max) {
            cells[count++] = cell_string(pxo_key::dynamic_name, make_string("widthMax", -1));
            cells[count++] = cell_integer(pxo_key::value, width);
        }
        pxo_send(table, pxo_op::define_column, count, cells);
    }

    void define_columns() {
        const int32_t criterion = c.criterion;
        define_integer("ModelIndex", &model_index, "showModelIndex", plots ? "ON" : "OFF");
        define_integer("NumInModel", &in_model);
        switch (criterion) {
            case subset_criterion::adjrsq:
                define_number("Adjrsq", &adjrsq, "id_adjrsq", 1);
                define_number("RSquare", &rsquare, "id_rsquare", 0);
                if (wants(request::cp)) define_number("Cp", &cp, "id_cp", 0);
                break;
            case subset_criterion::cp:
                define_number("Cp", &cp, "id_cp", 1);
                define_number("RSquare", &rsquare, "id_rsquare", 0);
                if (wants(request::adjrsq)) define_number("Adjrsq", &adjrsq, "id_adjrsq", 0);
                break;
            case subset_criterion::unit_rsquare:
                define_number("RSquare", &rsquare, "id_rsquare", 1);
                break;
            default:
                define_number("RSquare", &rsquare, "id_rsquare", 1);
                if (wants(request::adjrsq)) define_number("Adjrsq", &adjrsq, "id_adjrsq", 0);
                if (wants(request::cp)) define_number("Cp", &cp, "id_cp", 0);
                break;
        }
        define_text("Control", control, 1);
        const struct {
            int r;
            const char* name;
            double* slot;
        } statistics[] = {{request::aic, "AIC", &aic},       {request::bic, "BIC", &bic},
                          {request::gmsep, "GMSEP", &gmsep}, {request::jp, "Jp", &jp},
                          {request::mse, "MSE", &mse},       {request::pc, "PC", &pc},
                          {request::rmse, "RMSE", &rmse},    {request::sbc, "SBC", &sbc},
                          {request::sp, "Sp", &sp},          {request::sse, "SSE", &sse}};
        if (criterion != subset_criterion::unit_rsquare)
            for (const auto& x : statistics)
                if (wants(x.r)) define_number(x.name, x.slot);
        if (!estimates) {
            define_text("VarsInModel", text.data(), static_cast<int32_t>(text.size()), true);
            return;
        }
        if (c.has_intercept) {
            pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 5),
                                     cell_string(pxo_key::name, make_string("Intercept", -1)),
                                     cell_address(pxo_key::column_slot, pxo_type::slot, &intercept),
                                     cell_string(pxo_key::dynamic_name, make_string("spans", -1)),
                                     cell_string(pxo_key::value, make_string("Intercept", -1))};
            pxo_send(table, pxo_op::define_column, cells);
        }
        for (int32_t col = 1; col <= s->nregressors; ++col) {
            const char* name = s->column_names[col];
            const int64_t length = trimmed_length(name, s->name_width);
            pxo_attribute cells[6] = {
                cell_integer(pxo_key::value_kind, 5), cell_string(pxo_key::name, make_string(name, length)),
                cell_address(pxo_key::column_slot, pxo_type::slot, &estimate[static_cast<size_t>(col)]),
                cell_string(pxo_key::template_name, make_string("Variable", -1))};
            int64_t count = 4;
            if (col == 1 && !c.has_intercept) {
                cells[count++] = cell_string(pxo_key::dynamic_name, make_string("spans", -1));
                cells[count++] = cell_string(pxo_key::value, make_string(name, length));
            }
            pxo_send(table, pxo_op::define_column, count, cells);
        }
    }
};

}  // namespace

int32_t subset_selection_summary(int32_t dependent_index, int32_t* in_model_vector, char* flags,
                                 const subset_search_context& c, int32_t* rows_written) {
    procedure_state* s = current_state();
    *rows_written = 0;
    const int32_t dependent = c.candidates[static_cast<size_t>(c.candidate_count)];
    summary r(s, c, dependent);
    r.printing = s->print_enabled != 0;
    r.plots = s->plots.plots_flags[139] != 0 && r.printing;
    r.graphics = s->graphics != nullptr;
    r.estimates = s->fit_statistics_requested[request::b] != 0;
    const bool outest = s->outest_data_set != nullptr && s->outest_member != nullptr;
    const uint8_t* outest_vars = s->outest.outest_statistic_vars;
    const bool fit_rows = (r.plots || r.graphics) && s->fit_stats_file != nullptr;
    const bool text_rows = r.plots && s->criterion_plot_file != nullptr;
    // The error variance of Cp and BIC, estimated from the model of every
    // candidate, rests on its error sum of squares: unknown where sums
    // alone cannot tell it (SIGMA= does not).
    const double whole = std::max(0.0, c.working_matrix[packed_index(dependent, dependent)]);
    const bool sigma_unknown =
        !(c.sigma_squared > 0) && unknown_from_sums(s, dependent, std::max(c.full_residual, 0.0) * whole);
    if (s->dependent_selection_value != nullptr)
        s->dependent_selection_value[dependent_index] =
            sigma_unknown ? missing_dot() : c.sigma_is_rounding ? 0.0 : c.scaled_sigma_squared;
    if (r.plots || r.graphics) s->fit_stats_count = 0;
    if (outest && s->x_row != nullptr)
        for (int32_t k = 0; k <= s->nvars; ++k) s->x_row[k] = missing_dot();

    // Record length of the text rows: every regressor's name and a blank.
    int32_t text_length = 0;
    for (int32_t col = 1; col <= s->nregressors; ++col)
        text_length += static_cast<int32_t>(trimmed_length(s->column_names[col], s->name_width)) + 1;
    if (text_length < 1) text_length = 1;
    s->selection.subset_text_length = text_length;
    r.text.assign(static_cast<size_t>(text_length), ' ');
    r.estimate.assign(static_cast<size_t>(s->nvars) + 1, missing_dot());

    // The row sequence: the forced variables' model, then the lists.
    std::vector<model_row> rows;
    auto decode = [&](const uint64_t* key) {
        std::vector<int32_t> columns;
        for (int32_t p = 0; p < c.candidate_count; ++p)
            if ((key[p >> 6] >> (p & 63)) & 1) columns.push_back(c.position_columns[static_cast<size_t>(p)]);
        std::sort(columns.begin(), columns.end());
        return columns;
    };
    const int32_t f = c.include_size;
    if (c.include_count > 0) rows.push_back({decode(c.include_key.data()), c.include_residual, true});
    for (int32_t e = 0; e < c.list_capacity; ++e) {
        if (std::isinf(c.list_values[static_cast<size_t>(e)])) continue;
        rows.push_back({decode(&c.list_keys[static_cast<size_t>(e) * c.key_words]),
                        c.list_residuals[static_cast<size_t>(e)], false});
    }
    std::vector<int32_t> forced_columns = c.include_count > 0 ? rows.front().columns : std::vector<int32_t>{};

    void* group = nullptr;
    void* handle = nullptr;
    if (r.printing) {
        const char* name = s->column_names[dependent];
        const int64_t name_length = trimmed_length(name, s->name_width);
        pxo_attribute level_flag = pxo_cell(pxo_key::typed_level, pxo_type::character);
        level_flag.value.character = 1;
        pxo_attribute cells[] = {cell_new_handle(pxo_key::new_handle),
                                 cell_string(pxo_key::name, make_string(name, name_length)), level_flag,
                                 cell_string(pxo_key::level_type, make_string("Dependent", -1))};
        pxo_send(s->output_manager, pxo_op::create_group, cells);
        group = cells[0].value.address;
        pxo_attribute line3[] = {
            pxo_cell(0, 0), cell_integer(pxo_key::title_line, 3), cell_integer(pxo_key::minus_one, -1),
            cell_string(pxo_key::text,
                        make_message_string_args(msg::dependent_variable_title, name_length, name, int64_t{0}, ""))};
        pxo_send(s->output_manager, pxo_op::set_context, line3);
        pxo_attribute line5[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_line, 5),
                                 cell_integer(pxo_key::minus_one, -1),
                                 cell_string(pxo_key::text, make_message_string(subset_method_title(c.criterion)))};
        pxo_send(s->output_manager, pxo_op::set_context, line5);
        print_nobs_table();

        pxo_attribute create[] = {cell_text(pxo_key::name_space, "pxo", 3),
                                  cell_text(pxo_key::kind, "data", 4),
                                  cell_new_handle(pxo_key::new_handle),
                                  cell_integer(pxo_key::minus_one, -1),
                                  cell_string(pxo_key::name, make_string("SubsetSelSummary", -1)),
                                  cell_string(pxo_key::label, make_message_string(msg::selection_summary_table_label))};
        pxo_send(s->output_manager, pxo_op::create_object, create);
        r.table = create[2].value.address;
        r.define_columns();
        pxo_attribute none[1] = {pxo_cell(0, 0)};
        pxo_send(r.table, pxo_op::end_columns, 0, none);
        pxo_attribute apply[8] = {cell_new_handle(pxo_key::template_handle),
                                  cell_address(pxo_key::data_object, pxo_type::handle, r.table),
                                  cell_string(pxo_key::template_name, make_string("Vesk.LFX.SubsetSelSummary", -1))};
        int64_t count = 3;
        auto title = [&](void* t) { apply[count++] = cell_string(pxo_key::title, t); };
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
        if (!c.has_intercept) title(make_message_string(msg::no_intercept_title));
        if (f > 0 && !r.estimates) title(make_message_string_args(msg::forced_variables_in_every_model, int64_t{f}));
        pxo_send(s->output_manager, pxo_op::apply_template, count, apply);
        handle = apply[0].value.address;
    }

    const double total = std::max(0.0, c.working_matrix[packed_index(dependent, dependent)]);
    // An error sum of squares below SINGULAR= times the dependent's total
    // counts as 0 (measured against its sum about the mean when the model
    // has no intercept and the precise working matrix): the rounding a
    // search in doubles leaves in a subset's residual.  A search on the
    // precise matrix leaves 2^-53 of that, so each subset's residual is
    // judged at that level on its own, whatever the full model's fit: a
    // subset of an exact fit is not exact for being close to it.
    const double rounding = c.precise_matrix != nullptr ? 0x1p-53 : 1.0;
    const double zero_fraction =
        rounding * (total > 0 ? s->singular * exact_fit_total(s, dependent, total) / total : s->singular);
    const int32_t criterion = c.criterion;
    const bool by_size = criterion == subset_criterion::rsquare || criterion == subset_criterion::unit_rsquare;
    int32_t result = 0;
    int32_t previous_k = -1;
    bool recorded = false;
    int32_t outest_rows = 0;
    bool outest_failed = false;

    // OUTEST= rows of criteria 2 and 3: the first model of the sequence is
    // held until a later model that it beats, so that the rows come best
    // first with the forced variables' model in its place.
    struct held_row {
        bool present = false, written = false;
        subset_model_statistics m;
        double value = 0;  // criterion value
        std::vector<double> estimate;
        double intercept = 0;
        std::vector<int32_t> columns;
    } held;

    auto write_row = [&](const subset_model_statistics& m, const std::vector<double>& est, double icept,
                         const std::vector<int32_t>& columns) {
        if (!outest || outest_failed) return;
        s->outest.outest_rmse = criterion == subset_criterion::unit_rsquare ? missing_dot() : m.rmse;
        if (c.has_intercept) s->x_row[0] = icept;
        for (int32_t col : columns)
            s->x_row[s->name_index != nullptr ? s->name_index[col] : col] = est[static_cast<size_t>(col)];
        s->x_row[s->name_index != nullptr ? s->name_index[dependent] : dependent] = -1.0;
        if (outest_vars[outest_selector::any] && s->outest.outest_statistic_slots != nullptr) {
            double* slot = s->outest.outest_statistic_slots;
            *slot++ = m.k;
            *slot++ = m.p;
            *slot++ = m.edf;
            const struct {
                int selector;
                double value;
            } values[] = {
                {outest_selector::sse, m.sse},       {outest_selector::mse, m.mse}, {outest_selector::any, m.rsquare},
                {outest_selector::adjrsq, m.adjrsq}, {outest_selector::cp, m.cp},   {outest_selector::sp, m.sp},
                {outest_selector::jp, m.jp},         {outest_selector::pc, m.pc},   {outest_selector::gmsep, m.gmsep},
                {outest_selector::aic, m.aic},       {outest_selector::bic, m.bic}, {outest_selector::sbc, m.sbc}};
            for (const auto& v : values)
                if (outest_vars[v.selector]) *slot++ = v.value;
        }
        std::memcpy(s->out_row_type, "PARMS   ", 8);
        if (s->outest.covout && s->outsscp_name != nullptr)
            std::memset(s->outsscp_name, ' ', static_cast<size_t>(std::min(8, s->name_width)));
        if (put_outest_row(s) != 0) {
            outest_failed = true;
            result = 1;
        }
        ++outest_rows;
        for (int32_t k = 0; k <= s->nvars; ++k) s->x_row[k] = missing_dot();
    };
    auto record = [&](const std::vector<int32_t>& columns) {
        for (int32_t col : columns) {
            in_model_vector[col] = 1;
            flags[col] = '1';
        }
    };
    // Whether the held model comes before a later one, by the criterion
    // value that orders the lists (the listing's order), not by the
    // statistic shown, which is missing where the sums cannot give it.
    auto held_beats = [&](double held_value, double later_value) {
        if (criterion == subset_criterion::adjrsq) return held_value < later_value;
        return held_value <= later_value;
    };

    size_t end = rows.size();
    for (size_t i = 0; i < end && result == 0; ++i) {
        const model_row& row = rows[i];
        const int32_t k = static_cast<int32_t>(row.columns.size());
        subset_model_statistics m = compute_subset_statistics(c, row.residual, k, total, zero_fraction);
        if (unknown_from_sums(s, dependent, std::max(row.residual, 0.0) * total)) {
            // Sums alone (a TYPE= data set, or sums the database made)
            // cannot tell this error sum of squares from their rounding:
            // it and every statistic that rests on it, the R-square too,
            // are missing (as in the fit report and the selection steps).
            const double dot = missing_dot();
            m.rsquare = m.sse = m.mse = m.rmse = m.adjrsq = m.cp = m.jp = m.pc = m.sp = m.gmsep = m.aic = m.sbc =
                m.bic = dot;
        }
        if (sigma_unknown) m.cp = m.bic = missing_dot();
        const bool need_estimates = r.estimates || outest;
        if (need_estimates) model_estimates(c, s, row.columns, dependent, r.estimate, r.intercept);

        // The selected model.
        if (!recorded) {
            if (by_size ? k == c.stop_size : true) {
                record(row.columns);
                recorded = !row.forced_only;
            }
        }

        // OUTEST= rows.
        if (outest) {
            if (by_size) {
                if (k >= c.start_size) write_row(m, r.estimate, r.intercept, row.columns);
            } else if (i == 0) {
                held.present = true;
                held.m = m;
                held.value = subset_criterion_value(c, row.residual, k);
                held.estimate = r.estimate;
                held.intercept = r.intercept;
                held.columns = row.columns;
            } else if (k >= c.start_size) {
                if (!held.written && held.m.k >= c.start_size &&
                    held_beats(held.value, subset_criterion_value(c, row.residual, k))) {
                    write_row(held.m, held.estimate, held.intercept, held.columns);
                    held.written = true;
                    if (s->selection.best_given && rows[0].forced_only && end > 1) --end;
                }
                write_row(m, r.estimate, r.intercept, row.columns);
            }
        }

        // Text of the model's variables: after the forced ones, which the
        // title names once.
        std::fill(r.text.begin(), r.text.end(), ' ');
        size_t at = 0;
        for (int32_t col : row.columns) {
            if (!row.forced_only &&
                std::find(forced_columns.begin(), forced_columns.end(), col) != forced_columns.end())
                continue;
            const char* name = s->column_names[col];
            const size_t length = static_cast<size_t>(trimmed_length(name, s->name_width));
            if (at + length > r.text.size()) break;
            std::memcpy(&r.text[at], name, length);
            at += length + 1;
        }

        if (r.printing) {
            r.control[0] = by_size && previous_k >= 0 && k != previous_k ? '-' : ' ';
            r.model_index += 1;
            r.in_model = k;
            r.rsquare = m.rsquare;
            r.adjrsq = m.adjrsq;
            r.cp = m.cp;
            r.aic = m.aic;
            r.bic = m.bic;
            r.gmsep = m.gmsep;
            r.jp = m.jp;
            r.mse = m.mse;
            r.pc = m.pc;
            r.rmse = m.rmse;
            r.sbc = m.sbc;
            r.sp = m.sp;
            r.sse = m.sse;
            pxo_attribute none[1] = {pxo_cell(0, 0)};
            pxo_send(r.table, pxo_op::add_row, 0, none);
        }
        previous_k = k;

        // Rows for the criterion plots.
        if (text_rows) {
            const int32_t rc = utility_file_write(s->criterion_plot_file, r.text.data(), text_length);
            if (rc != 0) {
                report_host_rc(nullptr, rc);
                result = 1;
                break;
            }
        }
        if (fit_rows) {
            const double row16[16] = {criterion == subset_criterion::unit_rsquare ? missing_dot() : m.rmse,
                                      double(m.k),
                                      double(m.p),
                                      m.edf,
                                      m.sse,
                                      m.mse,
                                      m.rsquare,
                                      m.adjrsq,
                                      m.cp,
                                      m.sp,
                                      m.jp,
                                      m.pc,
                                      m.gmsep,
                                      m.aic,
                                      m.bic,
                                      m.sbc};
            const int32_t rc = utility_file_write(s->fit_stats_file, row16, sizeof row16);
            if (rc != 0) {
                report_host_rc(nullptr, rc);
                result = 1;
                break;
            }
            if (s->fit_statistic_max != nullptr && s->fit_statistic_min != nullptr) {
                for (int q = 0; q < 16; ++q) {
                    const double v = row16[q];
                    if (s->fit_stats_count == 0) {
                        s->fit_statistic_max[q] = s->fit_statistic_min[q] = is_missing(v) ? 0.0 : v;
                    } else if (!is_missing(v)) {
                        s->fit_statistic_max[q] = std::max(s->fit_statistic_max[q], v);
                        s->fit_statistic_min[q] = std::min(s->fit_statistic_min[q], v);
                    }
                }
            }
            s->fit_stats_count += 1;
            *rows_written += 1;
        }
    }
    if (outest && !by_size && held.present && !held.written && held.m.k >= c.start_size && outest_rows < c.best_count &&
        result == 0)
        write_row(held.m, held.estimate, held.intercept, held.columns);

    // The error variance of Cp, kept for a refit of the recorded model
    // (ADD, DELETE), whose OUTEST= row takes its Cp and BIC from the
    // search's variance (the full model's, or SIGMA=) like the models above.
    if (s->full_model_mse != nullptr)
        s->full_model_mse[dependent_index] =
            sigma_unknown ? missing_dot() : c.sigma_is_rounding ? 0.0 : c.scaled_sigma_squared * total;

    // Without a qualifying model every candidate counts as selected.
    if (!recorded && (rows.empty() || by_size))
        for (int32_t p = 0; p < c.candidate_count; ++p) {
            in_model_vector[c.position_columns[static_cast<size_t>(p)]] = 1;
            flags[c.position_columns[static_cast<size_t>(p)]] = '1';
        }
    if (outest && outest_vars[outest_selector::any] && s->outest.outest_statistic_slots != nullptr) {
        int slots = 4;  // _IN_, _P_, _EDF_, _RSQ_
        for (int q = 1; q < outest_selector_count; ++q)
            if (q != outest_selector::rsquare && q != outest_selector::edf && outest_vars[q]) ++slots;
        for (int q = 0; q < slots; ++q) s->outest.outest_statistic_slots[q] = missing_dot();
    }

    if (r.printing) {
        pxo_attribute none[1] = {pxo_cell(0, 0)};
        pxo_send(r.table, pxo_op::end_table, 0, none);
        pxo_attribute release[] = {cell_handle(pxo_key::template_handle, handle)};
        pxo_send(s->output_manager, pxo_op::release, release);
        // Candidates left out of the ordering are collinear with the
        // ordered ones, or (ordering_stopped) fell only below the search's
        // tolerance, which the search has noted with the tolerance.
        if (c.ordered_count < c.candidate_count && !c.ordering_stopped) {
            pxo_attribute note[] = {cell_character(pxo_key::justification, 'l'),
                                    cell_string(pxo_key::text, make_message_string(msg::subset_models_left_out))};
            pxo_send(s->output_manager, pxo_op::add_text, note);
        }
        // Without SIGMA=, C(p) and BIC rest on the error variance of the
        // largest model the search evaluated: say which when it is not the
        // model of every regressor.
        const bool sigma_shown = c.criterion == subset_criterion::cp ||
                                 (c.criterion != subset_criterion::unit_rsquare &&
                                  (r.wants(request::cp) || r.wants(request::bic)));
        if (c.ordering_stopped && sigma_shown && !(c.sigma_squared > 0) && !sigma_unknown && !c.sigma_is_rounding) {
            std::string names;
            for (int32_t p = 0; p < c.candidate_count; ++p) {
                if (((c.ordered_key[static_cast<size_t>(p >> 6)] >> (p & 63)) & 1u) == 0) continue;
                const char* name = s->column_names[c.position_columns[static_cast<size_t>(p)]];
                if (!names.empty()) names += ' ';
                names.append(name, static_cast<size_t>(trimmed_length(name, s->name_width)));
            }
            pxo_attribute note[] = {
                cell_character(pxo_key::justification, 'l'),
                cell_string(pxo_key::text, make_message_string_args(msg::subset_sigma_from_ordered_model,
                                                                    static_cast<int64_t>(names.size()),
                                                                    names.c_str()))};
            pxo_send(s->output_manager, pxo_op::add_text, note);
        }
        pxo_attribute blank[] = {cell_string(pxo_key::text, make_string(" ", 1))};
        pxo_send(s->output_manager, pxo_op::add_text, blank);
        if (r.plots && text_rows && fit_rows && result == 0 && subset_criterion_plots(dependent_index) != 0) result = 1;
        if (group != nullptr) pxo_close(group);
        pxo_attribute reset[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_reset, 3)};
        pxo_send(s->output_manager, pxo_op::set_context, reset);
    }
    return result;
}

}  // namespace lfx
