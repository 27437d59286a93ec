/*
 * The crossproducts aggregate of the in-database bridge, loaded into the
 * PostgreSQL server:
 *
 *     lfx_bridge.qor_sscp(w float8, f float8, VARIADIC x "any") returns float8[]
 *
 * (x: the row's values as float8 arguments, or one float8[] holding them,
 * for rows longer than a call's arguments may be; a call with separate
 * arguments builds no array per row, which costs as much as the sums)
 * sums a table's rows under the procedure's record rules in one pass, with
 * a combine function so that parallel workers each sum part of the table.
 * A NULL weight, frequency or element of x counts as missing; otherwise
 * the row counts as the procedure's record rule says (common/record_rule.h:
 * a weight, frequency or value that is NaN or infinite makes the row
 * missing, a negative weight counts as 0, the frequency is floored, 0
 * below 1, and the used weight u is w*f).  The result holds
 *
 *     [0] rows read             [3] frequencies of the rows used
 *     [1] rows used (u > 0)     [4] sum of u
 *     [2] frequencies read      [5] rows missing
 *
 * (a frequency is read when it is finite), then the p sums of u*(x - c),
 * the lower triangle of the crossproducts u*(x_k - c_k)*(x_j - c_j) by rows
 * (k from 1 to p, j from 1 to k), the centre c, and the smallest and the
 * largest used values: 6 + 4p + p(p+1)/2 numbers.  NULL when no row came.
 *
 * The centre is the first used row that a state saw: sums about a value
 * inside the data keep their digits when a mean is large beside the spread,
 * where raw sums lose them to cancellation.  The combine function moves
 * one state's sums to the other's centre.
 *
 * The transition state is a struct in the aggregate's memory (type
 * internal), so that a row costs no array checks.  The step function only
 * gathers a row: the counts are kept at once, and a used row's values and
 * u wait in a block of QOR_SSCP_BLOCK rows (by columns).  A full block is
 * applied at once: its deviations from the centre d = x - c, the sums of
 * u*d, the smallest and largest values, and each crossproduct as a dot
 * product over the block's rows of (u*d_k) and d_j, in four lanes of
 * vectors (rows i, i+4, ... in lane i mod 4) added in a fixed order, so
 * that the sums and extremes are the same on every CPU, with AVX2 or
 * without (no contraction into fused multiply-adds, no fast-math).  The
 * rows waiting are applied before a state is combined, and added into the
 * copy that the serial and final functions return, leaving the state as
 * it was.  Parallel workers hand their states to the leader as bytea
 * (the serial and deserial functions: the counts, sums, crossproducts,
 * centre and extremes in this machine's byte order).
 */
#include "postgres.h"

#include <immintrin.h>
#include <math.h>
#include <string.h>

#include "catalog/pg_type.h"
#include "fmgr.h"
#include "utils/array.h"
#include "utils/lsyscache.h"

#include "common/record_rule.h"

PG_MODULE_MAGIC;

#define QOR_SSCP_COUNTS 6
/* Rows applied at once; a multiple of the vectors' 4 lanes. */
#define QOR_SSCP_BLOCK 64
#define QOR_SSCP_MAX_LENGTH 50000000

PG_FUNCTION_INFO_V1(qor_sscp_add);
PG_FUNCTION_INFO_V1(qor_sscp_merge);
PG_FUNCTION_INFO_V1(qor_sscp_serialize);
PG_FUNCTION_INFO_V1(qor_sscp_deserialize);
PG_FUNCTION_INFO_V1(qor_sscp_result);

typedef double qor_v4d __attribute__((vector_size(32), may_alias));
typedef long long qor_v4l __attribute__((vector_size(32), may_alias));

typedef struct qor_sscp_state {
    int p;    /* values per row */
    int form; /* 1: the values come as one float8[]; 0: as float8 arguments */
    int n;    /* used rows waiting in the block */
    int64 rows_read, rows_used, rows_missing;
    float8 freq_read, freq_used, weight_used;
    /* One run of 4p + p(p+1)/2 numbers: the sums, the crossproducts (by
     * rows), the centre, the smallest and the largest values. */
    float8 *sums, *cross, *centre, *low, *high;
    /* The block, NULL in a state that is only combined: x by columns
     * (column k at x + k*QOR_SSCP_BLOCK) and u; 32-byte aligned. */
    float8 *x, *u;
} qor_sscp_state;

