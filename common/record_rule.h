/*
 * How one record of raw data counts in a crossproducts pass.  Every way of
 * reading raw data applies this one rule: the procedure's record loop and
 * its thread-pool blocks, the bulk reader's per-buffer routine, the host's
 * crossproducts overlay and the database's crossproducts aggregate.  It is
 * plain C, so that the aggregate (built into the database server) includes
 * it as the C++ code does.
 *
 * Weight first, then frequency, then the analysis values:
 *
 * - weight: 1 without WEIGHT; a value that is not finite (a missing value,
 *   NaN, an infinity) makes the record missing; a negative value counts 0;
 * - frequency: 1 without FREQ, and then nothing is added to the
 *   frequencies read; a value that is not finite makes the record missing
 *   and adds nothing to the frequencies read; otherwise the frequency is
 *   the value floored when it is at least 1, else 0, and it is added to the
 *   frequencies read (also when the weight or a value is missing);
 * - values: any analysis value that is not finite makes the record missing.
 *
 * A record that is not missing is used when w*f > 0.  A used record adds
 * 1 to the records used, its floored frequency f to the frequencies used
 * (whatever w is: f counts, not w*f, so that w*f = 1 with f = 2 counts 2),
 * w*f to the sum of weights and to its crossproducts, and its values to
 * the smallest and largest values.  A record that is neither missing nor
 * used (a weight of 0 or below, a frequency below 1) is read and counted
 * as not used: its values enter neither the sums nor the extremes, which
 * describe the data the fit uses.
 */
#ifndef LFX_COMMON_RECORD_RULE_H
#define LFX_COMMON_RECORD_RULE_H

#include <math.h>
#include <stdint.h>
#include <string.h>

typedef struct lfx_record_count {
    int missing;           /* a missing weight, frequency or value */
    int used;              /* not missing and w*f > 0 */
    double used_weight;    /* w*f when used, else 0 */
    double frequency;      /* the floored frequency (1 without FREQ) */
    double frequency_read; /* what the record adds to the frequencies read */
} lfx_record_count;

/* 1 when the exponent field is all ones: every missing value of the host,
 * every NaN and both infinities.  Read by its bits, so that no
 * floating-point operation touches a NaN. */
static inline int lfx_value_missing(double v) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    return (bits & UINT64_C(0x7FF0000000000000)) == UINT64_C(0x7FF0000000000000);
}

/* The rule above.  has_weight and has_freq tell whether the step has a
 * WEIGHT and a FREQ variable (their values are then read from weight and
 * freq); values_missing whether any analysis value of the record is
 * missing (lfx_value_missing). */
static inline lfx_record_count lfx_count_record(int has_weight, double weight, int has_freq, double freq,
                                                int values_missing) {
    lfx_record_count r;
    double w = 1.0;
    r.missing = 0;
    r.used = 0;
    r.used_weight = 0.0;
    r.frequency = 1.0;
    r.frequency_read = 0.0;
    if (has_weight) {
        if (lfx_value_missing(weight))
            r.missing = 1;
        else
            w = weight < 0.0 ? 0.0 : weight;
    }
    if (has_freq) {
        if (lfx_value_missing(freq)) {
            r.missing = 1;
        } else {
            r.frequency = freq >= 1.0 ? floor(freq) : 0.0;
            r.frequency_read = r.frequency;
        }
    }
    if (values_missing) r.missing = 1;
    if (!r.missing && w > 0.0 && r.frequency > 0.0) {
        r.used = 1;
        r.used_weight = w * r.frequency;
    }
    return r;
}

#endif
