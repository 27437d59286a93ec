// In-database processing: eligibility of the input table and the
// crossproducts the database computed.
#pragma once

#include <cstdint>

#include "frame/procedure_state.h"

namespace lfx {

// The in-database result of the group (0, 1 or 2 as read_data_pass).
int32_t in_database_pass(procedure_state* state, int32_t n);

// In-database processing.
int32_t zsqluse1(zsqluse_record* record, int64_t flags);
void zsqluse_done(zsqluse_record* record);
void zsqluse_fallback(zsqluse_record* record);
int64_t string_length(const char* text);

}  // namespace lfx
