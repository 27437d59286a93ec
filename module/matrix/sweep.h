// The sweep of a packed symmetric matrix, one pivot at a time, on the
// calling thread (through the host's sweep routine) or spread over the
// thread pool in row bands of equal area.
//
// After sweeping the pivots P (Q the others) the packed array holds, at row
// i >= column j: the inverse of A_PP in the P x P block; A_QQ - A_QP A_PP^-1
// A_PQ in the Q x Q block; A_QP A_PP^-1 where the row is in Q and the column
// in P; its negative where the row is in P and the column in Q.  Sweeping a
// pivot twice restores the matrix; the order of the pivots does not matter.
// The status string has one character per row: '1' swept, anything else
// not swept.
#pragma once

#include <cstdint>

#include "matrix/thread_pool.h"

namespace lfx {

struct sweep_work_item {
    int32_t first;  // first row of the band
    int32_t end;    // end row (exclusive)
    int32_t n;      // order
    int32_t k;      // pivot
    double* S;
    const double* v;  // the scaled pivot row
    const double* u;  // the pivot row
};

struct sweep_context {
    zpud_pool pool;  // at the head: the context itself is handed to zpudi
    int32_t items;   // number of work items (threads)
    int32_t n;       // order
    sweep_work_item* work;
    double* row;           // n doubles (single-threaded) or 2n (u then v)
    uint8_t single;        // 1: steps run on the calling thread
    double seconds;        // time spent in threaded sweeps
    // A threaded context times a few pivots each way every so often and
    // runs the others the faster way (on a busy machine, or at an order
    // where the threads do not pay, that is the calling thread).
    int32_t pivots;        // pivots taken so far
    uint8_t prefer_single;
    double probe_single, probe_threaded;
};

inline constexpr int sweep_default_min_order = 250;

int sweep_setup(int threads, int n, int min_order, char force, sweep_context* ctx);
void sweep(double* S, int k, char* status, double tol, sweep_context* ctx);
void sweep_free(sweep_context* ctx);
int64_t sweep_block_worker(void* context, void* item);

// The band boundaries of a threaded sweep: bounds[i] .. bounds[i+1] for item
// i (threads + 1 values).
void sweep_bands(int threads, int n, int32_t* bounds);

}  // namespace lfx
