// Plot and observation-edit entries until the plots subsystem is built.
#include <cstring>

#include "frame/host_binding.h"
#include "frame/subsystems.h"

namespace lfx {

int32_t expand_plot_requests() { return 0; }
int32_t print_plot_statement() { return 0; }
int32_t draw_plot_statement() { return 0; }
int32_t compile_reweight_paint(int32_t) { return 0; }
int32_t apply_reweight_paint(int32_t, int32_t) { return 0; }
int32_t refit_after_reweight() { return 0; }
int32_t report_partial_plots(void**) { return 0; }

int32_t close_graphics_output() {
    procedure_state* state = current_state();
    if (state != nullptr && state->graphics != nullptr) state->graphics->graph_context = nullptr;
    return 0;
}

}  // namespace lfx
