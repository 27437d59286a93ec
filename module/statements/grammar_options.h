// Shorthands for writing option tables (internal to the grammar sources).
// The option lists (options/*.def) call them with the keywords first and the
// number the row introduces second: maker("KEYWORDS", number, more...).
#pragma once

#include "contract/grammar.h"

namespace lfx::grammar_options {

constexpr option_entry end_of_table{};

// No bit or cell: the option sets none.
constexpr int no_bit = -1;
constexpr int no_cell = -1;

// A keyword that sets one or two bits.
constexpr option_entry flag(const char* k, int bit, int bit2 = -1) {
    option_entry e{k};
    e.bit = static_cast<int16_t>(bit);
    e.bit2 = static_cast<int16_t>(bit2);
    return e;
}
// A keyword with options in parentheses after it.
constexpr option_entry flag_with(const char* k, int bit, int bit2, const option_entry* parens) {
    option_entry e = flag(k, bit, bit2);
    e.parens = parens;
    return e;
}
// A keyword that sets bit, or bits chosen by "=" values.
constexpr option_entry flag_or_choice(const char* k, int bare_bit, int bit, const option_entry* values) {
    option_entry e{k};
    e.bare_bit = static_cast<int16_t>(bare_bit);
    e.bit = static_cast<int16_t>(bit);
    e.values = values;
    return e;
}
constexpr option_entry valued(const char* k, value_kind kind, int cell, double low = -1e308, double high = 1e308) {
    option_entry e{k};
    e.kind = kind;
    e.cell = static_cast<int16_t>(cell);
    e.low = low;
    e.high = high;
    return e;
}
constexpr option_entry number(const char* k, int cell) { return valued(k, value_kind::number, cell); }
constexpr option_entry integer(const char* k, int cell, double low = -1e308, double high = 1e308) {
    return valued(k, value_kind::integer, cell, low, high);
}
// An integer, or one keyword of values.
constexpr option_entry integer_or(const char* k, int cell, double low, double high, const option_entry* values) {
    option_entry e = integer(k, cell, low, high);
    e.values = values;
    return e;
}
// integer_or with an optional second integer in cell2 (MAXPOINTS=).
constexpr option_entry integer_pair_or(const char* k, int cell, double low, double high, const option_entry* values,
                                       int cell2) {
    option_entry e = integer_or(k, cell, low, high, values);
    e.cell2 = static_cast<int16_t>(cell2);
    return e;
}
constexpr option_entry text(const char* k, int cell) { return valued(k, value_kind::quoted_text, cell); }
constexpr option_entry name(const char* k, int cell) { return valued(k, value_kind::name, cell); }
constexpr option_entry name_or_text(const char* k, int cell) { return valued(k, value_kind::name_or_text, cell); }
constexpr option_entry numbers(const char* k, int cell) { return valued(k, value_kind::numeric_list, cell); }
constexpr option_entry data_in(const char* k, int cell) { return valued(k, value_kind::data_in, cell); }
constexpr option_entry data_out(const char* k, int cell) { return valued(k, value_kind::data_out, cell); }
constexpr option_entry format(const char* k, int cell) { return valued(k, value_kind::format, cell); }
constexpr option_entry text_list(const char* k, int cell) { return valued(k, value_kind::text_list, cell); }
constexpr option_entry new_names(const char* k, int cell) { return valued(k, value_kind::new_names, cell); }
// New variable names that also set a bit.
constexpr option_entry new_names_with_bit(const char* k, int cell, int bit) {
    option_entry e = new_names(k, cell);
    e.bit = static_cast<int16_t>(bit);
    return e;
}
// One variable name (a one-element list in cell) that also sets a bit.
constexpr option_entry variable(const char* k, int cell, int bit) {
    option_entry e = valued(k, value_kind::variable, cell);
    e.bit = static_cast<int16_t>(bit);
    return e;
}
// A quoted text that also sets a bit.
constexpr option_entry text_with_bit(const char* k, int cell, int bit) {
    option_entry e = text(k, cell);
    e.bit = static_cast<int16_t>(bit);
    return e;
}
// A name with options in parentheses after it.
constexpr option_entry name_with(const char* k, int cell, const option_entry* parens) {
    option_entry e = name(k, cell);
    e.parens = parens;
    return e;
}
// GOUT=: the library part in cell, the catalog part in cell2.
constexpr option_entry two_part_name(const char* k, int cell, int cell2) {
    option_entry e = valued(k, value_kind::two_part_name, cell);
    e.cell2 = static_cast<int16_t>(cell2);
    return e;
}
// One keyword of values; each value sets its bits and, with a cell, stores
// its code there.
constexpr option_entry choice(const char* k, int cell, const option_entry* values, int bit = -1) {
    option_entry e{k};
    e.kind = value_kind::choice;
    e.cell = static_cast<int16_t>(cell);
    e.values = values;
    e.bit = static_cast<int16_t>(bit);
    return e;
}
// A choice value: sets bit (or nothing) and stores code in the option's cell.
constexpr option_entry value(const char* k, int bit = -1, double code = 0, int bit2 = -1) {
    option_entry e = flag(k, bit, bit2);
    e.code = code;
    return e;
}
// A choice value that sets no bit and stores code.
constexpr option_entry code_value(const char* k, int code) { return value(k, -1, code); }
// A flag whose optional "=" values set bits of their own (DETAILS=).
constexpr option_entry flag_with_values(const char* k, int bit, const option_entry* values) {
    option_entry e = flag(k, bit);
    e.values = values;
    return e;
}
// Appends code to the numeric list in cell.
constexpr option_entry appended(const char* k, int code, int cell) {
    option_entry e{k};
    e.kind = value_kind::append_code;
    e.cell = static_cast<int16_t>(cell);
    e.code = code;
    return e;
}
constexpr option_entry method(const char* k, int cell, double first, const option_entry* values) {
    option_entry e{k};
    e.kind = value_kind::method_list;
    e.cell = static_cast<int16_t>(cell);
    e.code = first;
    e.values = values;
    return e;
}
// PLOTS=: sets bit; "=" sets equals_bit and takes requests of values,
// parentheses take the options of parens.
constexpr option_entry request_list(const char* k, int bit, int equals_bit, const option_entry* parens,
                                    const option_entry* values) {
    option_entry e{k};
    e.kind = value_kind::request_list;
    e.bit = static_cast<int16_t>(bit);
    e.equals_bit = static_cast<int16_t>(equals_bit);
    e.parens = parens;
    e.values = values;
    return e;
}
// STATS=-like: one of singles, or a parenthesised list of listed (list_bit).
constexpr option_entry keyword_list(const char* k, int bit, const option_entry* singles, int list_bit,
                                    const option_entry* listed) {
    option_entry e{k};
    e.kind = value_kind::keyword_list;
    e.bit = static_cast<int16_t>(bit);
    e.values = singles;
    e.list_bit = static_cast<int16_t>(list_bit);
    e.parens = listed;
    return e;
}

}  // namespace lfx::grammar_options
