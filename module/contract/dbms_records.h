// Records of a DBMS library that the module reads by fixed byte offsets:
// the engine's option records reached from a member handle, the library
// information record, and the session locale record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfx {

// An option's value: the text's length (or the integer value) and the text.
struct dbms_option_value {
    int32_t length;    // 0: length of the text, or the integer value
    int32_t reserved_04;
    const char* text;  // 8
};
static_assert(offsetof(dbms_option_value, text) == 8);

// Option types.
namespace dbms_option_type {
inline constexpr int32_t text = 2;
inline constexpr int32_t text_list = 3;
inline constexpr int32_t yes_no = -1;
inline constexpr int32_t integer = 4;
inline constexpr int32_t integer_list = -2;
}  // namespace dbms_option_type

// One option of an engine (256 bytes).
struct dbms_option {
    int16_t alias_count;            // 0
    unsigned char reserved_02[6];
    const char* aliases[6];         // 8: null shown as "???"
    unsigned char reserved_38[4];
    int32_t category;               // 60: bit 1 single valued, bit 0x40 validate value
    int32_t type;                   // 64
    uint8_t set;                    // 68: set by default or by the user
    uint8_t set_by_user;            // 69
    unsigned char reserved_46[2];
    dbms_option_value* value;       // 72
    unsigned char reserved_50[256 - 80];
};
static_assert(offsetof(dbms_option, aliases) == 8);
static_assert(offsetof(dbms_option, category) == 60);
static_assert(offsetof(dbms_option, type) == 64);
static_assert(offsetof(dbms_option, set) == 68);
static_assert(offsetof(dbms_option, set_by_user) == 69);
static_assert(offsetof(dbms_option, value) == 72);
static_assert(sizeof(dbms_option) == 256);

// The two option arrays of one kind (LIBNAME or data set options).
struct dbms_options_record {
    dbms_option* engine_options;    // 0: indexed by the engine's own numbers
    dbms_option* portable_options;  // 8: 34 LIBNAME or 32 data set options
};
static_assert(offsetof(dbms_options_record, portable_options) == 8);

inline constexpr int portable_libname_options = 34;
inline constexpr int portable_dataset_options = 32;

struct dbms_open_record {  // OPENSTR
    unsigned char reserved_00[104];
    dbms_options_record* dataset_options;  // 104
};
static_assert(offsetof(dbms_open_record, dataset_options) == 104);

struct dbms_library_record {  // LIBSTR
    unsigned char reserved_00[40];
    dbms_options_record* libname_options;  // 40
};
static_assert(offsetof(dbms_library_record, libname_options) == 40);

struct dbms_engine_record {  // DBIXOE
    unsigned char reserved_00[168];
    void* pool_id;                  // 168: non-null for a working engine
    unsigned char reserved_b0[8];
    dbms_open_record* open;         // 184
    unsigned char reserved_c0[336 - 192];
    dbms_library_record* library;   // 336
};
static_assert(offsetof(dbms_engine_record, pool_id) == 168);
static_assert(offsetof(dbms_engine_record, open) == 184);
static_assert(offsetof(dbms_engine_record, library) == 336);

// A member handle holds its engine record at this byte.
inline constexpr size_t member_engine_record_offset = 320;

// The library information record of get_library_info (utility_routine_0x47):
// the caller puts the library reference in the first 8 bytes.
struct library_info_record {
    char libref[8];                      // 0
    unsigned char reserved_08[48];
    int32_t count;                       // 56
    unsigned char reserved_3c[144 - 60];
    int32_t connection_string_length;    // 144: UTF-16 units
    int32_t reserved_94;
    const char16_t* connection_string;   // 152
    int32_t connection_options_length;   // 160
    int32_t reserved_a4;
    const char* connection_options;      // 168
};
static_assert(offsetof(library_info_record, count) == 56);
static_assert(offsetof(library_info_record, connection_string_length) == 144);
static_assert(offsetof(library_info_record, connection_string) == 152);
static_assert(offsetof(library_info_record, connection_options_length) == 160);
static_assert(offsetof(library_info_record, connection_options) == 168);
static_assert(sizeof(library_info_record) == 176);

// The session locale record (get_session_locale, bound as create_journal).
struct session_locale_info {
    int32_t reserved_00;
    char name[8];                 // 4
    int32_t name_length;          // 12
    const char* text;             // 16
    unsigned char reserved_18[48 - 24];
    int32_t number;               // 48
    int32_t reserved_34;
    const char16_t* wide_name;    // 56
    int32_t wide_name_length;     // 64
};
static_assert(offsetof(session_locale_info, name) == 4);
static_assert(offsetof(session_locale_info, name_length) == 12);
static_assert(offsetof(session_locale_info, text) == 16);
static_assert(offsetof(session_locale_info, number) == 48);

// The name record member_open takes: the library and member to open for
// reading (the in-database code reads the work data sets its submitted
// code made).
struct member_name_record {
    char library[8];        // blank-padded
    void* task;             // the host task word
    int16_t member_length;
    char member[32];
    char member_type[8];    // "DATA    "
    uint32_t settings;      // open settings; 0 reads
};

}  // namespace lfx
