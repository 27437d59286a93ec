// The reader of special data sets (TYPE=SSCP, CORR, COV, UCORR, UCOV):
// summarised crossproducts turned into what a pass over raw observations
// would have produced.
#pragma once

#include <cstdint>

#include "contract/statement_records.h"

namespace lfx {

// Reads the special data set `member` for the current BY group.  With form
// 'U' the result is the packed uncorrected SSCP of order v + 1 bordered by
// the intercept (element (0, 0) the sum of weights), means[0] = 1 and
// means[1 .. v], deviations[0] = 0 and the root mean squares deviations[1 ..
// v]; `row` (v doubles) is the buffer the variables are bound to.  The
// variable list is cell `slot` of `statement` (a leading 0, the intercept's
// place, is skipped).  0 success, 4 success after a warning, 108 failure
// (the group is skipped); a wrongly typed _TYPE_, _NAME_, intercept or
// analysis variable ends the step.
int32_t read_special_dataset(void* member, int32_t form, statement_node* statement, int32_t slot, int32_t intercept,
                             const char* type, double* matrix, double* means, double* deviations, double* row,
                             const char* vardef, double* divisor_out, double* weight_out, double* n_out);

}  // namespace lfx
