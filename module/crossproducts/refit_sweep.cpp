// Refits of the current model: the working matrix is rebuilt from its
// unswept copy and the model's columns are swept in, in column order, then
// the rows appended by restrictions; ADD and DELETE then change the swept
// result one column at a time.  Also the F test of entering or removing one
// group of columns that the selection methods use.
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "crossproducts/model_crossproducts.h"
#include "crossproducts/precise_crossproducts.h"
#include "crossproducts/precise_working.h"
#include "distributions/central.h"
#include "frame/host_binding.h"
#include "common/sweep_pivot.h"
#include "contract/data_records.h"
#include "contract/missing.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/pxo.h"
#include "matrix/packed.h"
#include "matrix/precise_sweep.h"
#include "matrix/sweep.h"
#include "obsstats/obsstats.h"
#include "frame/subsystems.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

constexpr double restriction_floor = -1.232595164407832e-32;
constexpr double restriction_relative = 1.110223024625157e-12;
constexpr double smallest_tolerance = -2.2250738585072014e-307;
constexpr double exact_fit_relative = 1.110223024625157e-15;

// Appends the sequential quantities of a pivot just swept in: the
// dependents' residual sums of squares (one row per pivot) and each
// dependent's coefficients on the columns swept so far.
struct sequential_store {
    bool type1 = false;
    bool estimates = false;
    int32_t pivots = 0;        // pivots appended so far
    int64_t block_offset = 0;  // shared offset inside every coefficient block

    void append(procedure_state* s, int32_t g, int32_t n, int32_t k) {
        const double* S = s->swept;
        if (type1 && s->seq_estimates != nullptr && pivots < g) {
            double* row = s->seq_estimates + static_cast<int64_t>(pivots) * s->ndep;
            for (int32_t j = g; j < n; ++j) row[j - g] = S[packed_index(j, j)];
        }
        if (estimates && s->seq_matrices != nullptr && pivots < g) {
            auto* blocks = static_cast<double*>(s->seq_matrices);
            const int64_t block = packed_size(g);
            int64_t m = 0;
            for (int32_t j = 0; j < s->ndep; ++j) {
                double* out = blocks + j * block + block_offset;
                m = 0;
                for (int32_t i = 0; i <= k; ++i)
                    if (s->swept_flags[i] != '0') out[m++] = S[packed_index(g + j, i)];
            }
            block_offset += m;
        }
        ++pivots;
    }
};

// On an exact fit rounding can leave a dependent's residual sum of squares
// a little below zero; it is zero, and the reports take its square root.
void clamp_residual_sums(procedure_state* s, int32_t g, int32_t n) {
    for (int32_t j = g; j < n; ++j) {
        double& v = s->swept[packed_index(j, j)];
        if (v < 0) v = 0;
    }
}

// A parameter that a restriction names alone (a b_j = c) is c / a exactly,
// for every dependent: the sweep of the restriction row leaves c / a with
// rounding, and nothing at all where the sums it forms on the way pass the
// largest double (RESTRICT x1 = 1e308).
// (A model that takes the precise copy has its estimates from there, to
// 106 bits: S is left as the copy's rounding, which later sweeps check.)
void fix_restricted_parameters(procedure_state* s, int32_t g, int32_t n, int32_t order) {
    if (precise_working_active(s, s->swept)) return;
    double* S = s->swept;
    const double* L = s->sscp_copy;
    const char* flags = s->swept_flags;
    for (int32_t i = n; i < order; ++i) {
        if (flags[i] == '0') continue;
        int32_t named = -1;
        for (int32_t j = 0; j < g && named != -2; ++j)
            if (L[packed_index(i, j)] != 0) named = named == -1 ? j : -2;
        if (named < 0 || flags[named] == '0') continue;
        const double a = L[packed_index(i, named)];
        for (int32_t m = g; m < n; ++m) {
            // The row holds c in every dependent's column.
            const double c = L[packed_index(i, m)] == 0 ? 0.0 : L[packed_index(i, m)];
            const double b = c / a;
            if (std::isfinite(b)) S[packed_index(named, m)] = b;
        }
    }
}

