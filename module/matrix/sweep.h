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

// One band of a threaded pivot.  Each band first prepares its own rows'
// part of u and v (the pivot's row and column elements lie in those rows,
// in that thread's cache), marks `ready`, then waits until every band
// before it is ready (its rows use u up to their own length) and updates
// its rows.  Items are taken from the pool in order, and the calling
// thread, its own band done, takes in order the bands no pool thread has
// taken yet (on a busy machine a pool thread may be slow to come), so a
// band only waits for bands already running.
struct sweep_run_job;

struct sweep_work_item {
    int32_t first;  // first row of the band
    int32_t end;    // end row (exclusive)
    int32_t n;      // order
    int32_t k;      // pivot
    double* S;
    double* v;  // the scaled pivot row
    double* u;  // the pivot row
    const char* status;
    sweep_work_item* items;  // every band of the pivot, this one at `index`
    int32_t index;
    uint8_t was_swept;  // whether the pivot was swept before this step
    double scale;       // 1 / the pivot's diagonal
    int64_t pivot;      // number of this threaded pivot in its context
    int64_t ready;      // `pivot` once the band's part of u and v is written
    int64_t taken;      // `pivot` once a thread has taken the band
    sweep_run_job* job;  // not null: a thread of a block of pivots (sweep_run)
    unsigned char pad[24];  // two cache lines an item: bands poll each other's `ready`
};
static_assert(sizeof(sweep_work_item) == 128);

struct sweep_context {
    zpud_pool pool;  // at the head: the context itself is handed to zpudi
    int32_t items;   // number of work items (threads)
    int32_t n;       // order
    sweep_work_item* work;
    double* row;           // n doubles (single-threaded) or 2n (u then v)
    uint8_t single;        // 1: steps run on the calling thread
    double seconds;        // time spent in threaded sweeps
    // A threaded context runs item 0 of every pivot on the calling thread
    // and the others on a pool of items - 1 threads, started at the first
    // pivot that runs threaded.  Below sweep_threaded_order (unless forced)
    // every pivot runs on the calling thread.  Above it, a few pivots are
    // timed each way every so often and the others run the faster way (on
    // a busy machine that can be the calling thread).
    uint8_t forced;        // 1: every pivot threaded
    uint8_t pool_started;
    int32_t pivots;        // pivots taken so far in the probe period
    int32_t single_period;  // the probe period while the calling thread wins
    int64_t threaded_pivots;
    uint8_t prefer_single;
    double probe_single, probe_threaded;
    sweep_run_job* run_job;  // the threads' share of sweep_run, made at its first use
};

inline constexpr int sweep_default_min_order = 250;
// The most pivots a block of sweep_run takes, and the order below which
// sweep_run sweeps one pivot at a time.
inline constexpr int sweep_block_pivots = 16;
// (Below it the block's own rows and columns cost more than the passes
// saved: lfx_matrix_bench, one thread.)
inline constexpr int sweep_block_min_order = 220;
// The order from which the threads pay for their hand-offs (measured with
// lfx_matrix_bench: BM_sweep_all_pivots against BM_sweep_threaded).
inline constexpr int sweep_threaded_order = 250;

int sweep_setup(int threads, int n, int min_order, char force, sweep_context* ctx);
// A pending interrupt ends the step after the pivot (sweep) or after a block
// of pivots (sweep_run), once the pool's threads are done with it.
void sweep(double* S, int k, char* status, double tol, sweep_context* ctx);
// Sweeps pivots[0], ..., pivots[count-1] in turn, pivot t with tolerance
// tols[t]: the same matrix bits, status and refusals as count calls of
// sweep().  A pivot refused leaves everything as it was for it, and the
// pivots after it go on.  diagonals, when not null, receives for each pivot
// taken its diagonal just after its own sweep (1/p); a refused pivot's
// entry is left alone.
//
// The pivots go in blocks of up to sweep_block_pivots: the block's rows
// and columns are brought up to date pivot by pivot first, then every
// other element takes the block's updates in one visit, in pivot order,
// with the operands the one-at-a-time sweep would use.
void sweep_run(double* S, const int32_t* pivots, int32_t count, char* status, const double* tols, double* diagonals,
               sweep_context* ctx);
void sweep_free(sweep_context* ctx);
int64_t sweep_block_worker(void* context, void* item);
// Whether this thread takes the band for its pivot (only one thread does).
bool sweep_band_take(sweep_work_item* item);
// The two halves of sweep_block_worker: the band's preparation, then the
// wait for the bands before it and the band's row updates.
void sweep_band_prepare(sweep_work_item* item);
void sweep_band_update(const sweep_work_item* item);

// The band boundaries of a threaded sweep: bounds[i] .. bounds[i+1] for item
// i (threads + 1 values).
void sweep_bands(int threads, int n, int32_t* bounds);

}  // namespace lfx
