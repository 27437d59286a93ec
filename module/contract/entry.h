// The module's face to the host: the two exported entries and the constant
// records through which the host finds the procedure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contract/host_context.h"

namespace lfx {

struct module_descriptor;

struct image_information {
    char eyecatcher[24];        // 0x00 "QOR_Image_Information="
    uint32_t magic;             // 0x18 0xb0bdebed
    uint32_t format;            // 0x1C 8
    char release_number[6];     // 0x20
    char release[20];           // 0x26
    char build_date[30];        // 0x3A
    const module_descriptor* const* procedure_table;  // 0x58
    const char* notice;         // 0x60
    char level[8];              // 0x68 "001"
};
static_assert(offsetof(image_information, magic) == 0x18);
static_assert(offsetof(image_information, format) == 0x1C);
static_assert(offsetof(image_information, release_number) == 0x20);
static_assert(offsetof(image_information, release) == 0x26);
static_assert(offsetof(image_information, build_date) == 0x3A);
static_assert(offsetof(image_information, procedure_table) == 0x58);
static_assert(offsetof(image_information, notice) == 0x60);
static_assert(offsetof(image_information, level) == 0x68);
static_assert(sizeof(image_information) == 0x70);

// image_information followed directly by the null-terminated procedure table.
struct image_block {
    image_information information;
    const module_descriptor* procedure_table[2];
};
static_assert(offsetof(image_block, procedure_table) == 0x70);

using procedure_entry = void (*)(void* host_word);
using descriptor_callback = int32_t (*)(void* host_word);

struct module_descriptor {
    uint32_t tag;           // 0x00 0xffff0000
    uint32_t word_04;       // 0x04 0x400
    uint32_t word_08;       // 0x08 0x400
    char name[8];           // 0x0C "qorlfx  ", blank-padded, no terminator
    uint32_t zero_14;       // 0x14
    procedure_entry procedure_main;  // 0x18
    uint32_t word_20;       // 0x20 3
    uint32_t word_24;       // 0x24 0x25d3
    uint32_t word_28;       // 0x28 0x02038c29
    uint32_t word_2c;       // 0x2C 15
    descriptor_callback callback_1;  // 0x30
    const void* name_routine;        // 0x38 stub of name_services slot 2
    descriptor_callback callback_2;  // 0x40
    uint64_t word_48;       // 0x48 3
    unsigned char zero_50[32];       // 0x50
};
static_assert(offsetof(module_descriptor, name) == 0x0C);
static_assert(offsetof(module_descriptor, zero_14) == 0x14);
static_assert(offsetof(module_descriptor, procedure_main) == 0x18);
static_assert(offsetof(module_descriptor, word_20) == 0x20);
static_assert(offsetof(module_descriptor, word_2c) == 0x2C);
static_assert(offsetof(module_descriptor, callback_1) == 0x30);
static_assert(offsetof(module_descriptor, name_routine) == 0x38);
static_assert(offsetof(module_descriptor, callback_2) == 0x40);
static_assert(offsetof(module_descriptor, word_48) == 0x48);
static_assert(offsetof(module_descriptor, zero_50) == 0x50);
static_assert(sizeof(module_descriptor) == 0x70);

// The 26 words copied by qvvercn1.
struct version_records {
    const char* release;          // 0
    const char* build_path;       // 1
    const char* empty_2;          // 2
    int64_t build_time;           // 3 seconds since 1970
    const char* family_4;         // 4 "vesk"
    const char* component;        // 5
    const char* family_6;         // 6 "vesk"
    const char* build_id_7;       // 7
    const char* empty_8;          // 8
    const char* version_word;     // 9 "version"
    const char* separator;        // 10 "::"
    const char* empty_11;         // 11
    const char* hotfix_label;     // 12
    const char* build_id_13;      // 13
    const char* description_label;  // 14
    const char* build_id_15;      // 15
    const void* unused[10];       // 16 to 25
};
static_assert(sizeof(version_records) == 26 * 8);
static_assert(offsetof(version_records, build_time) == 3 * 8);
static_assert(offsetof(version_records, unused) == 16 * 8);

inline constexpr int version_record_words = 26;

extern image_block image;
extern module_descriptor descriptor;
extern const version_records versions;


}  // namespace lfx

// The only two symbols the module library exports.
#define LFX_EXPORT __attribute__((visibility("default")))

extern "C" {
LFX_EXPORT const lfx::image_information* mcn_main(lfx::host_context* context, void* host_data_word);
LFX_EXPORT int32_t qvvercn1(void* buffer);
}
