// In-database processing: eligibility of the input table, the reasons
// against it, the option layer, diagnostic switches, encoding conversion,
// the SQL text builder, and the crossproducts the database computed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/procedure_state.h"

namespace lfx {

// The in-database result of the group (0, 1 or 2 as read_data_pass).
int32_t in_database_pass(procedure_state* state, int32_t n);

// Eligibility (eligibility.cpp).  Flags of zsqluse1:
namespace zsql_flag {
inline constexpr uint32_t v9_valid = 0x1;
inline constexpr uint32_t teradata_valid = 0x2;
inline constexpr uint32_t no_connection = 0x1000;
inline constexpr uint32_t connection_info = 0x2000;
inline constexpr uint32_t only_connection_info = 0x4000;
inline constexpr uint32_t output_role = 0x8000;
inline constexpr uint32_t type_allowed = 0x10000;
inline constexpr uint32_t fallback_never_stops = 0x40000;
inline constexpr uint32_t no_row_totals = 0x80000;
inline constexpr uint32_t strict_encoding = 0x1000000;
}  // namespace zsql_flag
// Whether a fallback of the record ends the step: SQLGENERATION=DBMUST
// without flag 0x40000.  Only then is what the test meets on its way (a
// refused query, a format the database cannot apply, a missing function)
// an error; otherwise it is a reason with its note or warning, and the
// step goes on with the rows read locally.
inline bool fallback_stops_step(const zsqluse_record* z) {
    return z->dbmust != 0 && !(z->flags & zsql_flag::fallback_never_stops);
}
int32_t zsqluse1(zsqluse_record* record, int64_t flags);
void zsqluse_done(zsqluse_record* record);
void zsqluse_fallback(zsqluse_record* record);
// Tests replace the eligibility test (null restores it).
void set_eligibility_for_testing(int32_t (*f)(zsqluse_record*, int64_t));

// Reasons journal (reasons.cpp): a numbered reason from a kernel message
// (id) or a UTF-16 text; id 0 or a null text flushes with the display
// name as the first argument.  0, or 1 when something failed (printed).
int32_t zsqlwhy(zsql_reasons* reasons, uint32_t id, ...);
int32_t zsqlwhy_text(zsql_reasons* reasons, const char16_t* format, ...);

// Journals (journal.cpp).  qvjnltobuf drains a journal into a buffer of
// *length bytes (lines in the session encoding, each ending in a line
// feed; flag 1: the UTF-16 text with CR LF; flag 2: Latin-1 in place of
// the session encoding); a message that does not fit goes to the callback
// (callback data, text, length in bytes), cut to 999 bytes, or is dropped
// without one.  *length receives the bytes filled.  0, or 1 when the
// reader cannot be attached.
using journal_callback = int32_t (*)(void* data, const void* text, int64_t length);
namespace journal_drain_flag {
inline constexpr int32_t wide = 1;
inline constexpr int32_t latin1 = 2;
}  // namespace journal_drain_flag
int32_t qvjnltobuf(kernel_journal* journal, void* buffer, int64_t* length, journal_callback callback,
                   void* callback_data, int32_t flags);
// Replays a journal into the log: 0, or 0x80000805 when the reader cannot
// be attached.  Flags: 1 a text ending in eight 0x05 bytes starts a new
// listing page, 4 the first of the host's journal-text writers, 8 the word
// before the first ":" of a note, warning or error becomes its level.
namespace route_flag {
inline constexpr int32_t page_marker = 1;
inline constexpr int32_t first_writer = 4;
inline constexpr int32_t level_prefix = 8;
}  // namespace route_flag
inline constexpr uint32_t route_not_attached = 0x80000805u;
uint32_t route_journal_to_log(void* task_word, kernel_journal* journal, int32_t flags);
// The kernel's global journal (its message services).
kernel_journal* kernel_messages_journal();

// Diagnostic switches and small routines (switches.cpp).
// The answer of a switch in a debug option text: 0 absent, 1 present, or
// the integer after "="; the last occurrence decides.
int32_t debug_switch_answer(std::string_view text, const char* keyword);
// The same for the host's debug option text (system option 4163).
int32_t zsql_debug_switch(const char* keyword);
int64_t string_length(const char* text);
void* pool_alloc(memory_pool* pool, int32_t size);
void* pool_alloc_2002(memory_pool* pool, int32_t size);

// Option layer (options.cpp).
int32_t zsqlnote_level();
int32_t get_text_option(int32_t option, char* buffer, int32_t size, const char* default_text);
double get_number_option(int32_t option, double default_value);
namespace zsqlopt {
inline constexpr uint32_t dso = 0x100000;
inline constexpr uint32_t lib = 0x200000;
inline constexpr uint32_t engine = 0x400000;
inline constexpr uint32_t user = 0x800000;
inline constexpr uint32_t text = 0x1000000;
inline constexpr uint32_t integer = 0x2000000;
}  // namespace zsqlopt
struct dbms_option;
int32_t zsqloption(void* member, uint32_t code, memory_pool* pool, const char** text, int32_t* length,
                   const char* default_text);
int32_t zsqlopt_find(void* member, uint32_t code, const dbms_option** option);
// The diagnostic listing of all LIBNAME and data set options of a member
// (switch "zsqlopt_all"), and the option layer's self-test ("zsqlopt_test").
void zsqlopt_list(void* member);
// The values of the password options of a member's library and of the
// member (as the host parsed them), for masking.
std::vector<std::string> library_passwords(void* member);
void zsqlopt_self_test(zsqluse_record* z);
// The option review of the "TERADATA" engine: connection names into the
// record, reason 0x83BFC071 for every blocking value.
void review_teradata_options(zsqluse_record* z, bool tracing);

// Encoding conversion (encoding.cpp): 0, 4 (substitutions), 1012, 1016 or
// 9999; on failure the output is null and the length 0.
int32_t transcode_from_utf16(const char16_t* text, int64_t length, memory_pool* pool, char** out,
                             int32_t* out_length);
int32_t transcode_to_utf16(const char* text, int32_t length, kernel_named_pool* pool, char16_t** out,
                           int64_t* out_length);

}  // namespace lfx
