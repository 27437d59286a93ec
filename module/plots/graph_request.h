// Building blocks of the statistical graphs: a hidden data table that only
// feeds graphs, a graph request (operation 2826) with its dynamic
// variables, and the output groups around them.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "contract/pxo_attribute.h"

namespace lfx {

// The named bytes of procedure_state.plots.plots_flags that the graphs read.
namespace graph_flag {
inline constexpr int residuals = 0, residuals_unpack = 1, residuals_smooth = 2, diagnostics_panel = 3,
                     diagnostics_unpack = 4, label_all = 5, qq = 6, residual_histogram = 7,
                     observed_by_predicted = 8, observed_by_predicted_label = 9, residual_by_predicted = 10,
                     residual_by_predicted_label = 11, rstudent_by_predicted = 12, rstudent_by_predicted_label = 13,
                     rf = 14, cooksd = 15, cooksd_label = 16, rstudent_by_leverage = 17,
                     rstudent_by_leverage_label = 18, residual_boxplot = 19, residual_boxplot_label = 20,
                     panel_stats = 21, panel_show = 22, ridge = 48, ridge_unpack = 49, ridge_view_from_data = 50,
                     ridge_vif_log_axis = 51, ridge_log_axis = 52, fit = 96, fit_requested = 97, fit_noclm = 98,
                     fit_nocli = 99, fit_stats = 100, fit_show = 101, predictions = 120, predictions_noclm = 128,
                     predictions_nocli = 129, predictions_unpack = 130, predictions_smooth = 131, dfbetas = 132,
                     dfbetas_unpack = 133, dfbetas_label = 134, dfbetas_common_range = 135, dffits = 136,
                     dffits_label = 137, criteria = 139, criterion_panel = 140, criteria_label = 144,
                     rsquare_plot = 145;  // then its label mode; the other five criteria follow in pairs
}  // namespace graph_flag

// A data table for graphs: created, its columns bound to value slots, the
// template applied with the graph flag (the output system hands back the
// data reference the graphs name), rows added, ended and released.
class hidden_table {
public:
    hidden_table(void* manager, const char* name, void* label);
    // kind: 5 numeric, 6 character (width characters), 3 integer.
    void column(const char* name, int32_t kind, void* slot, void* label = nullptr, int32_t width = 0,
                const char* template_name = nullptr, const void* descriptor = nullptr,
                const char* print_name = nullptr, bool print = false, const pxo_attribute* extra = nullptr,
                int32_t extra_count = 0);
    void dynamic(const char* name, double value);
    void apply(const char* template_name);
    void row();
    void finish();
    void* table() const { return table_; }
    void* reference() const { return reference_; }

private:
    void* manager_;
    void* table_ = nullptr;
    void* bound_ = nullptr;
    void* reference_ = nullptr;
    bool finished_ = false;
};

// One graph: name, label, description, template and data, then dynamic
// variables as name/value pairs, directly or in cell-174 blocks.
class graph_request {
public:
    graph_request(const char* name, void* label, void* description, const char* template_name, void* reference);
    // The data-reference cell points at reference_ inside the object.
    graph_request(const graph_request&) = delete;
    graph_request& operator=(const graph_request&) = delete;
    void text(const char* name, void* string_object);  // null: the variable without a value
    void text(const char* name, const char* text);      // null: the variable without a value
    void integer(const char* name, int32_t value);
    void number(const char* name, double value);
    void begin_block();
    void end_block();
    int32_t send(void* manager);

private:
    std::vector<pxo_attribute>& target();
    std::vector<pxo_attribute> cells_;
    std::deque<std::vector<pxo_attribute>> blocks_;
    bool in_block_ = false;
    void* reference_;
};

// An output group (operation 300) with its name and label; null on failure.
void* open_graph_group(void* manager, const char* name, void* label);

}  // namespace lfx
