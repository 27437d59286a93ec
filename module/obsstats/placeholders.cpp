// Observation-statistics entries and options until they are built:
// the Durbin-Watson statistic and the partial regression data table say
// that they are not available (frame/placeholders.def).
#include "frame/host_binding.h"
#include "frame/subsystems.h"
#include "obsstats/output_request.h"

namespace lfx {

namespace obs {

void obsstats_unbuilt_options(procedure_state* s) {
    const model_option_bytes& o = s->model_options;
    if (o.partialdata) placeholder_reached(placeholder::partialdata_option);
}

}  // namespace obs

}  // namespace lfx
