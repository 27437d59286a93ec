// Records of the data-set interface that both the module and the host read
// by fixed byte offsets: the data-set object with its record stream, the
// caller's stream cursor, the variable accessor, the host variable
// descriptor and the utility-file description.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfx {

// Flag bits of data_set_object.flags.
inline constexpr uint32_t stream_generic = 0x1;  // step with stream_next; current record at 0x30
inline constexpr uint32_t stream_error = 0x2;    // hand every status to stream_status

// A data set opened for a statement (DATA=, OUTEST=, ...): the object the
// data-set routines take, which is also its record stream.  A stream that
// is not generic is stepped through its own routines: slot 0 reads the next
// record into the cursor (cursor word 0x18), slot 3 emits the row just put.
struct data_set_object {
    unsigned char reserved_00[0x18];
    int32_t (**routines)(void* cursor);  // 0x18
    void* current_word;                  // 0x20: current record (own routines)
    int32_t status;                      // 0x28: status of the last operation
    int32_t reserved_2c;
    void* current_record;  // 0x30: current record (generic stream), null at the end
    unsigned char reserved_38[0x44 - 0x38];
    uint32_t flags;        // 0x44
    int64_t record_count;  // 0x48
};
static_assert(offsetof(data_set_object, routines) == 0x18);
static_assert(offsetof(data_set_object, current_word) == 0x20);
static_assert(offsetof(data_set_object, status) == 0x28);
static_assert(offsetof(data_set_object, current_record) == 0x30);
static_assert(offsetof(data_set_object, flags) == 0x44);
static_assert(offsetof(data_set_object, record_count) == 0x48);
static_assert(sizeof(data_set_object) == 0x50);

// The caller's cursor on a record stream: 80 bytes, zeroed, first word the
// stream.
struct stream_cursor {
    data_set_object* stream;  // 0x00
    unsigned char reserved_08[0x10];
    void* record;  // 0x18: the record a stream's own read routine produced
    unsigned char reserved_20[0x2C - 0x20];
    uint32_t request_flags;  // 0x2C: bit 0x40 set before an own read
    int32_t request;         // 0x30: 11 before an own read
    unsigned char reserved_34[0x50 - 0x34];
};
static_assert(offsetof(stream_cursor, record) == 0x18);
static_assert(offsetof(stream_cursor, request_flags) == 0x2C);
static_assert(offsetof(stream_cursor, request) == 0x30);
static_assert(sizeof(stream_cursor) == 0x50);

// Flag bits of variable_accessor.flags.
inline constexpr uint8_t accessor_own_fill = 0x1;
inline constexpr uint8_t accessor_own_put = 0x2;

// A variable accessor (xvgeti) or output definitions (xvputi).  With its
// own routines (a flag bit set and the record at 0x10 holding a nonzero
// word at 0x20) the caller drives it through slot 0 of the table at 0x20;
// otherwise through accessor_fill and xvput.
struct variable_accessor {
    unsigned char reserved_00[0x10];
    void* record;                       // 0x10
    void* put_record;                   // 0x18
    int32_t (**routines)(void* table);  // 0x20
    void* word_28;                      // 0x28
    void* word_30;                      // 0x30
    void* word_38;                      // 0x38
    uint8_t flags;                      // 0x40
    unsigned char reserved_41[7];
};
static_assert(offsetof(variable_accessor, record) == 0x10);
static_assert(offsetof(variable_accessor, routines) == 0x20);
static_assert(offsetof(variable_accessor, word_28) == 0x28);
static_assert(offsetof(variable_accessor, word_30) == 0x30);
static_assert(offsetof(variable_accessor, word_38) == 0x38);
static_assert(offsetof(variable_accessor, flags) == 0x40);
static_assert(sizeof(variable_accessor) == 0x48);

inline constexpr uint8_t variable_numeric = 1;
inline constexpr uint8_t variable_character = 2;

