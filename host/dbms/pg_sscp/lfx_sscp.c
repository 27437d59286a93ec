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
 * A weight or frequency that is NULL, NaN or infinite makes the row
 * missing, as does an element of x that is NULL, NaN or infinite; a
 * negative weight counts as 0; the frequency is floored, 0 below 1; the
 * used weight u is w*f for a positive weight.  The result holds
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
 */
#include "postgres.h"

#include <math.h>

#include "catalog/pg_type.h"
#include "fmgr.h"
#include "utils/array.h"
#include "utils/lsyscache.h"

PG_MODULE_MAGIC;

#define QOR_SSCP_COUNTS 6
/* Rows of up to this many values are taken about the centre on the stack. */
#define QOR_SSCP_SHORT 64

PG_FUNCTION_INFO_V1(qor_sscp_step);
PG_FUNCTION_INFO_V1(qor_sscp_combine);

static int64 qor_sscp_length(int64 p) { return QOR_SSCP_COUNTS + 4 * p + p * (p + 1) / 2; }

/* The number of values p of a state of n numbers; -1 when n fits none. */
static int qor_sscp_values(int n) {
    int p;
    for (p = 1; qor_sscp_length(p) <= n; ++p)
        if (qor_sscp_length(p) == n) return p;
    return -1;
}

/* A zero state of n numbers, made in the aggregate's memory context. */
static ArrayType* qor_sscp_new_state(MemoryContext context, int n) {
    MemoryContext old = MemoryContextSwitchTo(context);
    const Size bytes = ARR_OVERHEAD_NONULLS(1) + (Size)n * sizeof(float8);
    ArrayType* a = (ArrayType*)palloc0(bytes);
    SET_VARSIZE(a, bytes);
    a->ndim = 1;
    a->dataoffset = 0;
    a->elemtype = FLOAT8OID;
    *ARR_DIMS(a) = n;
    *ARR_LBOUND(a) = 1;
    MemoryContextSwitchTo(old);
    return a;
}

/* The numbers of a state; an error when it is not one of ours. */
static float8* qor_sscp_numbers(ArrayType* a, int* n) {
    if (ARR_NDIM(a) != 1 || ARR_HASNULL(a) || ARR_ELEMTYPE(a) != FLOAT8OID)
        ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION), errmsg("qor_sscp: the state is not a float8 vector")));
    *n = ARR_DIMS(a)[0];
    return (float8*)ARR_DATA_PTR(a);
}

static bool qor_finite_arg(FunctionCallInfo fcinfo, int k, float8* v) {
    if (PG_ARGISNULL(k)) return false;
    *v = PG_GETARG_FLOAT8(k);
    return isfinite(*v);
}

/* How a call passes its values: 1 as one float8[] argument, 0 as float8
 * arguments; checked once per call site and kept in fn_extra. */
static int qor_sscp_array_form(FunctionCallInfo fcinfo) {
    int* form = (int*)fcinfo->flinfo->fn_extra;
    int k, nargs = PG_NARGS();
    if (form != NULL) return *form;
    form = (int*)MemoryContextAlloc(fcinfo->flinfo->fn_mcxt, sizeof(int));
    if (nargs == 4 && get_fn_expr_argtype(fcinfo->flinfo, 3) == FLOAT8ARRAYOID) {
        *form = 1;
    } else {
        for (k = 3; k < nargs; ++k)
            if (get_fn_expr_argtype(fcinfo->flinfo, k) != FLOAT8OID)
                ereport(ERROR, (errcode(ERRCODE_DATATYPE_MISMATCH),
                                errmsg("qor_sscp: the values must be float8 or one float8[]")));
        *form = 0;
    }
    fcinfo->flinfo->fn_extra = form;
    return *form;
}

