// UTF-8 texts measured and cut by characters: the session encoding is UTF-8,
// so a label, a name or a value may hold characters of two to four bytes,
// and East Asian wide characters take two columns of a fixed-width listing.
// A byte that begins no valid sequence counts as one character of one column.
#pragma once

#include <cstdint>

namespace lfx::common {

// The byte length of the character at text[i] (1 for an invalid byte), and
// its code point (-1 for an invalid byte) when code is not null.
int32_t utf8_char_length(const char* text, int64_t length, int64_t i, int32_t* code);

// Columns a code point takes in a fixed-width listing: 2 for East Asian wide
// and full-width characters, 1 otherwise.
int32_t code_point_columns(int32_t code);

// Number of characters of text[0, length).
int64_t utf8_char_count(const char* text, int64_t length);

// Columns text[0, length) takes.
int64_t utf8_columns(const char* text, int64_t length);

// The bytes of the longest start of text[0, length) that fits in columns
// columns without cutting a character.
int64_t utf8_prefix_bytes(const char* text, int64_t length, int64_t columns);

// The length of text[0, length) without a character cut short at its end
// (a lead byte followed by fewer continuation bytes than it announces).
int64_t utf8_whole_length(const char* text, int64_t length);

// Byte offset of character n (from 0), its length in *char_length; -1 past
// the end.
int64_t utf8_char_offset(const char* text, int64_t length, int64_t n, int32_t* char_length);

}  // namespace lfx::common
