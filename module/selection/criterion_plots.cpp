// The criterion plots of a selection: how R-square, adjusted R-square, Cp,
// AIC, BIC and SBC evolved over the steps of FORWARD, BACKWARD and STEPWISE
// (from the step-history records), or how they spread over the models of
// each size of an all-subsets search (from the fit-statistics and
// model-variable rows).  The values go to a hidden table, the best ones in
// columns of their own, and the graphs draw from it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "contract/missing.h"
#include "frame/host_binding.h"
#include "frame/pxo.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "plots/graph_request.h"
#include "selection/stepwise.h"
#include "selection/subsets_report.h"

namespace lfx {

namespace {

// Starting value for the search of a best, negated where the largest wins, so that the first value
// that is not missing replaces it.
constexpr double largest = 1.7976931348623157e308;

// The six criteria in table order: whether the largest is best, the
// columns, the names the graphs are told, their texts and their flags.
struct criterion {
    // Sets both the starting value of the search and the direction in which take_best compares.
    bool largest_best;
    // The two column names are those of the hidden table; the later names are the strings handed
    // to the graphs as variables.
    const char* column;
    const char* best_column;
    const char* graph;
    const char* name;
    const char* best_name;
    catalogue_message ylabel, short_label, description;
};
// The order is relied on elsewhere: the field lists of both reports, the pairs of plot flags and
// the test for Cp at index 2 all use the same index, so a change of order must be made in all of
// them.
const criterion criteria[6] = {
    {true, "_RSquare", "_BestRSquare", "RSquarePlot", "_RSquare", "_BESTRSQUARE", msg::rsquare_heading,
     msg::rsquare_heading, msg::rsquare_heading},
    {true, "_Adjrsq", "_BestAdjrsq", "AdjRsqPlot", "_AdjRsq", "_BESTADJRSQ", msg::adjusted_rsquare_long,
     msg::adj_rsq_heading, msg::adjusted_rsquare_long},
    {false, "_Cp", "_BestCp", "CpPlot", "_CP", "_BESTCP", msg::cp_variable_label, msg::cp_short_label,
     msg::cp_short_label},
    {false, "_AIC", "_BestAIC", "AICPlot", "_AIC", "_BESTAIC", msg::aic_long_label, msg::aic_short_label,
     msg::aic_short_label},
    {false, "_BIC", "_BestBIC", "BICPlot", "_BIC", "_BESTBIC", msg::bic_long_label, msg::bic_short_label,
     msg::bic_short_label},
    {false, "_SBC", "_BestSBC", "SBCPlot", "_SBC", "_BESTSBC", msg::sbc_long_label, msg::sbc_short_label,
     msg::sbc_short_label},
};

// Missing values are passed over, so a criterion that could not be computed for one model does not
// disturb the best of the others.
void take_best(double& best, double value, bool largest_best) {
    if (is_missing(value)) return;
    best = largest_best ? std::max(best, value) : std::min(best, value);
}

// The dependents are the last ndep columns and dependent_index counts from 0: with nvars = 6 and
// ndep = 2, indexes 0 and 1 give columns 5 and 6. Trailing blanks of the fixed-width name are
// dropped.
std::string dependent_name(const procedure_state* s, int32_t dependent_index) {
    const char* name = s->column_names[s->nvars + 1 - s->ndep + dependent_index];
    return std::string(name, static_cast<size_t>(trimmed_length(name, s->name_width)));
}

// Gives an empty string when the catalogue returns no text or a length of zero, so callers need no
// check of their own.
std::string message_text(catalogue_message m) {
    const char* text = nullptr;
    int32_t length = 0;
    get_catalog_text(m, &text, &length);
    return text != nullptr && length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

// One per-criterion graph; `extra` adds the variables between "_CRITERION"
// and "_BESTCRITERION".
template <class Extra>
void criterion_graph(procedure_state* s, const criterion& c, const std::string& dep, void* reference,
                     const char* template_name, Extra extra) {
    // Kept in a local because the label message below takes a length and a pointer into this
    // string.
    const std::string ylabel = message_text(c.ylabel);
    graph_request g(c.graph,
                    make_message_string_args(msg::criterion_plot_label, static_cast<int64_t>(ylabel.size()),
                                             ylabel.c_str(), static_cast<int64_t>(dep.size()), dep.c_str()),
                    make_message_string(c.description), template_name, reference);
    g.text("_DEPNAME", dep.c_str());
    g.text("_YLABEL", make_message_string(c.ylabel));
    g.text("_SHORTYLABEL", make_message_string(c.short_label));
    g.text("_CRITERION", c.name);
    // Runs at this point so that the caller's variables fall between the two criterion names.
    extra(g);
    g.text("_BESTCRITERION", c.best_name);
    g.text("_MODELLABEL", s->plots.plots_modellabel ? s->model_label_object : nullptr);
    g.send(s->output_manager);
}

// The graphs of a selection's table in their group: the panel when asked
// for (`panel_extra` adds its variables before "_MODELLABEL"), then each
// criterion's own graph (`plot_extra(g, k)` adds those of criterion k).
template <class PanelExtra, class PlotExtra>
void criterion_graphs(procedure_state* s, int32_t dependent_index, void* reference, const char* panel_template,
                      const char* plot_template, PanelExtra panel_extra, PlotExtra plot_extra) {
    const std::string dep = dependent_name(s, dependent_index);
    const uint8_t* e = s->plots.plots_flags;
    // The group is opened before the first graph is sent and closed after the last, so the panel
    // and the single graphs fall under one heading.
    void* level = open_graph_group(s->output_manager, "CriterionPlots", make_message_string(msg::criterion_plots_label));
    if (e[graph_flag::criterion_panel]) {
        graph_request g("SelectionCriterionPanel",
                        make_message_string_args(msg::criterion_panel_label, static_cast<int64_t>(dep.size()),
                                                 dep.c_str()),
                        make_message_string(msg::criterion_panel_description), panel_template, reference);
        g.text("_DEPNAME", dep.c_str());
        panel_extra(g);
        g.text("_MODELLABEL", s->plots.plots_modellabel ? s->model_label_object : nullptr);
        g.send(s->output_manager);
    }
    // The flags come in pairs, one pair per criterion: Cp, at index 2, is switched by rsquare_plot
    // + 4. The byte after it holds the label mode that subset_criterion_plots reads.
    for (int k = 0; k < 6; ++k)
        if (e[graph_flag::rsquare_plot + 2 * k])
            criterion_graph(s, criteria[k], dep, reference, plot_template, [&](graph_request& g) { plot_extra(g, k); });
    pxo_close(level);
}

// The columns of the six criteria and their best values.
void criterion_columns(hidden_table& t, double* values, double* bests) {
    // Columns are bound to the elements of the two arrays, which the caller refills before each
    // row, so the arrays must outlive the table's rows.
    for (int k = 0; k < 6; ++k) {
        t.column(criteria[k].column, 5, &values[k], nullptr, 0, "_Vesk");
        t.column(criteria[k].best_column, 5, &bests[k], nullptr, 0, "_Vesk");
    }
}

// Reads the first `records` step-history records into `record` from the
// start, calling each(i) after record i (from 1); false after a reported
// failure.
template <class Each>
bool read_step_history(procedure_state* s, int32_t records, double* record, Each each) {
    // Rewinding on every call is what lets report_selection_criteria read the same records twice.
    if (xcpntd(s->step_history_file, 0.0) != 0) {
        print_catalog_message(msg::fit_statistics_file_not_positioned);
        return false;
    }
    for (int32_t i = 1; i <= records; ++i) {
        if (xcread(s->step_history_file, record, step_record_bytes) != 0) {
            print_catalog_message(msg::obs_file_record_unreadable);
            return false;
        }
        // The callback sees the record only until the next read overwrites it, so it must take
        // what it needs at once.
        each(i);
    }
    return true;
}

}  // namespace

// Reads the history twice: the best value of each criterion must be known before the first row can
// say whether it holds it. Returns 0 without output when there is no history file, and 1 when
// reading fails.
int32_t report_selection_criteria(int32_t dependent_index, int32_t step_count) {
    procedure_state* s = current_state();
    if (s == nullptr || s->step_history_file == nullptr) return 0;
    // step_count is one past the last step, as in print_selection_summary: 4 means three records,
    // and 1 means none.
    const int32_t records = std::max(0, step_count - 1);
    double record[step_record_fields];
    // Places of the criteria within a step record, in the order of the criteria table. The
    // all-subsets rows have a different layout and their own list.
    constexpr int fields[6] = {3, 7, 4, 8, 9, 10};  // R-square, adjusted, Cp, AIC, BIC, SBC
    double best[6];
    for (int k = 0; k < 6; ++k) best[k] = criteria[k].largest_best ? -largest : largest;

    // The first pass only gathers the best values; nothing is sent to the table until it has
    // succeeded.
    if (!read_step_history(s, records, record, [&](int32_t) {
            for (int k = 0; k < 6; ++k) take_best(best[k], record[fields[k]], criteria[k].largest_best);
        }))
        return 1;

    // Under braces the history numbers the effects from 1.
    const bool groups = s->selection.effect_count > 0 && s->selection.group_names != nullptr;
    const int32_t width = std::max({s->selection.group_name_width, s->name_width, 1});
    // At least 32 bytes even when the column is narrower, because the copies below are limited to
    // 32 and not to the width.
    std::vector<char> entered(static_cast<size_t>(std::max(width, 32)) + 1, ' ');
    std::vector<char> removed(entered.size(), ' ');
    int32_t step = 0;
    double number_in = 0, values[6], bests[6];
    hidden_table t(s->output_manager, "PhantomSelSummary", make_message_string(msg::selection_summary_table_label));
    t.column("_Step", 3, &step, nullptr, 0, "_Vesk");
    t.column("_Entered", 6, entered.data(), nullptr, width);
    t.column("_Removed", 6, removed.data(), nullptr, width);
    t.column("_NumInModel", 5, &number_in);
    criterion_columns(t, values, bests);
    t.apply("Vesk.LFX.PhantomSelectionSummary");
    // The second pass refills the variables bound above and then adds a row, so all assignments
    // must come before t.row().
    const bool read = read_step_history(s, records, record, [&](int32_t i) {
        step = i;
        number_in = record[1];
        for (int k = 0; k < 6; ++k) {
            values[k] = record[fields[k]];
            // Exact comparison works because the best is one of these very values, read again from
            // the same file. Tied steps are all marked, and the value also stays in its ordinary
            // column, so the curve over the steps has no gap.
            bests[k] = !is_missing(values[k]) && values[k] == best[k] ? values[k] : missing_dot();
        }
        // Only one of the two names is written per step; without the blanks the other would keep a
        // name from an earlier row.
        std::fill(entered.begin(), entered.end(), ' ');
        std::fill(removed.begin(), removed.end(), ' ');
        // A positive number is an entry and a negative one a removal; the size is the effect or
        // column number.
        const int32_t effect = static_cast<int32_t>(record[0] < 0 ? -record[0] : record[0]);
        std::vector<char>& target = record[0] > 0 ? entered : removed;
        if (groups) {
            if (effect >= 1 && effect <= s->selection.effect_count) {
                // Effect names have their own lengths; the limits keep the copy between 0 and 32
                // bytes, within the buffers.
                const int32_t length = std::min(s->selection.group_name_lengths[effect - 1], 32);
                std::memcpy(target.data(), s->selection.group_names[effect - 1],
                            static_cast<size_t>(std::max(0, length)));
            }
        } else if (effect >= 0 && effect <= s->nvars) {
            std::memcpy(target.data(), s->column_names[effect], static_cast<size_t>(std::min(s->name_width, 32)));
        }
        t.row();
    });
    if (!read) return 1;
    // The table is finished before its reference is handed to the graphs that draw from it.
    t.finish();

    // A selection's graphs need no variables beyond the common ones, so both callbacks are empty.
    criterion_graphs(s, dependent_index, t.reference(), "Vesk.LFX.Graphics.StepSelectionCriterionPanel",
                     "Vesk.LFX.Graphics.StepSelectionCriterionPlot", [](graph_request&) {}, [](graph_request&, int) {});
    return 0;
}

// Works in two passes like report_selection_criteria, but a best is kept for each model size,
// because an all-subsets search has many models of the same size.
int32_t subset_criterion_plots(int32_t dependent_index) {
    procedure_state* s = current_state();
    if (s == nullptr || s->fit_stats_file == nullptr || s->criterion_plot_file == nullptr) return 0;
    const int32_t count = s->fit_stats_count;
    // A length of at least 1 keeps the record size and the column width above zero.
    const int32_t text_length = std::max(1, s->selection.subset_text_length);
    // At least 1, so that the clamp of the size below has a valid range and the table of bests is
    // never empty.
    const int32_t sizes = std::max(1, s->nregressors);
    // The dependent's rows start where the search recorded them.
    const double first_row =
        s->selection.subset_row_starts != nullptr ? s->selection.subset_row_starts[dependent_index] : 0;
    constexpr int fields[6] = {6, 7, 8, 13, 14, 15};  // RSQ, ADJRSQ, CP, AIC, BIC, SBC
    // One block of sizes entries per criterion, addressed as k * sizes + m. With 4 sizes, the best
    // Cp (k = 2) among models of size 3 (m = 2) is entry 10.
    std::vector<double> best(static_cast<size_t>(6 * sizes));
    for (int k = 0; k < 6; ++k)
        std::fill(best.begin() + k * sizes, best.begin() + (k + 1) * sizes, criteria[k].largest_best ? -largest : largest);
    std::vector<char> text(static_cast<size_t>(text_length) + 1, ' ');
    // Sixteen doubles make up the 128 bytes read per model, so the array and the read length must
    // change together.
    double row[16];
    // Reads the dependent's models from its first, calling each(m) with
    // the model's size index after each; false after a reported failure.
    auto each_model = [&](auto each) {
        // Positions are byte offsets, row number times record length: first_row = 10 starts at
        // byte 1280 of the statistics file. Both files are placed at the same model.
        if (xcpntd(s->fit_stats_file, first_row * 128.0) != 0 ||
            xcpntd(s->criterion_plot_file, first_row * static_cast<double>(text_length)) != 0) {
            print_catalog_message(msg::fit_statistics_file_not_positioned);
            return false;
        }
        for (int32_t i = 0; i < count; ++i) {
            // The two files run in parallel, one record each per model. Reading them together
            // keeps a model's variable list beside its own statistics.
            if (xcread(s->criterion_plot_file, text.data(), text_length) != 0 ||
                xcread(s->fit_stats_file, row, 128) != 0) {
                print_catalog_message(msg::obs_file_record_unreadable);
                return false;
            }
            // The size counts from 1 and the blocks of bests from 0. The clamp keeps an unexpected
            // size inside its block: with 4 sizes, 0 becomes index 0 and 9 becomes index 3.
            each(std::clamp(static_cast<int32_t>(row[1]), 1, sizes) - 1);
        }
        return true;
    };
    // First pass: the best of each criterion within each size, needed before a row can be written.
    if (!each_model([&](int32_t m) {
            for (int k = 0; k < 6; ++k)
                take_best(best[static_cast<size_t>(k * sizes + m)], row[fields[k]], criteria[k].largest_best);
        }))
        return 1;

    int32_t model_index = 0;
    double number_in = 0, values[6], bests[6];
    hidden_table t(s->output_manager, "PhantomSubsetSelSummary",
                   make_message_string(msg::selection_summary_table_label));
    t.column("_ModelIndex", 3, &model_index, nullptr, 0, "_Vesk");
    t.column("_VarsInModel", 6, text.data(), nullptr, text_length);
    t.column("_NumInModel", 5, &number_in);
    criterion_columns(t, values, bests);
    t.apply("Vesk.LFX.PhantomSelectionSummary");
    const bool read = each_model([&](int32_t m) {
        // Numbers the models from 1 in file order, starting afresh for this dependent; it is what
        // the _ModelIndex label shows.
        ++model_index;
        number_in = row[2];
        for (int k = 0; k < 6; ++k) {
            const double v = row[fields[k]];
            // Equality is exact because the best was taken from the same stored values. Models of
            // one size that tie are all marked.
            const bool is_best = !is_missing(v) && v == best[static_cast<size_t>(k * sizes + m)];
            // A value goes to one of the two columns and is missing in the other, so a best model
            // is not drawn a second time as an ordinary point. The step report keeps it in both.
            values[k] = is_best ? missing_dot() : v;
            bests[k] = is_best ? v : missing_dot();
        }
        t.row();
    });
    if (!read) return 1;
    t.finish();

    const uint8_t* e = s->plots.plots_flags;
    // Label mode 1 marks points with the model index and adds that to the title, 2 marks them with
    // the list of variables, and other values pass null for both.
    auto labels = [](graph_request& g, int mode) {
        g.text("_DATALABEL", mode == 1 ? "_ModelIndex" : mode == 2 ? "_VarsInModel" : nullptr);
        g.text("_WITHTITLE", mode == 1 ? " with Model Index" : nullptr);
    };
    criterion_graphs(
        s, dependent_index, t.reference(), "Vesk.LFX.Graphics.SelectionCriterionPanel",
        "Vesk.LFX.Graphics.SelectionCriterionPlot", [&](graph_request& g) { labels(g, e[graph_flag::criteria_label]); },
        [&](graph_request& g, int k) {
            // Each criterion's own graph follows the label byte next to its plot flag, while the
            // panel uses the single criteria_label setting.
            labels(g, e[graph_flag::rsquare_plot + 2 * k + 1]);
            // Index 2 is Cp in the criteria table. Only its graph gets these two variables, the
            // number being minus the count of regressors, such as -5 for five.
            if (k == 2) {
                g.text("_CPvsP", "TRUE");
                g.number("_yHOCKING", -static_cast<double>(s->nregressors));
            }
        });
    return 0;
}

}  // namespace lfx
