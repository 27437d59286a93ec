// Gauss-Jordan sweep of a packed symmetric matrix (Beaton's sweep operator,
// in the reversible form of Goodnight, "A tutorial on the SWEEP operator",
// 1979), with the row updates spread over the thread pool in bands of about
// equal numbers of elements.
#include "matrix/sweep.h"

#include <cmath>
#include <stdexcept>

#include "common/sweep_pivot.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "matrix/packed.h"

namespace lfx {

namespace {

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
    ctx->pivots = 0;
    ctx->prefer_single = 0;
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
        }
    }
    zpudi(&ctx->pool, threads, 1, &sweep_block_worker);
    return 0;
}

void sweep(double* S, int k, char* status, double tol, sweep_context* ctx) {
    const int n = ctx->n;
    if (ctx->single) {
        sweep_pivot(S, k, n, status, ctx->row, tol);
        poll_interrupt();
        return;
    }
    if (k < 0 || k >= n) {
        print_text_message("sweep: invalid k: %i", k);
        return;
    }
    // Every pivot updates the whole triangle, so pivots take equal times:
    // of every probe_period pivots the first two run here and the next two
    // on the threads, timed, and the rest the faster way.  Both ways give
    // the same bits.
    constexpr int32_t probe_period = 64;
    const int32_t phase = ctx->pivots++ % probe_period;
    if (phase < 2 || (phase >= 4 && ctx->prefer_single)) {
        const double t0 = current_time();
        sweep_pivot(S, k, n, status, ctx->row, tol);
        if (phase < 2) ctx->probe_single = (phase == 0 ? 0 : ctx->probe_single) + (current_time() - t0);
        poll_interrupt();
        return;
    }
    double* u = ctx->row;
    double* v = ctx->row + n;
    if (!common::sweep_prepare_pivot(S, k, n, status, tol, u, v)) return;
    const double t0 = current_time();
    for (int i = 0; i < ctx->items; ++i) {
        sweep_work_item& item = ctx->work[i];
        item.k = k;
        item.S = S;
        item.v = v;
        item.u = u;
        zpud_enqueue(&ctx->pool, &item);
    }
    zpudlwt(&ctx->pool);
    const double spent = current_time() - t0;
    ctx->seconds += spent;
    if (phase == 2) ctx->probe_threaded = spent;
    if (phase == 3) {
        ctx->probe_threaded += spent;
        ctx->prefer_single = ctx->probe_single < ctx->probe_threaded ? 1 : 0;
    }
    poll_interrupt();
}

void sweep_free(sweep_context* ctx) {
    memory_pool* step = context()->step_pool;
    if (ctx->row != nullptr) pool_free(step, ctx->row);
    ctx->row = nullptr;
    if (!ctx->single) {
        if (ctx->work != nullptr) pool_free(step, ctx->work);
        ctx->work = nullptr;
        zpud_destroy(&ctx->pool);
        ctx->pool = zpud_pool{};
    }
}

int64_t sweep_block_worker(void*, void* item_address) {
    const auto* item = static_cast<const sweep_work_item*>(item_address);
    const int64_t k = item->k;
    for (int64_t i = item->first; i < item->end; ++i) {
        if (i == k) continue;
        detail::row_update(item->S + packed_index(i, 0), item->u, item->v[i], i + 1);
    }
    return 0;
}

}  // namespace lfx