/* A state as the serial function hands it over: this header, then the
 * run of 4p + p(p+1)/2 numbers. */
typedef struct qor_sscp_wire {
    int32 vl_len_;
    int32 p;
    int32 form;
    int32 unused;
    int64 rows_read, rows_used, rows_missing;
    float8 freq_read, freq_used, weight_used;
} qor_sscp_wire;

static int64 qor_sscp_length(int64 p) { return QOR_SSCP_COUNTS + 4 * p + p * (p + 1) / 2; }
static Size qor_sscp_run(int p) { return (Size)4 * p + (Size)p * (p + 1) / 2; }

static void qor_sscp_check_length(int64 p) {
    if (p < 1 || qor_sscp_length(p) > QOR_SSCP_MAX_LENGTH)
        ereport(ERROR, (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED), errmsg("qor_sscp: %lld values", (long long)p)));
}

/* A zero state for rows of p values in the current memory context, with
 * the block when rows will be added to it. */
static qor_sscp_state* qor_sscp_new_state(int p, int form, bool block) {
    Size bytes = MAXALIGN(sizeof(qor_sscp_state)) + qor_sscp_run(p) * sizeof(float8);
    qor_sscp_state* s;
    if (block) bytes += 32 + ((Size)p + 1) * QOR_SSCP_BLOCK * sizeof(float8);
    s = (qor_sscp_state*)palloc0(bytes);
    s->p = p;
    s->form = form;
    s->sums = (float8*)((char*)s + MAXALIGN(sizeof(qor_sscp_state)));
    s->cross = s->sums + p;
    s->centre = s->cross + (Size)p * (p + 1) / 2;
    s->low = s->centre + p;
    s->high = s->low + p;
    if (block) {
        s->x = (float8*)(((uintptr_t)(s->high + p) + 31) & ~(uintptr_t)31);
        s->u = s->x + (Size)p * QOR_SSCP_BLOCK;
    }
    return s;
}

/* The lanes of a vector added in a fixed order. */
#define QOR_SUM4(v) (((v)[0] + (v)[1]) + ((v)[2] + (v)[3]))

/*
 * The rows of a full block (x by columns of QOR_SSCP_BLOCK rows, u; rows
 * past those used carry the centre and u = 0, so that they count nothing)
 * added to sums, cross, low and high: the deviations d = x - c (into d,
 * the same shape, which may be x itself), the extremes, and with
 * ud_k = u*d_k, sums[k] gains the sum of ud_k over the block and row k of
 * the lower triangle (cross + k(k+1)/2) the dot products of ud_k and d_j,
 * j <= k.  Four columns j at a time share the loads of ud_k.  x, d and u
 * are 32-byte aligned.  The extremes are kept in each lane (the first of
 * the smallest and of the largest values, in the rows' order), then the
 * lanes in their order against the extremes so far; two columns at a time,
 * so that their chains of comparisons run side by side.  With AVX2 a
 * comparison and its choice are one minimum or maximum instruction, which
 * chooses as they do (x < lo ? x : lo, x > hi ? x : hi): the same value,
 * the sign of a zero included.  (Vectors of 8 lanes holding two columns'
 * 4 lanes would keep every sum too and halve the block's arithmetic, but
 * with them the server's query took longer: processors lower their clock
 * for such vectors.)
 */
typedef void qor_sscp_block_fn(int p, const float8* x, const float8* centre, float8* d, const float8* u, float8* sums,
                               float8* cross, float8* low, float8* high);

#define QOR_SSCP_INLINE static inline __attribute__((always_inline))

/* A vector of lanes' extremes into the extreme so far, lane by lane. */
#define QOR_SSCP_LOWEST(lanes, extreme) \
    for (i = 0; i < 4; ++i)             \
        if ((lanes)[i] < (extreme)) (extreme) = (lanes)[i]