struct sweep_scope {
    sweep_context ctx{};
    procedure_state* s;
    explicit sweep_scope(procedure_state* state, int32_t order) : s(state) {
        if (s->threads.threading)
            sweep_setup(s->compute_threads, order, 0, static_cast<char>(s->threads.force), &ctx);
        else
            sweep_setup(0, order, 0, 0, &ctx);
    }
    ~sweep_scope() {
        s->sweep_time += ctx.seconds;
        sweep_free(&ctx);
    }
    // Sweeps pivot k of the working matrix S (order `order`): on the
    // precise copy when the model has one, else on the context's threads.
    void pivot(double* S, int32_t k, int32_t order, char* flags, double tol) {
        if (precise_working_active(s, S)) working_sweep(s, S, k, order, flags, tol);
        else sweep(S, k, flags, tol, &ctx);
    }
    sweep_scope(const sweep_scope&) = delete;
    sweep_scope& operator=(const sweep_scope&) = delete;
};

// Sweeps the model's columns first .. g-1 (flags all '0') in one run;
// returns how many were taken, each one's pivot product its diagonal just
// after its sweep.
int32_t sweep_model_run(procedure_state* s, double* S, char* flags, const int32_t* include, int32_t first, int32_t g,
                        int32_t order, sweep_context* ctx) {
    memory_pool* step = context()->step_pool;
    const int64_t most = g - first;
    auto* pivots = static_cast<int32_t*>(pool_alloc_flags(step, 4 * most, 0x3006));
    auto* numbers = static_cast<double*>(pool_alloc_flags(step, 16 * most, 0x3006));
    if (pivots == nullptr || numbers == nullptr) {
        if (pivots != nullptr) pool_free(step, pivots);
        if (numbers != nullptr) pool_free(step, numbers);
        report_host_condition(0);
        end_step(1012, 0);
        throw std::runtime_error("refit: no memory for the pivot list");
    }
    double* tols = numbers;
    double* diagonals = numbers + most;
    int32_t count = 0;
    for (int32_t k = first; k < g; ++k) {
        if (include[k] <= 0) continue;
        pivots[count] = k;
        tols[count++] = s->singular * s->original_diagonal[k];
    }
    if (precise_working_active(s, S)) {
        for (int32_t t = 0; t < count; ++t) {
            const int32_t k = pivots[t];
            const char before = flags[k];
            working_sweep(s, S, k, order, flags, tols[t]);
            if (flags[k] != before) diagonals[t] = S[packed_index(k, k)];
        }
    } else {
        sweep_run(S, pivots, count, flags, tols, diagonals, ctx);
    }
    int32_t taken = 0;
    for (int32_t t = 0; t < count; ++t) {
        const int32_t k = pivots[t];
        if (flags[k] == '0') continue;  // at or below its tolerance: left out
        ++taken;
        s->pivot_products[k] = diagonals[t];
    }
    pool_free(step, numbers);
    pool_free(step, pivots);
    return taken;
}

// Refuses the ADD or DELETE list whose element i, the input variable
// `number`, is neither a regressor of a MODEL statement nor a VAR variable:
// the error names it and where it was written.
void refuse_list_variable(procedure_state* s, const statement_node* node, int32_t i, int32_t number) {
    step_error_went_on();
    int32_t length = 0;
    void* d = nullptr;
    const char* name = nullptr;
    if (number > 0 && get_variable_descriptor(s->input_member, number, &d) >= 0 && d != nullptr) {
        const auto* v = static_cast<const variable_descriptor*>(d);
        name = v->name;
        length = v->name_length >= 0 ? v->name_length : static_cast<int32_t>(std::strlen(v->name));
        while (length > 0 && name[length - 1] == ' ') --length;
    }
    if (name == nullptr || node->list_positions == nullptr) {
        print_catalog_message(msg::variable_not_in_analysis);
        return;
    }
    int32_t keyword = 0;
    while (keyword < 32 && node->keyword[keyword] != ' ') ++keyword;
    const statement_position& at = node->list_positions[i];
    print_catalog_message(msg::variable_not_in_model_or_var, at.line, at.column, static_cast<int64_t>(length), name,
                          static_cast<int64_t>(keyword), node->keyword);
}

