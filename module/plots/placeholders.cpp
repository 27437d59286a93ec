// Plot entries until the plots subsystem is built.  PLOT and the PARTIAL
// option say that they are not available (frame/placeholders.def).
#include <cstring>

#include "frame/host_binding.h"
#include "frame/subsystems.h"

namespace lfx {

int32_t print_plot_statement() {
    placeholder_reached(placeholder::plot_statement);
    return 0;
}
int32_t draw_plot_statement() {
    placeholder_reached(placeholder::plot_statement);
    return 0;
}
// PARTIAL asks for the plots; PARTIALDATA alone switches it on as well, and
// speaks for itself among the observation statistics.
int32_t report_partial_plots(void**) {
    procedure_state* state = current_state();
    if (state != nullptr && state->model_options.partial && !state->model_options.partial_implied)
        placeholder_reached(placeholder::partial_option);
    return 0;
}

int32_t close_graphics_output() {
    procedure_state* state = current_state();
    if (state != nullptr && state->graphics != nullptr) state->graphics->graph_context = nullptr;
    return 0;
}

}  // namespace lfx
