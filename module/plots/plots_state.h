// The plots' part of the step's record (procedure_state.plots): PLOTS=
// decoded into one byte per plot, panel or option, the PLOT statement's
// requests and pages, REWEIGHT and PAINT lists; and the device-graphics
// descriptor that procedure_state.graphics points to.
#pragma once

#include <cstdint>

namespace lfx {

inline constexpr int plots_flag_count = 157;

// The step's device-graphics settings; null in procedure_state.graphics
// selects line-printer plots.
struct graphics_descriptor {
    void* graph_context;      // opened by the plot code, closed at step end
    void* annotate_data_set;  // ANNOTATE= of the PROC statement
    void* plot_pointer_1;     // the plot code's
    void* plot_pointer_2;     // the plot code's
    char gout_library[8];     // blank-padded
    struct {
        int16_t capacity;
        int16_t length;
        char* text;
    } gout_catalog;     // at most 32 characters, default "GSEG"
    char plot_name[8];  // "LFX     "
    char plot_description[40];
};

struct plots_state {
    // --- PLOTS=
    uint8_t plots_flags[plots_flag_count];
    uint8_t plots_modellabel;
    uint8_t plots_useall;
    int32_t max_points;
    int32_t max_points_secondary;
    int32_t ridge_plot_max_vars;
    int32_t prediction_x_variable;

    // --- PLOT statements
    double* plot_y_codes;
    double* plot_x_codes;
    void* plot_symbols;
    void* plot_kinds;
    double hplots;
    double vplots;
    int32_t plot_request_count;
    uint8_t plot_saved_option;
    int32_t plot_pages_pending;
    void* plot_page_pool;
    void* plot_pages;
    int32_t plot_range_state;

    // --- REWEIGHT and PAINT
    void* reweight_list;
    void* paint_list;
    char* paint_symbols;
    int32_t paint_symbol_limit;
    uint8_t weights_changed;
};

}  // namespace lfx
