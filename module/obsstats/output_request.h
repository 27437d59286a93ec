// The OUTPUT statement's requests: one node per OUTPUT statement, kept for
// the whole step on a circular list (procedure_state.obsstats
// .output_requests points at the most recent node).  A node belongs to its
// statement: in later BY groups and RUN groups the statement finds its own
// node again, so rows never go to another statement's data set.
#pragma once

#include <cstdint>

#include "frame/procedure_state.h"

namespace lfx {

struct output_request {
    void* writer;  // the OUT= data set's definitions (xvputi); rows go out with xvput
    double* values;  // 16 x ndep: values[(k - 1) * ndep + d] = statistic k of dependent d
    output_request* next;
    const statement_node* statement;  // the OUTPUT statement
    int32_t ndep;                     // dependents the values have room for
};

namespace obs {

// The request of `statement`, or null when it has none (never defined, or
// its definition failed).
output_request* output_request_for(const procedure_state* s, const statement_node* statement);
inline double* output_request_values(output_request* r) { return r->values; }
// Writes the OUT= row of the current input record from the request's
// values; 0, or 1 after reporting the failure.
int32_t write_output_row(procedure_state* s, output_request* r);

}  // namespace obs

}  // namespace lfx
