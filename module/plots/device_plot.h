// The device-graphics PLOT statement's pieces that tests reach.
#pragma once

#include <cstdint>

#include "contract/statement_records.h"

namespace lfx {

// 0 when a HAXIS= (cell 12) or VAXIS= (cell 13) list is at least two
// finite, strictly increasing, evenly spaced values; else 1 after its
// message.
int32_t check_axis_list(const statement_node* node, int cell);

// Normal quantiles (i + 0.625) / (n + 0.25) of the ranks i = 0 .. n - 1 of
// data, or with probability the rank / n on the data and the normal
// distribution function of the standardised data in scores.
void normal_scores(double* data, double* scores, int32_t n, bool probability);

// The width of a text as drawn.
using text_width = double (*)(const char* text, int64_t length, void* context);

// Breaking a model equation into lines of at most available_width.
struct equation_layout {
    double available_width;  // Wa
    double indent;           // I, the width of "name = "
    double height;           // H, the available height
    double line_height;      // h
    double kept;             // M, the height kept for the plot
    double top;              // T: the block's height, grown by each line
    bool indent_on;          // continuation lines indented by I; may be turned off
    int64_t lines_available;
    int32_t capacity;        // of starts and lengths
    int64_t* starts;
    int64_t* lengths;
    int32_t lines;
    bool shortened;  // the last line ends in "..."
};

// The whole text when it fits; else lines broken at blanks, each the
// longest that fits (a continuation line with the indent while it is on);
// a first line narrower than the indent turns the indent off, and with a
// single line available keeps the longer candidate.  Without room for the
// rest the last line ends in "..." moved left until it fits.  text has room
// for three more characters.
void break_equation(char* text, int64_t length, text_width width, void* context, equation_layout& layout);

}  // namespace lfx
