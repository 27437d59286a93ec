// Plots and observation edits: PLOT requests, printer plots, device
// graphics, REWEIGHT and PAINT, partial regression plots.
#pragma once

#include <cstdint>

#include "frame/procedure_state.h"

namespace lfx {

// Plots and observation edits.
int32_t expand_plot_requests();
int32_t print_plot_statement();
int32_t draw_plot_statement();
int32_t compile_reweight_paint(int32_t kind);
int32_t apply_reweight_paint(int32_t kind, int32_t column);
int32_t refit_after_reweight();
int32_t report_partial_plots(void** partial_ranges);

// Plots.
int32_t close_graphics_output();

}  // namespace lfx
