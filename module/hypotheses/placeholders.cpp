// Hypothesis entries until RESTRICT, TEST and MTEST are built.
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

int32_t process_restrict_statement(int32_t* rows, statement_node* node) {
    if (restrict_override != nullptr) return restrict_override(rows, node);
    return 0;
}
int32_t process_test_statement() { return test_override != nullptr ? test_override() : 0; }
int32_t process_mtest_statement(double*, double*, double*, int32_t*) { return 0; }

}  // namespace lfx