#define QOR_SSCP_HIGHEST(lanes, extreme) \
    for (i = 0; i < 4; ++i)              \
        if ((lanes)[i] > (extreme)) (extreme) = (lanes)[i]

/* The sums and crossproducts of a block whose deviations are in d. */
QOR_SSCP_INLINE void qor_sscp_products(int p, const float8* d, const float8* u, float8* sums, float8* cross) {
    enum { V = QOR_SSCP_BLOCK / 4 };
    const qor_v4d* uv = (const qor_v4d*)u;
    qor_v4d a[V];
    int k, j, i;
    for (k = 0; k < p; ++k) {
        const qor_v4d* dk = (const qor_v4d*)(d + (Size)k * QOR_SSCP_BLOCK);
        float8* row = cross + (Size)k * (k + 1) / 2;
        qor_v4d t = {0, 0, 0, 0};
        for (i = 0; i < V; ++i) {
            a[i] = uv[i] * dk[i];
            t += a[i];
        }
        sums[k] += QOR_SUM4(t);
        for (j = 0; j + 4 <= k + 1; j += 4) {
            const qor_v4d* b0 = (const qor_v4d*)(d + (Size)j * QOR_SSCP_BLOCK);
            const qor_v4d* b1 = b0 + V;
            const qor_v4d* b2 = b1 + V;
            const qor_v4d* b3 = b2 + V;
            qor_v4d s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0}, s2 = {0, 0, 0, 0}, s3 = {0, 0, 0, 0};
            for (i = 0; i < V; ++i) {
                s0 += a[i] * b0[i];
                s1 += a[i] * b1[i];
                s2 += a[i] * b2[i];
                s3 += a[i] * b3[i];
            }
            row[j] += QOR_SUM4(s0);
            row[j + 1] += QOR_SUM4(s1);
            row[j + 2] += QOR_SUM4(s2);
            row[j + 3] += QOR_SUM4(s3);
        }
        for (; j <= k; ++j) {
            const qor_v4d* b0 = (const qor_v4d*)(d + (Size)j * QOR_SSCP_BLOCK);
            qor_v4d s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0};
            for (i = 0; i < V; i += 2) {
                s0 += a[i] * b0[i];
                s1 += a[i + 1] * b0[i + 1];
            }
            row[j] += QOR_SUM4(s0 + s1);
        }
    }
}

__attribute__((target("avx2"))) static void qor_sscp_block_avx2(int p, const float8* x, const float8* centre, float8* d,
                                                                const float8* u, float8* sums, float8* cross,
                                                                float8* low, float8* high) {
    enum { V = QOR_SSCP_BLOCK / 4 };
    int k, i;
    for (k = 0; k < p; k += 2) {
        /* An odd p's last column goes twice. */
        const int k1 = k + 1 < p ? k + 1 : k;
        const __m256d* x0 = (const __m256d*)(x + (Size)k * QOR_SSCP_BLOCK);
        const __m256d* x1 = (const __m256d*)(x + (Size)k1 * QOR_SSCP_BLOCK);
        __m256d* d0 = (__m256d*)(d + (Size)k * QOR_SSCP_BLOCK);
        __m256d* d1 = (__m256d*)(d + (Size)k1 * QOR_SSCP_BLOCK);
        const __m256d c0 = _mm256_set1_pd(centre[k]), c1 = _mm256_set1_pd(centre[k1]);
        __m256d lo0 = _mm256_set1_pd(low[k]), hi0 = _mm256_set1_pd(high[k]);
        __m256d lo1 = _mm256_set1_pd(low[k1]), hi1 = _mm256_set1_pd(high[k1]);
        for (i = 0; i < V; ++i) {
            const __m256d a = x0[i], b = x1[i];
            lo0 = _mm256_min_pd(a, lo0);
            hi0 = _mm256_max_pd(a, hi0);
            lo1 = _mm256_min_pd(b, lo1);
            hi1 = _mm256_max_pd(b, hi1);
            d0[i] = _mm256_sub_pd(a, c0);
            d1[i] = _mm256_sub_pd(b, c1);
        }
        QOR_SSCP_LOWEST(lo0, low[k]);
        QOR_SSCP_HIGHEST(hi0, high[k]);
        QOR_SSCP_LOWEST(lo1, low[k1]);
        QOR_SSCP_HIGHEST(hi1, high[k1]);
    }
    qor_sscp_products(p, d, u, sums, cross);
}

