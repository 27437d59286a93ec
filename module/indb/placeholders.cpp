// In-database entries until in-database processing is built.
#include <cstring>

#include "frame/host_binding.h"
#include "frame/subsystems.h"

namespace lfx {

// No input is eligible for in-database processing in this system yet.
int32_t zsqluse1(zsqluse_record* record, int64_t) {
    if (record == nullptr) return 0;
    record->test_ran = 1;
    record->eligible = 0;
    return 0;
}

void zsqluse_done(zsqluse_record*) {}

void zsqluse_fallback(zsqluse_record* record) {
    if (record != nullptr) record->eligible = 0;
}

int64_t string_length(const char* text) { return text == nullptr ? 0 : static_cast<int64_t>(std::strlen(text)); }

}  // namespace lfx
