// Report entries until OUTEST= rows, ridge and the timing table are built.
// Each says that what it stands for is not available
// (frame/placeholders.def).
#include <cstring>

#include "frame/host_binding.h"
#include "frame/subsystems.h"

namespace lfx {

// Flag 1: the rows of the current dependent are due.
int32_t write_outest_rows(int32_t flag) {
    if (flag == 1) placeholder_reached(placeholder::outest_rows);
    return 0;
}
int32_t ridge_ipc_estimates() {
    procedure_state* s = current_state();
    if (s == nullptr) return 0;
    if (s->outest.ridge_active) placeholder_reached(placeholder::ridge_option);
    if (s->outest.pcomit_active) placeholder_reached(placeholder::pcomit_option);
    return 0;
}
int32_t ridge_plots() { return 0; }

void scalable_timing_table() { placeholder_reached(placeholder::timing_table); }

}  // namespace lfx
