/*
 * Binds the shared one-pivot sweep itself, so module calls reach it unwrapped.
 */
#include "kernel/sweep_pivot.h"

#include "common/sweep_pivot.h"

namespace lfxhost {

void bind_matrix_routines(routine_tables& tables) {
    tables.bind<lfx::routine_id::sweep_pivot>(&lfx::common::sweep_pivot);
}

}  // namespace lfxhost