// The host's variable descriptor (192 bytes).  get_variable_descriptor
// hands out the host's own record; init_variable_descriptor sets a caller's
// record to defaults; xvputd reads one to define an output variable.
struct variable_descriptor {
    unsigned char reserved_00[0x0C];
    int16_t format_width;       // 0x0C: nonzero when a format is attached
    int16_t format_decimals;    // 0x0E
    int16_t informat_width;     // 0x10
    int16_t informat_decimals;  // 0x12
    unsigned char reserved_14[0x24 - 0x14];
    int32_t length;        // 0x24: storage length in bytes
    int32_t width;         // 0x28: character length
    int16_t name_length;   // 0x2C: negative: NUL-terminated
    int16_t label_length;  // 0x2E: negative: NUL-terminated
    uint8_t type;          // 0x30: 1 numeric, 2 character
    unsigned char reserved_31[3];
    int32_t format_number;  // 0x34
    unsigned char reserved_38[0x3C - 0x38];
    uint32_t flag_word;  // 0x3C
    unsigned char reserved_40[0x48 - 0x40];
    const char* name;   // 0x48
    const char* label;  // 0x50
    unsigned char reserved_58[0x5C - 0x58];
    int16_t display_width;  // 0x5C
    unsigned char reserved_5e[0x78 - 0x5E];
    const char* format_name;       // 0x78
    const char* informat_name;     // 0x80
    int16_t format_name_length;    // 0x88: nonzero when a format is attached
    int16_t informat_name_length;  // 0x8A
    unsigned char reserved_8c[0x8E - 0x8C];
    uint16_t variable_flags;  // 0x8E: bit 0x400 marks a BY variable passed over
    unsigned char reserved_90[0xB0 - 0x90];
    // The host's own fields: where a copied variable comes from.
    int32_t source_number;  // 0xB0: variable number in source_member, 0 for none
    int32_t reserved_b4;
    const void* source_member;  // 0xB8
};
static_assert(offsetof(variable_descriptor, format_width) == 12);
static_assert(offsetof(variable_descriptor, length) == 36);
static_assert(offsetof(variable_descriptor, width) == 40);
static_assert(offsetof(variable_descriptor, name_length) == 44);
static_assert(offsetof(variable_descriptor, label_length) == 46);
static_assert(offsetof(variable_descriptor, type) == 48);
static_assert(offsetof(variable_descriptor, format_number) == 52);
static_assert(offsetof(variable_descriptor, flag_word) == 60);
static_assert(offsetof(variable_descriptor, name) == 72);
static_assert(offsetof(variable_descriptor, label) == 80);
static_assert(offsetof(variable_descriptor, display_width) == 92);
static_assert(offsetof(variable_descriptor, format_name) == 120);
static_assert(offsetof(variable_descriptor, informat_name) == 128);
static_assert(offsetof(variable_descriptor, format_name_length) == 136);
static_assert(offsetof(variable_descriptor, variable_flags) == 142);
static_assert(sizeof(variable_descriptor) == 192);

// The description handed to xcopen for every utility file (84 bytes).
struct utility_file_spec {
    char blanks_00[8];
    unsigned char unset_08[24];
    int16_t zero_20;  // 0x20
    char blanks_22[32];
    char kind[8];  // 0x42: "UTILITY "
    unsigned char unset_4a[6];
    uint32_t flag_word;  // 0x50: 0x84000008
};
static_assert(offsetof(utility_file_spec, zero_20) == 32);
static_assert(offsetof(utility_file_spec, blanks_22) == 34);
static_assert(offsetof(utility_file_spec, kind) == 66);
static_assert(offsetof(utility_file_spec, flag_word) == 80);
static_assert(sizeof(utility_file_spec) == 84);

// The bulk reader's record (136 bytes, made zeroed by the caller): the
// caller sets the partition count and flags, bulk_reader_open fills the
// layout of a buffered record.
struct bulk_reader_record {
    int32_t reserved_00;
    int32_t threads;        // 0x04: partitions the caller asks for
    int32_t record_length;  // 0x08: L, bytes of one buffered record
    unsigned char reserved_0c[0x20 - 0x0C];
    uint32_t flags;  // 0x20: the caller ORs in 0x21
    unsigned char reserved_24[0x50 - 0x24];
    int32_t* offsets;  // 0x50: byte offset of each variable's double, by number - 1
    void* host_state;  // 0x58: the host's
    unsigned char reserved_60[0x88 - 0x60];
};
static_assert(offsetof(bulk_reader_record, threads) == 4);
static_assert(offsetof(bulk_reader_record, record_length) == 8);
static_assert(offsetof(bulk_reader_record, flags) == 32);
static_assert(offsetof(bulk_reader_record, offsets) == 80);
static_assert(sizeof(bulk_reader_record) == 136);

