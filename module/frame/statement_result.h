// Statement result codes: what a statement handler, the statement
// dispatcher (run_statements) and a group's data pass return.
#pragma once

#include <cstdint>

namespace lfx::statement_result {

inline constexpr int32_t done = 0;      // handled: go on with the next statement
inline constexpr int32_t error = 1;     // an error: stop
inline constexpr int32_t skip = 2;      // skip the rest of this model or group
inline constexpr int32_t reported = 3;  // a condition was reported: go on with the next statement
inline constexpr int32_t stop = 4;      // stop

}  // namespace lfx::statement_result