static void qor_sscp_block_plain(int p, const float8* x, const float8* centre, float8* d, const float8* u, float8* sums,
                                 float8* cross, float8* low, float8* high) {
    enum { V = QOR_SSCP_BLOCK / 4 };
    int k, i;
    for (k = 0; k < p; ++k) {
        const qor_v4d* xk = (const qor_v4d*)(x + (Size)k * QOR_SSCP_BLOCK);
        qor_v4d* dk = (qor_v4d*)(d + (Size)k * QOR_SSCP_BLOCK);
        const qor_v4d c = {centre[k], centre[k], centre[k], centre[k]};
        qor_v4d lo = {low[k], low[k], low[k], low[k]}, hi = {high[k], high[k], high[k], high[k]};
        for (i = 0; i < V; ++i) {
            const qor_v4d xi = xk[i];
            const qor_v4l less = xi < lo, more = xi > hi;
            lo = (qor_v4d)(((qor_v4l)xi & less) | ((qor_v4l)lo & ~less));
            hi = (qor_v4d)(((qor_v4l)xi & more) | ((qor_v4l)hi & ~more));
            dk[i] = xi - c;
        }
        QOR_SSCP_LOWEST(lo, low[k]);
        QOR_SSCP_HIGHEST(hi, high[k]);
    }
    qor_sscp_products(p, d, u, sums, cross);
}

/* The version for this processor, chosen at the first block.  A build
 * with QOR_SSCP_PLAIN defined (the tests compare one with the other) takes
 * the plain version wherever it runs. */
static void qor_sscp_block(int p, const float8* x, const float8* centre, float8* d, const float8* u, float8* sums,
                           float8* cross, float8* low, float8* high) {
    static qor_sscp_block_fn* chosen = NULL;
    if (chosen == NULL) {
#ifdef QOR_SSCP_PLAIN
        (void)qor_sscp_block_avx2;
        chosen = qor_sscp_block_plain;
#else
        __builtin_cpu_init();
        chosen = __builtin_cpu_supports("avx2") ? qor_sscp_block_avx2 : qor_sscp_block_plain;
#endif
    }
    chosen(p, x, centre, d, u, sums, cross, low, high);
}

/*
 * Adds the rows waiting in s's block to the given sums, crossproducts and
 * extremes, the deviations going to d: s's own block when the rows are
 * used up (qor_sscp_flush), else room of the block's shape.  The block's
 * free places are written: what s holds is unchanged.
 */
static void qor_sscp_apply(qor_sscp_state* s, float8* sums, float8* cross, float8* low, float8* high, float8* d) {
    const int p = s->p, n = s->n;
    int k, i;
    for (i = n; i < QOR_SSCP_BLOCK; ++i) s->u[i] = 0;
    if (n < QOR_SSCP_BLOCK)
        for (k = 0; k < p; ++k)
            for (i = n; i < QOR_SSCP_BLOCK; ++i) s->x[(Size)k * QOR_SSCP_BLOCK + i] = s->centre[k];
    qor_sscp_block(p, s->x, s->centre, d, s->u, sums, cross, low, high);
}

/* The rows waiting into s's own sums; the block is empty after. */
static void qor_sscp_flush(qor_sscp_state* s) {
    if (s->n == 0) return;
    qor_sscp_apply(s, s->sums, s->cross, s->low, s->high, s->x);
    s->n = 0;
}

/* The rows waiting added to a copy of s's run of numbers (sums, cross,
 * centre, low, high as in the state), s left as it was. */