// The ADD or DELETE list of the current statement.
int32_t apply_variable_list(procedure_state* s, int32_t list, int32_t* include, int32_t order, int32_t& p) {
    const int32_t n = s->nvars + 1;
    const int32_t g = n - s->ndep;
    statement_node* node = s->current_statement;
    statement_cell* cell =
        node != nullptr && node->cell_count > variables_cell::list ? &node->cells[variables_cell::list] : nullptr;
    const int32_t count = cell != nullptr && cell->pointer != nullptr ? cell->count : 0;
    if (count <= 0) {
        print_catalog_message(msg::statement_no_variables);
        return statement_result::skip;
    }
    auto* columns = static_cast<int32_t*>(cell->pointer);
    if (s->first_by_group && s->current_dependent == g) {
        if (map_to_positions(columns, s->column_variables, count, g) != 0) {
            int32_t i = 0;
            while (i + 1 < count && columns[i] >= 0) ++i;
            refuse_list_variable(s, node, i, -columns[i]);
            return s->by_count > 0 ? statement_result::error : statement_result::skip;
        }
    }
    double* S = s->swept;
    char* flags = s->swept_flags;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = columns[i];
        if (k < 0 || k >= g) {  // a list that an earlier BY group could not convert
            refuse_list_variable(s, node, i, k < 0 ? -k : 0);
            return s->by_count > 0 ? statement_result::error : statement_result::skip;
        }
        int32_t& v = include[k];
        const char* name = s->column_names[k];
        int64_t width = s->name_width;  // the name without its padding
        while (width > 0 && name[width - 1] == ' ') --width;
        if (list == 1) {
            if (v != 0) {
                print_catalog_message(msg::variable_already_in_model, width, name);
                s->nswept = p;
                return statement_result::skip;
            }
            v = 1;
            print_catalog_message(msg::variable_added, width, name);
            working_sweep(s, S, k, order, flags, s->singular * s->original_diagonal[k]);
            if (flags[k] == '0') {
                pxo_attribute cells[] = {cell_string(
                    pxo_key::text, make_message_string_args(msg::variable_collinear_not_added, width, name))};
                pxo_send(s->output_manager, pxo_op::add_text, cells);
            } else {
                ++p;
                s->pivot_products[k] *= S[packed_index(k, k)];
            }
        } else {
            if (v == 0) {
                print_catalog_message(msg::variable_not_in_model, width, name);
                s->nswept = p;
                return statement_result::skip;
            }
            if (v == 2) {
                print_catalog_message(msg::variable_kept_in_model, width, name);
                s->nswept = p;
                return statement_result::skip;
            }
            if (v != 1) continue;
            v = 0;
            print_catalog_message(msg::variable_deleted, width, name);
            if (flags[k] != '1') continue;
            working_sweep(s, S, k, order, flags, 0);
            --p;
            s->pivot_products[k] *= S[packed_index(k, k)];
            // Columns that were singular with the deleted one may enter now.
            for (int32_t j = 0; j < g; ++j) {
                if (flags[j] != '0' || include[j] != 1) continue;
                working_sweep(s, S, j, order, flags, s->singular * s->original_diagonal[j]);
                if (flags[j] != '0') {
                    ++p;
                    s->pivot_products[j] *= S[packed_index(j, j)];
                }
            }
        }
    }
    return statement_result::done;
}

