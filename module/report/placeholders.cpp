// Report entries until the ridge trace plots are built (they come with the
// statistical graphics, which say that they are not available).
#include "frame/subsystems.h"

namespace lfx {

int32_t ridge_plots() { return 0; }

}  // namespace lfx
