// The kernel object that the module reaches through host_context.kernel: a
// record whose first word leads to its routine table (byte offsets, the
// kernel itself always the first argument).  Host subsystems fill the slots
// they serve; the rest report that the host does not provide them.  The
// kernel also loads host extensions by their UTF-16 name.
//
// Beside the table pointer in word 0, the kernel record carries fields of
// its own at fixed bytes: the journal creator at 40, the named-pool creator
// at 48, the message-services record (the global journal)
// at 208 and the quantity query at 264 (messages/kernel_messages.*).
#pragma once

#include <cstdint>
#include <string>

namespace lfxhost {

// Makes the block a kernel object (its first word points at the table).
void install_kernel_routines(void* kernel_block);

// Sets the routine at byte offset `offset` of the kernel's table.
void set_kernel_routine(int offset, void* routine);

// An extension object is a record whose first word leads to its routine
// table; the factory makes one per load, or returns null when it cannot.
using extension_factory = void* (*)();
void register_extension(const std::u16string& name, extension_factory factory);

// Fault injection for tests: loading the named extension fails while set.
void refuse_extension(const std::u16string& name, bool refuse);

}  // namespace lfxhost