// A buffer of records handed to the per-buffer routine.
struct record_buffer {
    const char* records;  // 0x00: the first record; records follow at stride L
    int32_t count;        // 0x08
    int32_t piece;        // 0x0C: with bulk_read_file_pieces, the piece's number in the file
};
// The caller's flag for a run by pieces of the member's file: each piece
// (the records that start in a stretch of the file whose size depends on
// the file alone) is handed whole to one partition as one buffer, its
// number in `piece`; the run returns bulk_pieces_unavailable, having read
// nothing, when the member cannot be read that way (no plain-text file of
// its own, BY groups, quoted fields, a row the record stream must look at);
// a piece found unreadable is still handed on, with a count of -1, so that
// a caller taking the pieces in order is not left waiting for it.  The
// pieces of partition 0 are taken on the caller's own thread.
inline constexpr uint32_t bulk_read_file_pieces = 0x100;
inline constexpr int32_t bulk_pieces_unavailable = 3;
static_assert(offsetof(record_buffer, count) == 8);

// The request of bulk_reader_run (32 bytes).
struct bulk_run_request {
    int64_t (*per_buffer)(void* partition_context, record_buffer* buffer);  // 0x00
    void** partition_contexts;                                              // 0x08: one per partition
    unsigned char reserved_10[0x10];
};
static_assert(offsetof(bulk_run_request, partition_contexts) == 8);
static_assert(sizeof(bulk_run_request) == 32);

// xoinfo items the module asks of a data set.
namespace info_item {
inline constexpr int64_t library = 11;             // 8 characters
inline constexpr int64_t member_name = 12;         // 16-bit length, then the characters
inline constexpr int64_t type = 13;                // 8 characters
inline constexpr int64_t engine = 16;              // 8 characters
inline constexpr int64_t current_record = 18;      // pointer
inline constexpr int64_t set_type = 21;            // 8 characters
inline constexpr int64_t set_label = 22;           // 16-bit length, then the characters
inline constexpr int64_t rereadable = 23;          // 32-bit: 1 when the input can be read again
inline constexpr int64_t read_ahead = 33;          // 32-bit, set
inline constexpr int64_t connection_used = 35;     // 32-bit: read through its library's connection
inline constexpr int64_t obs = 41;                 // 64-bit, negative when not given
inline constexpr int64_t firstobs = 42;            // 64-bit
inline constexpr int64_t member_type = 46;         // 8 characters
inline constexpr int64_t connection = 53;          // 64-bit: the connection, as dbms_connection_info takes it
inline constexpr int64_t bulk_read_allowed = 92;   // 32-bit
inline constexpr int64_t bulk_read_threads = 93;   // 32-bit, set
inline constexpr int64_t engine_capability = 127;  // 32-bit
inline constexpr int64_t dbms_engine = 128;        // 32-bit
inline constexpr int64_t sql_generation = 136;     // 32-bit
inline constexpr int64_t file_name = 1001;         // 16-bit length, then the characters (up to 1024)
inline constexpr int64_t by_group = 1002;          // the same: the open BY group's values, "a=1 b=x"
// Set on an output data set: the data set is complete with the rows written
// so far and is stored even though the step ends with an error; the value
// (16-bit length, then the characters) names the statement the step was
// refused at.
inline constexpr int64_t set_ends_at = 1003;
// The engine of the member's library as its LIBNAME statement names it (8
// characters): what the log names, where `engine` may answer the persona
// under which the library's members take part in in-database processing.
inline constexpr int64_t library_engine = 1004;
}  // namespace info_item

}  // namespace lfx
