// The report of a fitted model: its output level ("Model", named by the
// label with ".n" after a refit), the refit notes, and the driver that calls
// the fitted-model report, the OUTEST= rows, the ridge estimates and the
// observation statistics in their fixed order.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/host_binding.h"
#include "frame/missing.h"
#include "frame/model.h"
#include "frame/pxo.h"
#include "services/services.h"

namespace lfx {

namespace {

int32_t refit_digits(int32_t k) { return k <= 9 ? 1 : k <= 99 ? 2 : k <= 999 ? 3 : 4; }

int32_t trimmed_label_length(const procedure_state* s) {
    int32_t length = s->model_label_length > 32 ? 32 : s->model_label_length;
    while (length > 0 && s->model_label[length - 1] == ' ') --length;
    return length;
}

// Uses level_name and its length, so both must be set first; the reset precedes the new title
// line.
void write_titles(procedure_state* s) {
    pxo_attribute reset[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_reset, 3)};
    pxo_send(s->output_manager, pxo_op::set_context, reset);
    pxo_attribute title[] = {
        pxo_cell(0, 0), cell_integer(pxo_key::title_line, 2), cell_integer(pxo_key::minus_one, -1),
        cell_string(pxo_key::text, make_message_string_args(0, 207, int64_t{s->level_name_length}, s->level_name))};
    pxo_send(s->output_manager, pxo_op::set_context, title);
}

// The output manager returns the new handle in the first cell, so that cell must stay first.
void* open_group(procedure_state* s, const char* name, int32_t label) {
    pxo_attribute cells[] = {cell_new_handle(pxo_key::new_handle), cell_string(pxo_key::name, make_string(name, -1)),
                             cell_string(pxo_key::label, make_message_string(0, label)),
                             cell_integer(pxo_key::key_435, 0)};
    pxo_send(s->output_manager, pxo_op::create_group, cells);
    return cells[0].value.address;
}

void close_group(void* group) {
    if (group != nullptr) pxo_close(group);
}

}  // namespace

int32_t model_level_name(const char* label, int32_t label_length, int32_t refit, char (&name)[33]) {
    int32_t length = label_length > 32 ? 32 : label_length;
    while (length > 0 && label[length - 1] == ' ') --length;
    if (refit <= 0) {
        std::memcpy(name, label, static_cast<size_t>(length));
        name[length] = '\0';
        return length;
    }
    const int32_t d = refit_digits(refit);
    // Leaves room for the dot and digits within 32 characters. A 32-character label at refit 12 is
    // cut to 29, and ".12" makes it 32; "MODEL1" at refit 2 becomes "MODEL1.2".
    if (length + d >= 31) length = 31 - d;
    std::memcpy(name, label, static_cast<size_t>(length));
    const int written = std::snprintf(name + length, sizeof name - static_cast<size_t>(length), ".%d", refit);
    return length + (written > 0 ? written : 0) > 32 ? 32 : length + written;
}

// Opens a level only when none is open or a refit has happened since the last one; otherwise the
// open level is reused. Mode 0 writes titles only for a new level, mode 1 also for a reused one,
// and mode -1 not at all.
int32_t begin_model_output_mode(int32_t mode) {
    procedure_state* s = current_state();
    if (s->refit_count == s->level_refit_count && s->model_output_level != nullptr) {
        if (mode == 1) write_titles(s);
        return 0;
    }
    if (s->model_output_level != nullptr) pxo_close(s->model_output_level);
    s->model_output_level = nullptr;
    // Clearing this makes report_model_results compute the WHITE results again for the refitted
    // model.
    s->hcc_current = 0;
    char name[33];
    s->level_name_length = model_level_name(s->model_label, s->model_label_length, s->refit_count, name);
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
    s->level_refit_count = s->refit_count;
    if (mode == -1) return 0;
    write_titles(s);
    return 0;
}

int32_t begin_model_output() { return begin_model_output_mode(0); }
int32_t begin_model_output_titled() { return begin_model_output_mode(1); }

void* note_model_refit(int32_t message) {
    procedure_state* s = current_state();
    // Raising the count is what makes the next begin_model_output close the old level and open one
    // with the new suffix.
    const int32_t k = ++s->refit_count;
    int32_t length = trimmed_label_length(s);
    const int32_t d = refit_digits(k);
    // Matches the cut in model_level_name: at refit 5 a full label keeps 30 characters, plus ".5".
    if (length + d > 31) length = 31 - d;
    print_catalog_message(212, message, int64_t{length}, s->model_label, int64_t{k});
    s->model_label_object = make_message_string_args(212, message, int64_t{length}, s->model_label, int64_t{k});
    s->pure_error_valid = 0;
    return s->model_label_object;
}

