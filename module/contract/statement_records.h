// Records that the host statement parser builds for the module and the
// module hands to the parser: the step's statement context, the handler
// record, the statement nodes with their value cells, and the grammar
// descriptor.  The module reads them by fixed byte offsets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfx {

// One 24-byte value cell of a parsed statement.  What it holds depends on
// the value the grammar stores in it:
//   number / enumeration: given flag at byte 0, the value as a double at 8;
//   list:      byte 0 = list_marker, byte 1 = element kind, capacity at 4,
//              32-bit element count at 8, element array at 16;
//   data set:  given flag at byte 0, the host's handle at 8, the data set's
//              name as a counted text at 16;
//   text:      given flags at bytes 0 and 1, length at 8, counted text at 16.
struct statement_cell {
    uint8_t flag;   // 0x00: given flag, or list_marker for a list
    uint8_t kind;   // 0x01: list element kind; 1 for a given text
    uint8_t reserved_02[2];
    int32_t capacity;  // 0x04: elements the list array has room for
    union {
        double number;  // 0x08: number and enumeration cells
        void* handle;   // 0x08: data-set cells
        int32_t count;  // 0x08: lists and texts (element count, text length)
    };
    void* pointer;  // 0x10: list elements, counted text
};
static_assert(sizeof(statement_cell) == 24);
static_assert(offsetof(statement_cell, number) == 8);
static_assert(offsetof(statement_cell, count) == 8);
static_assert(offsetof(statement_cell, pointer) == 16);

inline constexpr uint8_t list_marker = 3;
// List element kinds.
inline constexpr uint8_t list_of_int32 = 11;    // variable numbers
inline constexpr uint8_t list_of_double = 12;   // numbers and token codes
inline constexpr uint8_t list_of_text32 = 13;   // 32-character blank-padded texts
inline constexpr uint8_t list_of_text17 = 14;   // 17-byte blank-padded texts (REWEIGHT and PAINT constants)

// A counted text: its length, then the characters (followed by a NUL).
struct counted_text {
    uint16_t length;
    char text[1];
};
static_assert(offsetof(counted_text, text) == 2);

// parsed_statement: an array of statement_cell, cells 0 to n.
using parsed_statement = statement_cell;

// A place in the program: its line and column, both from 1.
struct statement_position {
    int32_t line;
    int32_t column;
};

struct statement_node {
    statement_node* next;  // 0x00
    char keyword[32];      // 0x08: as the user wrote it, upper-cased, blank-padded
    uint8_t bits[24];      // 0x28: option bits 0 to 191; bit k in byte k/8 under 0x80 >> k%8
    // 0x40: where each element of a variables statement's list (ADD,
    // DELETE, VAR, ...) or each token code of an equations statement (TEST,
    // MTEST, RESTRICT) was written, one per element of cell 1; null for
    // other statements.
    const struct statement_position* list_positions;
    uint8_t reserved_48[0x50 - 0x48];
    parsed_statement* cells;  // 0x50
    int32_t cell_count;       // 0x58: n + 1
    int32_t line;             // 0x5C: the program line where the statement starts
};
static_assert(offsetof(statement_node, keyword) == 8);
static_assert(offsetof(statement_node, bits) == 40);
static_assert(offsetof(statement_node, list_positions) == 0x40);
static_assert(offsetof(statement_node, cells) == 80);

inline bool option_bit(const statement_node* node, int k) {
    return (node->bits[k / 8] & (0x80u >> (k % 8))) != 0;
}
inline void set_option_bit(statement_node* node, int k) {
    node->bits[k / 8] = static_cast<uint8_t>(node->bits[k / 8] | (0x80u >> (k % 8)));
}

