// The step's graphics: the device-graphics descriptor (GOUT= catalog,
// entry name, ANNOTATE=) and the PLOTS= option decoded into one byte per
// plot, panel or option, which the plotting code reads instead of the PROC
// statement.
#include <algorithm>
#include <cstring>

#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/text.h"
#include "frame/subsystems.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

bool given(const statement_node* node, int c) { return c < node->cell_count && node->cells[c].flag != 0; }

// With LINEPRINTER no descriptor is made and state->graphics is not touched here. The pointer
// matters beyond this file: report_model_results takes a non-null one as reason enough to open the
// model level.
void make_descriptor(procedure_state* state, statement_node* proc) {
    if (option_bit(proc, proc_bit::graphics)) {
        print_catalog_message(msg::graphics_option_device);
        if (option_bit(proc, proc_bit::lineprinter)) print_catalog_message(msg::graphics_and_lineprinter);
    }
    if (option_bit(proc, proc_bit::lineprinter)) return;
    auto* g =
        static_cast<graphics_descriptor*>(pool_alloc_flags(context()->step_pool, sizeof(graphics_descriptor), 0x3006));
    if (g == nullptr) return;
    state->graphics = g;
    g->annotate_data_set = given(proc, proc_cell::annotate) ? proc->cells[proc_cell::annotate].handle : nullptr;
    g->gout_catalog.capacity = g->gout_catalog.length = 0;
    g->gout_catalog.text = nullptr;
    std::memset(g->gout_library, ' ', sizeof g->gout_library);
    // Without GOUT= the name is "GSEG", which ends up in a four-byte buffer with capacity and
    // length 4.
    const char* text = "GSEG";
    int64_t length = 4;
    // GOUT=lib.cat fills both cells, a one-level GOUT=cat the catalogue's only.
    if (proc->cell_count > proc_cell::gout_catalog &&
        (proc->cells[proc_cell::gout].kind != 0 || proc->cells[proc_cell::gout_catalog].kind != 0)) {
        const auto* library = proc->cells[proc_cell::gout].kind != 0
                                  ? static_cast<const counted_text*>(proc->cells[proc_cell::gout].pointer)
                                  : nullptr;
        // The field was blanked above, so a short library name is blank padded and unterminated; a
        // longer one is cut to the field.
        if (library != nullptr)
            std::memcpy(g->gout_library, library->text, std::min<size_t>(library->length, sizeof g->gout_library));
        const auto* catalog = static_cast<const counted_text*>(proc->cells[proc_cell::gout_catalog].pointer);
        text = catalog != nullptr ? catalog->text : nullptr;
        length = catalog != nullptr ? catalog->length : 0;
    }
    if (length < 0) return;
    // An empty name still gets 32 blanks while its stored length is 0; otherwise capacity and
    // length agree. A 6-character name takes 6 bytes, a 40-character one is cut to 32.
    const int64_t capacity = length == 0 ? 32 : std::min<int64_t>(length, 32);
    char* buffer = static_cast<char*>(pool_alloc_flags(context()->procedure_pool, capacity, 0x2000));
    if (buffer == nullptr) return;
    std::memset(buffer, ' ', static_cast<size_t>(capacity));
    g->gout_catalog.text = buffer;
    g->gout_catalog.capacity = static_cast<int16_t>(capacity);
    g->gout_catalog.length = static_cast<int16_t>(std::min<int64_t>(length, 32));
    if (text == nullptr || length == 0 || text[0] == '\0') {
        buffer[0] = ' ';
    } else {
        copy_blank_padded(text, static_cast<int32_t>(g->gout_catalog.length), buffer,
                          static_cast<int32_t>(g->gout_catalog.length));
    }
    std::memcpy(g->plot_name, "LFX     ", 8);
    std::memset(g->plot_description, ' ', sizeof g->plot_description);
}

// The bits of one STATS= option of PLOTS= (stats_given is -1 for the
// global one): its NONE and ALL values, the bit of a parenthesised list,
// the list's first statistic (NOBS; the 17 statistics follow it in order)
// and the list's DEFAULT.
struct stats_bits {
    int stats_given, none, all, list, first, list_default;
};
constexpr stats_bits global_stats{-1,
                                  proc_bit::plots_stats_none,
                                  proc_bit::plots_stats_all,
                                  proc_bit::plots_stats_list,
                                  proc_bit::plots_stats_nobs,
                                  proc_bit::plots_stats_list_default};
constexpr stats_bits fit_stats{proc_bit::plots_fit_stats,      proc_bit::plots_fit_stats_none,
                               proc_bit::plots_fit_stats_all,  proc_bit::plots_fit_stats_list,
                               proc_bit::plots_fit_stats_nobs, proc_bit::plots_fit_stats_list_default};
