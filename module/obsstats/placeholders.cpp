// Observation-statistics entries until the subsystem is built.
#include <cstring>

#include "frame/host_binding.h"
#include "frame/subsystems.h"

namespace lfx {

int32_t compute_observation_statistics(int32_t, void**) { return 0; }
int32_t process_output_statement(int32_t) { return 0; }
int32_t print_output_statistics(int32_t) { return 0; }
int32_t emit_diagnostic_plots(int32_t) { return 0; }

}  // namespace lfx
