// The diagnostic graphs of a fit.  Per dependent a hidden table,
// "PhantomOutputStatistics", is built from the observation-statistics file
// and a second reading of the input: one row per observation (repeated for
// its frequency), label columns that mark influential, outlying and
// high-leverage observations, and DFFITS and DFBETAS split at their cut-offs
// into an ordinary and an out column.  The graphs (diagnostics, DFFITS,
// DFBETAS, residuals by regressor, the fit plot, prediction plots) are
// requests that name that table and tell the host's templates which columns
// to draw.  Above MAXPOINTS= observations the scatter graphs become heat
// maps; above the second limit nothing is drawn.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "contract/data_records.h"
#include "contract/missing.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "obsstats/obs_internal.h"
#include "plots/graph_request.h"
#include "statements/model.h"

namespace lfx {

namespace {

using namespace obs;
namespace gf = graph_flag;

// Fields of a dependent's block of procedure_state.dependent_fit.
enum fit_field : int {
    // The values are positions in an array of doubles, and the count at the end is also the
    // distance between the blocks of two dependents: with 17 fields, dependent 2 starts at element
    // 34. A field added or moved here shifts every later read, so the order must match whatever
    // fills dependent_fit.
    f_totfreq = 0,
    f_edf,
    f_nparm,
    f_depmean,
    f_cv,
    f_sse,
    f_mse,
    f_rsq,
    f_adjrsq,
    f_aic,
    f_bic,
    f_cp,
    f_gmsep,
    f_jp,
    f_pc,
    f_sbc,
    f_sp,
    fit_field_count
};

// For names held in fixed-width fields. A null pointer or a width of zero or less gives an empty
// string, so callers can pass optional name tables without a test of their own.
std::string trimmed(const char* text, int64_t width) {
    if (text == nullptr || width <= 0) return {};
    return std::string(text, static_cast<size_t>(trimmed_length(text, width)));
}

// A negative length means that the text ends at a NUL; any other length is an exact count, and the
// text then needs no terminator. Trailing blanks are dropped in both cases, so an all-blank label
// comes back empty and counts as no label in texts_of.
std::string descriptor_text(const char* text, int16_t length) {
    if (text == nullptr) return {};
    const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    std::string t(text, n);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// A variable's name, label (the name when it has none) and short label (the
// label when it is shorter than the name, else the name).
struct variable_texts {
    std::string name, label, short_label;
    // Borrowed from the input member, and null when the number was not positive or the lookup
    // failed. The ID columns treat null as an error; the other columns go on with the fallback
    // texts.
    const variable_descriptor* descriptor = nullptr;
};

// Works in two steps: the fallback name is set first, then the descriptor overrides it where it
// has something to offer. A failed lookup is therefore no error here, and name and label are
// filled whenever the fallback name is.
variable_texts texts_of(procedure_state* s, int32_t number, const std::string& fallback_name) {
    variable_texts t;
    t.name = fallback_name;
    void* descriptor = nullptr;
    if (number > 0 && get_variable_descriptor(s->input_member, number, &descriptor) == 0 && descriptor != nullptr) {
        t.descriptor = static_cast<const variable_descriptor*>(descriptor);
        const std::string name = descriptor_text(t.descriptor->name, t.descriptor->name_length);
        if (!name.empty()) t.name = name;
        t.label = descriptor_text(t.descriptor->label, t.descriptor->label_length);
    }
    const bool has_label = !t.label.empty();
    if (!has_label) t.label = t.name;
    // The label must be strictly shorter to win. With name "Height" the label "Ht" is taken as the
    // short label, while "Body height", or a label of exactly six characters, leaves the name.
    t.short_label = has_label && t.label.size() < t.name.size() ? t.label : t.name;
    return t;
}

struct panel_layout {
    int32_t rows, columns;
};
// k is the number of plots in the whole series, not on one panel, so each panel of a series has
// the same grid. Series of 8 plots give two 2 by 3 panels although the second holds two plots. A
// single plot does not arrive here, because the callers send it as an unpacked graph.
panel_layout layout_for(int32_t k) {
    if (k == 2) return {1, 2};
    if (k == 3 || k == 4) return {2, 2};
    return {2, 3};
}

// Everything one call shares between its dependents.
struct diagnostics_call {
    procedure_state* s;
    bool heat = false;
    // Kept here and not with the dependent, so that the note about heat maps is printed once per
    // call however many dependents and graphs use them.
    bool heat_note_given = false;
    bool fit_plot = false;
    // A percentage, computed by emit_diagnostic_plots as 100 * (1 - alpha): alpha 0.05 gives 95.
    // The same number goes into the column headings and the graph labels.
    double confidence = 95;
    // The plot switches, one byte for each and indexed by the graph_flag constants. Some constants
    // are the start of a run of bytes, which show_set reads by offset.
    const uint8_t* e = nullptr;

    bool flag(int k) const { return e[k] != 0; }
};

// The graphs of one dependent, after its table is released.
struct dependent_graphs {
    // one_dependent fills the fields while it builds the table and calls render when the table is
    // finished. The call object is held by reference, because heat_note changes it for later
    // dependents as well.
    dependent_graphs(diagnostics_call& c, procedure_state* state) : call(c), s(state) {}
    diagnostics_call& call;
    procedure_state* s;
    // The link from a graph request to the table: each request passes it on, and the variable
    // texts in the request then name columns of that table.
    void* reference = nullptr;
    // Start of this dependent's block in dependent_fit, or null when there is none. Readers must
    // test it; the graphs then get missing values in place of the statistics.
    const double* fit = nullptr;
    variable_texts dependent;
    // Entry j - 1 belongs to the table column _INDEPVARj, and entry k - 1 of the parameters to
    // _DFBETASk and _DFBETASOUTk. Both lists are filled in the loops that declare those columns,
    // which keeps the numbering in step.
    std::vector<variable_texts> regressors;
    std::vector<std::string> parameters;
    variable_texts x_variable;
    // These record whether the table received the label columns. A graph may name such a column
    // only when its flag is set, since otherwise the request would refer to a column that does not
    // exist.
    bool outlev_column = false, cooksd_column = false;
    bool dffits_on = false, dfbetas_on = false;
    // The -1 lies below any absolute value, so when no usable DFBETAS turns up, the maximum taken
    // in dfbetas falls back to the cut-off.
    double n = 0, largest_dfbetas = -1;
    double dfbetas_cut = 0;  // 2 / sqrt(n): larger DFBETAS go to the out columns
    std::string data_label;

    void* message_with_name(catalogue_message m) const {
        return make_message_string_args(m, static_cast<int64_t>(dependent.name.size()), dependent.name.c_str());
    }

    // The texts that all graphs carry, sent as one block. The model label is passed only when its
    // switch is on; otherwise the variable is given as null, so it is still part of the request.
    void common_set(graph_request& g) const {
        g.begin_block();
        g.text("_MODELLABEL", s->plots.plots_modellabel ? s->model_label_object : nullptr);
        g.text("_DEPLABEL", dependent.label.c_str());
        g.text("_DEPNAME", dependent.name.c_str());
        g.end_block();
    }

    // Each statistic is sent even when there is no fit block, as a missing value, so the set of
    // names that the template receives does not depend on the fit. _NOBS counts observations and
    // comes from the state, while _TOTFREQ is the sum of frequencies from the block.
    void fit_set(graph_request& g) const {
        static constexpr struct {
            const char* name;
            int field;
        } fields[] = {{"_TOTFREQ", f_totfreq}, {"_EDF", f_edf},   {"_NPARM", f_nparm},  {"_CV", f_cv},
                      {"_DEPMEAN", f_depmean}, {"_SSE", f_sse},   {"_MSE", f_mse},      {"_RSquare", f_rsq},
                      {"_Adjrsq", f_adjrsq},   {"_AIC", f_aic},   {"_BIC", f_bic},      {"_CP", f_cp},
                      {"_GMSEP", f_gmsep},     {"_JP", f_jp},     {"_PC", f_pc},        {"_SBC", f_sbc},
                      {"_SP", f_sp}};
        g.begin_block();
        g.number("_NOBS", s->nobs_used);
        for (const auto& f : fields) g.number(f.name, fit != nullptr ? fit[f.field] : missing_dot());
        g.end_block();
    }

    // Whether a single diagnostics graph labels points: its own LABEL, or
    // LABEL for all with the graphs unpacked.
    bool labelled(int label_byte) const {
        return call.flag(label_byte) || (call.flag(gf::label_all) && call.flag(gf::diagnostics_unpack));
    }

    // Gives the label column for leverage and outliers, or null for no labels. Both conditions
    // count: the column must be in the table, and this graph must have been asked to label its
    // points.
    const char* outlev(int label_byte) const { return outlev_column && labelled(label_byte) ? "outLevLabel" : nullptr; }

    // The statistics-box switches of the panel and the fit plot.
    void show_set(graph_request& g, int first) const {
        // The names follow the order of the switch bytes: names[i] belongs to byte first + 1 + i,
        // and byte first itself is the number of observations. Reordering one side alone would
        // switch the wrong statistic.
        static const char* names[] = {"_SHOWNParm", "_SHOWEDF", "_SHOWMSE",   "_SHOWRSquare", "_SHOWAdjRsq",
                                      "_SHOWSSE",   "_SHOWDepMean", "_SHOWCV", "_SHOWAIC",    "_SHOWBIC",
                                      "_SHOWCP",    "_SHOWGMSEP", "_SHOWJP",   "_SHOWPC",     "_SHOWSBC",
                                      "_SHOWSP"};
        g.integer("_SHOWNObs", call.e[first]);
        // The total frequency has no switch of its own. It follows the one for the number of
        // observations and needs a frequency variable, without which it would add nothing to that
        // number.
        g.integer("_SHOWTOTFREQ", call.e[first] != 0 && s->freq_count >= 1 ? 1 : 0);
        for (int i = 0; i < 16; ++i) g.integer(names[i], call.e[first + 1 + i]);
    }

    void send(graph_request& g) { g.send(s->output_manager); }

    // Called just before graphs that have a heat map form are requested, so a call that ends up
    // drawing none of them prints no note.
    void heat_note() {
        if (call.heat && !call.heat_note_given) {
            print_catalog_message(msg::heat_maps_drawn);
            call.heat_note_given = true;
        }
    }

    // Nine possible single graphs and then the panel, all inside one group. None of them has a
    // heat map form here, so with heat on the group is opened and closed without a graph.
    void diagnostics() {
        void* group = open_graph_group(s->output_manager, "DiagnosticPlots", make_message_string(msg::diagnostic_plots_label));
        if (!call.heat) {
            // One row for each single graph. label_byte is the graph's own label switch, and cooks
            // selects the Cook's D label column in place of the leverage and outlier column.
            struct single {
                int byte;
                const char* name;
                const char* templ;
                catalogue_message label, description;
                int label_byte;  // -1: none
                bool cooks;
            };
            const single singles[] = {
                {gf::residual_histogram, "ResidualHistogram", "Vesk.LFX.Graphics.ResidualHistogram",
                 msg::residual_histogram_label, msg::residual_histogram_description, -1, false},
                {gf::residual_by_predicted, "ResidualByPredicted", "Vesk.LFX.Graphics.ResidualByPredicted",
                 msg::residual_by_predicted_label, msg::residual_by_predicted_description,
                 gf::residual_by_predicted_label, false},
                {gf::rstudent_by_predicted, "RStudentByPredicted", "Vesk.LFX.Graphics.RStudentByPredicted",
                 msg::rstudent_by_predicted_label, msg::rstudent_by_predicted_description,
                 gf::rstudent_by_predicted_label, false},
                {gf::observed_by_predicted, "ObservedByPredicted", "Vesk.LFX.Graphics.ObservedByPredicted",
                 msg::observed_by_predicted_label, msg::observed_by_predicted_description,
                 gf::observed_by_predicted_label, false},
                {gf::cooksd, "CooksDPlot", "Vesk.LFX.Graphics.CooksD", msg::cooksd_label, msg::cooksd_description,
                 gf::cooksd_label, true},
                {gf::rstudent_by_leverage, "RStudentByLeverage", "Vesk.LFX.Graphics.RStudentByLeverage",
                 msg::rstudent_by_leverage_label, msg::rstudent_by_leverage_description,
                 gf::rstudent_by_leverage_label, false},
                {gf::qq, "QQPlot", "Vesk.LFX.Graphics.QQPlot", msg::qq_label, msg::qq_description, -1, false},
                {gf::rf, "RFPlot", "Vesk.LFX.Graphics.RFPlot", msg::rf_label, msg::rf_description, -1, false},
                {gf::residual_boxplot, "ResidualBoxPlot", "Vesk.LFX.Graphics.ResidualBoxPlot",
                 msg::residual_boxplot_label, msg::residual_boxplot_description, gf::residual_boxplot_label, false},
            };
            for (const single& one : singles) {
                if (!call.flag(one.byte)) continue;
                graph_request g(one.name, message_with_name(one.label), make_message_string(one.description),
                                one.templ, reference);
                // The box plot and the panel get the name of the identifying column itself,
                // besides the column that holds labels for marked observations.
                if (one.byte == gf::residual_boxplot) g.text("_DATALABEL", data_label.c_str());
                if (one.cooks) {
                    g.text("_OUTCOOKSDLABEL", cooksd_column && labelled(gf::cooksd_label) ? "CooksDLabel" : nullptr);
                } else if (one.label_byte >= 0) {
                    g.text("_OUTLEVLABEL", outlev(one.label_byte));
                }
                fit_set(g);
                common_set(g);
                send(g);
            }
            if (call.flag(gf::diagnostics_panel)) {
                graph_request g("DiagnosticsPanel", message_with_name(msg::diagnostics_panel_label),
                                make_message_string(msg::diagnostics_panel_description),
                                "Vesk.LFX.Graphics.DiagnosticsPanel", reference);
                show_set(g, gf::panel_show);
                // Counts the lines that the statistics box will show, to decide its width. Offset
                // 2, the error degrees of freedom, is left out of the count. With all 17 switches
                // on, the result is 1 + 15 = 16, which is above 10 and gives four columns; ten or
                // fewer give two.
                int counted = call.e[gf::panel_show] != 0 ? 1 : 0;
                for (int i = 1; i < 17; ++i)
                    if (i != 2 && call.e[gf::panel_show + i] != 0) ++counted;
                g.integer("_NSTATSCOLS", counted > 10 ? 4 : 2);
                g.integer("_SHOWSTATS", call.e[gf::panel_stats]);
                g.text("_DATALABEL", data_label.c_str());
                // In the panel there is no per-graph label switch to consult, so only LABEL for
                // all counts. labelled would not do here, as it also asks for unpacked graphs.
                g.text("_OUTLEVLABEL", outlev_column && call.flag(gf::label_all) ? "outLevLabel" : nullptr);
                fit_set(g);
                common_set(g);
                send(g);
            }
        }
        pxo_close(group);
    }

    void dffits() {
        if (call.heat || !dffits_on) return;
        graph_request g("DFFITSPlot", message_with_name(msg::dffits_plot_label), make_message_string(msg::dffits_description),
                        "Vesk.LFX.Graphics.DFFITSPlot", reference);
        // The text sent is the name of a table column, "id1" or "observation", not a caption; null
        // leaves the out points unlabelled.
        g.text("_OUTLABEL", call.flag(gf::dffits_label) ? data_label.c_str() : nullptr);
        fit_set(g);
        common_set(g);
        send(g);
    }

    // Panels of k plots: one panel below five, else ceil(k / 6).
    template <class Slot, class Extra>
    void panels(int32_t k, const char* name, const char* templ, void* label, Slot slot, Extra extra, bool fit_stats) {
        const int32_t count = k < 5 ? 1 : (k + 5) / 6;
        const panel_layout layout = layout_for(k);
        for (int32_t i = 1; i <= count; ++i) {
            // The last panel takes what is left: 14 plots give panels of 6, 6 and 2. The grid does
            // not shrink with it, because layout was chosen from the full count before the loop.
            const int32_t in_panel = k < 5 ? k : std::min(6, k - 6 * (i - 1));
            void* description = make_message_string_args(msg::partial_panel_label, i);
            graph_request g(name, label, description, templ, reference);
            g.text("_PanelLabel", count >= 2 ? make_message_string_args(msg::partial_panel_label, i) : nullptr);
            g.integer("_NROWS", layout.rows);
            g.integer("_NCOLS", layout.columns);
            g.integer("_NPLOTS", in_panel);
            // Depends on the plots actually on this panel, unlike the height below, which follows
            // the grid. A last panel with two plots thus keeps the two-row height but not the
            // shrunken fonts.
            g.text("_SHRINKFONTS", in_panel < 3 ? "FALSE" : "TRUE");
            g.integer("_HEIGHT", layout.rows == 1 ? 360 : 480);
            extra(g);
            g.begin_block();
            for (int32_t slot_number = 1; slot_number <= 6; ++slot_number) {
                const int32_t plot = 6 * (i - 1) + slot_number;  // numbered on across panels
                // All six positions are written on each panel, and those past the end get plot
                // number 0, which the slot functions turn into null texts. The position names the
                // template's variable and the plot number names the table's column: position 3 of
                // panel 2 is plot 9, so _YVAR3 becomes _DFBETAS9.
                slot(g, slot_number, slot_number <= in_panel ? plot : 0);
            }
            g.end_block();
            if (fit_stats) fit_set(g);
            common_set(g);
            send(g);
        }
    }

    // Depends on largest_dfbetas, which is collected while the rows are written, so it must not
    // run before the table is complete. With heat on, the group stays empty.
    void dfbetas() {
        if (!dfbetas_on) return;
        void* group = open_graph_group(s->output_manager, "DFBetasPlots", make_message_string(msg::dfbetas_plots_label));
        if (!call.heat) {
            const int32_t P = static_cast<int32_t>(parameters.size());
            // A range symmetric about zero that contains both the cut-off and the largest value.
            // For n = 100 the cut-off is 0.2: a largest value of 0.35 gives -0.35 to 0.35, and a
            // largest value of 0.1 still gives -0.2 to 0.2.
            const double V = std::max(dfbetas_cut, largest_dfbetas);
            const bool unpack = call.flag(gf::dfbetas_unpack) || P == 1;
            // A range for each plot applies only when unpacking was requested. A model with one
            // parameter is also drawn unpacked, but without that request it keeps the common
            // range.
            const bool own_range = call.flag(gf::dfbetas_unpack) && !call.flag(gf::dfbetas_common_range);
            const double view_min = own_range ? missing_dot() : -V;
            const double view_max = own_range ? missing_dot() : V;
            const char* out_label = call.flag(gf::dfbetas_label) ? data_label.c_str() : nullptr;
            if (unpack) {
                for (int32_t k = 1; k <= P; ++k) {
                    const std::string& p = parameters[static_cast<size_t>(k - 1)];
                    graph_request g("DFBETASPlot",
                                    make_message_string_args(msg::dfbetas_plot_label, static_cast<int64_t>(p.size()),
                                                             p.c_str(), static_cast<int64_t>(dependent.name.size()),
                                                             dependent.name.c_str()),
                                    make_string(p.c_str(), -1), "Vesk.LFX.Graphics.DFBETASPlot", reference);
                    // Each plot draws two columns, the ordinary values and those beyond the
                    // cut-off. In a given row at most one of the pair has a value, so no point is
                    // drawn twice.
                    g.text("_YVAR", ("_DFBETAS" + std::to_string(k)).c_str());
                    g.text("_YVAROUT", ("_DFBETASOUT" + std::to_string(k)).c_str());
                    g.text("_OUTLABEL", out_label);
                    g.number("_VIEWMIN", view_min);
                    g.number("_VIEWMAX", view_max);
                    g.text("_SHORTYLABEL", p.c_str());
                    fit_set(g);
                    common_set(g);
                    send(g);
                }
            } else {
                panels(
                    P, "DFBETASPanel", "Vesk.LFX.Graphics.DFBETASPanel", message_with_name(msg::dfbetas_panel_label),
                    [&](graph_request& g, int32_t slot, int32_t k) {
                        const std::string n1 = std::to_string(slot);
                        g.text(("_YVAR" + n1).c_str(), k > 0 ? ("_DFBETAS" + std::to_string(k)).c_str() : nullptr);
                        g.text(("_YVAROUT" + n1).c_str(),
                               k > 0 ? ("_DFBETASOUT" + std::to_string(k)).c_str() : nullptr);
                        g.text(("_SHORTLABEL" + n1).c_str(),
                               k > 0 ? parameters[static_cast<size_t>(k - 1)].c_str() : nullptr);
                    },
                    [&](graph_request& g) {
                        g.text("_OUTLABEL", out_label);
                        g.number("_VIEWMIN", -V);
                        g.number("_VIEWMAX", V);
                    },
                    true);
            }
        }
        pxo_close(group);
    }

    // The only graphs besides the fit plot that have a heat map form, so this runs in both modes
    // and switches the templates and labels instead of returning early.
    void residuals() {
        if (!call.flag(gf::residuals)) return;
        void* group = open_graph_group(s->output_manager, "ResidualPlots", make_message_string(msg::residual_plots_label));
        const int32_t R = static_cast<int32_t>(regressors.size());
        const bool smooth = call.flag(gf::residuals_smooth);
        // The weight column is named only for a weighted fit with a smooth curve. The table has a
        // _WEIGHT column just when there is a weight variable, so the name must not be sent
        // without one.
        const char* weight = smooth && s->weight_count != 0 ? "_WEIGHT" : nullptr;
        if (R > 0) heat_note();
        if (call.flag(gf::residuals_unpack) || R == 1) {
            for (int32_t j = 1; j <= R; ++j) {
                const variable_texts& x = regressors[static_cast<size_t>(j - 1)];
                // The heat map wins over the smooth curve in the choice of label, but _SMOOTH
                // below is still sent from the switch alone. The panel form further down chooses
                // in the same order.
                const catalogue_message m = call.heat  ? msg::residual_heat_map_label
                                            : smooth ? msg::residual_smooth_plot_label
                                                     : msg::residual_plot_label;
                graph_request g("ResidualPlot",
                                make_message_string_args(m, static_cast<int64_t>(x.name.size()), x.name.c_str(),
                                                         static_cast<int64_t>(dependent.name.size()),
                                                         dependent.name.c_str()),
                                make_string(x.name.c_str(), -1),
                                call.heat ? "Vesk.LFX.Graphics.ResidualHeatMap" : "Vesk.LFX.Graphics.ResidualPlot",
                                reference);
                // The column is named by the position among the regressors of this model, counted
                // from 1, not by the variable's column number in the procedure.
                g.text("_XVAR", ("_INDEPVAR" + std::to_string(j)).c_str());
                g.text("_SHORTXLABEL", x.short_label.c_str());
                g.text("_SMOOTH", smooth ? "Residual" : nullptr);
                g.text("_LOESSLABEL", smooth ? make_message_string(msg::loess_label) : nullptr);
                g.text("_WEIGHT", weight);
                g.number("_NOBS", s->nobs_used);
                fit_set(g);
                g.text("_TITLE", make_message_string(msg::residual_plot_title));
                common_set(g);
                send(g);
            }
        } else {
            const catalogue_message m = call.heat ? msg::residual_heat_panel_label
                                        : smooth  ? msg::residual_smooth_panel_label
                                                  : msg::residual_panel_label;
            panels(
                R, "ResidualPlot",
                call.heat ? "Vesk.LFX.Graphics.ResidualHeatPanel" : "Vesk.LFX.Graphics.ResidualPanel",
                message_with_name(m),
                [&](graph_request& g, int32_t slot, int32_t j) {
                    const std::string n1 = std::to_string(slot);
                    g.text(("_XVAR" + n1).c_str(), j > 0 ? ("_INDEPVAR" + std::to_string(j)).c_str() : nullptr);
                    g.text(("_SHORTLABEL" + n1).c_str(),
                           j > 0 ? regressors[static_cast<size_t>(j - 1)].short_label.c_str() : nullptr);
                },
                [&](graph_request& g) {
                    g.text("_SMOOTH", smooth ? "Residual" : nullptr);
                    g.text("_LOESSLABEL", smooth ? make_message_string(msg::loess_panel_label) : nullptr);
                    g.text("_WEIGHT", weight);
                },
                false);
        }
        pxo_close(group);
    }

    // Texts for the legend of the limits. A weighted fit gets its own wording for the prediction
    // limits; the confidence limits read the same either way.
    void limits(graph_request& g) const {
        const double c = call.confidence;
        g.text("_PREDLIMITS", make_message_string_args(
                                  s->weight_count != 0 ? msg::weighted_prediction_limits_label : msg::prediction_limits_label, c));
        g.text("_CONFLIMITS", make_message_string_args(msg::confidence_limits_label, c));
    }

    // fit_plot already says that the model has one regressor, but the list comes from this
    // dependent's own model and may be empty, so it is tested before regressors[0] is read.
    void fit_graph() {
        if (!call.fit_plot || regressors.empty()) return;
        heat_note();
        const variable_texts& x = regressors[0];
        const double c = call.confidence;
        const int64_t dl = static_cast<int64_t>(dependent.name.size()), xl = static_cast<int64_t>(x.name.size());
        const bool nocli = call.flag(gf::fit_nocli), noclm = call.flag(gf::fit_noclm);
        // The label names just the limits that are drawn, and each message needs its own number of
        // arguments: two confidence levels when both limits are shown, one for a single kind, none
        // for a plain plot or a heat map.
        void* label = call.heat          ? make_message_string_args(msg::fit_heat_map_label, dl, dependent.name.c_str(), xl, x.name.c_str())
                      : !nocli && !noclm ? make_message_string_args(msg::fit_plot_both_limits_label, dl, dependent.name.c_str(), xl, x.name.c_str(), c, c)
                      : nocli && !noclm  ? make_message_string_args(msg::fit_plot_confidence_label, dl, dependent.name.c_str(), xl, x.name.c_str(), c)
                      : !nocli && noclm  ? make_message_string_args(msg::fit_plot_prediction_label, dl, dependent.name.c_str(), xl, x.name.c_str(), c)
                                         : make_message_string_args(msg::fit_plot_plain_label, dl, dependent.name.c_str(), xl, x.name.c_str());
        graph_request g("FitPlot", label, make_message_string(msg::fit_plot_title),
                        call.heat ? "Vesk.LFX.Graphics.FitHeatMap" : "Vesk.LFX.Graphics.Fit", reference);
        g.text("_XVAR", "_INDEPVAR1");
        limits(g);
        show_set(g, gf::fit_show);
        g.integer("_NSTATSCOLS", 2);
        g.integer("_SHOWSTATS", call.e[gf::fit_stats]);
        // The switches are stored as suppressions and the template wants the opposite, hence the
        // reversed values.
        g.integer("_SHOWCLI", nocli ? 0 : 1);
        g.integer("_SHOWCLM", noclm ? 0 : 1);
        g.integer("_WEIGHT", s->weight_count != 0 ? 1 : 0);
        g.text("_SHORTXLABEL", x.short_label.c_str());
        g.text("_TITLE", make_message_string(msg::fit_plot_title));
        g.text("_SHORTYLABEL", dependent.short_label.c_str());
        fit_set(g);
        common_set(g);
        send(g);
    }

    // Needs the _FITBYVAR column, which one_dependent adds under the same two conditions, the
    // switch and a positive variable number. A change to one test must be made in the other.
    void predictions() {
        if (call.heat || !call.flag(gf::predictions) || s->plots.prediction_x_variable <= 0) return;
        const variable_texts& X = x_variable;
        const int64_t dl = static_cast<int64_t>(dependent.name.size()), xl = static_cast<int64_t>(X.name.size());
        const bool smooth = call.flag(gf::predictions_smooth);
        // The settings shared by the single prediction plot and the panel. The separate residual
        // plot does not use it, because it draws no limits.
        auto prediction = [&](graph_request& g) {
            g.text("_XVAR", "_FITBYVAR");
            limits(g);
            g.integer("_SHOWCLI", call.flag(gf::predictions_nocli) ? 0 : 1);
            g.integer("_SHOWCLM", call.flag(gf::predictions_noclm) ? 0 : 1);
            g.integer("_WEIGHT", s->weight_count != 0 ? 1 : 0);
            g.text("_SHORTXLABEL", X.short_label.c_str());
            g.text("_SHORTYLABEL", dependent.short_label.c_str());
            // The prediction limits of a weighted fit are drawn for weight 1,
            // from the error mean square.
            if (s->weight_count != 0) g.number("_MSE", fit != nullptr ? fit[f_mse] : missing_dot());
        };
        if (call.flag(gf::predictions_unpack)) {
            void* group = open_graph_group(s->output_manager, "PredictionPlots",
                                           make_message_string_args(msg::prediction_plots_label, xl, X.name.c_str()));
            {
                graph_request g("PredictionResidualPlot",
                                make_message_string_args(msg::residual_plot_label, dl, dependent.name.c_str(), xl, X.name.c_str()),
                                make_message_string(msg::residual_plot_title), "Vesk.LFX.Graphics.ResidualPlot", reference);
                g.text("_XVAR", "_FITBYVAR");
                g.integer("_WEIGHT", s->weight_count != 0 ? 1 : 0);
                g.text("_SHORTXLABEL", X.short_label.c_str());
                g.text("_SHORTYLABEL", dependent.short_label.c_str());
                g.text("_SMOOTH", smooth ? "Residual" : nullptr);
                g.text("_LOESSLABEL", smooth ? make_message_string(msg::loess_label) : nullptr);
                g.text("_TITLE", make_message_string(msg::residual_plot_title));
                common_set(g);
                send(g);
            }
            {
                graph_request g("PredictionPlot",
                                make_message_string_args(msg::prediction_plot_label, dl, dependent.name.c_str(), xl, X.name.c_str()),
                                make_message_string(msg::prediction_plot_title), "Vesk.LFX.Graphics.Fit", reference);
                prediction(g);
                g.text("_TITLE", make_message_string(msg::prediction_plot_title));
                common_set(g);
                send(g);
            }
            pxo_close(group);
        } else {
            graph_request g("PredictionPanel",
                            make_message_string_args(msg::prediction_panel_label, dl, dependent.name.c_str(), xl, X.name.c_str()),
                            make_message_string_args(msg::prediction_plots_label, xl, X.name.c_str()),
                            "Vesk.LFX.Graphics.PredictionPanel", reference);
            prediction(g);
            g.text("_SMOOTH", smooth ? "Residual" : nullptr);
            common_set(g);
            send(g);
        }
    }

    // Must follow the end of the table, since the requests read it and the DFBETAS range needs its
    // largest value. The order of the calls is the order in which the graphs reach the output.
    void render() {
        diagnostics();
        dffits();
        dfbetas();
        residuals();
        fit_graph();
        predictions();
    }
};

// The table of one dependent and then its graphs.  Returns 0, or 1 after a
// reported failure.
int32_t one_dependent(diagnostics_call& call, int32_t d, const statistics_file& source, bool own_group) {
    procedure_state* s = call.s;
    // Columns run from 0 to nvars. The dependents take the last ndep places, so m is both the
    // number of columns before them and the index of the first. With nvars = 5 and ndep = 2, N is
    // 6, m is 4, the dependents are columns 4 and 5 and the candidate regressors are 1 to 3.
    const int32_t N = s->nvars + 1;
    const int32_t m = N - s->ndep;
    const int32_t column = m + d;
    const char* status = dependent_status(s, d);
    // With a common model one array serves all dependents. Otherwise model_include holds N entries
    // for each dependent, so with N = 6 those of dependent 1 begin at element 6.
    const int32_t* include =
        s->common_model == 1 || s->model_include == nullptr ? s->in_model : s->model_include + int64_t{d} * N;
    dependent_graphs G(call, s);
    G.fit = s->dependent_fit != nullptr ? static_cast<const double*>(s->dependent_fit) + fit_field_count * int64_t{d}
                                        : nullptr;
    // Without a fit block the frequency sum and the number of swept columns stand in for the
    // block's values. The cut-offs below rest on these two numbers.
    G.n = G.fit != nullptr ? G.fit[f_totfreq] : s->sum_freqs_used;
    const double p = G.fit != nullptr ? G.fit[f_nparm] : s->nswept;
    const double n = G.n;
    G.dependent = texts_of(s, s->column_variables[column], trimmed(s->column_names[column], s->name_width));

    void* group = nullptr;
    if (own_group) {
        pxo_attribute level_flag = pxo_cell(pxo_key::typed_level, pxo_type::character);
        level_flag.value.character = 1;
        pxo_attribute cells[] = {cell_string(pxo_key::level_type, make_string("Dependent", -1)),
                                 cell_new_handle(pxo_key::new_handle),
                                 cell_string(pxo_key::name, make_string(G.dependent.name.c_str(), -1)), level_flag};
        pxo_send(s->output_manager, pxo_op::create_group, cells);
        // The handle is read from the cell only after the send, which is what fills it in. It
        // stays null when no group of its own was asked for, and close_group then does nothing.
        group = cells[1].value.address;
        const char* label = s->label_width > 0 && s->column_labels != nullptr ? s->column_labels[s->name_index[column]]
                                                                              : nullptr;
        const int64_t label_length = label != nullptr ? trimmed_length(label, s->label_width) : 0;
        void* title = make_message_string_args(msg::dependent_variable_title,
                                               static_cast<int64_t>(G.dependent.name.size()), G.dependent.name.c_str(),
                                               label_length, label_length > 0 ? label : "");
        pxo_attribute context_cells[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_line, 3),
                                         cell_integer(pxo_key::minus_one, -1), cell_string(pxo_key::text, title),
                                         cell_integer(pxo_key::key_619, 5)};
        pxo_send(s->output_manager, pxo_op::set_context, context_cells);
    }
    // Every return after this point has to go through this call, or the dependent's group would
    // stay open and take in later output.
    auto close_group = [&] {
        if (group != nullptr) pxo_close(group);
    };

    // Labelling switches and cut-offs of this dependent.
    const uint8_t* e = call.e;
    // All the switches below also ask for n > 0, because each cut-off divides by n and is set to
    // zero otherwise. DFFITS needs p > 0 too, as its cut-off would be zero without parameters.
    const bool cooksd_on = (e[gf::cooksd_label] || e[gf::label_all]) && n > 0;
    const bool outlev_on = (e[gf::observed_by_predicted_label] || e[gf::residual_by_predicted_label] ||
                            e[gf::rstudent_by_predicted_label] || e[gf::rstudent_by_leverage_label] ||
                            e[gf::residual_boxplot_label] || e[gf::label_all]) &&
                           n > 0;
    G.dfbetas_on = e[gf::dfbetas] && n > 0;
    G.dffits_on = e[gf::dffits] && n > 0 && p > 0;
    G.cooksd_column = cooksd_on;
    G.outlev_column = outlev_on;
    // For n = 100 and p = 4 the cut-offs are 4 / 100 = 0.04 for Cook's D, 2 * 4 / 100 = 0.08 for
    // leverage, 2 / 10 = 0.2 for DFBETAS and 2 * 2 / 10 = 0.4 for DFFITS.
    const double cooksd_cut = n > 0 ? 4 / n : 0;
    const double leverage_cut = n > 0 ? 2 * p / n : 0;
    G.dfbetas_cut = n > 0 ? 2 / std::sqrt(n) : 0;
    const double dffits_cut = n > 0 ? 2 * std::sqrt(p) / std::sqrt(n) : 0;
    const bool ids = s->id_count > 0;
    // Must equal the name of a column declared below: the first ID variable's column is "id1", and
    // without ID variables the observation number identifies the points.
    G.data_label = ids ? "id1" : "observation";
    const bool predictions = e[gf::predictions] && s->plots.prediction_x_variable > 0;
    const bool groups = e[gf::rstudent_by_leverage] != 0;

    // The entry of the file and the row's value slots.
    const int64_t record_length = record_doubles(m, source.partial);
    // An entry is the ID values as raw bytes followed by record_length doubles: the dependent's
    // value, the statistics, the DFBETAS and, last, the weight. The pointers below name these
    // parts inside the buffer, so reading an entry updates them all at once.
    const int64_t entry_bytes = s->id_total_length + 8 * record_length;
    // The table's columns are given addresses inside this buffer, and row() takes its values from
    // there. The buffer must therefore not grow or move after the first column is declared; the
    // same holds for the label texts, x_values, dfb and dfb_out.
    std::vector<unsigned char> entry(static_cast<size_t>(entry_bytes) + 8, 0);
    double* record = reinterpret_cast<double*>(entry.data() + s->id_total_length);
    double* st = record + 1;
    const double* dfbetas_in = record + 1 + statistic_count;
    double& weight = record[record_length - 1];
    double observation = 0, weight_shown = 0, fitby = missing_dot(), dffits = missing_dot(), dffits_out = missing_dot();
    double cooks_number = missing_dot(), outlev_number = missing_dot();
    // 1 is an ordinary observation, 2 an outlier, 3 a high-leverage one and 4 both. The group
    // texts are stored one place lower, so index k reads group_texts[k - 1] and the first text
    // stays empty.
    int32_t group_index = 1;
    // The first ID variable's descriptor gives the labels their format.
    const variable_descriptor* first_id = nullptr;
    if (ids) {
        void* descriptor = nullptr;
        const int32_t id_rc = get_variable_descriptor(s->input_member, s->id_variables[0], &descriptor);
        if (id_rc != 0 || descriptor == nullptr) {
            print_catalog_message(msg::input_variables_unreadable);
            close_group();
            return 1;
        }
        first_id = static_cast<const variable_descriptor*>(descriptor);
    }
    const int32_t lw = ids ? id_field_width(s, 0, first_id) : 0;
    // One character more than the column's width, so the buffer exists even for width 0. Both
    // texts keep this size for the whole run and are only overwritten.
    std::string cooks_text(static_cast<size_t>(lw) + 1, ' '), outlev_text(static_cast<size_t>(lw) + 1, ' ');
    std::string group_texts[4];
    // Starts at 1 so that the column has a width even when all texts are empty, and then grows to
    // the longest text, so no group text is cut off when it is copied in.
    size_t group_width = 1;
    std::string group_text;
    if (groups) {
        const catalogue_message texts[3] = {msg::outlier_group_text, msg::leverage_group_text,
                                            msg::outlier_leverage_group_text};
        for (int k = 0; k < 3; ++k) {
            const char* t = nullptr;
            int32_t length = 0;
            get_catalog_text(texts[k], &t, &length);
            group_texts[k + 1] = t != nullptr ? std::string(t, static_cast<size_t>(length)) : std::string();
            group_width = std::max(group_width, group_texts[k + 1].size());
        }
    }
    group_text.assign(group_width + 1, ' ');
    // Columns with status '0' have no parameter in this fit and no DFBETAS in the entry. The
    // file's values are packed in this same order and are read by position k, not by column
    // number.
    std::vector<int32_t> parameter_columns;
    for (int32_t c = 0; c < m; ++c)
        if (status[c] != '0') parameter_columns.push_back(c);
    const size_t P = parameter_columns.size();
    std::vector<double> dfb(P, missing_dot()), dfb_out(P, missing_dot());
    // Starts at 1 because column 0 is not read from an input variable. The list comes from the
    // model's inclusion array and not from the status, so it can differ from the parameter list.
    std::vector<int32_t> regressor_columns;
    for (int32_t c = 1; c < m; ++c)
        if (include[c] > 0) regressor_columns.push_back(c);
    std::vector<double> x_values(regressor_columns.size(), missing_dot());
    std::vector<double> analysis(static_cast<size_t>(N), 0);

    hidden_table t(s->output_manager, "PhantomOutputStatistics", make_message_string(msg::output_statistics_label));
    t.column("Observation", 5, &observation, make_message_string(msg::observation_heading));
    int64_t id_offset = 0;
    for (int32_t i = 0; i < s->id_count; ++i) {
        const bool numeric = s->id_types[i] == variable_numeric;
        // A numeric ID lies on an 8-byte boundary in the entry. A character ID of length 5
        // followed by a numeric one puts the number at offset 8, and the next ID begins at 16. The
        // blank rows below walk the same layout and must round in the same way.
        if (numeric) id_offset = (id_offset + 7) / 8 * 8;
        variable_texts v = texts_of(s, s->id_variables[i], "id");
        // Unlike other columns, an ID column needs the descriptor for its format, so the fallback
        // texts are not enough. The table is finished before the group around it is closed.
        if (v.descriptor == nullptr) {
            t.finish();
            print_catalog_message(msg::input_variables_unreadable);
            close_group();
            return 1;
        }
        const std::string name = "id" + std::to_string(i + 1);
        pxo_attribute format[2];
        const int32_t format_count = id_format_cells(v.descriptor, numeric, format);
        t.column(name.c_str(), numeric ? 5 : 6, entry.data() + id_offset, make_string(v.label.c_str(), -1),
                 numeric ? 0 : s->id_lengths[i], numeric ? "IDNumVariable" : "IDCharVariable", v.descriptor, nullptr,
                 false, format, format_count);
        id_offset += numeric ? 8 : s->id_lengths[i];
    }
    if (predictions) {
        G.x_variable = texts_of(s, s->plots.prediction_x_variable, "x");
        t.column("_FITBYVAR", 5, &fitby, make_string(G.x_variable.label.c_str(), -1), 0, "IDNumVariable",
                 G.x_variable.descriptor);
    }
    t.column("DepVar", 5, &record[0], make_string(G.dependent.label.c_str(), -1), 0, nullptr, G.dependent.descriptor,
             "printDepVar", true);
    // Bound to a separate variable, not to the entry's weight, so the blank rows and each
    // observation set it explicitly.
    if (s->weight_count >= 1) t.column("_WEIGHT", 5, &weight_shown);
    for (size_t j = 0; j < regressor_columns.size(); ++j) {
        const int32_t c = regressor_columns[j];
        variable_texts v = texts_of(s, s->column_variables[c], trimmed(s->column_names[c], s->name_width));
        G.regressors.push_back(v);
        const std::string name = "_INDEPVAR" + std::to_string(j + 1);
        t.column(name.c_str(), 5, &x_values[j], make_string(v.label.c_str(), -1), 0, "Variable", v.descriptor,
                 "printVar", true);
    }
    // The option bytes decide only the print switches of the columns. The statistics columns are
    // added whatever was requested, because the graphs read them from the same table.
    const model_option_bytes& o = s->model_options;
    const double c = call.confidence;
    t.column("PredictedValue", 5, &st[pred], make_message_string(msg::predicted_value_heading), 0, nullptr, nullptr,
             "printPredictedValue", o.p || o.r || o.clm || o.cli);
    t.column("StdErrMeanPredict", 5, &st[stdp], make_message_string(msg::std_error_mean_predict_heading), 0, nullptr,
             nullptr, "printStdErrMeanPredict", o.r || o.clm || o.cli);
    t.dynamic("confidence", c);
    t.column("LowerCLMean", 5, &st[lclm], make_message_string_args(msg::cl_mean_lower_heading, c), 0, nullptr,
             nullptr, "printLowerCLMean", o.clm);
    t.column("UpperCLMean", 5, &st[uclm], make_message_string_args(msg::cl_mean_upper_heading, c), 0, nullptr,
             nullptr, "printUpperCLMean", o.clm);
    t.column("LowerCL", 5, &st[lcl], make_message_string_args(msg::cl_predict_lower_heading, c), 0, nullptr,
             nullptr, "printLowerCL", o.cli);
    t.column("UpperCL", 5, &st[ucl], make_message_string_args(msg::cl_predict_upper_heading, c), 0, nullptr,
             nullptr, "printUpperCL", o.cli);
    t.column("Residual", 5, &st[residual], make_message_string(msg::residual_heading), 0, nullptr, nullptr,
             "printResidual", o.p || o.r || o.clm || o.cli || o.influence);
    t.column("StdErrResidual", 5, &st[stdr], make_message_string(msg::std_error_residual_heading), 0, nullptr, nullptr,
             "printStdErrResidual", o.r);
    t.column("StudentResidual", 5, &st[student], make_message_string(msg::student_residual_heading), 0, nullptr,
             nullptr, "printStudentResidual", o.r);
    t.column("CooksD", 5, &st[cookd], make_message_string(msg::cooks_d_heading), 0, nullptr, nullptr, "printCooksD",
             o.r);
    if (cooksd_on) {
        // With ID variables the label is the formatted first ID as text; without them it is the
        // observation number, and a missing value stands for no label. set_label follows the same
        // split.
        if (ids)
            t.column("CooksDLabel", 6, cooks_text.data(), nullptr, lw, "IDCharVar");
        else
            t.column("CooksDLabel", 5, &cooks_number, nullptr, 0, "IDNumVar");
    }
    if (outlev_on) {
        if (ids)
            t.column("OutLevLabel", 6, outlev_text.data(), nullptr, lw, "IDCharVar");
        else
            t.column("OutLevLabel", 5, &outlev_number, nullptr, 0, "IDNumVar");
    }
    if (groups) {
        t.column("RsByLevGroup", 6, group_text.data(), nullptr, static_cast<int32_t>(group_width), "IDCharVar");
        t.column("RsByLevIndex", 3, &group_index, nullptr, 0, "IDNumVar");
    }
    t.column("RStudent", 5, &st[rstudent], make_message_string(msg::rstudent_heading), 0, nullptr, nullptr,
             "printRStudent", o.influence);
    t.column("HatDiagonal", 5, &st[leverage], make_message_string(msg::hat_diag_heading), 0, nullptr, nullptr,
             "printHatDiagonal", o.influence);
    t.column("CovRatio", 5, &st[covratio], make_message_string(msg::cov_ratio_heading), 0, nullptr, nullptr,
             "printCovRatio", o.influence);
    // Two columns for one statistic, and a row fills at most one of them, so the template can draw
    // and label the values beyond the cut-off apart from the others.
    if (G.dffits_on) {
        t.column("DFFITS", 5, &dffits, make_message_string(msg::dffits_heading), 0, "DFFITS", nullptr, "printDFFITS",
                 o.influence);
        t.column("DFFITSOUT", 5, &dffits_out, make_message_string(msg::dffits_heading), 0, "DFFITS", nullptr,
                 "printDFFITS", o.influence);
    }
    if (G.dfbetas_on) {
        for (size_t k = 0; k < P; ++k) {
            const int32_t col = parameter_columns[k];
            const std::string name = trimmed(s->variable_names[s->name_index[col]], s->name_width);
            G.parameters.push_back(name);
            for (int pass = 0; pass < 2; ++pass) {
                // Gives _DFBETAS1 and _DFBETASOUT1 for the first parameter, and so on. The graph
                // requests build the same names from the same numbers, so the two places must
                // change together.
                const std::string cname = (pass == 0 ? "_DFBETAS" : "_DFBETASOUT") + std::to_string(k + 1);
                t.column(cname.c_str(), 5, pass == 0 ? &dfb[k] : &dfb_out[k],
                         make_message_string_args(msg::dfbetas_heading, static_cast<int64_t>(name.size()), name.c_str()),
                         0, "DFBETAS", nullptr, "printDFBETAS", o.influence);
            }
        }
    }
    // The template is applied when all columns are declared, and the reference is taken before any
    // row is written; the graphs use it later, after the table is finished.
    t.apply("Vesk.Lfx.OutputStatistics");
    G.reference = t.reference();

    // Rows.
    int32_t rc = 0;
    // The file holds nobs_read entries for each dependent, one dependent after the other,
    // including observations that were not used. With entries of 200 bytes and 1000 observations,
    // dependent 1 starts at byte 200000. The product is formed in doubles, so a large file cannot
    // overflow an integer.
    if (xcpntd(source.file, static_cast<double>(d) * static_cast<double>(entry_bytes) * s->nobs_read) != 0) {
        print_catalog_message(msg::fit_statistics_file_not_positioned);
        rc = 1;
    }
    // The input is read from its start for each dependent, because the loop below pairs record i
    // of the input with entry i of the file.
    if (rc == 0) rewind_input(s);
    // Blanks the text first, so that a shorter label leaves nothing of the previous one, and cuts
    // a label longer than the column. The width is tested by the copy length alone, which keeps
    // the buffer's size fixed.
    auto set_label = [&](std::string& text, double& number, bool on, const std::string& label, double obs) {
        if (ids) {
            std::fill(text.begin(), text.end(), ' ');
            if (on) std::memcpy(text.data(), label.data(), std::min(label.size(), static_cast<size_t>(lw)));
        } else {
            number = on ? obs : missing_dot();
        }
    };
    if (rc == 0 && groups) {
        // Three rows first, so that every group text is present.
        std::vector<unsigned char> saved(entry);
        // The rows must show nothing in the graphs, so every number becomes missing. Writing
        // through record changes the buffer to which the columns are bound.
        for (int64_t k = 0; k < record_length; ++k) record[k] = missing_dot();
        observation = weight_shown = fitby = dffits = dffits_out = missing_dot();
        std::fill(x_values.begin(), x_values.end(), missing_dot());
        std::fill(dfb.begin(), dfb.end(), missing_dot());
        std::fill(dfb_out.begin(), dfb_out.end(), missing_dot());
        // First blanks over the whole ID area, which is right for character IDs; the loop after it
        // replaces the numeric ones by a missing value, since eight blanks would read as some
        // number.
        for (int64_t k = 0; k < s->id_total_length; ++k) entry[static_cast<size_t>(k)] = ' ';
        int64_t offset = 0;
        for (int32_t i = 0; i < s->id_count; ++i) {
            if (s->id_types[i] != variable_numeric) {
                offset += s->id_lengths[i];
                continue;
            }
            offset = (offset + 7) / 8 * 8;
            const double dot = missing_dot();
            std::memcpy(entry.data() + offset, &dot, 8);
            offset += 8;
        }
        set_label(cooks_text, cooks_number, false, {}, 0);
        set_label(outlev_text, outlev_number, false, {}, 0);
        // Outlier, leverage and both, in that order. Group 1 needs no row here, as its text is
        // blank.
        for (int32_t k = 2; k <= 4; ++k) {
            group_index = k;
            std::fill(group_text.begin(), group_text.end(), ' ');
            std::memcpy(group_text.data(), group_texts[k - 1].data(), group_texts[k - 1].size());
            t.row();
        }
        // The saved copy has the same size, so its contents go back into the storage to which the
        // columns and the pointers refer. A restore that replaced the storage would leave them all
        // behind.
        entry = saved;
        record = reinterpret_cast<double*>(entry.data() + s->id_total_length);
    }
    stream_cursor cursor{};
    for (int64_t i = 1; rc == 0 && i <= static_cast<int64_t>(s->nobs_read); ++i) {
        // One entry and one input record are read at each step, and a failure of either ends the
        // loop, since the two sequences could no longer be matched.
        if (xcread(source.file, entry.data(), entry_bytes) != 0) {
            print_catalog_message(msg::obs_file_record_unreadable);
            rc = 1;
            break;
        }
        if (!next_input_record(s, &cursor)) {
            print_catalog_message(msg::obs_input_record_missing);
            rc = 1;
            break;
        }
        // Counts all records read, including those that get no row, so the number agrees with the
        // observation's place in the input.
        observation = static_cast<double>(i);
        // The marker for an excluded observation is turned into weight 0 inside the entry. The
        // test for used then fails, and the weight column shows 0 instead of the marker.
        if (weight == excluded_weight) weight = 0;
        weight_shown = weight;
        // The analysis variables of this record, for the used test and the
        // regressor columns.
        bool any_missing_value = false;
        // Covers the regressors and all dependents, not just the current one. A missing value in
        // any analysis variable therefore makes the observation unused for every dependent. A
        // value that cannot be read counts as missing.
        for (int32_t col = 1; col < N; ++col) {
            double v = missing_dot();
            if (stream_get_number(s->input_member, s->column_variables[col], &v) != 0) v = missing_dot();
            analysis[static_cast<size_t>(col)] = v;
            if (is_missing(v)) any_missing_value = true;
        }
        for (size_t j = 0; j < regressor_columns.size(); ++j)
            x_values[j] = analysis[static_cast<size_t>(regressor_columns[j])];
        if (predictions) {
            fitby = missing_dot();
            if (stream_get_number(s->input_member, s->plots.prediction_x_variable, &fitby) != 0) fitby = missing_dot();
        }
        double f = 1;
        if (s->freq_count > 0) {
            double v = missing_dot();
            if (stream_get_number(s->input_member, s->freq_variable[0], &v) != 0) v = missing_dot();
            // Only whole repetitions count: 2.7 becomes 2, and a negative or missing frequency
            // becomes 0.
            f = is_missing(v) ? 0 : std::max(0.0, std::floor(v));
        }
        const bool used = !any_missing_value && weight > 0;
        if (s->plots.plots_useall && f <= 0) f = 1;

        // DFBETAS and DFFITS split at their cut-offs.
        for (size_t k = 0; k < P; ++k) {
            dfb[k] = dfbetas_in[k];
            dfb_out[k] = missing_dot();
        }
        // The qualifier is needed, because the local variable dffits hides the index of the same
        // name.
        dffits = st[obs::dffits];
        dffits_out = missing_dot();
        if (used && G.dfbetas_on)
            for (size_t k = 0; k < P; ++k) {
                if (is_missing(dfb[k])) continue;
                // Taken before the split, so values that move to the out column count towards the
                // common range too. Unused observations do not, even if they are shown.
                G.largest_dfbetas = std::max(G.largest_dfbetas, std::fabs(dfb[k]));
                // Strictly greater, so a value equal to the cut-off stays ordinary. With a cut-off
                // of 0.2, -0.25 goes to the out column with its sign and leaves the ordinary one
                // missing. For an unused observation the value stays in the ordinary column,
                // whatever its size.
                if (std::fabs(dfb[k]) > G.dfbetas_cut) {
                    dfb_out[k] = dfb[k];
                    dfb[k] = missing_dot();
                }
            }
        if (used && G.dffits_on && !is_missing(dffits) && std::fabs(dffits) > dffits_cut) {
            dffits_out = dffits;
            dffits = missing_dot();
        }

        // Labels and groups, from the observation's own statistics.
        const bool cooks_flag = !is_missing(st[cookd]) && st[cookd] > cooksd_cut;
        const bool leverage_flag = !is_missing(st[leverage]) && st[leverage] > leverage_cut;
        const bool outlier_flag = !is_missing(st[rstudent]) && std::fabs(st[rstudent]) > 2;
        const std::string label = ids ? formatted_id_value(s, 0, first_id, entry.data()) : std::string();
        set_label(cooks_text, cooks_number, cooks_flag, label, observation);
        set_label(outlev_text, outlev_number, leverage_flag || outlier_flag, label, observation);
        // The combined case is tested first, or it would be caught by one of the single ones. With
        // a leverage cut-off of 0.08, leverage 0.09 and RStudent -2.4 give group 4; leverage 0.05
        // with the same RStudent gives 2.
        group_index = outlier_flag && leverage_flag ? 4 : outlier_flag ? 2 : leverage_flag ? 3 : 1;
        std::fill(group_text.begin(), group_text.end(), ' ');
        if (groups && group_index > 1)
            std::memcpy(group_text.data(), group_texts[group_index - 1].data(), group_texts[group_index - 1].size());

        // An unused observation gets a row only under the option to use all, and the graphs then
        // show whatever statistics its entry holds.
        if (used || s->plots.plots_useall) {
            t.row();
            // Further rows of a frequency: no labels and no out values.
            for (int64_t j = 1; f > static_cast<double>(j); ++j) {
                // Clearing once is enough for all the repeats. A value beyond the cut-off was
                // moved out of the ordinary column, so the repeats carry it in neither column, and
                // it is drawn and labelled a single time.
                if (j == 1) {
                    set_label(cooks_text, cooks_number, false, label, observation);
                    set_label(outlev_text, outlev_number, false, label, observation);
                    std::fill(dfb_out.begin(), dfb_out.end(), missing_dot());
                    dffits_out = missing_dot();
                }
                t.row();
            }
        }
    }
    // Done after a read failure as well, so that the table does not stay open; the graphs are
    // requested only when all rows were written.
    t.finish();
    if (rc == 0) G.render();
    close_group();
    return rc;
}

}  // namespace

point_limit diagnostic_point_limit(const procedure_state* s) {
    // Compared as doubles: the first dependent's frequency sum, and that
    // times the number of regressors for the second limit.
    const double T = s->dependent_fit != nullptr ? static_cast<const double*>(s->dependent_fit)[f_totfreq]
                                                 : s->sum_freqs_used;
    // At least 1, so a model without regressors is still held to the second limit. For limits of
    // 5000 and 150000, T = 4000 gives points; T = 6000 with 10 regressors gives 60000 and so heat
    // maps; T = 20000 gives 200000 and nothing is drawn.
    const double r = std::max(s->nregressors, 1);
    if (static_cast<double>(s->plots.max_points) >= T) return point_limit::points;
    return r * T > static_cast<double>(s->plots.max_points_secondary) ? point_limit::none : point_limit::heat_maps;
}

// A negative argument means all dependents, each in a group of its own; otherwise only the given
// one, without a group. Returns 1 after a reported failure and 0 in all other cases, including
// those where nothing is drawn.
int32_t emit_diagnostic_plots(int32_t dependent) {
    procedure_state* s = current_state();
    if (s == nullptr || s->ndep < 1) return 0;
    diagnostics_call call{s};
    call.e = s->plots.plots_flags;
    call.confidence = 100 * (1 - s->alpha);

    switch (diagnostic_point_limit(s)) {
        case point_limit::none:
            print_catalog_message(msg::graphs_above_point_limit, s->plots.max_points);
            return 0;
        case point_limit::heat_maps:
            print_catalog_message(msg::graphs_as_heat_maps, s->plots.max_points);
            call.heat = true;
            break;
        case point_limit::points:
            break;
    }
    // Checked before any output is changed, so a condition already pending is reported and ends
    // the call without a half-built group.
    if (pending_host_condition() > 0) {
        report_host_condition(pending_host_condition());
        return 1;
    }
    pxo_attribute context_cells[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_reset, 3)};
    pxo_send(s->output_manager, pxo_op::set_context, context_cells);
    begin_model_output_mode(1);

