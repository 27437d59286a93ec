// Linear and multivariate hypotheses: RESTRICT, TEST and MTEST.
#pragma once

#include <cstdint>

#include "frame/procedure_state.h"

namespace lfx {

// Linear hypotheses.
int32_t process_restrict_statement(int32_t* rows, statement_node* node);
int32_t process_test_statement();
int32_t process_mtest_statement(double* a, double* b, double* c, int32_t* scratch);

// Tests watch the RESTRICT and TEST handlers; null restores the real ones.
using restrict_function = int32_t (*)(int32_t* rows, statement_node* node);
void set_restrict_handler_for_testing(restrict_function f);
using statement_function = int32_t (*)();
void set_test_handler_for_testing(statement_function f);

}  // namespace lfx
