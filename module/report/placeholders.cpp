// Report entries until OUTEST= rows, ridge and the timing table are built.
#include <cstring>

#include "frame/host_binding.h"
#include "frame/subsystems.h"

namespace lfx {

int32_t write_outest_rows(int32_t) { return 0; }
int32_t ridge_ipc_estimates() { return 0; }
int32_t ridge_plots() { return 0; }

void scalable_timing_table() {}

}  // namespace lfx
