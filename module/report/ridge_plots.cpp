// The ridge trace: per dependent, the variance inflation factors and the
// standardized estimates of the regressors against the ridge constant, read
// back from the ridge records, as one panel or two graphs, a group of
// variables per graph.  Each group's values go to a hidden "StackedRidge"
// table (one row per variable and ridge constant) that the graphs draw.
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

namespace lfx {

namespace {

// Ridge constants at or below this are left off a logarithmic ridge axis, since zero has no
// logarithm; a linear axis keeps them.
constexpr double log_axis_floor = 1.110223024625157e-14;

// Positions the file at a byte offset, then reads 8 bytes there. Either failure prints its own
// message and gives false, which ridge_plots turns into return code 1.
bool read_at(void* file, int64_t offset, double* value) {
    if (xcpoint(file, offset) != 0) {
        print_catalog_message(msg::fit_statistics_file_not_positioned);
        return false;
    }
    if (xcread(file, value, 8) != 0) {
        print_catalog_message(msg::obs_file_record_unreadable);
        return false;
    }
    return true;
}

}  // namespace

// Walks the dependents, then the variable groups, the variables and the ridge constants, reading
// three doubles from the file for a table row. Returns 0 when there is nothing to draw or the
// graphs were sent, and 1 when a read fails.
int32_t ridge_plots() {
    procedure_state* s = current_state();
    if (s == nullptr || s->ridge_file == nullptr) return 0;
    const uint8_t* e = s->plots.plots_flags;
    if (!e[graph_flag::ridge] || !s->print_enabled) return 0;
    // Regressors occupy columns 1 to V and dependents start at column q; column 0 is not plotted.
    // With nvars 4 and ndep 1, ncols is 5, q is 4 and V is 3.
    const int32_t ncols = s->nvars + 1;
    const int32_t q = ncols - s->ndep;
    const int32_t V = q - 1;
    const int32_t R = s->outest.ridge_value_count;
    // Bytes in one record: three blocks of ncols doubles, then the ridge constant. For ncols 5
    // that is 8 * 16 = 128, with the inflation factors from byte 0, the estimates from byte 80 and
    // the ridge constant at byte 120.
    const int64_t B = 8 * (3 * int64_t{ncols} + 1);
    const char* vif_axis = e[graph_flag::ridge_vif_log_axis] ? "LOG" : "LINEAR";
    const bool log_ridge = e[graph_flag::ridge_log_axis] != 0;
    const char* ridge_axis = log_ridge ? "LOG" : "LINEAR";
    // A negative limit puts the V variables in one group and zero means 10 per group, so v is 0
    // only when V is 0.
    const int32_t v = s->plots.ridge_plot_max_vars < 0    ? V
                      : s->plots.ridge_plot_max_vars == 0 ? 10
                                                          : s->plots.ridge_plot_max_vars;
    // Rounds up: 25 variables at 10 per group make 3 groups, 1 to 10, 11 to 20 and 21 to 25. With
    // V at 0 the count is 0, and the next lines force one group whose table has no rows.
    int32_t groups = v > 0 ? (V + v - 1) / v : 0;
    const bool one_group = groups == 0;
    if (one_group) groups = 1;
    const bool view = e[graph_flag::ridge_view_from_data] != 0;
    // The limits are taken outside the loops, so graphs of different dependents and groups share
    // one scale. Without the flag they are missing values.
    const double vif_max = view ? s->outest.ridge_vif_max : missing_dot();
    const double std_min = view ? s->outest.ridge_std_min : missing_dot();
    const double std_max = view ? s->outest.ridge_std_max : missing_dot();
    std::vector<char> name(static_cast<size_t>(std::max(1, s->name_width)) + 1, ' ');

    for (int32_t d = 0; d < s->ndep; ++d) {
        const int32_t column = q + d;
        const std::string dep(s->column_names[column],
                              static_cast<size_t>(trimmed_length(s->column_names[column], s->name_width)));
        pxo_attribute level_flag = pxo_cell(pxo_key::typed_level, pxo_type::character);
        level_flag.value.character = 1;
        pxo_attribute level_cells[] = {cell_new_handle(pxo_key::new_handle),
                                       cell_string(pxo_key::name, make_string(dep.c_str(), -1)), level_flag,
                                       cell_string(pxo_key::level_type, make_string("Dependent", -1))};
        pxo_send(s->output_manager, pxo_op::create_group, level_cells);
        void* dependent_level = level_cells[0].value.address;
        void* plots_level = open_graph_group(s->output_manager, "RidgePlots", make_message_string(msg::ridge_plots_label));
        {
            // Labels and ridge records are indexed through name_index, while column_names is
            // indexed by the column itself.
            const char* label = s->label_width > 0 && s->column_labels != nullptr ? s->column_labels[s->name_index[column]]
                                                                                  : nullptr;
            const int64_t label_length = label != nullptr ? trimmed_length(label, s->label_width) : 0;
            void* title = make_message_string_args(msg::dependent_variable_title, static_cast<int64_t>(dep.size()),
                                                   dep.c_str(), label_length, label_length > 0 ? label : "");
            pxo_attribute context_cells[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_line, 3),
                                             cell_integer(pxo_key::minus_one, -1), cell_string(pxo_key::text, title)};
            pxo_send(s->output_manager, pxo_op::set_context, context_cells);
        }
        const int64_t dl = static_cast<int64_t>(dep.size());
        int32_t first = 1;
        for (int32_t g = 0; g < groups; ++g) {
            const int32_t last = one_group ? V : std::min(first + v - 1, V);
            double ridge = 0, vif = 0, estimate = 0;
            int32_t index = 0;
            // The columns are bound to the locals above, and a row takes what they hold when row()
            // is called, so they are declared before the table and outlive it.
            hidden_table t(s->output_manager, "StackedRidge", nullptr);
            t.column("ParmName", 6, name.data(), nullptr, s->name_width);
            t.column("RidgeValue", 5, &ridge);
            t.column("RidgeIndex", 3, &index);
            t.column("Vif", 5, &vif);
            t.column("ParameterEstimate", 5, &estimate);
            t.apply("Vesk.LFX.StackedRidge");
            for (int32_t j = first; j <= last; ++j) {
                std::fill(name.begin(), name.end(), ' ');
                std::memcpy(name.data(), s->column_names[j], static_cast<size_t>(s->name_width));
                // RidgeIndex carries the variable's column number, the same in all its rows; it
                // does not count the ridge constants.
                index = j;
                const int64_t P = s->name_index[j];
                for (int32_t r = 0; r < R; ++r) {
                    // Records run through the dependents within a ridge constant: with ndep 2, d =
                    // 1 and r = 3 give record 7. Widening r first keeps the product in 64 bits.
                    const int64_t S = (int64_t{r} * s->ndep + d) * B;
                    if (!read_at(s->ridge_file, S + 8 * P, &vif) ||
                        !read_at(s->ridge_file, S + 8 * (2 * int64_t{ncols} + P), &estimate) ||
                        !read_at(s->ridge_file, S + B - 8, &ridge))
                        return 1;
                    // Drops the whole row, so the point is absent from the inflation factors and
                    // the estimates alike. The negated test also drops a NaN.
                    if (log_ridge && !(ridge > log_axis_floor)) continue;
                    t.row();
                }
            }
            // The table must be finished before the graph requests refer to it; it stays in scope
            // until they have been sent.
            t.finish();
            void* variables = nullptr;
            if (groups > 1)
                variables = open_graph_group(s->output_manager, "Variables",
                                             make_message_string_args(msg::ridge_variables_label, first, last));
            void* model_label = s->plots.plots_modellabel ? s->model_label_object : nullptr;
            // One graph of the group's table: its texts, the variables every
            // ridge graph sets, then those `extra` sets.
            auto send = [&](const char* graph_name, catalogue_message label, catalogue_message description,
                            const char* template_name, auto extra) {
                graph_request g(graph_name, make_message_string_args(label, dl, dep.c_str()),
                                make_message_string(description), template_name, t.reference());
                g.text("_MODELLABEL", model_label);
                g.text("_DEPLABEL", dep.c_str());
                extra(g);
                g.send(s->output_manager);
            };
            // Both forms draw the same table. The separate graphs can each use _VIEWMAX for their
            // own axis, while the panel needs distinct names for its two vertical scales.
            if (e[graph_flag::ridge_unpack]) {
                send("VIFPlot", msg::vif_plot_label, msg::vif_plot_description, "Vesk.LFX.Graphics.VIFPlot",
                     [&](graph_request& g) {
                         g.number("_VIEWMAX", vif_max);
                         g.text("_VIFAXISTYPE", vif_axis);
                         g.text("_RIDGEAXISTYPE", ridge_axis);
                     });
                send("RidgePlot", msg::ridge_plot_label, msg::ridge_plot_description, "Vesk.LFX.Graphics.RidgePlot",
                     [&](graph_request& g) {
                         g.number("_VIEWMIN", std_min);
                         g.number("_VIEWMAX", std_max);
                         g.text("_RIDGEAXISTYPE", ridge_axis);
                     });
            } else {
                send("RidgePanel", msg::ridge_panel_label, msg::ridge_panel_description,
                     "Vesk.LFX.Graphics.RidgePanel", [&](graph_request& g) {
                         g.number("_VIEWVIFMAX", vif_max);
                         g.number("_VIEWPARMMIN", std_min);
                         g.number("_VIEWPARMMAX", std_max);
                         g.text("_VIFAXISTYPE", vif_axis);
                         g.text("_RIDGEAXISTYPE", ridge_axis);
                     });
            }
            if (variables != nullptr) pxo_close(variables);
            first = last + 1;
        }
        pxo_close(plots_level);
        pxo_close(dependent_level);
    }
    return 0;
}

}  // namespace lfx
