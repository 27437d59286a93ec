/*
 * The crossproducts aggregate's step function run outside the server: the
 * few server routines it calls (memory, the aggregate's context, the
 * arguments' types, errors) stand in here, and sscp_bench_* call the
 * functions as the server's executor does, one row at a time through a
 * FunctionCallInfo.
 */
#include "postgres.h"

#include <stdlib.h>
#include <string.h>

#include "catalog/pg_type.h"
#include "fmgr.h"
#include "utils/array.h"
#include "sscp_bench.h"

MemoryContext CurrentMemoryContext = NULL;

void* palloc(Size size) { return malloc(size); }
void* palloc0(Size size) {
    void* p = palloc(size);
    memset(p, 0, size);
    return p;
}
void pfree(void* pointer) { free(pointer); }
int AggCheckCallContext(FunctionCallInfo fcinfo, MemoryContext* context) {
    if (context != NULL) *context = NULL;
    return 1;
}
Oid get_fn_expr_argtype(FmgrInfo* flinfo, int argnum) { return FLOAT8OID; }
/* Errors end the run: the benchmark's rows raise none. */
bool errstart(int elevel, const char* domain) { abort(); }
bool errstart_cold(int elevel, const char* domain) { abort(); }
void errfinish(const char* filename, int lineno, const char* funcname) { abort(); }
int errcode(int sqlerrcode) { return 0; }
int errmsg(const char* fmt, ...) { return 0; }
struct varlena* pg_detoast_datum(struct varlena* datum) { return datum; }

extern Datum qor_sscp_add(PG_FUNCTION_ARGS);
extern Datum qor_sscp_result(PG_FUNCTION_ARGS);

struct sscp_bench_call {
    Datum state;
    bool started;
    FunctionCallInfoBaseData fc; /* followed by room for its arguments */
};

sscp_bench_call* sscp_bench_begin(int values) {
    sscp_bench_call* c = (sscp_bench_call*)calloc(1, sizeof(sscp_bench_call) + sizeof(NullableDatum) * (values + 3));
    c->fc.nargs = (short)(values + 3);
    return c;
}

void sscp_bench_row(sscp_bench_call* c, double w, double f, const double* x) {
    NullableDatum* a = c->fc.args;
    int k;
    a[0].value = c->state;
    a[0].isnull = !c->started;
    a[1].value = Float8GetDatum(w);
    a[1].isnull = false;
    a[2].value = Float8GetDatum(f);
    a[2].isnull = false;
    for (k = 3; k < c->fc.nargs; ++k) {
        a[k].value = Float8GetDatum(x[k - 3]);
        a[k].isnull = false;
    }
    c->state = qor_sscp_add(&c->fc);
    c->started = true;
}

double sscp_bench_end(sscp_bench_call* c) {
    double check = 0;
    if (c->started) {
        /* The result array's numbers, summed so that the work is used. */
        ArrayType* r;
        const float8* v;
        int k, n;
        c->fc.args[0].value = c->state;
        c->fc.args[0].isnull = false;
        r = DatumGetArrayTypeP(qor_sscp_result(&c->fc));
        v = (const float8*)ARR_DATA_PTR(r);
        n = ARR_DIMS(r)[0];
        for (k = 0; k < n; ++k) check += v[k];
        pfree(r);
        pfree(DatumGetPointer(c->state));
    }
    free(c);
    return check;
}
