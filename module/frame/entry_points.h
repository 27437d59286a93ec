// The module's routines that its entry records point to.
#pragma once

#include <cstdint>

namespace lfx {

// The procedure's main routine, called by the host once per procedure step.
void procedure_main(void* host_word);

int32_t descriptor_callback_1(void* host_word);
int32_t descriptor_callback_2(void* host_word);
int32_t dll_entry(void* instance, uint32_t reason, void* reserved);

}  // namespace lfx
