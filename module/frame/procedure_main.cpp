#include "frame/entry.h"
#include "frame/host_binding.h"

namespace lfx {

// The procedure step.  For now the step only ends itself with return code 0.
void procedure_main(void*) { end_step(0, 0); }

}  // namespace lfx
