// Hypothesis entries until MTEST is built.  It says that its statement is
// not available (frame/placeholders.def).
#include "frame/host_binding.h"
#include "frame/subsystems.h"

namespace lfx {

int32_t process_mtest_statement(double*, double*, double*, int32_t*) {
    placeholder_reached(placeholder::mtest_statement);
    return 0;
}

}  // namespace lfx
