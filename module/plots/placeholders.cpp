// Plot and observation-edit entries until the plots subsystem is built.
// PLOT, REWEIGHT, PAINT and the PARTIAL option say that they are not
// available (frame/placeholders.def).
#include <cstring>

#include "frame/host_binding.h"
#include "frame/subsystems.h"

namespace lfx {

int32_t expand_plot_requests() {
    placeholder_reached(placeholder::plot_statement);
    return 0;
}
int32_t print_plot_statement() { return 0; }
int32_t draw_plot_statement() { return 0; }
int32_t compile_reweight_paint(int32_t kind) {
    placeholder_reached(kind == 1 ? placeholder::reweight_statement : placeholder::paint_statement);
    return 0;
}
int32_t apply_reweight_paint(int32_t, int32_t) { return 0; }
int32_t refit_after_reweight() { return 0; }
// PARTIAL asks for the plots; PARTIALDATA alone switches it on as well, and
// speaks for itself among the observation statistics.
int32_t report_partial_plots(void**) {
    procedure_state* state = current_state();
    if (state != nullptr && state->model_options.partial && !state->model_options.partial_implied)
        placeholder_reached(placeholder::partial_option);
    return 0;
}


}  // namespace lfx