// The fit statistics of one dependent kept for the diagnostic graphs.
void fill_dependent_fit(procedure_state* s, int32_t d, int32_t column) {
    double* f = static_cast<double*>(s->dependent_fit) + 17 * static_cast<int64_t>(d);
    const double missing = std::bit_cast<double>(missing_dot_bits);
    // All 17 values start as missing, so a statistic whose conditions fail below simply stays
    // missing.
    for (int k = 0; k < 17; ++k) f[k] = missing;
    const double n = s->sum_freqs_used;
    const double p = s->nswept;
    f[0] = n;
    f[1] = n - p > 0 ? n - p : 0;
    f[2] = p;
    const double mean = s->column_means != nullptr ? s->column_means[column] : missing;
    f[3] = mean;
    if (s->swept == nullptr || s->original_diagonal == nullptr) return;
    // Position of a diagonal element in a triangle packed by rows: columns 0, 1 and 2 are at 0, 2
    // and 5.
    const int64_t diag = static_cast<int64_t>(column) * (column + 3) / 2;
    // Sums of squares this small against the original diagonal are rounding residue and count as
    // zero, which also absorbs a slightly negative error sum.
    const double tiny = 1.110223024625157e-14 * s->original_diagonal[column];
    double sse = s->swept[diag];
    double tss = s->restrict_intercept ? s->original_diagonal[column]
                                       : (s->total_ss != nullptr ? s->total_ss[column] : 0.0);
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
        if (mean != 0 && !std::isnan(mean)) f[4] = 100.0 * std::sqrt(mse) / mean;
    }
    bool have_r2 = false;
    double r2 = 0;
    if (tss > 0 && tss - sse >= 0 && have_sse) {
        r2 = (tss - sse) / tss;
        if (r2 > 1) r2 = 1;
        f[7] = r2;
        have_r2 = true;
    }
    const double i = s->has_intercept ? 1 : 0;
    // With n 20, p 3, an intercept and R-square 0.8 this gives 1 - 19 * 0.2 / 17, about 0.776. A
    // restricted intercept adds back the 1 that i takes off.
    if (have_r2 && edf > 0) f[8] = 1 - (n - i + s->restrict_intercept) * (1 - r2) / edf;
    // -1 means no variance estimate. A positive selection value is scaled by the total sum of
    // squares; failing that, this fit's own mean square is used.
    double sigma2 = -1;
    if (sse > 0 && n > 0 && tss > 0) {
        const double v = s->dependent_selection_value != nullptr ? s->dependent_selection_value[column] : 0;
        if (std::isfinite(v) && v > 0)
            sigma2 = v * tss;
        else if (edf > 0)
            sigma2 = sse / edf;
    }
    // The logarithm needs a positive error sum, so a perfect fit leaves these criteria missing.
    if (sse > 0 && n > 0) {
        const double l = n * std::log(sse / n);
        f[9] = l + 2 * p;
        f[15] = l + p * std::log(n);
        if (sigma2 > 0) {
            const double q = n * sigma2 / sse;
            f[10] = l + 2 * (p + 2) * q - 2 * q * q;
        }
    }
    // When sigma2 is this fit's own mean square, sse / sigma2 is n - p and the result is simply p.
    if (sigma2 > 0 && have_sse) f[11] = sse / sigma2 - n + 2 * p;
    if (have_mse && n > 0 && edf - 1 != 0) f[12] = mse * (n + 1) * (n - 2) / (n * (edf - 1));
    if (have_mse && n > 0) f[13] = (n + p) * mse / n;
    if (have_r2 && edf > 0) f[14] = (n + p) * (1 - r2) / edf;
    if (have_mse && edf - 1 != 0) f[16] = mse / (edf - 1);
}

