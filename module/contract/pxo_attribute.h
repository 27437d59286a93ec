// One cell of an output request: a key, a value type and the value.  Cells
// are built by the caller immediately before an output operation; the output
// system reads them and writes new handles back into the cells that ask for
// one.  The byte layout is the interface between the module and the output
// system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfx {

// Value types of a cell.
namespace pxo_type {
inline constexpr uint16_t character = 1;  // one byte at byte 8
inline constexpr uint16_t integer = 3;    // signed 32-bit at byte 8
inline constexpr uint16_t number = 5;     // double at byte 8
inline constexpr uint16_t fields = 6;     // first of a run of fixed-width character fields
inline constexpr uint16_t record = 7;     // address of a host record
inline constexpr uint16_t integer_address = 9;
inline constexpr uint16_t doubles = 11;       // address of an array of doubles
inline constexpr uint16_t handle = 12;        // object handle (written back when the key asks for a new object)
inline constexpr uint16_t flag = 13;          // flag at byte 12
inline constexpr uint16_t slot = 17;          // caller's value slot bound to a column
inline constexpr uint16_t counted_text = 20;  // u16 length at byte 10, characters at byte 16
inline constexpr uint16_t reference_list = 27;
inline constexpr uint16_t cell_block = 28;
inline constexpr uint16_t string = 66;       // string_object
inline constexpr uint16_t string_slot = 67;  // address of an 8-byte slot read or written by the output system
}  // namespace pxo_type

struct pxo_attribute {
    uint16_t key;
    uint16_t type;
    uint32_t unwritten;
    union {
        int32_t integer;
        double number;
        char character;
        void* address;
        struct {
            uint16_t unwritten;
            uint16_t count;  // types 20, 27 and 28
            int32_t flag;    // type 13
        } small;
    } value;
    const void* elements;  // types 20, 27 and 28
};
static_assert(sizeof(pxo_attribute) == 24);
static_assert(offsetof(pxo_attribute, key) == 0);
static_assert(offsetof(pxo_attribute, type) == 2);
static_assert(offsetof(pxo_attribute, value) == 8);
static_assert(offsetof(pxo_attribute, value.small.count) == 10);
static_assert(offsetof(pxo_attribute, value.small.flag) == 12);
static_assert(offsetof(pxo_attribute, elements) == 16);

// Cell makers.  Unused bytes are zero.
inline pxo_attribute pxo_cell(uint16_t key, uint16_t type) {
    pxo_attribute c{};
    c.key = key;
    c.type = type;
    return c;
}
inline pxo_attribute cell_integer(uint16_t key, int32_t v) {
    auto c = pxo_cell(key, pxo_type::integer);
    c.value.integer = v;
    return c;
}
inline pxo_attribute cell_number(uint16_t key, double v) {
    auto c = pxo_cell(key, pxo_type::number);
    c.value.number = v;
    return c;
}
inline pxo_attribute cell_character(uint16_t key, char v) {
    auto c = pxo_cell(key, pxo_type::character);
    c.value.character = v;
    return c;
}
inline pxo_attribute cell_flag(uint16_t key, bool v) {
    auto c = pxo_cell(key, pxo_type::flag);
    c.value.small.flag = v ? 1 : 0;
    return c;
}
inline pxo_attribute cell_address(uint16_t key, uint16_t type, const void* address) {
    auto c = pxo_cell(key, type);
    c.value.address = const_cast<void*>(address);
    return c;
}
inline pxo_attribute cell_string(uint16_t key, void* string_object) {
    return cell_address(key, pxo_type::string, string_object);
}
// A cell into which the output system writes a new handle.
inline pxo_attribute cell_new_handle(uint16_t key) { return pxo_cell(key, pxo_type::handle); }
inline pxo_attribute cell_handle(uint16_t key, void* handle) { return cell_address(key, pxo_type::handle, handle); }
inline pxo_attribute cell_counted(uint16_t key, uint16_t type, uint16_t count, const void* elements) {
    auto c = pxo_cell(key, type);
    c.value.small.count = count;
    c.elements = elements;
    return c;
}
inline pxo_attribute cell_text(uint16_t key, const char* text, uint16_t length) {
    return cell_counted(key, pxo_type::counted_text, length, text);
}

}  // namespace lfx
