/*
 * Carries out numbered operations on output objects, whose first word points to their class. A
 * sent operation is looked up through the class and its parents, and a negative status is then
 * reported to the host, which usually ends the step. Query and close skip the lookup and the
 * check: they call the handler held in the class and return its status as it is.
 */
#include "frame/pxo.h"

#include "frame/host_binding.h"

namespace lfx {

int32_t dispatch_object_operation(void* handle, const pxo_class* start, int32_t op, int64_t count,
                                  pxo_attribute* cells) {
    const pxo_class* cls = start != nullptr ? start : *static_cast<const pxo_class* const*>(handle);
    for (; cls != nullptr; cls = cls->parent) {
        // The mask picks the bucket: with a mask of 7, operation 12 is sought in bucket 4. Ids
        // that share a bucket are told apart along the list.
        const pxo_operation_entry* entry = cls->buckets[op & cls->hash_mask];
        for (; entry != nullptr; entry = entry->next) {
            if (entry->id == op) {
                const pxo_operation_record* record = entry->record;
                return record->handler(handle, entry->context, int64_t{record->constant}, count, cells);
            }
        }
    }
    return pxo_unknown_operation;
}

int32_t check_host_rc(int32_t status) {
    report_host_rc(nullptr, int64_t{status});
    const auto bits = static_cast<uint32_t>(status);
    // Bits 22 and up are ignored, so 0x8001F835 passes both tests and comes back as 0x1F800.
    if ((bits & 0x3FF800u) == 0x1F800u && (bits & 0x7FFu) == 0x35u) return static_cast<int32_t>(bits & 0x3FF800u);
    return end_step(120, 0);
}

int32_t pxo_query(void* handle, pxo_attribute* cells) {
    const pxo_class* cls = *static_cast<const pxo_class* const*>(handle);
    return cls->query->handler(handle, cls->query_context, 2, 1, cells);
}

int32_t pxo_close(void* handle) {
    const pxo_class* cls = *static_cast<const pxo_class* const*>(handle);
    return cls->close->handler(handle, cls->close_context, 4, 0, nullptr);
}

int32_t pxo_send(void* handle, int32_t op, int64_t count, pxo_attribute* cells) {
    // A tolerated failure still returns its original negative status to the caller, not the masked
    // one.
    const int32_t status = dispatch_object_operation(handle, nullptr, op, count, count == 0 ? nullptr : cells);
    if (status < 0) check_host_rc(status);
    return status;
}

}  // namespace lfx
