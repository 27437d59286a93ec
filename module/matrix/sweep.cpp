// Gauss-Jordan sweep of a packed symmetric matrix (Beaton's sweep operator,
// in the reversible form of Goodnight, "A tutorial on the SWEEP operator",
// 1979), with the row updates spread over the thread pool in bands of about
// equal numbers of elements.
#include "matrix/sweep.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/sweep_pivot.h"
#include "frame/host_binding.h"
#include "frame/interrupt.h"
#include "frame/pools.h"
#include "matrix/packed.h"

namespace lfx {

// A block of sweep_run: the pivots' rows and columns (column s of D, n
// doubles, holds row and column block[s], element (i, block[s]) at i),
// the taken pivots' u and v (row t of U and V, n doubles each), and where
// each row lies in the block (-1: not a pivot of the block).
struct sweep_run_job {
    double* S;
    const double* D;
    const double* U;
    const double* Vt;  // V by rows: v of row i at i * sweep_block_pivots
    const int32_t* block;
    const int32_t* where;
    int32_t b;  // pivots in the block
    int32_t m;  // pivots taken
    int32_t n;
    // The next block's pivots (next_b of them, none when it is not a block
    // of this run): each row, once done, leaves its elements in their
    // columns in next_D, so that the next block need not collect them from
    // the rows, which lie in other threads' caches.
    const int32_t* next_block;
    int32_t next_b;
    double* next_D;
    // Threaded: the rows go in `chunks` pieces of about equal numbers of
    // elements, each thread taking the next piece left until none is, so
    // that a thread that loses its core holds up only its piece.  The job
    // lasts the whole run; each threaded block is a new generation.  A
    // thread claims a piece of the current generation (the claim is what
    // lets it read the block's fields); the calling thread waits for the
    // pieces to be done, not for the pool's threads, so a pool thread that
    // comes late finds nothing left and returns.
    int32_t chunks;
    std::atomic<uint64_t> state{0};       // generation << 32 | next piece
    std::atomic<int32_t> done{0};         // pieces done in this generation
    std::atomic<int32_t> outstanding{0};  // pool items queued, not yet returned
    // The generation whose pool items are queued: they are queued before
    // the block's rows and columns are made, so that the threads are awake
    // when its pieces are published, and a thread that comes before that
    // waits for them.
    std::atomic<uint32_t> announced{0};
};

namespace {

// The probe periods of a threaded sweep (see run_single).
constexpr int32_t probe_period_threaded = 256;
constexpr int32_t probe_period_single_first = 64;
constexpr int32_t probe_period_single_last = 4096;

// Start of band i of T over n rows: row r holds r + 1 elements, so the
// boundaries grow as the square root, trunc(sqrt(i) * trunc(sqrt(1/T) * n)),
// and the last band ends at n.
int32_t band_bound(int i, int threads, int n) {
    if (i <= 0) return 0;
    if (i >= threads) return n;
    const double w = std::trunc(std::sqrt(1.0 / threads) * n);
    const double b = std::trunc(std::sqrt(static_cast<double>(i)) * w);
    return b > n ? n : static_cast<int32_t>(b);
}

}  // namespace

void sweep_bands(int threads, int n, int32_t* bounds) {
    for (int i = 0; i <= threads; ++i) bounds[i] = band_bound(i, threads, n);
}

namespace {

// A buffer the pool could not give ends the step with the pool's message
// rather than letting the sweep write through a null pointer.
void require_block(const void* block) {
    if (block != nullptr) return;
    report_host_condition(0);
    end_step(1012, 0);
    throw std::runtime_error("sweep: no memory for the work buffers");
}

}  // namespace

int sweep_setup(int threads, int n, int min_order, char force, sweep_context* ctx) {
    if (min_order == 0) min_order = sweep_default_min_order;
    ctx->n = n;
    ctx->seconds = 0;
    ctx->run_job = nullptr;
    memory_pool* step = context()->step_pool;
    const int64_t count = n > 0 ? n : 0;
    if ((threads < 2 || n < min_order) && force == 0) {
        ctx->single = 1;
        ctx->row = static_cast<double*>(pool_alloc_flags(step, count * 8, 0x3006));
        require_block(ctx->row);
        return 0;
    }
    if (threads < 1) threads = 1;
    ctx->single = 0;
    ctx->forced = force != 0 ? 1 : 0;
    ctx->pool_started = 0;
    ctx->pool = zpud_pool{};
    ctx->pivots = 0;
    ctx->threaded_pivots = 0;
    ctx->single_period = probe_period_single_first;
    ctx->prefer_single = ctx->forced == 0 && n < sweep_threaded_order ? 1 : 0;
    ctx->probe_single = ctx->probe_threaded = 0;
    ctx->items = threads;
    ctx->work = static_cast<sweep_work_item*>(
        pool_alloc_flags(step, static_cast<int64_t>(threads) * sizeof(sweep_work_item), 0x3006));
    ctx->row = static_cast<double*>(pool_alloc_flags(step, 2 * count * 8, 0x3006));
    require_block(ctx->work);
    require_block(ctx->row);
    {
        for (int i = 0; i < threads; ++i) {
            ctx->work[i].first = band_bound(i, threads, n);
            ctx->work[i].end = band_bound(i + 1, threads, n);
            ctx->work[i].n = n;
            ctx->work[i].items = ctx->work;
            ctx->work[i].index = i;
            ctx->work[i].pivot = 0;
            ctx->work[i].job = nullptr;
            ctx->work[i].ready = 0;
            ctx->work[i].taken = 0;
        }
    }
    return 0;
}

namespace {

// Every pivot updates the whole triangle, so pivots take about equal
// times.  Of every probe period the first pivot runs on the calling thread,
// timed, the second on the threads (it brings the rows back into their
// caches) and the third on the threads again, timed; the rest run the
// faster way.  Threads that pay are probed seldom: each probe costs one
// pivot at one thread's speed.  Threads that do not pay (a busy machine)
// are probed at growing intervals (probe_decides), each probe costing two
// pivots at the threads' speed.

// Whether this pivot runs on the calling thread; *phase is its place in
// the probe period, -1 when there is no probing.
bool run_single(sweep_context* ctx, int32_t* phase) {
    *phase = -1;
    if (ctx->forced) return false;
    if (ctx->n < sweep_threaded_order) return true;
    const int32_t period = ctx->prefer_single ? ctx->single_period : probe_period_threaded;
    if (ctx->pivots >= period) ctx->pivots = 0;
    *phase = ctx->pivots++;
    if (*phase == 0) return true;
    if (*phase < 3) return false;
    return ctx->prefer_single != 0;
}

// The probe's verdict, after its third pivot.
// While the calling thread wins, the period doubles with every probe it
// wins, and is at least long enough for the next probe's two threaded
// pivots to cost about a twentieth of the period's time (on a crowded
// machine a threaded pivot can take tens of single ones).
void probe_decides(sweep_context* ctx) {
    if (ctx->probe_single < 0) return;
    if (ctx->probe_threaded <= ctx->probe_single) {
        ctx->prefer_single = 0;
        ctx->single_period = probe_period_single_first;
        return;
    }
    const double ratio = ctx->probe_single > 0 ? ctx->probe_threaded / ctx->probe_single : 1e9;
    const double by_cost = 40 * (ratio - 1);
    double period = ctx->prefer_single ? 2.0 * ctx->single_period : probe_period_single_first;
    if (period < by_cost) period = by_cost;
    if (period > probe_period_single_last) period = probe_period_single_last;
    ctx->single_period = static_cast<int32_t>(period);
    ctx->prefer_single = 1;
}

}  // namespace

void sweep(double* S, int k, char* status, double tol, sweep_context* ctx) {
    const int n = ctx->n;
    if (ctx->single) {
        sweep_pivot(S, k, n, status, ctx->row, tol);
        stop_step_if_interrupted();
        return;
    }
    if (k < 0 || k >= n) {
        print_text_message("sweep: invalid k: %i", k);
        return;
    }
    // Both ways give the same bits.
    int32_t phase = -1;
    if (run_single(ctx, &phase)) {
        const double t0 = phase == 0 ? current_time() : 0.0;
        const char before = status[k];
        sweep_pivot(S, k, n, status, ctx->row, tol);
        // A refused pivot took no time worth comparing.
        if (phase == 0) ctx->probe_single = status[k] != before ? current_time() - t0 : -1;
        stop_step_if_interrupted();
        return;
    }
    if (!ctx->pool_started) {
        zpudi(&ctx->pool, ctx->items > 1 ? ctx->items - 1 : 1, 1, &sweep_block_worker);
        ctx->pool_started = 1;
    }
    double* u = ctx->row;
    double* v = ctx->row + n;
    double scale = 0;
    bool was_swept = false;
    if (!common::sweep_take_pivot(S, k, status, tol, &scale, &was_swept)) return;
    const double t0 = current_time();
    const int64_t pivot = ++ctx->threaded_pivots;
    for (int i = 0; i < ctx->items; ++i) {
        sweep_work_item& item = ctx->work[i];
        item.k = k;
        item.S = S;
        item.v = v;
        item.u = u;
        item.status = status;
        item.was_swept = was_swept ? 1 : 0;
        item.scale = scale;
        item.pivot = pivot;
        item.job = nullptr;
    }
    // Band 0 is prepared before any other band is queued, so that a band
    // always waits for bands that are already on their way.
    sweep_band_take(&ctx->work[0]);
    sweep_band_prepare(&ctx->work[0]);
    for (int i = 1; i < ctx->items; ++i) zpud_enqueue(&ctx->pool, &ctx->work[i]);
    sweep_band_update(&ctx->work[0]);
    for (int i = 1; i < ctx->items; ++i) {
        if (!sweep_band_take(&ctx->work[i])) continue;
        sweep_band_prepare(&ctx->work[i]);
        sweep_band_update(&ctx->work[i]);
    }
    zpudlwt(&ctx->pool);
    const double spent = current_time() - t0;
    ctx->seconds += spent;
    if (phase == 2) {
        ctx->probe_threaded = spent;
        probe_decides(ctx);
    }
    stop_step_if_interrupted();
}

void sweep_free(sweep_context* ctx) {
    memory_pool* step = context()->step_pool;
    if (ctx->row != nullptr) pool_free(step, ctx->row);
    ctx->row = nullptr;
    if (!ctx->single) {
        if (ctx->work != nullptr) pool_free(step, ctx->work);
        ctx->work = nullptr;
        if (ctx->pool_started) zpud_destroy(&ctx->pool);
        ctx->pool = zpud_pool{};
        ctx->pool_started = 0;
        if (ctx->run_job != nullptr) {
            ctx->run_job->~sweep_run_job();
            pool_free(step, ctx->run_job);
        }
        ctx->run_job = nullptr;
    }
}

bool sweep_band_take(sweep_work_item* item) {
    std::atomic_ref<int64_t> taken(item->taken);
    int64_t seen = taken.load(std::memory_order_acquire);
    while (seen != item->pivot)
        if (taken.compare_exchange_weak(seen, item->pivot, std::memory_order_acq_rel)) return true;
    return false;
}

void sweep_band_prepare(sweep_work_item* item) {
    common::sweep_prepare_range(item->S, item->k, item->status, item->scale, item->was_swept != 0, item->u,
                                item->v, item->first, item->end);
    std::atomic_ref<int64_t>(item->ready).store(item->pivot, std::memory_order_release);
}

void sweep_band_update(const sweep_work_item* item) {
    for (int32_t b = 0; b < item->index; ++b) {
        std::atomic_ref<int64_t> ready(item->items[b].ready);
        // The bands before this one are running; on a busy machine their
        // thread may have lost its core, so a long wait lets others run.
        for (uint32_t spins = 1; ready.load(std::memory_order_acquire) != item->pivot; ++spins) {
#if defined(__x86_64__)
            __builtin_ia32_pause();
#endif
            if ((spins & 0xFFF) == 0) std::this_thread::yield();
        }
    }
    const int64_t k = item->k;
    for (int64_t i = item->first; i < item->end; ++i) {
        if (i == k) continue;
        detail::row_update(item->S + packed_index(i, 0), item->u, item->v[i], i + 1);
    }
}


namespace {

// The block's pivots in turn on its rows and columns, exactly the element
// operations of the one-at-a-time sweep.  Returns the number of pivots
// taken; their u and v go to the rows of U and V in turn.
int32_t sweep_block_panel(double* D, double* U, double* V, const int32_t* block, int32_t b, int64_t n, char* status,
                          const double* tols, double* diagonals) {
    int32_t m = 0;
    for (int32_t t = 0; t < b; ++t) {
        const int64_t k = block[t];
        double* col = D + t * n;
        double bi = 0;
        if (!common::sweep_pivot_accepted(col[k], tols[t], &bi)) continue;
        const bool w = status[k] == '1';
        status[k] = w ? '0' : '1';
        col[k] = bi;
        if (diagonals != nullptr) diagonals[t] = bi;
        double* u = U + m * n;
        double* v = V + m * n;
        for (int64_t i = 0; i < k; ++i) {
            const double e = col[i];
            u[i] = e;
            col[i] = -(e * bi);
            const bool same = (status[i] == '1') == w;
            v[i] = same ? e * bi : -(e * bi);
        }
        u[k] = 0;
        v[k] = 0;
        for (int64_t i = k + 1; i < n; ++i) {
            const double e = col[i];
            const bool same = (status[i] == '1') == w;
            u[i] = same ? e : -e;
            const double x = e * bi;
            col[i] = x;
            v[i] = x;
        }
        // Column k below the pivot, as the rows' updates leave it.
        const double uk = u[k];
        for (int64_t i = k + 1; i < n; ++i) col[i] = col[i] - v[i] * uk;
        // The other pivots' rows and columns: element (i, ks) is stored in
        // row max(i, ks), column min(i, ks); row and column k were done.
        for (int32_t s = 0; s < b; ++s) {
            if (s == t) continue;
            double* cs = D + s * n;
            const int64_t ks = block[s];
            const double vs = v[ks];
            const int64_t low = ks < k ? ks : k;
            for (int64_t i = 0; i < low; ++i) cs[i] = cs[i] - vs * u[i];
            for (int64_t i = k + 1; i < ks; ++i) cs[i] = cs[i] - vs * u[i];
            cs[ks] = cs[ks] - vs * u[ks];
            const double us = u[ks];
            const int64_t high = ks > k ? ks : k;
            for (int64_t i = ks + 1; i < k; ++i) cs[i] = cs[i] - v[i] * us;
            for (int64_t i = high + 1; i < n; ++i) cs[i] = cs[i] - v[i] * us;
        }
        // Element (k, ks) is in column k and in column s.
        for (int32_t r = 0; r < b; ++r)
            if (r != t) D[r * n + k] = col[block[r]];
        ++m;
    }
    return m;
}

// Rows first .. end-1 of a block: a pivot's row is copied from D; any
// other row takes the m updates, then its elements in the pivots' columns
// from D.
void sweep_run_rows(const sweep_run_job& job, int64_t first, int64_t end) {
    const int64_t n = job.n;
    const int64_t bp = sweep_block_pivots;
    for (int64_t i = first; i < end;) {
        // Four rows in a row that are not the pivots' share their loads of U
        // over the elements they all have; then each its own last ones.
        if (i + 4 <= end && job.where[i] < 0 && job.where[i + 1] < 0 && job.where[i + 2] < 0 &&
            job.where[i + 3] < 0) {
            double* rows[4];
            for (int r = 0; r < 4; ++r) rows[r] = job.S + packed_index(i + r, 0);
            detail::rows4_multi_update(rows, job.U, n, job.Vt + i * bp, bp, job.m, i + 1);
            for (int r = 1; r < 4; ++r)
                detail::row_multi_update(rows[r] + i + 1, job.U + i + 1, n, job.Vt + (i + r) * bp, job.m, r);
            i += 4;
            continue;
        }
        if (job.where[i] < 0)
            detail::row_multi_update(job.S + packed_index(i, 0), job.U, n, job.Vt + i * bp, job.m, i + 1);
        ++i;
    }
    for (int64_t i = first; i < end; ++i) {
        double* row = job.S + packed_index(i, 0);
        const int32_t at = job.where[i];
        if (at >= 0) {
            std::memcpy(row, job.D + at * n, 8 * static_cast<size_t>(i + 1));
        } else {
            for (int32_t s = 0; s < job.b; ++s)
                if (job.block[s] <= i) row[job.block[s]] = job.D[s * n + i];
        }
        for (int32_t s = 0; s < job.next_b; ++s)
            if (job.next_block[s] < i) job.next_D[s * n + i] = row[job.next_block[s]];
    }
}

// The pivots of the block starting at pivots[t0]: up to
// sweep_block_pivots of them, ending before an out-of-range pivot or one
// already in the block.
int32_t sweep_block_at(const int32_t* pivots, int32_t count, int32_t t0, int32_t n, int32_t* block) {
    int32_t b = 0;
    while (t0 + b < count && b < sweep_block_pivots) {
        const int32_t k = pivots[t0 + b];
        if (k < 0 || k >= n) break;
        bool repeated = false;
        for (int32_t s = 0; s < b; ++s) repeated |= block[s] == k;
        if (repeated) break;
        block[b++] = k;
    }
    return b;
}

// Rows and columns of the block's pivots into D; the columns' elements
// below the pivots only when the rows have not left them there.
void sweep_block_gather(const double* S, double* D, const int32_t* block, int32_t b, int64_t n, bool columns_left) {
    for (int32_t s = 0; s < b; ++s) {
        const int64_t k = block[s];
        std::memcpy(D + s * n, S + packed_index(k, 0), 8 * static_cast<size_t>(k + 1));
    }
    if (columns_left) return;
    for (int64_t i = 0; i < n; ++i) {
        const double* row = S + packed_index(i, 0);
        for (int32_t s = 0; s < b; ++s)
            if (block[s] < i) D[s * n + i] = row[block[s]];
    }
}

void sweep_run_chunks(sweep_run_job& job) {
    uint64_t state = job.state.load(std::memory_order_acquire);
    // Queued for a block whose pieces are not published yet: wait for them.
    for (uint32_t spins = 1; (state >> 32) < job.announced.load(std::memory_order_acquire); ++spins) {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
        if ((spins & 0xFFF) == 0) std::this_thread::yield();
        state = job.state.load(std::memory_order_acquire);
    }
    for (;;) {
        const auto c = static_cast<int32_t>(state & 0xFFFFFFFFu);
        if (c >= job.chunks) return;
        if (!job.state.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel,
                                             std::memory_order_acquire))
            continue;
        sweep_run_rows(job, band_bound(c, job.chunks, job.n), band_bound(c + 1, job.chunks, job.n));
        job.done.fetch_add(1, std::memory_order_release);
        state = job.state.load(std::memory_order_acquire);
    }
}

// A threaded block's pool items queued before its rows and columns are
// made (sweep_run_publish follows every call).
void sweep_run_announce(sweep_context* ctx, sweep_run_job& job) {
    if (!ctx->pool_started) {
        zpudi(&ctx->pool, ctx->items > 1 ? ctx->items - 1 : 1, 1, &sweep_block_worker);
        ctx->pool_started = 1;
    }
    const auto generation = static_cast<uint32_t>(job.state.load(std::memory_order_relaxed) >> 32) + 1;
    job.announced.store(generation, std::memory_order_release);
    // Pool items still queued from earlier blocks help with this one.
    const int32_t wanted = ctx->items - 1 - job.outstanding.load(std::memory_order_acquire);
    for (int32_t i = 1; i <= wanted; ++i) {
        // An item may still be queued from an earlier block: it already
        // points at the job, and is not written while a thread may read it.
        if (ctx->work[i].job != &job) ctx->work[i].job = &job;
        job.outstanding.fetch_add(1, std::memory_order_relaxed);
        zpud_enqueue(&ctx->pool, &ctx->work[i]);
    }
}

// The announced block's pieces published; with no pivot taken there are
// none, and the waiting threads return.
void sweep_run_publish(sweep_run_job& job, bool rows) {
    job.done.store(0, std::memory_order_relaxed);
    const uint64_t generation = job.announced.load(std::memory_order_relaxed);
    job.state.store(generation << 32 | (rows ? 0u : static_cast<uint32_t>(job.chunks)), std::memory_order_release);
}

// The block's row updates on the calling thread and the pool.
void sweep_run_threaded(sweep_run_job& job) {
    sweep_run_publish(job, true);
    sweep_run_chunks(job);
    for (uint32_t spins = 1; job.done.load(std::memory_order_acquire) != job.chunks; ++spins) {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
        if ((spins & 0xFFF) == 0) std::this_thread::yield();
    }
}

// Every pool item of the run has returned: the job may go.
void sweep_run_settle(sweep_context* ctx, sweep_run_job& job) {
    if (job.outstanding.load(std::memory_order_acquire) == 0) return;
    zpudlwt(&ctx->pool);
}

}  // namespace

