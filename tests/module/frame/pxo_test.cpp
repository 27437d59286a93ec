// Operation lookup through the class chain, and the fixed query and close
// operations, on hand-built class records.
#include "frame/pxo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The arguments of one handler call. The pointers are stored as received and own nothing, so the
// tests compare addresses, not contents.
struct call {
    void* handle;
    void* context;
    int64_t constant;
    int64_t count;
    lfx::pxo_attribute* cells;
};
// Shared by the tests here, so a test that dispatches clears it first; calls.back() is then the
// latest call.
std::vector<call> calls;

// Returning the constant lets one handler serve several records: 121 coming back means the record
// built with 121 was chosen.
int32_t record_call(void* handle, void* context, int64_t constant, int64_t count, lfx::pxo_attribute* cells) {
    calls.push_back({handle, context, constant, count, cells});
    return static_cast<int32_t>(constant);
}

lfx::pxo_operation_record record(int32_t constant) {
    lfx::pxo_operation_record r{};
    r.handler = &record_call;
    r.constant = constant;
    return r;
}

TEST(OutputProtocol, LookupWalksTheClassChain) {
    calls.clear();
    int parent_word = 0, child_word = 0;
    // Parent: ids 5 and 21 share bucket 5 (mask 15); 21 registered twice,
    // the first entry of the chain wins.  Child: overrides 5, adds 7.
    lfx::pxo_operation_record p5 = record(105), p21a = record(121), p21b = record(999), c5 = record(205),
                              c7 = record(207);
    lfx::pxo_operation_entry e21b{nullptr, &parent_word, &p21b, 21, 0};
    lfx::pxo_operation_entry e21a{&e21b, &parent_word, &p21a, 21, 0};
    lfx::pxo_operation_entry e5{&e21a, &parent_word, &p5, 5, 0};
    const lfx::pxo_operation_entry* parent_buckets[16] = {};
    parent_buckets[5] = &e5;
    lfx::pxo_class parent{};
    parent.buckets = parent_buckets;
    parent.hash_mask = 15;

    lfx::pxo_operation_entry ec5{nullptr, &child_word, &c5, 5, 0};
    lfx::pxo_operation_entry ec7{nullptr, &child_word, &c7, 7, 0};
    const lfx::pxo_operation_entry* child_buckets[4] = {};
    child_buckets[1] = &ec5;  // mask 3
    child_buckets[3] = &ec7;
    lfx::pxo_class child{};
    child.parent = &parent;
    child.buckets = child_buckets;
    child.hash_mask = 3;

    // The dispatcher gets an untyped address and finds the class through the pointer at its start,
    // so cls has to be the first member.
    struct {
        const lfx::pxo_class* cls;
    } object{&child};
    lfx::pxo_attribute cells[2] = {lfx::cell_integer(1, 1), lfx::cell_number(2, 2.5)};

    EXPECT_EQ(lfx::dispatch_object_operation(&object, nullptr, 5, 2, cells), 205);
    EXPECT_EQ(calls.back().handle, &object);
    EXPECT_EQ(calls.back().context, &child_word);
    EXPECT_EQ(calls.back().count, 2);
    EXPECT_EQ(calls.back().cells, cells);
    EXPECT_EQ(lfx::dispatch_object_operation(&object, nullptr, 7, 0, nullptr), 207);
    // Id 21 tries child bucket 21 & 3 = 1, where only id 5 stands, then goes on to the parent:
    // bucket 21 & 15 = 5, past e5 to e21a, which answers 121 before e21b is reached.
    EXPECT_EQ(lfx::dispatch_object_operation(&object, nullptr, 21, 0, nullptr), 121);
    EXPECT_EQ(calls.back().context, &parent_word);
    // A start class skips the object's own class.
    EXPECT_EQ(lfx::dispatch_object_operation(&object, &parent, 5, 0, nullptr), 105);
    // Id 37 lands in filled buckets of both classes, 37 & 3 = 1 and 37 & 15 = 5, so the miss
    // depends on comparing the ids down to the end of each chain.
    EXPECT_EQ(lfx::dispatch_object_operation(&object, nullptr, 37, 0, nullptr), lfx::pxo_unknown_operation);
    EXPECT_EQ(lfx::pxo_unknown_operation, static_cast<int32_t>(0x80008001u));
}

TEST(OutputProtocol, FixedQueryAndClose) {
    calls.clear();
    int query_word = 0, close_word = 0;
    lfx::pxo_operation_record q = record(77), c = record(78);
    // The only bucket is null, so no answer below can come from the hashed lookup.
    const lfx::pxo_operation_entry* buckets[1] = {};
    lfx::pxo_class cls{};
    cls.buckets = buckets;
    cls.query = &q;
    cls.query_context = &query_word;
    cls.close = &c;
    cls.close_context = &close_word;
    struct {
        const lfx::pxo_class* cls;
    } object{&cls};
    lfx::pxo_attribute cell = lfx::cell_flag(lfx::pxo_key::graphics_on, false);
    // The record's own 77 must not show up here: the query slot is called with the fixed constant
    // 2 and a count of one cell.
    EXPECT_EQ(lfx::pxo_query(&object, &cell), 2);  // the handler returns the constant it was given
    EXPECT_EQ(calls.back().context, &query_word);
    EXPECT_EQ(calls.back().constant, 2);
    EXPECT_EQ(calls.back().count, 1);
    EXPECT_EQ(calls.back().cells, &cell);
    EXPECT_EQ(lfx::pxo_close(&object), 4);
    EXPECT_EQ(calls.back().context, &close_word);
    EXPECT_EQ(calls.back().constant, 4);
    EXPECT_EQ(calls.back().count, 0);
    EXPECT_EQ(calls.back().cells, nullptr);
}

// Reads the cells by raw byte offset, since a shifted field would still read back correctly
// through its member name.
TEST(OutputProtocol, CellLayout) {
    const char text[] = "sb";
    const lfx::pxo_attribute t = lfx::cell_text(105, text, 2);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&t);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 105);
    EXPECT_EQ(bytes[2] | bytes[3] << 8, 20);
    EXPECT_EQ(bytes[10] | bytes[11] << 8, 2);
    const void* at16;
    // memcpy reads the pointer without an aliasing violation; the 8 assumes 64-bit pointers.
    std::memcpy(&at16, bytes + 16, 8);
    EXPECT_EQ(at16, text);
    const lfx::pxo_attribute f = lfx::cell_flag(1334, true);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&f)[12], 1);
}

}  // namespace
