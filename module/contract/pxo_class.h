// The class records of output objects.  An output object handle is the
// address of a host record whose first word is the address of its class;
// a class holds a hash of operation entries and a parent class, and two
// fixed operations (query and close).  The byte layout is the interface
// between the module's operation lookup and the host's output system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contract/pxo_attribute.h"

namespace lfx {

// handler(handle, context word, record constant, cell count, cells) -> status
// (negative on failure).
using pxo_handler = int32_t (*)(void* handle, void* context, int64_t constant, int64_t count, pxo_attribute* cells);

struct pxo_operation_record {
    pxo_handler handler;  // 0
    void* reserved_08;    // 8
    int32_t constant;     // 16
    int32_t reserved_20;
};
static_assert(offsetof(pxo_operation_record, handler) == 0);
static_assert(offsetof(pxo_operation_record, constant) == 16);

struct pxo_operation_entry {
    const pxo_operation_entry* next;     // 0: next entry of the same bucket
    void* context;                       // 8
    const pxo_operation_record* record;  // 16
    int32_t id;                          // 24
    int32_t reserved_28;
};
static_assert(offsetof(pxo_operation_entry, next) == 0);
static_assert(offsetof(pxo_operation_entry, context) == 8);
static_assert(offsetof(pxo_operation_entry, record) == 16);
static_assert(offsetof(pxo_operation_entry, id) == 24);

struct pxo_class {
    void* reserved_00;                          // 0
    const pxo_class* parent;                    // 8
    const pxo_operation_entry* const* buckets;  // 16
    unsigned char reserved_24[24];
    const pxo_operation_record* query;  // 48
    void* query_context;                // 56
    unsigned char reserved_64[16];
    const pxo_operation_record* close;  // 80
    void* close_context;                // 88
    unsigned char reserved_96[32];
    int32_t hash_mask;  // 128
    int32_t reserved_132;
};
static_assert(offsetof(pxo_class, parent) == 8);
static_assert(offsetof(pxo_class, buckets) == 16);
static_assert(offsetof(pxo_class, query) == 48);
static_assert(offsetof(pxo_class, query_context) == 56);
static_assert(offsetof(pxo_class, close) == 80);
static_assert(offsetof(pxo_class, close_context) == 88);
static_assert(offsetof(pxo_class, hash_mask) == 128);

}  // namespace lfx
