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

// The PLOT statement's options, one byte each, 1 when given (pred and conf
// after the statement's checks).
struct plot_option_bytes {
    uint8_t overlay, aic, bic, cp, edf, gmsep, in, jp, mse, np, nomodel, nostat, pc, sbc, sp, sse, useall, pred,
        conf;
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

    // --- PLOT statements (plots/plot_requests.h).  The four request
    // arrays have plot_request_count entries each; request i is entry i.
    int32_t* plot_y_codes;  // a working-column position (1 .. nvars) or a plot code (plot_code::)
    int32_t* plot_x_codes;  // the same; 0 marks a dropped request, which every drawing skips
    int32_t* plot_symbols;  // -1 default symbol, -2-k quoted symbol k, > 0 a symbol variable's number
    int32_t* plot_kinds;    // plot_kind::
    // The data-set variable number of each request's y and x (0 for a plot
    // code): a later statement without requests finds their columns again,
    // which a new MODEL statement may have moved.
    int32_t* plot_y_variables;
    int32_t* plot_x_variables;
    double hplots;
    double vplots;
    int32_t plot_request_count;
    uint8_t plot_saved_option;    // the default plot symbol; 1 counts observations per cell
    int32_t plot_pages_pending;   // grids collected (COLLECT) for later PLOT statements
    void* plot_page_pool;         // the pool of the collected grids
    void* plot_pages;             // the collected page buffer (pct_pages*), null outside page-grid mode
    int32_t plot_range_state;     // 0 rescan, 1 ranges current, 2 statistics stale (plots/plot_requests.h)
    // The quoted symbols of the requests, one character each ('\0' for an
    // empty symbol); with CONF or PRED the overlay symbol '-' follows them.
    char* plot_symbol_chars;
    int32_t plot_symbol_count;
    plot_option_bytes plot_options;
    uint8_t ridge_plot_request;
    void** collected_plots;  // pct_grid* per request position while collecting

    // --- REWEIGHT and PAINT
    void* reweight_list;
    void* paint_list;
    char* paint_symbols;
    int32_t paint_symbol_limit;
    uint8_t weights_changed;
    // The newest node each kind has compiled: an entry into the ring of
    // all its nodes (the current node may be an older one after UNDO).
    void* reweight_ring;
    void* paint_ring;
    int32_t paint_symbol_count;
    uint8_t edit_without_condition;  // the edit last compiled has no condition
    uint8_t previous_edit_allobs;    // the edit last compiled applied to all observations
    // Per dependent of the model (edit_ndep of them), the observation lists
    // the nodes index: 2 * capacity elements each, entries in the first
    // half, a sorted copy of a range in the second (plots/edits.h).
    int32_t edit_ndep;
    int32_t** reweight_observations;
    double** reweight_weights;
    int32_t* reweight_capacity;
    int32_t** paint_observations;
    uint8_t** paint_symbol_lists;
    int32_t* paint_capacity;
    // The edit statements the first BY group refused: later groups pass
    // over them rather than compile them again.
    const void** refused_edits;
    int32_t refused_count;
    int32_t refused_limit;
    // The crossproducts about the means as the data pass left them (full
    // order), kept while a rebuild after REWEIGHT has replaced them.
    double* pristine_corrected;
};

}  // namespace lfx
