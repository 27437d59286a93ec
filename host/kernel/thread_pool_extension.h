// The thread-pool extension "qvbamz": pools of a fixed number of threads
// that run one worker routine on each queued item, with events that signal
// when a pool's queue has drained; and the host's wait routines.  Items
// start in the order they were queued (an item may wait for one queued
// before it: that one has a thread).
#pragma once

#include "binding/routine_tables.h"
#include "kernel/step_service.h"

namespace lfxhost {

// Registers the extension with the kernel, sets the kernel's event slot and
// binds init_wait_descriptor, wait_event and print_text_message.
void bind_thread_pool_extension(routine_tables& tables);

// Releases, at the end of each step, the pools and extensions that the step
// left behind (a step that ended on an error before destroying its pool):
// their threads finish the items already queued and stop.
step_service* thread_pool_step_service();

// Pools never start more operating-system threads than this; more workers
// asked for share them (every item still runs, each on one thread).
inline constexpr int thread_pool_thread_cap = 64;

}  // namespace lfxhost