void sweep_run(double* S, const int32_t* pivots, int32_t count, char* status, const double* tols, double* diagonals,
               sweep_context* ctx) {
    const int32_t n = ctx->n;
    if (count <= 0) return;
    // One pivot through sweep(), recording its diagonal when it is taken.
    // The pool's threads may still hold the job when a step ends in the
    // middle of a run: theirs lives in the context until sweep_free.
    sweep_run_job local;
    if (!ctx->single && ctx->run_job == nullptr) {
        void* place = pool_alloc_flags(context()->step_pool, sizeof(sweep_run_job), 0x3006);
        require_block(place);
        ctx->run_job = new (place) sweep_run_job;
        // Set once: the pool's threads read it before they claim a piece.
        ctx->run_job->chunks = 8 * ctx->items;
    }
    local.chunks = 1;
    sweep_run_job& job = ctx->single ? local : *ctx->run_job;
    auto one = [&](int32_t t) {
        sweep_run_settle(ctx, job);
        const int32_t k = pivots[t];
        const char before = (k >= 0 && k < n) ? status[k] : 0;
        sweep(S, k, status, tols[t], ctx);
        if (diagonals != nullptr && k >= 0 && k < n && status[k] != before) diagonals[t] = S[packed_index(k, k)];
    };
    if (n < sweep_block_min_order || count == 1) {
        for (int32_t t = 0; t < count; ++t) one(t);
        return;
    }
    memory_pool* step = context()->step_pool;
    const int64_t panel = static_cast<int64_t>(sweep_block_pivots) * n;
    auto* D = static_cast<double*>(pool_alloc_flags(step, 5 * panel * 8, 0x3006));
    auto* where = static_cast<int32_t*>(pool_alloc_flags(step, static_cast<int64_t>(n) * 4, 0x3006));
    if (D == nullptr || where == nullptr) {
        if (D != nullptr) pool_free(step, D);
        if (where != nullptr) pool_free(step, where);
        require_block(nullptr);
    }
    double* const panels = D;
    double* U = D + panel;
    double* V = U + panel;
    double* Vt = V + panel;
    double* D_next = Vt + panel;
    for (int32_t i = 0; i < n; ++i) where[i] = -1;
    int32_t blocks[2][sweep_block_pivots];
    int32_t* block = blocks[0];
    int32_t* next_block = blocks[1];
    // The columns of block's pivots are in D, left by the rows of the block before.
    bool columns_left = false;
    for (int32_t t0 = 0; t0 < count;) {
        const int32_t b = sweep_block_at(pivots, count, t0, n, block);
        if (b <= 1) {
            columns_left = false;
            one(t0++);
            continue;
        }
        for (int32_t s = 0; s < b; ++s) where[block[s]] = s;
        const int32_t next_b = sweep_block_at(pivots, count, t0 + b, n, next_block);
        // Both ways give the same bits.
        int32_t phase = -1;
        const bool single = ctx->single || run_single(ctx, &phase);
        const double t_start = current_time();
        if (!single) sweep_run_announce(ctx, job);
        sweep_block_gather(S, D, block, b, n, columns_left);
        const int32_t m = sweep_block_panel(D, U, V, block, b, n, status, tols + t0,
                                            diagonals != nullptr ? diagonals + t0 : nullptr);
        if (m > 0) {
            // The pivots' columns come from D: no update of theirs counts.
            for (int32_t t = 0; t < m; ++t)
                for (int32_t s = 0; s < b; ++s) U[t * static_cast<int64_t>(n) + block[s]] = 0;
            for (int64_t i = 0; i < n; ++i)
                for (int32_t t = 0; t < m; ++t) Vt[i * sweep_block_pivots + t] = V[t * static_cast<int64_t>(n) + i];
            job.S = S;
            job.D = D;
            job.U = U;
            job.Vt = Vt;
            job.block = block;
            job.where = where;
            job.b = b;
            job.m = m;
            job.n = n;
            job.next_block = next_block;
            job.next_b = next_b > 1 ? next_b : 0;
            job.next_D = D_next;
            if (single) sweep_run_rows(job, 0, n);
            else sweep_run_threaded(job);
        } else if (!single) {
            sweep_run_publish(job, false);
        }
        const double spent = current_time() - t_start;
        if (!single) ctx->seconds += spent;
        if (phase == 0) ctx->probe_single = m > 0 ? spent : -1;
        if (phase == 2) {
            ctx->probe_threaded = spent;
            probe_decides(ctx);
        }
        for (int32_t s = 0; s < b; ++s) where[block[s]] = -1;
        columns_left = m > 0 && next_b > 1;
        if (columns_left) std::swap(D, D_next);
        std::swap(block, next_block);
        t0 += b;
        stop_step_if_interrupted();
    }
    sweep_run_settle(ctx, job);
    pool_free(step, where);
    pool_free(step, panels);
}

int64_t sweep_block_worker(void*, void* item_address) {
    auto* item = static_cast<sweep_work_item*>(item_address);
    if (item->job != nullptr) {
        sweep_run_chunks(*item->job);
        item->job->outstanding.fetch_sub(1, std::memory_order_release);
        return 0;
    }
    if (!sweep_band_take(item)) return 0;
    sweep_band_prepare(item);
    sweep_band_update(item);
    return 0;
}

}  // namespace lfx