// The array that keeps the diagonal of G before the restriction rows are
// swept (hypotheses_state), with room for g columns; null when it cannot
// grow (the host's condition is then pending).
double* unrestricted_diagonal(procedure_state* s, int32_t g) {
    hypotheses_state& h = s->hypotheses;
    if (h.unrestricted_diagonal == nullptr || h.unrestricted_capacity < g) {
        memory_pool* pool = context()->procedure_pool;
        if (h.unrestricted_diagonal != nullptr) pool_free(pool, h.unrestricted_diagonal);
        h.unrestricted_capacity = 0;
        h.unrestricted_diagonal = static_cast<double*>(pool_alloc_2002(pool, 8 * int64_t{g}));
        if (h.unrestricted_diagonal != nullptr) h.unrestricted_capacity = g;
    }
    return h.unrestricted_diagonal;
}

}  // namespace

int32_t refit_model_sweep(int32_t mode, int32_t list) {
    procedure_state* s = current_state();
    if (s->common_model == 1 && mode == 0 && list == 0) return statement_result::done;
    if (s->model_statement_count <= 1) {
        print_catalog_message(msg::model_statement_needed);
        return statement_result::skip;
    }
    // The restrictions swept in, or the columns of an ADD or DELETE list:
    // a model of its own.  (Mode 1 refits the same model for its report,
    // mode 0 the current dependent's own model.)
    if (mode == 2 || list != 0) model_changed(s);
    const int32_t n = s->nvars + 1;
    const int32_t g = n - s->ndep;
    const int32_t c = s->current_dependent;
    const int32_t d = c - g;
    const int32_t rows = s->restrict_rows > 0 ? s->restrict_rows : 0;
    const int32_t order = n + rows;

    // ADD and DELETE make a new fit.  RESTRICT refits the model's own
    // dependents: an error sum of squares below the precision of the sums
    // was warned of with the model's fit, and is not warned of again.
    if (list != 0) begin_near_exact_fit(s);
    sweep_scope scope(s, order);
    int32_t* include = s->in_model;
    if (s->common_model != 1) {
        refit_after_reweight();
        include = s->model_include + static_cast<int64_t>(d) * n;
    }

    int32_t p = s->nswept;
    // The "." of a near-exact fit from sums is its model's: the next model
    // is swept from the unswept copy, not from the matrix that holds it.
    const bool afresh = !(s->common_model == 1 && mode == 0) || holds_refused_error_sum(s);
    if (afresh && order > 0) {
        double* S = s->swept;
        char* flags = s->swept_flags;
        std::memcpy(S, s->sscp_copy, 8 * static_cast<size_t>(packed_size(order)));
        std::memset(flags, '0', static_cast<size_t>(order));
        p = 0;
        const model_option_bytes& o = s->model_options;
        sequential_store store;
        store.type1 = mode == 1 && (o.ss1 || o.pcorr1 || o.scorr1);
        store.estimates = mode == 1 && o.seqb;
        // Without sequential quantities, which read the matrix after every
        // pivot, the pivots after the intercept go in one run.
        const bool in_one_run = !store.type1 && !store.estimates;
        for (int32_t k = 0; k < g; ++k) {
            if (include[k] <= 0) continue;
            if (in_one_run && k > 0) {
                p += sweep_model_run(s, S, flags, include, k, g, order, &scope.ctx);
                break;
            }
            scope.pivot(S, k, order, flags, s->singular * s->original_diagonal[k]);
            if (flags[k] == '0') continue;  // at or below its tolerance: left out
            // The intercept, the first pivot: its swept matrix is taken from
            // the crossproducts about the means, exact where sweeping the raw
            // sums would cancel.  (An observation edit that rebuilds the
            // unswept copy must rebuild those too.)  The precise copy, when
            // the model has one, is already exact there.
            if (k == 0 && !precise_working_active(s, S)) centred_working_block(s, S, rows);
            ++p;
            s->pivot_products[k] = S[packed_index(k, k)];
            if (store.type1 || store.estimates) store.append(s, g, n, k);
        }
        if (rows > 0) {
            memory_pool* step = context()->step_pool;
            auto* e = static_cast<double*>(pool_alloc_flags(step, 8 * (int64_t{rows} + 1), 0x3006));
            double* unrestricted = unrestricted_diagonal(s, g);
            const int32_t pending = pending_host_condition();
            if (pending > 0 || e == nullptr || unrestricted == nullptr) {
                report_host_condition(pending);
                if (e != nullptr) pool_free(step, e);
                return statement_result::error;
            }
            for (int32_t j = 0; j < g; ++j) unrestricted[j] = flags[j] != '0' ? S[packed_index(j, j)] : 0;
            // A restriction row's diagonal, -L C^-1 L', is on the scale of
            // sum L_j^2 C^-1_jj over the swept columns: with data in large
            // units it is far below the floor, which then shrinks with it
            // (else every restriction on such data would count as noise and
            // be dropped).  Never above the floor.
            for (int32_t i = n; i < order; ++i) {
                const double* raw = s->sscp_copy + packed_index(i, 0);
                double scale = 0;
                for (int32_t j = 0; j < g; ++j)
                    if (flags[j] != '0') scale += raw[j] * raw[j] * std::fabs(unrestricted[j]);
                const double floor = std::isfinite(scale) && scale < 1 ? restriction_floor * scale : restriction_floor;
                const double diagonal = S[packed_index(i, i)];
                e[i - n] = diagonal < floor ? diagonal : floor;
            }
            for (bool swept_row = true; swept_row;) {
                swept_row = false;
                for (int32_t i = n; i < order; ++i) {
                    if (flags[i] != '0') continue;
                    const double scaled = e[i - n] * restriction_relative;
                    scope.pivot(S, i, order, flags, scaled < smallest_tolerance ? scaled : smallest_tolerance);
                    if (flags[i] != '0') {
                        --p;
                        swept_row = true;
                    }
                }
                for (int32_t k = 0; k < g; ++k) {
                    if (include[k] <= 0 || flags[k] != '0') continue;
                    scope.pivot(S, k, order, flags, s->singular * s->original_diagonal[k]);
                    if (flags[k] != '0') ++p;
                }
            }
            pool_free(step, e);
        }
        s->nswept = p;
    }

    if (list == 1 || list == 2) {
        const int32_t rc = apply_variable_list(s, list, include, order, p);
        if (rc != statement_result::done) return rc;
        // A DELETE that leaves the intercept alone: the matrix is that of the
        // intercept's sweep, the crossproducts about the means, exactly (the
        // reverse sweeps of the deleted columns would leave rounding in it,
        // a residual sum of squares a little above the corrected total).
        if (list == 2 && !precise_working_active(s, s->swept)) {
            const char* flags = s->swept_flags;
            bool intercept_alone = flags[0] != '0';
            for (int32_t k = 1; k < order && intercept_alone; ++k)
                if (k < g || k >= n) intercept_alone = flags[k] == '0';
            if (intercept_alone) centred_working_block(s, s->swept, rows);
        }
    }
    s->nswept = p;
    if (rows > 0) fix_restricted_parameters(s, g, n, order);
    clamp_residual_sums(s, g, n);
    for (int32_t j = g; j < n; ++j)
        if (s->common_model == 1 || j == c) refuse_near_exact_from_sums(s, j);
    if (s->common_model != 1) {
        std::memcpy(s->saved_swept_flags + static_cast<int64_t>(d) * n, s->swept_flags, static_cast<size_t>(n));
        if (include != s->in_model) std::memcpy(s->in_model, include, 4 * static_cast<size_t>(n));
    }
    return statement_result::done;
}