constexpr stats_bits diagnostics_stats{proc_bit::plots_diagnostics_stats,      proc_bit::plots_diagnostics_stats_none,
                                       proc_bit::plots_diagnostics_stats_all,  proc_bit::plots_diagnostics_stats_list,
                                       proc_bit::plots_diagnostics_stats_nobs,
                                       proc_bit::plots_diagnostics_stats_list_default};
// The decoder reaches a statistic as first + i with i from 0 to 16, so each group must keep the
// same order without gaps. Checking that SP lies 16 after NOBS catches a bit inserted or removed
// in one group.
static_assert(global_stats.first + 16 == proc_bit::plots_stats_sp &&
              fit_stats.first + 16 == proc_bit::plots_fit_stats_sp &&
              diagnostics_stats.first + 16 == proc_bit::plots_diagnostics_stats_sp);

// The PLOTS= elements.
void decode_plots(procedure_state* state, statement_node* proc) {
    // A bit reads as 0 or 1, so the sums below count the reasons for an element: a plot both named
    // and on by default gets 2.
    auto b = [&](int k) -> int { return option_bit(proc, k) ? 1 : 0; };
    uint8_t* e = state->plots.plots_flags;
    const bool plots = b(proc_bit::plots) != 0;
    // Tested before graphics_on is changed below, so the message concerns graphics that were
    // already off, not those switched off by NOPRINT or NONE.
    if (!state->graphics_on && plots && !b(proc_bit::plots_none)) print_catalog_message(msg::plots_with_graphics_off);
    if (state->graphics_on && state->proc_noprint) {
        state->graphics_on = 0;
        if (plots) print_catalog_message(msg::graphics_with_noprint);
    }
    if (b(proc_bit::plots_none)) state->graphics_on = 0;

    const int A = b(proc_bit::plots_all);
    // D is what a plot drawn by default gets without being named. ONLY removes it unless ALL is
    // also given: PLOTS(ONLY)=RESIDUALS leaves element 0 at 1 and element 39, the partial plots,
    // at 0.
    const int D = b(proc_bit::plots_only) ? A : 1;
    const int U = b(proc_bit::plots_unpack);
    const int L = b(proc_bit::plots_label);
    state->plots.plots_modellabel = static_cast<uint8_t>(b(proc_bit::plots_modellabel));
    state->plots.plots_useall = static_cast<uint8_t>(b(proc_bit::plots_useall));
    state->plots.max_points =
        given(proc, proc_cell::plots_maxpoints) ? static_cast<int32_t>(proc->cells[proc_cell::plots_maxpoints].number)
                                                : 5000;
    state->plots.max_points_secondary =
        given(proc, proc_cell::plots_maxpoints_second)
            ? static_cast<int32_t>(proc->cells[proc_cell::plots_maxpoints_second].number)
            : 150000;
    // Must follow both assignments, as it overrides any number given; the value is the largest
    // int32_t.
    if (b(proc_bit::plots_maxpoints_none)) state->plots.max_points = state->plots.max_points_secondary = 2147483647;

    auto set = [&](int k, int v) { e[k] = static_cast<uint8_t>(v); };
    set(0, b(proc_bit::plots_residuals) + D);
    set(1, b(proc_bit::plots_residuals_unpack) + U);
    set(2, b(proc_bit::plots_residuals_smooth));
    const int diagnostics = b(proc_bit::plots_diagnostics) + D;
    // The global UNPACK counts only when the panel itself is wanted. Single plots then replace the
    // panel: DIAGNOSTICS(UNPACK) makes diagnostics 2 and unpacked 1, so element 3 becomes 0 and E
    // below 1. With ALL both the panel and the single plots are kept.
    const int unpacked = diagnostics != 0 ? b(proc_bit::plots_diagnostics_unpack) + U : 0;
    set(3, unpacked != 0 && A == 0 ? 0 : diagnostics);
    set(4, unpacked);
    set(5, b(proc_bit::plots_diagnostics_label) + L);
    const int E = (unpacked != 0 || A) ? 1 : 0;
    static constexpr int singles[][2] = {{6, proc_bit::plots_qq},
                                         {7, proc_bit::plots_residualhistogram},
                                         {8, proc_bit::plots_observedbypredicted},
                                         {10, proc_bit::plots_residualbypredicted},
                                         {12, proc_bit::plots_rstudentbypredicted},
                                         {14, proc_bit::plots_rf},
                                         {15, proc_bit::plots_cooksd},
                                         {17, proc_bit::plots_rstudentbyleverage}};
    for (auto [k, keyword] : singles) set(k, b(keyword) + E);
    static constexpr int labels[][2] = {{9, proc_bit::plots_observedbypredicted_label},
                                        {11, proc_bit::plots_residualbypredicted_label},
                                        {13, proc_bit::plots_rstudentbypredicted_label},
                                        {16, proc_bit::plots_cooksd_label},
                                        {18, proc_bit::plots_rstudentbyleverage_label}};
    for (auto [k, keyword] : labels) set(k, b(keyword) + L);
    // An unpacked panel adds the residual box plot only when the statistics inset is suppressed,
    // by its own NONE or the global one; ALL and the plot's own keyword add it regardless.
    const bool diagnostics_none = b(proc_bit::plots_diagnostics_stats_none) || b(proc_bit::plots_stats_none);
    set(19, b(proc_bit::plots_residualboxplot) + A + (unpacked != 0 && diagnostics_none ? 1 : 0));
    set(20, b(proc_bit::plots_residualboxplot_label) + L);

    // The statistics of an inset: the plot's own STATS= or the global one.
    auto inset = [&](const stats_bits& own, int first_element, int mode_element, int mode_default, int mode_none) {
        // One set is taken whole, not merged: once a plot has its own STATS=, the global bits are
        // ignored. The -1 in global_stats is not read, since that set is not passed as own.
        const stats_bits& stats = b(own.stats_given) ? own : global_stats;
        set(mode_element, b(stats.none) ? mode_none : mode_default);
        // The first six statistics are on unless a list was given without DEFAULT; the other
        // eleven need ALL or their own bit. With no STATS= at all, elements 22 to 27 become 1 and
        // 28 to 38 become 0.
        const int S = (b(stats.list_default) || !b(stats.list)) ? 1 : 0;
        const int T = b(stats.all);
        for (int i = 0; i < 17; ++i) set(first_element + i, b(stats.first + i) + (i < 6 ? S : T));
    };
    inset(diagnostics_stats, 22, 21, 1, 2);
    set(39, b(proc_bit::plots_partial) + D);
    set(40, b(proc_bit::plots_partial_unpack) + U);
    set(48, b(proc_bit::plots_ridge) + D);
    set(49, b(proc_bit::plots_ridge_unpack) + U);
    set(50, b(proc_bit::plots_ridge_commonaxes));
    set(51, b(proc_bit::plots_ridge_vifaxis_log));
    set(52, b(proc_bit::plots_ridge_ridgeaxis_log));
    set(96, b(proc_bit::plots_fit) + D);
    set(97, b(proc_bit::plots_fit));
    set(98, b(proc_bit::plots_fit_nolimits) || b(proc_bit::plots_fit_noclm) ? 1 : 0);
    set(99, b(proc_bit::plots_fit_nolimits) || b(proc_bit::plots_fit_nocli) ? 1 : 0);
    // The mode codes differ between the insets: suppressed is 0 here in element 100 but 2 in
    // element 21.
    inset(fit_stats, 101, 100, 1, 0);
    // Neither D nor A enters element 120, so this plot needs its own keyword.
    if (b(proc_bit::plots_predictions)) {
        set(120, 1);
        // The plot is withdrawn before element 130 reads element 120, so UNPACK is not recorded
        // for a plot that will not be drawn.
        if (!b(proc_bit::plots_predictions_x)) {
            print_catalog_message(msg::predictions_plot_needs_x);
            set(120, 0);
        }
        set(128, b(proc_bit::plots_predictions_nolimits) || b(proc_bit::plots_predictions_noclm) ? 1 : 0);
        set(129, b(proc_bit::plots_predictions_nolimits) || b(proc_bit::plots_predictions_nocli) ? 1 : 0);
        set(130, e[120] != 0 ? b(proc_bit::plots_predictions_unpack) + U : 0);
        set(131, b(proc_bit::plots_predictions_smooth));
    }
    set(132, b(proc_bit::plots_dfbetas) + A);
    set(133, b(proc_bit::plots_dfbetas_unpack) + U);
    set(134, b(proc_bit::plots_dfbetas_label) + L);
    set(135, b(proc_bit::plots_dfbetas_commonaxes));
    set(136, b(proc_bit::plots_dffits) + A);
    set(137, b(proc_bit::plots_dffits_label) + L);
    set(138, b(proc_bit::plots_any_criterion) + A);
    set(141, b(proc_bit::plots_criteria_unpack) + U);
    set(142, b(proc_bit::plots_any_criterion));
    int label_mode = (b(proc_bit::plots_criteria_label) || L) ? 1 : b(proc_bit::plots_criteria_labelvars) ? 2 : 0;
    // Reads element 141, which therefore has to be set first. Mode 2 holds only for unpacked
    // criterion plots; in the panel it falls back to 1.
    if (label_mode == 2 && e[141] == 0) {
        label_mode = 1;
        print_catalog_message(msg::criterion_labels_need_plots);
    }
    set(144, label_mode);
    set(140, A || (b(proc_bit::plots_criteria) && e[141] == 0) ? 1 : 0);
    // With UNPACK or ALL each criterion gets its own plot, but the common label mode passes down
    // only when unpacked. CRITERIA(UNPACK LABEL) sets elements 145 and 146 to 1, while a
    // CP(LABELVARS) beside it sets element 150 to 2.
    const int P = (A || e[141] != 0) ? 1 : 0;
    const int Q = e[141] != 0 ? e[144] : 0;
    static constexpr int criteria[][4] = {
        {145, proc_bit::plots_rsquare, proc_bit::plots_rsquare_label, proc_bit::plots_rsquare_labelvars},
        {147, proc_bit::plots_adjrsq, proc_bit::plots_adjrsq_label, proc_bit::plots_adjrsq_labelvars},
        {149, proc_bit::plots_cp, proc_bit::plots_cp_label, proc_bit::plots_cp_labelvars},
        {151, proc_bit::plots_aic, proc_bit::plots_aic_label, proc_bit::plots_aic_labelvars},
        {153, proc_bit::plots_bic, proc_bit::plots_bic_label, proc_bit::plots_bic_labelvars},
        {155, proc_bit::plots_sbc, proc_bit::plots_sbc_label, proc_bit::plots_sbc_labelvars}};
    // The global LABEL is not counted: with it alone the label mode is 1 but element 143 stays 0.
    bool any_label = b(proc_bit::plots_criteria_label) || b(proc_bit::plots_criteria_labelvars);
    for (auto [k, keyword, label, labelvars] : criteria) {
        set(k, b(keyword) + P);
        set(k + 1, b(label) ? 1 : b(labelvars) ? 2 : Q);
        any_label = any_label || b(label) || b(labelvars);
    }
    set(143, any_label ? 1 : 0);

    const int maxvars = proc_cell::plots_ridge_maxvars;
    // Here -1 records ALL and 0 that no number was given.
    state->plots.ridge_plot_max_vars = b(proc_bit::plots_ridge_maxvars_all) ? -1
                                 : given(proc, maxvars)               ? static_cast<int32_t>(proc->cells[maxvars].number)
                                                                      : 0;
    if (b(proc_bit::plots_predictions) && b(proc_bit::plots_predictions_x)) {
        const statement_cell& x = proc->cells[proc_cell::plots_predictions_x];
        if (x.pointer == nullptr) end_step(1012, 0);
        state->plots.prediction_x_variable = static_cast<const int32_t*>(x.pointer)[0];
    }
    // Has to come last, or a sum above could switch a plot on again. Only elements that request a
    // plot or panel are cleared; options such as unpack and label keep their decoded values.
    if (!state->graphics_on)
        for (int k : {0, 3, 6, 7, 8, 10, 12, 14, 15, 17, 19, 39, 48, 96, 120, 132, 136, 138}) e[k] = 0;
}

}  // namespace

