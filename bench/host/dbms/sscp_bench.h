// The crossproducts aggregate's step function called as the server's
// executor calls it (server_stand_ins.c).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sscp_bench_call sscp_bench_call;

// A call of the aggregate over rows of `values` values.
sscp_bench_call* sscp_bench_begin(int values);
// One row: its weight, frequency and values.
void sscp_bench_row(sscp_bench_call* call, double w, double f, const double* x);
// Ends the call: the sum of the result's numbers (so that nothing is left
// unused); the call is freed.
double sscp_bench_end(sscp_bench_call* call);

#ifdef __cplusplus
}
#endif