double group_f_test(int32_t group, double* ss, double* f, int32_t* ndf, double* log_p) {
    procedure_state* s = current_state();
    const int32_t n = s->nvars + 1;
    const int32_t c = s->current_dependent;
    const int32_t first = s->selection.group_end_column[group - 1] + 1;
    const int32_t last = s->selection.group_end_column[group];

    memory_pool* step = context()->step_pool;
    auto* buffer = static_cast<double*>(pool_alloc_2004(step, 8 * packed_size(n)));
    auto* mask = static_cast<char*>(pool_alloc_2004(step, int64_t{c} + 1));
    const int32_t pending = pending_host_condition();
    if (pending > 0 || buffer == nullptr || mask == nullptr) {
        // No test without scratch: every output says so, none is left stale.
        report_host_condition(pending);
        if (buffer != nullptr) pool_free(step, buffer);
        if (mask != nullptr) pool_free(step, mask);
        *ss = missing_dot();
        *f = missing_dot();
        *ndf = -1;
        return missing_dot();
    }
    // The group's rows and the dependent's, taken out of the working
    // matrix (or out of its precise copy, when the model has one).
    const dd::value* precise = precise_working_matrix(s, s->swept, n, s->swept_flags);
    int32_t m = last - first + 2;
    if (precise == nullptr) {
        std::memset(mask, '0', static_cast<size_t>(c) + 1);
        mask[c] = '2';
        for (int32_t j = first; j <= last; ++j) mask[j] = '1';
        std::memcpy(buffer, s->swept, 8 * static_cast<size_t>(packed_size(c + 1)));
        m = compact_packed_matrix(buffer, c + 1, mask);
    }
    for (int32_t j = 0; j < m - 1; ++j) mask[j] = s->swept_flags[first + j];
    mask[m - 1] = '2';

    const int64_t yy = packed_index(m - 1, m - 1);
    double s0 = precise != nullptr ? precise[packed_index(c, c)].hi : buffer[yy];
    double e = s->sum_freqs_used - s->nswept;
    int32_t q = 0;
    double s1, h;
    if (precise != nullptr) {
        std::vector<dd::value> T(static_cast<size_t>(packed_size(m)));
        std::vector<dd::value> u(static_cast<size_t>(m));
        auto column = [&](int32_t i) { return i == m - 1 ? c : first + i; };
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = 0; j <= i; ++j) T[packed_index(i, j)] = precise[packed_index(column(i), column(j))];
        const bool in = s->selection.group_in_model[group] == 1;
        const dd::value before = T[yy];
        for (int32_t j = 0; j < m - 1; ++j) {
            if (in && mask[j] == '0') continue;
            const double tol = in ? 0 : s->singular * s->original_diagonal[first + j];
            double scale = 0;
            if (common::sweep_pivot_accepted(T[packed_index(j, j)].hi, tol, &scale))
                sweep_pivot_precise(T.data(), j, m, mask, u.data());
            if (in || mask[j] == '1') ++q;
        }
        if (in) {
            s1 = s0;
            h = dd::to_double(T[yy] - before);
        } else {
            s1 = T[yy].hi;
            e -= q;
            h = dd::to_double(before - T[yy]);
        }
    } else if (s->selection.group_in_model[group] == 1) {
        for (int32_t j = 0; j < m - 1; ++j) {
            if (mask[j] == '0') continue;
            sweep_pivot(buffer, j, m, mask, s->sweep_work, 0);
            ++q;
        }
        s1 = s0;
        h = buffer[yy] - s0;
    } else {
        for (int32_t j = 0; j < m - 1; ++j) {
            sweep_pivot(buffer, j, m, mask, s->sweep_work, s->singular * s->original_diagonal[first + j]);
            if (mask[j] == '1') ++q;
        }
        s1 = buffer[yy];
        e -= q;
        h = s0 - s1;
    }
    const double z = exact_fit_relative * s->original_diagonal[c];
    if (s1 < z) s1 = 0;  // below zero only by rounding on an exact fit
    if (h < z && h > -z) h = 0;
    *ss = h >= 0 ? h : missing_dot();
    double pvalue;
    if (h > 0 && q > 0 && e > 0 && s1 == 0) {
        *f = missing_pos_infinity();
        pvalue = 0;
    } else if (h >= 0 && s1 > 0 && e > 0 && q > 0) {
        const double F = e / (s1 * q) * h;
        *f = F;
        pvalue = prob_f_upper(F, q, e, log_p);
    } else {
        *f = missing_dot();
        pvalue = missing_dot();
    }
    *ndf = q;
    pool_free(step, mask);
    pool_free(step, buffer);
    return pvalue;
}

}  // namespace lfx