void setup_graphics(procedure_state* state, statement_node* proc) {
    // Otherwise only the two point limits are set: no descriptor is made and no plot flags are
    // written.
    if (!state->is_lfx_proc) {
        state->plots.max_points = 5000;
        state->plots.max_points_secondary = 150000;
        return;
    }
    make_descriptor(state, proc);
    decode_plots(state, proc);
}

// Call this after setup_graphics, whose decoded flags it edits, and once freq_count and the
// in-database state are known. A message appears only for a smooth that was really requested.
void late_plot_adjustments(procedure_state* state) {
    // With a FREQ variable the smooths of the residual and predictions
    // plots are left out; the plots themselves are drawn.
    if (state->freq_count > 0) {
        if (state->plots.plots_flags[2]) {
            state->plots.plots_flags[2] = 0;
            print_catalog_message(msg::residuals_smooth_with_freq);
        }
        if (state->plots.plots_flags[131]) {
            state->plots.plots_flags[131] = 0;
            print_catalog_message(msg::predictions_smooth_with_freq);
        }
    }
    // Graphs are drawn from the observations, which a fit whose
    // crossproducts come from the database never reads.
    if ((state->indb.in_database || state->indb.in_database_result) && state->graphics_on) {
        // Only the switch is cleared, not the plot flags, so code that draws has to test
        // graphics_on as well. The note's count is set to 1 rather than raised, and a second call
        // finds graphics off and skips this.
        state->graphics_on = 0;
        state->indb.indb_note_counts[655 - 650] = 1;
    }
}

}  // namespace lfx
