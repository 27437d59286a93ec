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

}  // namespace lfx
