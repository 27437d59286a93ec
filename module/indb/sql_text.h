// The SQL text builder: every SQL statement and every piece of host code
// the in-database code submits is assembled here.  Names from the user or a
// table go in only as quoted identifiers (flag 8) and values only as quoted
// literals (flag 4), embedded quotes doubled.
#pragma once

#include <cstdint>

#include "contract/host_context.h"
#include "indb/indb_state.h"

namespace lfx {

namespace sql_flag {
inline constexpr int32_t trim_right = 0x1;
inline constexpr int32_t trim_both = 0x2;
inline constexpr int32_t literal = 0x4;
inline constexpr int32_t identifier = 0x8;
inline constexpr int32_t break_before = 0x1000;
inline constexpr int32_t deeper_before = 0x2000;
inline constexpr int32_t shallower_before = 0x4000;
inline constexpr int32_t break_after = 0x10000;
inline constexpr int32_t deeper_after = 0x20000;
inline constexpr int32_t shallower_after = 0x40000;
inline constexpr int32_t double_step = 0x100000;
inline constexpr int32_t print_list = 0x20;  // of sql_text_join
}  // namespace sql_flag

struct sql_text_piece {
    struct sql_text_list* owner;
    sql_text_piece* next;
    int32_t flags;
    int32_t length;
    char* text;  // length bytes, no terminator
};

struct sql_text_list {
    sql_text_piece* head;
    sql_text_piece* tail;
    memory_pool* pool;
    char* name;
    int32_t name_length;
};

sql_text_list* sql_text_create(const char* name, int32_t name_length);
void sql_text_add(sql_text_list* list, const char* text, int32_t length, int32_t flags);
void sql_text_add_int(sql_text_list* list, int32_t value);
int32_t int_to_decimal(int32_t value, char* destination);
// 0 or 1016; always releases the list and sets *list to null.
int32_t sql_text_join(sql_text_list** list, memory_pool* pool, char** out, uint32_t* out_length, int32_t flags);
void sql_text_add_dataset(sql_text_list* list, const zsqluse_record* z);
// 0, 1012 or 1016; the copy is in the step pool.
int32_t copy_macro_variable(const char* name, char** value, int32_t* length);
// True when a data set options text taken from a macro variable may be
// spliced into SQL: NAME=VALUE pairs separated by blanks, names of letters,
// digits and "_", values of letters, digits, "_" and "." or a single-quoted
// literal without a quote inside; at most 256 characters.
bool valid_dataset_options(const char* text, int32_t length);

}  // namespace lfx