// Mode 1 prints even when printing is disabled; mode 0 also allows the OUTEST= rows and ridge
// estimates. The first non-zero code stops the later stages and is returned.
int32_t report_model_results(int32_t mode) {
    procedure_state* s = current_state();
    const model_option_bytes& o = s->model_options;
    const bool printing = mode == 1 || s->print_enabled == 1;
    int32_t rc = 0;
    if (o.xpx && printing) {
        begin_model_output();
        rc = print_crossproducts_table();
        if (rc != 0) return rc;
    }
    const bool outest_rows = mode == 0 && s->outest_data_set != nullptr && s->selection_method != 6;
    const bool fit_group =
        printing && (o.i || s->print_anova || o.covb || o.corrb || o.collin || o.collinoint || o.seqb);
    const bool device_graphics = s->graphics != nullptr;
    if (fit_group || outest_rows || device_graphics || s->graphics_on) {
        begin_model_output();
        if (s->press_requested && !s->obs_stats_current) rc = compute_observation_statistics(1, nullptr);
        void* group = fit_group ? open_group(s, "Fit", 736) : nullptr;
        // The dependents are the last ndep columns: with nvars 6 and ndep 2 they are columns 5 and
        // 6.
        const int32_t first = s->nvars + 1 - s->ndep;
        for (int32_t d = 0; d < s->ndep && rc == 0; ++d) {
            const int32_t column = first + d;
            s->current_dependent = column;
            // The sweep is repeated for each dependent unless one common model serves them all and
            // no sequential statistic is wanted.
            if (!(s->common_model == 1 && !o.ss1 && !o.pcorr1 && !o.scorr1 && !o.seqb))
                rc = refit_model_sweep(1, 0);
            if (s->restrict_intercept == 0 && s->selection_method != 6 && s->swept != nullptr &&
                s->total_ss != nullptr) {
                const int64_t diag = static_cast<int64_t>(column) * (column + 3) / 2;
                if (s->swept[diag] > s->total_ss[column]) print_catalog_message(212, 409);
            }
            if (s->graphics_on && s->dependent_fit != nullptr) fill_dependent_fit(s, d, column);
            if (fit_group) {
                if (rc == 0 && o.white && !s->hcc_current) {
                    // The acov option is switched on only for this pass and then put back. The
                    // dependent and its sweep are set again afterwards, so the report below
                    // describes this column.
                    const uint8_t acov = s->model_options.acov;
                    s->model_options.acov = 1;
                    compute_observation_statistics(-2, nullptr);
                    s->model_options.acov = acov;
                    s->current_dependent = column;
                    refit_model_sweep(1, 0);
                }
                rc = report_fitted_model();
            }
            if (rc == 0) rc = write_outest_rows(outest_rows ? 1 : 0);
        }
        close_group(group);
        if (rc == 0 && mode == 0 && s->outest_data_set != nullptr && (s->ridge_active || s->pcomit_active)) {
            rc = ridge_ipc_estimates();
            if (rc == 0 && s->graphics_on && s->ridge_active) ridge_plots();
        }
    }
    model_option_bytes& m = s->model_options;
    // Cleared in the shared options, so the tests below no longer see a partial request.
    if (s->restrict_rows > 0 && m.partial) {
        m.partial = 0;
        print_catalog_message(212, 477);
    }
    const bool D = m.dw || m.white || m.spec;
    const bool O = m.p || m.r || m.cli || m.clm || m.influence;
    // 0 shows nothing, 1 prints only, 2 prints and draws, 3 draws only.
    int32_t display = 0;
    if (rc == 0) {
        if (s->graphics_on && s->print_enabled) {
            display = printing && (D || O || m.partial || s->print_modeldata) ? 2 : 3;
        } else if (printing && (D || O || m.partial || s->print_modeldata)) {
            display = 1;
        }
    }
    if (display == 0) {
        // Even with nothing to show, the WHITE results are brought up to date before returning.
        if (m.white && !s->hcc_current) return compute_observation_statistics(-2, nullptr);
        return rc;
    }
    void* ranges = nullptr;
    // A partial request always takes this branch, which is where the ranges handed to
    // report_partial_plots are filled.
    if ((D && !(m.white && s->print_modeldata)) || O || m.partial) {
        void* group = open_group(s, "MiscStats", 737);
        rc = compute_observation_statistics(0, &ranges);
        close_group(group);
    } else if (s->print_modeldata || display == 3) {
        rc = compute_observation_statistics(1, nullptr);
    }
    // These requests need no table of observations, so only the drawing part of mode 2 remains.
    if ((D || m.partial) && !O && !s->print_modeldata && display == 2) display = 3;
    if (rc != 0) return rc;
    if (O || s->print_modeldata || display == 3) {
        void* group = open_group(s, "ObswiseStats", 738);
        pxo_attribute reset[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_reset, 3)};
        pxo_send(s->output_manager, pxo_op::set_context, reset);
        begin_model_output_titled();
        const int32_t r = display == 3 ? emit_diagnostic_plots(-1) : print_output_statistics(display);
        close_group(group);
        if (r != 0) return r;
    }
    if (m.partial) report_partial_plots(&ranges);
    return rc;
}

}  // namespace lfx