    // The fit plot needs exactly one regressor.
    const bool possible = s->nswept == s->has_intercept + 1 || (s->restrict_rows != 0 && s->nswept == 1);
    call.fit_plot = possible && call.flag(gf::fit);
    // The message appears only when the fit plot was asked for by name. If it is merely switched
    // on along with other graphs, it is dropped silently.
    if (!possible && call.flag(gf::fit) && call.flag(gf::fit_requested)) {
        const int64_t length = trimmed_length(s->model_label, std::min<int64_t>(s->model_label_length, 32));
        if (s->refit_count != 0)
            print_catalog_message(msg::fit_plot_one_regressor_only_refit, length, s->model_label, s->refit_count);
        else
            print_catalog_message(msg::fit_plot_one_regressor_only, length, s->model_label);
    }

    const statistics_file source = current_statistics_file(s);
    // Without a statistics file there is nothing to tabulate, and this counts as no failure. The
    // context and the output mode have been set by then.
    if (source.file == nullptr) return 0;
    const int32_t first = dependent < 0 ? 0 : dependent;
    const int32_t last = dependent < 0 ? s->ndep - 1 : dependent;
    // The second bound guards against a dependent number past the end, for which the loop does
    // nothing. The first failure ends the call, and the remaining dependents get no graphs.
    for (int32_t d = first; d <= last && d < s->ndep; ++d)
        if (one_dependent(call, d, source, dependent < 0) != 0) return 1;
    return 0;
}

}  // namespace lfx
