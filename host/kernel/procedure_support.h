// Host routines of a procedure step's start-up and the registry of images
// that load_image serves in-process.
#pragma once

#include <cstdint>
#include <string>

#include "binding/routine_tables.h"
#include "kernel/step_service.h"

namespace lfxhost {

// Byte offset of the kernel's option routine in its table.
inline constexpr int kernel_option_routine = 0x50;

// The entry function of an image loaded by name.
using image_entry = int32_t (*)(void* request, void* work);

// Makes an image available to load_image under its (up to 8-character) name.
void register_image(const std::string& name, image_entry entry);

void bind_procedure_support(routine_tables& tables);

// The item-store bridge stand-in (siblings/itemstore_bridge.cpp).
void register_itemstore_bridge();
// Puts the item stores a step wrote in place when the step succeeded.
step_service* itemstore_step_service();

}  // namespace lfxhost
