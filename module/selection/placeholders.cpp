// Selection entries until the selection methods are built.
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
    if (s == nullptr || s->selection_method != 0 || s->in_model == nullptr) return 0;
    s->in_model[0] = s->has_intercept ? 1 : 0;
    for (int32_t k = 1; k <= s->nregressors; ++k) s->in_model[k] = 1;
    return 0;
}
int32_t run_all_subsets_selection() { return 0; }

}  // namespace lfx
