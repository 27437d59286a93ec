// Observation-statistics entries and options until they are built.
#include "frame/host_binding.h"
#include "frame/subsystems.h"
#include "obsstats/output_request.h"

namespace lfx {

namespace obs {

void obsstats_unbuilt_options(procedure_state*) {}

}  // namespace obs

}  // namespace lfx
