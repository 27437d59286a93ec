// Fixed-width, blank-padded text fields and small byte-string operations.
// Names, keywords, labels and character values travel through the module as
// fields padded with blanks to a known width, without a terminator.
#pragma once

#include <cstdint>

namespace lfx {

// Length of the text without its trailing blanks (0 for null or empty).
int64_t trimmed_length(const char* text, int64_t length);

// Copies min(source_length, width) bytes (areas may overlap) and blanks the
// rest of the destination.
void copy_blank_padded(const char* source, int32_t source_length, char* destination, int32_t width);

// width >= 0: as copy_blank_padded.  width < 0: room is -width - 1; copies up
// to room bytes and writes a 0 byte after them.  Returns the bytes copied.
int32_t copy_padded_or_terminated(const char* source, int32_t source_length, char* destination, int32_t width);

// 1 when each of count bytes equals value (also for count <= 0), else 0.
int32_t all_bytes_equal(int32_t value, const void* bytes, int32_t count);

// Index of the first byte equal (not equal) to character; -1 when none.
int32_t find_char(const char* text, int32_t length, char character);
int32_t find_char_not(const char* text, int32_t length, char character);

// The first byte of text that is in set, as an unsigned value; otherwise the
// low byte of fallback.
int32_t first_char_in_set(const char* text, int32_t length, const char* set, int32_t set_length, int32_t fallback);

// Index of the first byte of text not in set; -1 when all are (or length is
// 0); 0 when the set is empty and the text is not.
int64_t verify_chars(const char* text, int64_t length, const char* set, int64_t set_length);

// Index of the first occurrence of pattern in text; pattern_length < 0 means
// a 0-terminated pattern.  -1 when absent.
int32_t find_substring(const char* text, int32_t text_length, const char* pattern, int32_t pattern_length);

// Replaces in place each byte found in from[0..set_length) by the byte of to
// at the same position.
void translate_chars(char* text, int32_t length, const char* to, const char* from, int32_t set_length);

// Moves the text of a blank-padded field left ('L'), right ('R') or to the
// centre ('C'); stores its length and new start when the addresses are given.
void justify_field(char* field, int32_t width, char mode, int32_t* text_length, int32_t* text_start);

// Collated comparison of two blank-padded fields: 0 when equal, otherwise
// -i or +i with i the 1-based position of the first difference (negative
// when a sorts first).
int32_t compare_padded_collated(const char* a, int32_t a_length, const char* b, int32_t b_length, int64_t reserved);

// 1 when the two texts have equal lengths and collate equal byte by byte.
int32_t equal_collated(const char* a, int32_t a_length, const char* b, int32_t b_length);

// String n (from 0) of a host chain of name blocks: stores its address and
// length and returns 0; returns 1 when the chain holds fewer strings.
int32_t nth_block_string(const void* chain, int32_t n, const char** text, int32_t* length);

// Number of 16-bit units before the terminating 0 unit (0 for null).
int64_t wide_length(const char16_t* text);

}  // namespace lfx
