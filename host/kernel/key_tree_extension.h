// The balanced-tree extension "qvrosk": trees whose ordering and balancing
// code the client supplies at creation, walked in key order by the host,
// with an optional reader-writer lock for the client's locked operations.
#pragma once

#include <cstdint>

#include "kernel/step_service.h"

namespace lfxhost {

// Registers the extension with the kernel.
void bind_key_tree_extension();

// Releases, at the end of each step, the trees and extensions that the step
// left behind (a step that ended on an error before releasing them).
step_service* key_tree_step_service();

}  // namespace lfxhost
