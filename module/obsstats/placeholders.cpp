// Observation-statistics entries until they are built: the diagnostic
// plots that the report makes by default stay silent.
#include "frame/host_binding.h"
#include "frame/subsystems.h"
#include "obsstats/output_request.h"

namespace lfx {

namespace obs {

void obsstats_unbuilt_options(procedure_state*) {}

}  // namespace obs

int32_t emit_diagnostic_plots(int32_t) { return 0; }

}  // namespace lfx
