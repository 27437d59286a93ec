// Plot entries until device graphics are built: the PLOT statement is
// drawn in the listing meanwhile.
#include <cstring>

#include "frame/host_binding.h"
#include "frame/subsystems.h"

namespace lfx {

// Device graphics are not built yet: the PLOT statement is drawn in the
// listing meanwhile.
int32_t draw_plot_statement() { return print_plot_statement(); }
int32_t close_graphics_output() {
    procedure_state* state = current_state();
    if (state != nullptr && state->graphics != nullptr) state->graphics->graph_context = nullptr;
    return 0;
}

}  // namespace lfx