// The step's statement context (328 bytes; the module allocates it, the
// host parser reads and writes it).
struct statement_context {
    statement_node* first_statement;  // 0x000
    statement_node* tail_statement;   // 0x008
    // Set by this host when the statements handed over are the step's last:
    // no statement of the step follows the RUN being run.
    uint8_t last_statements;  // 0x010
    unsigned char reserved_011[0x07];
    int16_t step_rc;  // 0x018
    unsigned char reserved_01a[0xF0 - 0x1A];
    int64_t task_value_2;  // 0x0F0
    int64_t task_value_1;  // 0x0F8
    void* task_record;     // 0x100
    int64_t task_value_3;  // 0x108
    unsigned char reserved_110[0x138 - 0x110];
    uint8_t debug_syn;  // 0x138
    uint8_t debug_sem;  // 0x139
    unsigned char reserved_13a[328 - 0x13A];
};
static_assert(offsetof(statement_context, first_statement) == 0x000);
static_assert(offsetof(statement_context, tail_statement) == 0x008);
static_assert(offsetof(statement_context, last_statements) == 0x010);
static_assert(offsetof(statement_context, step_rc) == 0x018);
static_assert(offsetof(statement_context, task_value_2) == 0x0F0);
static_assert(offsetof(statement_context, task_value_1) == 0x0F8);
static_assert(offsetof(statement_context, task_record) == 0x100);
static_assert(offsetof(statement_context, task_value_3) == 0x108);
static_assert(offsetof(statement_context, debug_syn) == 0x138);
static_assert(offsetof(statement_context, debug_sem) == 0x139);
static_assert(sizeof(statement_context) == 328);

// The module's two handlers as the parser calls them; each returns 0 to let
// the parser go on, non-zero when the step is to end.
using statement_handler = int32_t (*)();
namespace handler_result {
inline constexpr int32_t go_on = 0;
inline constexpr int32_t end_step = 2;  // the procedure's records are closed
}  // namespace handler_result

// 18 pointer-sized words: word 1 the end-of-step handler, word 7 the
// RUN-group handler, all others zero.
struct handler_record {
    void* word_0;
    statement_handler end_of_step;  // word 1
    void* words_2_6[5];
    statement_handler run_group;  // word 7
    void* words_8_17[10];
};
static_assert(offsetof(handler_record, end_of_step) == 8);
static_assert(offsetof(handler_record, run_group) == 56);
static_assert(sizeof(handler_record) == 18 * 8);

struct grammar_tables;  // frame/grammar.h

// The grammar handed to the host parser (328 bytes).  The header words
// describe the grammar; in place of generated parse tables the record
// points at the grammar's declarative statement tables (statement_tables),
// and carries the keyword list with its offsets, numbers and class bytes.
struct grammar_descriptor {
    uint16_t version;            // 0x00: 1
    uint16_t first_nonterminal;  // 0x02: keyword entries + 1
    uint16_t keyword_count;      // 0x04: entries, end marker included
    uint16_t parse_entries;      // 0x06
    const grammar_tables* statement_tables;  // 0x08 (rule bodies in a generated grammar)
    const void* tables_10_40[7];             // 0x10 .. 0x40: unused
    const unsigned char* keyword_list;       // 0x48: length-prefixed texts ending with "$$$"
    const uint16_t* keyword_offsets;         // 0x50
    const uint16_t* keyword_numbers;         // 0x58
    const uint8_t* keyword_classes;          // 0x60
    const void* tables_68_78[3];             // 0x68 .. 0x78: unused
    uint16_t template_words[4];              // 0x80: 127, 63, 281/35/33, 0
    void* parser_callback_2;                 // 0x88
    void* parser_callback_1;                 // 0x90
    unsigned char reserved_98[0xC0 - 0x98];
    uint64_t word_c0;  // 0xC0: 19
    unsigned char reserved_c8[0xF8 - 0xC8];
    void* step;  // 0xF8
    unsigned char reserved_100[0x140 - 0x100];
    uint64_t word_140;  // 0x140
};
static_assert(offsetof(grammar_descriptor, first_nonterminal) == 0x02);
static_assert(offsetof(grammar_descriptor, keyword_count) == 0x04);
static_assert(offsetof(grammar_descriptor, parse_entries) == 0x06);
static_assert(offsetof(grammar_descriptor, statement_tables) == 0x08);
static_assert(offsetof(grammar_descriptor, keyword_list) == 0x48);
static_assert(offsetof(grammar_descriptor, keyword_offsets) == 0x50);
static_assert(offsetof(grammar_descriptor, keyword_numbers) == 0x58);
static_assert(offsetof(grammar_descriptor, keyword_classes) == 0x60);
static_assert(offsetof(grammar_descriptor, template_words) == 0x80);
static_assert(offsetof(grammar_descriptor, parser_callback_2) == 0x88);
static_assert(offsetof(grammar_descriptor, parser_callback_1) == 0x90);
static_assert(offsetof(grammar_descriptor, word_c0) == 0xC0);
static_assert(offsetof(grammar_descriptor, step) == 0xF8);
static_assert(sizeof(grammar_descriptor) == 328);

}  // namespace lfx
