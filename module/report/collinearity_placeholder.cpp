// Stands in for the collinearity diagnostics until they are built.
#include "report/collinearity.h"

namespace lfx {

int32_t report_collinearity(procedure_state*, bool, double*, char*) { return 0; }

}  // namespace lfx
