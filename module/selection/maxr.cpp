// MAXR and MINR: for each model size the column that fills the next size
// (largest or smallest reduction of the error sum of squares), then
// exchanges of one column in the model for one out of it while an exchange
// reduces the error sum of squares by more than 2 x SINGULAR x SST.  MAXR takes
// the exchange with the largest reduction, MINR the one with the smallest.
// Every exchange lowers the error sum of squares, so the search ends; a
// guard on the number of exchanges per size keeps it finite whatever the
// rounding does.
#include <cmath>

#include "crossproducts/precise_working.h"
#include "frame/host_binding.h"
#include "matrix/double_double.h"
#include "matrix/packed.h"
#include "matrix/range_safe.h"
#include "selection/stepwise.h"
#include "selection/stepwise_output.h"

namespace lfx {

namespace {

// Exchanges tried at one model size before the search stops.
constexpr int32_t exchange_guard_per_column = 1000;

}  // namespace

int32_t choose_fill_column(int32_t method) {
    const procedure_state* s = current_state();
    const double* S = s->swept;
    const int32_t d = s->current_dependent;
    const bool maxr = method == 4;
    int32_t best = 0;
    double best_score = maxr ? 0.0 : s->total_ss[d];
    for (int32_t j = s->selection.include_count + 1; j <= s->nregressors; ++j) {
        if (s->swept_flags[j] != '0') continue;
        const double r = S[packed_index(j, j)];
        if (!(r > s->original_diagonal[j] * s->singular)) continue;
        const double b = S[packed_index(d, j)];
        const double score = square_ratio(b, r);
        if (maxr ? score > best_score : score < best_score) {
            best = j;
            best_score = score;
        }
    }
    return best;
}

void exchange_search(stepwise_run& run) {
    procedure_state* s = current_state();
    const int32_t d = s->current_dependent;
    const bool maxr = s->selection_method == 4;
    const double tiny = s->singular;
    const double sst = s->total_ss[d];
    // SINGULAR= as a share of the dependent's own sum of squares: the
    // margin an exchange must beat, whatever the dependent's units.
    const double margin = tiny * exact_fit_total(s, d, sst);
    const int32_t guard = exchange_guard_per_column * (s->nregressors + 1);
    for (int32_t exchanges = 0; exchanges < guard; ++exchanges) {
        const double* S = s->swept;
        const dd::value* precise = precise_working_current(s);
        int32_t out = 0, in = 0;
        double best = maxr ? 0.0 : sst;
        for (int32_t i = s->selection.include_count + 1; i <= s->nregressors; ++i) {
            if (s->swept_flags[i] == '0') continue;
            const double c = S[packed_index(i, i)];
            if (!(c > 0)) continue;
            const double bi = S[packed_index(d, i)];
            for (int32_t j = s->selection.include_count + 1; j <= s->nregressors; ++j) {
                if (s->swept_flags[j] != '0') continue;
                // The element linking i (in) and j (out), in the sign of
                // j's row.
                const double stored = S[packed_index(i, j)];
                const double a = i < j ? -stored : stored;
                const double r = S[packed_index(j, j)] + square_ratio(a, c);
                if (!(r > s->original_diagonal[j] * tiny)) continue;
                double gain;
                if (precise != nullptr) {
                    // The same from the precise copy: the two explained
                    // sums of squares are each near the raw total.
                    const dd::value pc = precise[packed_index(i, i)];
                    const dd::value pa = i < j ? -precise[packed_index(i, j)] : precise[packed_index(i, j)];
                    const dd::value pbi = precise[packed_index(d, i)];
                    const dd::value pr = precise[packed_index(j, j)] + square_ratio(pa, pc);
                    const dd::value pbj = precise[packed_index(d, j)] - pa * pbi / pc;
                    gain = dd::to_double(square_ratio(pbj, pr) - square_ratio(pbi, pc)) - margin;
                } else {
                    const double bj = S[packed_index(d, j)] - a * bi / c;
                    gain = square_ratio(bj, r) - (square_ratio(bi, c) + margin);
                }
                if (!(gain > margin)) continue;
                if (maxr ? gain > best : gain < best) {
                    best = gain;
                    out = i;
                    in = j;
                }
            }
        }
        if (out == 0) break;
        sweep_selection_column(s, out, 0.0);
        sweep_selection_column(s, in, 0.0);
        s->in_model[out] = 0;
        s->in_model[in] = 1;
        if (s->print_enabled) {
            report_selection_step(run.step_number, out, in, run.method_text, run.method_text_length);
            ++run.step_number;
        }
    }
    if (s->print_enabled) {
        pxo_attribute cells[] = {
            cell_integer(pxo_key::key_371, 1), cell_integer(pxo_key::key_280, 1),
            cell_character(pxo_key::justification, 'c'),
            cell_string(pxo_key::text, make_message_string_args(msg::maxr_best_model_note,
                                                                s->nswept - (s->has_intercept ? 1 : 0)))};
        pxo_send(s->output_manager, pxo_op::add_text, cells);
    }
}

}  // namespace lfx
