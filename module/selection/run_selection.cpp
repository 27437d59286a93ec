// The selection entry the frame calls: the stepwise family, or every
// regressor in the model when no method is asked for.
#include <cstring>

#include "frame/host_binding.h"
#include "frame/subsystems.h"

namespace lfx {

namespace {
statement_function selection_override = nullptr;
}  // namespace
void set_selection_for_testing(statement_function f) { selection_override = f; }

// Without a method every regressor (working columns 1 to r) and the
// intercept are in the model.
int32_t run_variable_selection() {
    if (selection_override != nullptr) return selection_override();
    procedure_state* s = current_state();
    if (s == nullptr) return 0;
    // Methods 1 to 5: FORWARD, BACKWARD, STEPWISE, MAXR and MINR.
    if (s->selection_method >= 1 && s->selection_method <= 5) return run_stepwise_selection();
    if (s->selection_method != 0 || s->in_model == nullptr) return 0;
    s->in_model[0] = s->has_intercept ? 1 : 0;
    for (int32_t k = 1; k <= s->nregressors; ++k) s->in_model[k] = 1;
    return 0;
}

}  // namespace lfx
