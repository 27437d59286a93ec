// Hypothesis entries until RESTRICT, TEST and MTEST are built.  Each says
// that its statement is not available (frame/placeholders.def).
#include <cstring>

#include "frame/host_binding.h"
#include "frame/subsystems.h"

namespace lfx {

namespace {
restrict_function restrict_override = nullptr;
statement_function test_override = nullptr;
}  // namespace
void set_restrict_handler_for_testing(restrict_function f) { restrict_override = f; }
void set_test_handler_for_testing(statement_function f) { test_override = f; }

// No restriction rows: the model is fitted as if the statement were absent.
int32_t process_restrict_statement(int32_t* rows, statement_node* node) {
    if (restrict_override != nullptr) return restrict_override(rows, node);
    placeholder_reached(placeholder::restrict_statement);
    return 0;
}
int32_t process_test_statement() {
    if (test_override != nullptr) return test_override();
    placeholder_reached(placeholder::test_statement);
    return 0;
}
int32_t process_mtest_statement(double*, double*, double*, int32_t*) {
    placeholder_reached(placeholder::mtest_statement);
    return 0;
}

}  // namespace lfx