static void qor_sscp_apply_to_copy(qor_sscp_state* s, float8* run) {
    const Size p = (Size)s->p, tri = p * (p + 1) / 2;
    char* room;
    if (s->n == 0) return;
    room = (char*)palloc(p * QOR_SSCP_BLOCK * sizeof(float8) + 32);
    qor_sscp_apply(s, run, run + p, run + p + tri + p, run + p + tri + 2 * p,
                   (float8*)(((uintptr_t)room + 31) & ~(uintptr_t)31));
    pfree(room);
}

/* The state of a call's first row, in the aggregate's memory: how the
 * call passes its values, and how many. */
static qor_sscp_state* qor_sscp_start(FunctionCallInfo fcinfo) {
    MemoryContext context, old;
    qor_sscp_state* s;
    int form, k, p, nargs = PG_NARGS();
    if (!AggCheckCallContext(fcinfo, &context))
        ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED), errmsg("qor_sscp is an aggregate")));
    if (nargs == 4 && get_fn_expr_argtype(fcinfo->flinfo, 3) == FLOAT8ARRAYOID) {
        ArrayType* xa;
        form = 1;
        if (PG_ARGISNULL(3))
            ereport(ERROR, (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED), errmsg("qor_sscp: the values are NULL")));
        xa = PG_GETARG_ARRAYTYPE_P(3);
        if (ARR_NDIM(xa) != 1 || ARR_ELEMTYPE(xa) != FLOAT8OID)
            ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION), errmsg("qor_sscp: the values are not a float8 vector")));
        p = ARR_DIMS(xa)[0];
    } else {
        for (k = 3; k < nargs; ++k)
            if (get_fn_expr_argtype(fcinfo->flinfo, k) != FLOAT8OID)
                ereport(ERROR, (errcode(ERRCODE_DATATYPE_MISMATCH),
                                errmsg("qor_sscp: the values must be float8 or one float8[]")));
        form = 0;
        p = nargs - 3;
    }
    qor_sscp_check_length(p);
    old = MemoryContextSwitchTo(context);
    s = qor_sscp_new_state(p, form, true);
    MemoryContextSwitchTo(old);
    return s;
}

Datum qor_sscp_add(PG_FUNCTION_ARGS) {
    qor_sscp_state* s = PG_ARGISNULL(0) ? NULL : (qor_sscp_state*)PG_GETARG_POINTER(0);
    /* A NULL weight or frequency is missing, as NaN is. */
    const float8 w = PG_ARGISNULL(1) ? NAN : PG_GETARG_FLOAT8(1);
    const float8 f = PG_ARGISNULL(2) ? NAN : PG_GETARG_FLOAT8(2);
    lfx_record_count rc;
    float8* slot;
    bool values_ok = true;
    int p, k;

    if (s == NULL) s = qor_sscp_start(fcinfo);
    if (s->x == NULL) ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION), errmsg("qor_sscp: a combined state")));
    p = s->p;
    /* The row goes into the block's next place; it stays there only when
     * it is used. */
    slot = s->x + s->n;
    if (s->form == 0) {
        const NullableDatum* a = fcinfo->args + 3;
        if (PG_NARGS() - 3 != p)
            ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION), errmsg("qor_sscp: rows with different numbers of values")));
        /* A value is NaN or infinite when its exponent bits are all ones:
         * then adding one to the exponent carries into the top bit.  The
         * values are tested apart (no branch and no chain of floating-point
         * additions per value) and the top bits gathered; two values a turn
         * of the loop. */
        uint64 special = 0;
        bool nulls = false;