Datum qor_sscp_step(PG_FUNCTION_ARGS) {
    MemoryContext context;
    ArrayType* state;
    float8 w = 0, f = 0, fv = 0, u = 0;
    const float8* x;
    float8* s;
    float8 short_row[QOR_SSCP_SHORT];
    float8 given[FUNC_MAX_ARGS];
    int p, n, k, j;
    bool w_ok, f_ok, miss = false;

    if (!AggCheckCallContext(fcinfo, &context))
        ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED), errmsg("qor_sscp is an aggregate")));
    if (qor_sscp_array_form(fcinfo)) {
        ArrayType* xa;
        if (PG_ARGISNULL(3))
            ereport(ERROR, (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED), errmsg("qor_sscp: the values are NULL")));
        xa = PG_GETARG_ARRAYTYPE_P(3);
        if (ARR_NDIM(xa) != 1 || ARR_ELEMTYPE(xa) != FLOAT8OID)
            ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION), errmsg("qor_sscp: the values are not a float8 vector")));
        p = ARR_DIMS(xa)[0];
        miss = ARR_HASNULL(xa);
        x = (const float8*)ARR_DATA_PTR(xa);
    } else {
        p = PG_NARGS() - 3;
        for (k = 0; k < p; ++k) {
            if (PG_ARGISNULL(3 + k)) {
                miss = true;
                given[k] = 0;
            } else {
                given[k] = PG_GETARG_FLOAT8(3 + k);
            }
        }
        x = given;
    }
    if (p < 1 || qor_sscp_length(p) > 50000000)
        ereport(ERROR, (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED), errmsg("qor_sscp: %d values", p)));
    if (PG_ARGISNULL(0)) {
        state = qor_sscp_new_state(context, (int)qor_sscp_length(p));
    } else {
        state = PG_GETARG_ARRAYTYPE_P(0);
    }
    s = qor_sscp_numbers(state, &n);
    if (n != qor_sscp_length(p))
        ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION), errmsg("qor_sscp: rows with different numbers of values")));

    w_ok = qor_finite_arg(fcinfo, 1, &w);
    f_ok = qor_finite_arg(fcinfo, 2, &f);
    miss = miss || !w_ok || !f_ok;
    for (k = 0; k < p && !miss; ++k)
        if (!isfinite(x[k])) miss = true;
    s[0] += 1;
    if (f_ok) {
        fv = f >= 1 ? floor(f) : 0;
        s[2] += fv;
    }
    if (miss) {
        s[5] += 1;
    } else {
        u = w > 0 ? w * fv : 0;
    }
    if (u > 0) {
        float8* sums = s + QOR_SSCP_COUNTS;
        float8* cross = sums + p;
        float8* centre = cross + p * (p + 1) / 2;
        float8* low = centre + p;
        float8* high = low + p;
        float8* d = p <= QOR_SSCP_SHORT ? short_row : (float8*)palloc((Size)p * sizeof(float8));
        if (s[1] == 0)
            for (k = 0; k < p; ++k) centre[k] = low[k] = high[k] = x[k];
        s[1] += 1;
        s[3] += fv;
        s[4] += u;
        for (k = 0; k < p; ++k) {
            d[k] = x[k] - centre[k];
            if (x[k] < low[k]) low[k] = x[k];
            if (x[k] > high[k]) high[k] = x[k];
        }
        for (k = 0; k < p; ++k) {
            const float8 ud = u * d[k];
            sums[k] += ud;
            for (j = 0; j <= k; ++j) cross[j] += ud * d[j];
            cross += k + 1;
        }
        if (d != short_row) pfree(d);
    }
    PG_RETURN_ARRAYTYPE_P(state);
}

Datum qor_sscp_combine(PG_FUNCTION_ARGS) {
    MemoryContext context;
    ArrayType* a;
    ArrayType* b;
    float8* sa;
    const float8* sb;
    int na, nb, k, j, p;

    if (!AggCheckCallContext(fcinfo, &context))
        ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED), errmsg("qor_sscp is an aggregate")));
    if (PG_ARGISNULL(1)) {
        if (PG_ARGISNULL(0)) PG_RETURN_NULL();
        PG_RETURN_DATUM(PG_GETARG_DATUM(0));
    }
    b = PG_GETARG_ARRAYTYPE_P(1);
    sb = qor_sscp_numbers(b, &nb);
    if (PG_ARGISNULL(0)) {
        a = qor_sscp_new_state(context, nb);
    } else {
        a = PG_GETARG_ARRAYTYPE_P(0);
    }
    sa = qor_sscp_numbers(a, &na);
    p = qor_sscp_values(nb);
    if (na != nb || p < 1)
        ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION), errmsg("qor_sscp: states of different sizes")));
    if (sb[1] > 0 && sa[1] == 0) {
        /* a used no row yet: b's sums, centre and extremes as they are. */
        for (k = QOR_SSCP_COUNTS; k < na; ++k) sa[k] = sb[k];
    } else if (sb[1] > 0) {
        /* b's sums moved from its centre to a's: with e = cb - ca,
         * S(x - ca) = S(x - cb) + W e and the crossproducts gain
         * e_k S_j + e_j S_k + W e_k e_j (b's sums about its centre). */
        float8* sums = sa + QOR_SSCP_COUNTS;
        float8* cross = sums + p;
        float8* centre = cross + p * (p + 1) / 2;
        float8* low = centre + p;
        float8* high = low + p;
        const float8* bsums = sb + QOR_SSCP_COUNTS;
        const float8* bcross = bsums + p;
        const float8* bcentre = bcross + p * (p + 1) / 2;
        const float8* blow = bcentre + p;
        const float8* bhigh = blow + p;
        const float8 w = sb[4];
        for (k = 0; k < p; ++k) {
            const float8 ek = bcentre[k] - centre[k];
            for (j = 0; j <= k; ++j) {
                const float8 ej = bcentre[j] - centre[j];
                cross[j] += bcross[j] + ek * bsums[j] + ej * bsums[k] + w * ek * ej;
            }
            cross += k + 1;
            bcross += k + 1;
        }
        for (k = 0; k < p; ++k) {
            sums[k] += bsums[k] + w * (bcentre[k] - centre[k]);
            if (blow[k] < low[k]) low[k] = blow[k];
            if (bhigh[k] > high[k]) high[k] = bhigh[k];
        }
    }
    for (k = 0; k < QOR_SSCP_COUNTS; ++k) sa[k] += sb[k];
    PG_RETURN_ARRAYTYPE_P(a);
}
