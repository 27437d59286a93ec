/* Writes a regression CSV for the speed runs: n rows of p standard normal
 * regressors x1..xp and y = x.beta + e (numbers as %.10g), with an optional
 * first column g of `groups` sorted BY values (1..groups, equal runs) and an
 * optional weight column w (uniform on 0.5..2) before y.
 *   make_csv path rows p groups weighted */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static uint64_t state = 0x9E3779B97F4A7C15ULL;

static double uniform(void) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return ((state >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

static double normal(void) {
    static int have = 0;
    static double kept;
    if (have) {
        have = 0;
        return kept;
    }
    const double r = sqrt(-2.0 * log(uniform())), t = 6.283185307179586 * uniform();
    kept = r * sin(t);
    have = 1;
    return r * cos(t);
}

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const long rows = atol(argv[2]);
    const int p = atoi(argv[3]), groups = atoi(argv[4]), weighted = atoi(argv[5]);
    FILE* out = fopen(argv[1], "w");
    if (out == NULL) return 1;
    setvbuf(out, NULL, _IOFBF, 1 << 20);
    double* beta = malloc(sizeof(double) * (size_t)p);
    for (int j = 0; j < p; ++j) beta[j] = normal();
    if (groups > 0) fputs("g,", out);
    for (int j = 1; j <= p; ++j) fprintf(out, "x%d,", j);
    fputs(weighted ? "w,y\n" : "y\n", out);
    for (long i = 0; i < rows; ++i) {
        if (groups > 0) fprintf(out, "%ld,", 1 + i * groups / rows);
        double y = 0;
        for (int j = 0; j < p; ++j) {
            const double x = normal();
            y += beta[j] * x;
            fprintf(out, "%.10g,", x);
        }
        const double w = 0.5 + 1.5 * uniform();
        if (weighted) fprintf(out, "%.10g,", w);
        fprintf(out, "%.10g\n", y + normal() / (weighted ? sqrt(w) : 1.0));
    }
    free(beta);
    return fclose(out) == 0 ? 0 : 1;
}
