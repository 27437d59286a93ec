// The client side of the output protocol: every table, matrix, label/value
// list, title, note, output level and graph goes to the host's output system
// as numbered operations on output objects, each with an array of cells.
#pragma once

#include <cstdint>

#include "contract/pxo_attribute.h"
#include "contract/pxo_class.h"
#include "contract/pxo_protocol.h"

namespace lfx {

// Finds operation `op` in the class chain of `handle` (starting at `start`
// when given) and returns its handler's status, or pxo_unknown_operation.
int32_t dispatch_object_operation(void* handle, const pxo_class* start, int32_t op, int64_t count,
                                  pxo_attribute* cells);

// Reports a failed output status to the host; the one tolerated status comes
// back masked (0x1F800) and the caller goes on; any other ends the step with
// return code 120.
int32_t check_host_rc(int32_t status);

// The fixed query and close operations of an object's class.
int32_t pxo_query(void* handle, pxo_attribute* cells);
int32_t pxo_close(void* handle);

// The calling discipline of reporting code: dispatch with a null start class
// and pass a negative status to check_host_rc.  Returns the status.
int32_t pxo_send(void* handle, int32_t op, int64_t count, pxo_attribute* cells);
template <size_t N>
int32_t pxo_send(void* handle, int32_t op, pxo_attribute (&cells)[N]) {
    return pxo_send(handle, op, static_cast<int64_t>(N), cells);
}

}  // namespace lfx