#pragma GCC unroll 2
        for (k = 0; k < p; ++k) {
            const uint64 bits = (uint64)a[k].value;
            nulls |= a[k].isnull;
            special |= (bits & UINT64CONST(0x7ff0000000000000)) + UINT64CONST(0x0010000000000000);
            slot[(Size)k * QOR_SSCP_BLOCK] = DatumGetFloat8(a[k].value);
        }
        values_ok = !nulls && (special >> 63) == 0;
    } else {
        ArrayType* xa;
        if (PG_ARGISNULL(3))
            ereport(ERROR, (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED), errmsg("qor_sscp: the values are NULL")));
        xa = PG_GETARG_ARRAYTYPE_P(3);
        if (ARR_NDIM(xa) != 1 || ARR_ELEMTYPE(xa) != FLOAT8OID)
            ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION), errmsg("qor_sscp: the values are not a float8 vector")));
        if (ARR_DIMS(xa)[0] != p)
            ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION), errmsg("qor_sscp: rows with different numbers of values")));
        if (ARR_HASNULL(xa)) {
            values_ok = false;
        } else {
            const float8* x = (const float8*)ARR_DATA_PTR(xa);
            for (k = 0; k < p; ++k) {
                values_ok = values_ok && !lfx_value_missing(x[k]);
                slot[(Size)k * QOR_SSCP_BLOCK] = x[k];
            }
        }
    }
    /* The procedure's record rule; the bridge hands 1 for a weight or
     * frequency the step does not have.  A weight and a frequency of 1
     * (every row of such a step) count as the rule has them count,
     * without its tests. */
    if (w == 1 && f == 1) {
        rc.missing = !values_ok;
        rc.used = values_ok;
        rc.used_weight = values_ok ? 1 : 0;
        rc.frequency = 1;
        rc.frequency_read = 1;
    } else {
        rc = lfx_count_record(1, w, 1, f, !values_ok);
    }
    s->rows_read += 1;
    s->freq_read += rc.frequency_read;
    if (rc.missing) {
        s->rows_missing += 1;
        PG_RETURN_POINTER(s);
    }
    if (rc.used) {
        if (s->rows_used == 0)
            for (k = 0; k < p; ++k) s->centre[k] = s->low[k] = s->high[k] = slot[(Size)k * QOR_SSCP_BLOCK];
        s->rows_used += 1;
        s->freq_used += rc.frequency;
        s->weight_used += rc.used_weight;
        s->u[s->n] = rc.used_weight;
        if (++s->n == QOR_SSCP_BLOCK) qor_sscp_flush(s);
    }
    PG_RETURN_POINTER(s);
}

Datum qor_sscp_merge(PG_FUNCTION_ARGS) {
    MemoryContext context, old;
    qor_sscp_state* a = PG_ARGISNULL(0) ? NULL : (qor_sscp_state*)PG_GETARG_POINTER(0);
    qor_sscp_state* b = PG_ARGISNULL(1) ? NULL : (qor_sscp_state*)PG_GETARG_POINTER(1);
    int k, j, p;

    if (!AggCheckCallContext(fcinfo, &context))
        ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED), errmsg("qor_sscp is an aggregate")));
    if (b == NULL) {
        if (a == NULL) PG_RETURN_NULL();
        PG_RETURN_POINTER(a);
    }
    /* Both states' waiting rows into their sums first (the server hands
     * partial states over serialized, which leaves none waiting in b; a
     * state handed over as it is may have some). */
    qor_sscp_flush(b);
    p = b->p;
    if (a == NULL) {
        old = MemoryContextSwitchTo(context);
        a = qor_sscp_new_state(p, b->form, false);
        MemoryContextSwitchTo(old);
    } else {
        qor_sscp_flush(a);
    }
    if (a->p != p)
        ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION), errmsg("qor_sscp: states of different sizes")));
    if (b->rows_used > 0 && a->rows_used == 0) {
        /* a used no row yet: b's sums, centre and extremes as they are. */
        memcpy(a->sums, b->sums, qor_sscp_run(p) * sizeof(float8));
    } else if (b->rows_used > 0) {
        /* b's sums moved from its centre to a's: with e = cb - ca,
         * S(x - ca) = S(x - cb) + W e and the crossproducts gain
         * e_k S_j + e_j S_k + W e_k e_j (b's sums about its centre). */
        float8* cross = a->cross;
        const float8* bcross = b->cross;
        const float8 w = b->weight_used;
        for (k = 0; k < p; ++k) {
            const float8 ek = b->centre[k] - a->centre[k];
            for (j = 0; j <= k; ++j) {
                const float8 ej = b->centre[j] - a->centre[j];
                cross[j] += bcross[j] + ek * b->sums[j] + ej * b->sums[k] + w * ek * ej;
            }
            cross += k + 1;
            bcross += k + 1;
        }
        for (k = 0; k < p; ++k) {
            a->sums[k] += b->sums[k] + w * (b->centre[k] - a->centre[k]);
            if (b->low[k] < a->low[k]) a->low[k] = b->low[k];
            if (b->high[k] > a->high[k]) a->high[k] = b->high[k];
        }
    }
    a->rows_read += b->rows_read;
    a->rows_used += b->rows_used;
    a->freq_read += b->freq_read;
    a->freq_used += b->freq_used;
    a->weight_used += b->weight_used;
    a->rows_missing += b->rows_missing;
    PG_RETURN_POINTER(a);
}

