// Plot and observation-edit entries until the plots subsystem is built.
// REWEIGHT and PAINT say that they are not available
// (frame/placeholders.def).
#include <cstring>

#include "frame/host_binding.h"
#include "frame/subsystems.h"

namespace lfx {

int32_t compile_reweight_paint(int32_t kind) {
    placeholder_reached(kind == 1 ? placeholder::reweight_statement : placeholder::paint_statement);
    return 0;
}
int32_t apply_reweight_paint(int32_t, int32_t) { return 0; }
int32_t refit_after_reweight() { return 0; }

}  // namespace lfx
