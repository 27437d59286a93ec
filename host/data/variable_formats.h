// The formats a data set's metadata can attach to a variable, as far as the
// host applies them: w.d (fixed decimals), BESTw. (as many digits as fit),
// COMMAw.d and DOLLARw.d (thousands separated, DOLLAR with a leading $) for
// numbers, $w. and $CHARw. for texts.  Another format name is kept with the
// variable (it goes with it to output data sets) and shown as BESTw.
//
// A variable's descriptor carries its format as the host reads it: the
// width and decimals words (decimals 98 for "as many as fit") and a format
// number that encodes the whole format, which format_id_value decodes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lfxhost {

enum class format_kind : int32_t { none = 0, fixed = 1, best = 2, comma = 3, dollar = 4, text = 5 };

struct variable_format {
    format_kind kind = format_kind::none;
    int32_t width = 0;
    int32_t decimals = 0;  // 98: as many as fit
};

inline constexpr int32_t as_many_decimals = 98;

// The format of a variable: its format name as the metadata gives it
// (empty for none), whether it is numeric and its length in bytes.  A
// variable without a format is shown as BEST12. when numeric and as its own
// text when character.
variable_format parse_variable_format(const std::string& name, bool numeric, int32_t length);

// The format number a descriptor carries, and back.
int32_t format_number_of(const variable_format& f);
variable_format format_of_number(int64_t number);

// A number in a field of f.width characters, right-aligned; a value the
// format cannot fit is shown as BESTw., and one that no form fits as w
// asterisks.  Missing values show as "." or their letter.
std::string format_numeric_value(double value, const variable_format& f);

// A character value in a $w. format: its first w bytes, ending between
// characters (values are UTF-8), without trailing blanks.
std::string format_text_value(std::string_view text, const variable_format& f);

// An ID variable's value as every place that shows one shows it (the
// observation tables, the log, the labels of graphs), without the blanks
// around it: a number (`numeric`) in the format of `format_number` (BESTw.
// of the default width without one), a text cut to its format's width.
// A field narrower than the format (`field_width` > 0) narrows it.
std::string id_value_text(double number, std::string_view text, bool numeric, int64_t format_number,
                          int32_t field_width = 0);

}  // namespace lfxhost