Datum qor_sscp_serialize(PG_FUNCTION_ARGS) {
    qor_sscp_state* s = (qor_sscp_state*)PG_GETARG_POINTER(0);
    const Size run = qor_sscp_run(s->p);
    const Size bytes = sizeof(qor_sscp_wire) + run * sizeof(float8);
    qor_sscp_wire* out = (qor_sscp_wire*)palloc0(bytes);
    float8* numbers = (float8*)(out + 1);
    const int p = s->p;
    SET_VARSIZE(out, bytes);
    out->p = p;
    out->form = s->form;
    out->rows_read = s->rows_read;
    out->rows_used = s->rows_used;
    out->rows_missing = s->rows_missing;
    out->freq_read = s->freq_read;
    out->freq_used = s->freq_used;
    out->weight_used = s->weight_used;
    memcpy(numbers, s->sums, run * sizeof(float8));
    qor_sscp_apply_to_copy(s, numbers);
    PG_RETURN_BYTEA_P(out);
}

Datum qor_sscp_deserialize(PG_FUNCTION_ARGS) {
    bytea* in = PG_GETARG_BYTEA_P(0);
    qor_sscp_wire h;
    qor_sscp_state* s;
    if (VARSIZE(in) < sizeof h)
        ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION), errmsg("qor_sscp: a state that is not one of ours")));
    /* The bytea may sit at any 4-byte boundary: copied, not read in place. */
    memcpy(&h, in, sizeof h);
    qor_sscp_check_length(h.p);
    if (VARSIZE(in) != sizeof h + qor_sscp_run(h.p) * sizeof(float8))
        ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION), errmsg("qor_sscp: a state that is not one of ours")));
    s = qor_sscp_new_state(h.p, h.form, false);
    s->rows_read = h.rows_read;
    s->rows_used = h.rows_used;
    s->rows_missing = h.rows_missing;
    s->freq_read = h.freq_read;
    s->freq_used = h.freq_used;
    s->weight_used = h.weight_used;
    memcpy(s->sums, (const char*)in + sizeof h, qor_sscp_run(h.p) * sizeof(float8));
    PG_RETURN_POINTER(s);
}

/* The float8[] of the header comment, with the rows waiting added into it
 * (the state itself is left as it was). */
Datum qor_sscp_result(PG_FUNCTION_ARGS) {
    qor_sscp_state* s = (qor_sscp_state*)PG_GETARG_POINTER(0);
    const int p = s->p;
    const int n = (int)qor_sscp_length(p);
    const Size bytes = ARR_OVERHEAD_NONULLS(1) + (Size)n * sizeof(float8);
    ArrayType* r = (ArrayType*)palloc0(bytes);
    float8* v;
    float8* numbers;
    SET_VARSIZE(r, bytes);
    r->ndim = 1;
    r->dataoffset = 0;
    r->elemtype = FLOAT8OID;
    *ARR_DIMS(r) = n;
    *ARR_LBOUND(r) = 1;
    v = (float8*)ARR_DATA_PTR(r);
    v[0] = (float8)s->rows_read;
    v[1] = (float8)s->rows_used;
    v[2] = s->freq_read;
    v[3] = s->freq_used;
    v[4] = s->weight_used;
    v[5] = (float8)s->rows_missing;
    numbers = v + QOR_SSCP_COUNTS;
    memcpy(numbers, s->sums, qor_sscp_run(p) * sizeof(float8));
    qor_sscp_apply_to_copy(s, numbers);
    PG_RETURN_ARRAYTYPE_P(r);
}
