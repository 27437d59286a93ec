// Ridge regression and incomplete principal components (IPC) of the
// current model, written as OUTEST= rows after its ordinary rows.
//
// Both work on the correlation matrix R of the model's regressors (the
// crossproducts about the means scaled to unit diagonal) through its eigen
// decomposition R = sum_l lambda_l v_l v_l'.  With component weights h_l the
// standardized estimates are sum_l h_l v_l (v_l' r_y), r_y the regressors'
// scaled crossproducts with the dependent:
// - ridge with constant k (Hoerl and Kennard, Technometrics 12, 1970):
//   h_l = 1 / (lambda_l + k), the solution of (R + kI) b = r_y;
// - IPC omitting the U components of smallest eigenvalue (Marquardt,
//   Technometrics 12, 1970): h_l = 1 / lambda_l for the others, 0 for them.
// The variance inflation of regressor j is sum_l h_l o_l v_lj^2, the
// diagonal of (R + kI)^-1 R (R + kI)^-1 for ridge (o_l = h_l lambda_l) and of
// the generalized inverse for IPC (o_l = 1).
//
// With device graphics or ridge plots the ridge estimates also go to the
// ridge utility file, one record per ridge constant and dependent,
// constants in increasing order:
// - with ridge plots: the VIF row, the estimates row, the standardized row
//   (ncols doubles each, laid out as the OUTEST= values) and k;
// - otherwise: the estimates row and k.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "contract/missing.h"
#include "crossproducts/model_crossproducts.h"
#include "crossproducts/precise_crossproducts.h"
#include "crossproducts/precise_working.h"
#include "frame/host_binding.h"
#include "frame/interrupt.h"
#include "frame/output_rows.h"
#include "frame/pools.h"
#include "frame/subsystems.h"
#include "matrix/eigen.h"
#include "matrix/packed.h"
#include "report/outest_rows.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

constexpr double zero_tolerance = 1.110223024625157e-14;
constexpr double ipc_eigenvalue_floor = 1e-12;
constexpr double largest_double = 1.7976931348623157e308;

// Indices of procedure_state.plots.plots_flags.
constexpr int ridge_plots_flag = 48;
constexpr int ridge_common_axes_flag = 50;

// The work of one call, from the step pool; returned on every way out.
struct ridge_work {
    memory_pool* pool = context()->step_pool;
    void* blocks[32] = {};
    int count = 0;
    bool failed = false;

    template <class T>
    T* take(int64_t elements, int64_t flags = 0x2006) {
        void* block = pool_alloc_flags(pool, (elements > 0 ? elements : 1) * int64_t{sizeof(T)}, flags);
        if (block == nullptr) failed = true;
        blocks[count++] = block;
        return static_cast<T*>(block);
    }
    ~ridge_work() {
        for (int k = 0; k < count; ++k)
            if (blocks[k] != nullptr) pool_free(pool, blocks[k]);
    }
};

// The decomposition and the arrays every value shares.
struct ridge_model {
    procedure_state* s;
    int32_t ncols, q, N, ndep, M;  // M = N + ndep, the order of C
    int32_t* columns;              // working column of regressor r, then of each dependent
    double* C;                     // centred crossproducts, packed, order M, unscaled
    double* means;                 // M
    double* ss;                    // per working column: centred sum of squares
    double* scale;                 // N
    double* values;                // N eigenvalues, largest first
    double* vectors;               // N x N: component j of vector l at l * N + j
    double* z;                     // ndep x N
    double* m;                     // N
    double* h;                     // N
    double* o;                     // N
    double* beta;                  // ndep x N
    double* intercepts;            // ndep
    double* factor;                // N standard-error factors, then the intercept's
    double inverse_weight;         // 1 / (sum of weights), the intercept's variance factor
    // When the model is swept on the precise working copy
    // (crossproducts/precise_working.h) and every regressor is in its fit:
    // the least-squares fit of that sweep (estimates, intercept and error
    // sum of squares per dependent) and the same fit as the decomposition
    // gives it in doubles.  Each value's estimates are then the precise fit
    // plus their change from the decomposition's own least-squares fit,
    // and their error sum of squares the precise one plus the change's
    // quadratic form: a near-exact fit keeps its digits at a constant of 0
    // (null otherwise).
    double* ls = nullptr;            // ndep x N
    double* ls_decomposed = nullptr;  // ndep x N
    double* ls_intercept = nullptr;  // ndep
    double* ls_sse = nullptr;        // ndep
    bool file;                     // ridge records are written
    bool plots;                    // with the VIF and standardized rows
    bool view_ranges;              // the plots take their view limits from the data

    double v(int32_t l, int32_t j) const { return vectors[int64_t{l} * N + j]; }
    int32_t position(int32_t r) const { return s->name_index[columns[r]]; }
};

void take_in(double value, double& low, double& high) {
    if (is_missing(value)) return;
    if (value < low) low = value;
    if (value > high) high = value;
}

int32_t append(procedure_state* s, const void* data, int64_t bytes) {
    const int32_t rc = utility_file_write(s->ridge_file, data, bytes);
    if (rc == 0) return 0;
    report_host_rc(nullptr, rc);
    return 1;
}

// Estimates and rows of one value: ridge constant k (kind 1), or U omitted
// components (k = -1, kind 0).  Each dependent costs the square of the
// regressors twice (a list of a hundred values at a thousand regressors,
// or of a few at hundreds of dependents, takes seconds): a pending
// interrupt ends the step between dependents.
int32_t write_ridge_outest_rows(ridge_model& r, double k, int32_t U, int kind) {
    procedure_state* s = r.s;
    const double dot = missing_dot();
    const int32_t N = r.N;
    const int32_t ncols = r.ncols;
    const bool ridge = k >= 0;
    s->outest.outest_ridge = ridge ? k : dot;
    s->outest.outest_pcomit = ridge ? dot : U;
    const catalogue_message estimates_type = ridge ? msg::ridge_estimates_type : msg::ipc_estimates_type;
    const catalogue_message standardized_type = ridge ? msg::ridge_standardized_type : msg::ipc_standardized_type;
    const catalogue_message vif_type = ridge ? msg::ridge_vif_type : msg::ipc_vif_type;
    const catalogue_message stderr_type = ridge ? msg::ridge_stderr_type : msg::ipc_stderr_type;
    const bool to_file = kind == 1 && r.file;

    // Estimates of every dependent.
    for (int32_t d = 0; d < r.ndep; ++d) {
        stop_step_if_interrupted();
        double b0 = r.means[N + d];
        for (int32_t j = 0; j < N; ++j) {
            double sum = 0;
            for (int32_t l = 0; l < N; ++l) sum += r.v(l, j) * r.h[l] * r.z[int64_t{d} * N + l];
            const double b = r.scale[j] * sum;
            r.beta[int64_t{d} * N + j] = b;
            b0 -= b * r.means[j];
        }
        if (r.ls != nullptr) {
            b0 = r.ls_intercept[d];
            for (int32_t j = 0; j < N; ++j) {
                const int64_t at = int64_t{d} * N + j;
                const double change = r.beta[at] - r.ls_decomposed[at];
                r.beta[at] = r.ls[at] + change;
                b0 -= change * r.means[j];
            }
        }
        r.intercepts[d] = b0;
    }

    // Variance inflation, and the standard-error factors.
    const int32_t first_dependent = r.columns[N];
    double* x = s->x_row;
    if (s->outest.outvif || r.plots || s->outest.outseb) {
        clear_outest_values(s);
        x[s->name_index[first_dependent]] = -1.0;
        for (int32_t j = 0; j < N; ++j) {
            double vif = 0;
            for (int32_t l = 0; l < N; ++l) vif += r.h[l] * r.o[l] * r.v(l, j) * r.v(l, j);
            x[r.position(j)] = vif;
            r.factor[j] = vif >= 0 ? std::sqrt(vif) * r.scale[j] : dot;
            if (kind == 1 && r.view_ranges) take_in(vif, s->outest.ridge_vif_min, s->outest.ridge_vif_max);
        }
        if (s->outest.outvif) {
            set_outest_type(s, vif_type);
            set_outest_depvar(s, first_dependent);
            s->outest.outest_rmse = dot;
            if (write_outest_row(s) != 0) return 1;
        }
    }
    // The VIF row as the ridge file keeps it.
    double* vif_row = nullptr;
    ridge_work work;
    if (to_file && r.plots) {
        vif_row = work.take<double>(ncols);
        if (work.failed) {
            if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
            return 1;
        }
        std::memcpy(vif_row, x, 8 * static_cast<size_t>(ncols));
    }
    if (s->outest.outseb) {
        double sum = 0;
        for (int32_t l = 0; l < N; ++l) sum += r.h[l] * r.o[l] * r.m[l] * r.m[l];
        r.factor[N] = std::sqrt(sum + r.inverse_weight);
    }

    // Parameters counted for the error degrees of freedom.
    const int32_t i = s->has_intercept ? 1 : 0;
    int32_t parameters;
    if (kind == 0)
        parameters = std::min(s->nswept, N + i - U);
    else if (k > 0)
        parameters = N + i;
    else
        parameters = s->nswept;
    const double df = s->sum_freqs_used - 1 - parameters + i;

    for (int32_t d = 0; d < r.ndep; ++d) {
        stop_step_if_interrupted();
        const int32_t y = N + d;
        const int32_t dep = r.columns[y];
        const double* b = r.beta + int64_t{d} * N;
        // Residual sum of squares of the estimates, about the means.
        double sse = 0;
        if (r.ls != nullptr) {
            // The least-squares fit's, plus the change's quadratic form.
            const double* ls = r.ls + int64_t{d} * N;
            sse = r.ls_sse[d];
            for (int32_t j = 0; j < N; ++j) {
                double row = 0;
                for (int32_t l = 0; l < N; ++l) row += (b[l] - ls[l]) * r.C[packed_index(std::max(j, l), std::min(j, l))];
                sse += (b[j] - ls[j]) * row;
            }
        } else {
            sse = r.C[packed_index(y, y)];
            for (int32_t j = 0; j < N; ++j) {
                sse -= 2 * b[j] * r.C[packed_index(j, y)];
                double row = 0;
                for (int32_t l = 0; l < N; ++l) row += b[l] * r.C[packed_index(j, l)];
                sse += b[j] * row;
            }
        }
        // At a constant near 0 the fit's error is that of least squares:
        // where sums alone left that unknown, so is this one's while it is
        // below their precision too.
        const double rmse = df > 0 && sse >= 0 && !unknown_from_sums(s, dep, sse) ? std::sqrt(sse / df) : dot;

        clear_outest_values(s);
        x[s->name_index[dep]] = -1.0;
        set_outest_depvar(s, dep);
        s->outest.outest_rmse = rmse;
        for (int32_t j = 0; j < N; ++j) x[r.position(j)] = b[j];
        x[0] = r.intercepts[d];
        set_outest_type(s, estimates_type);
        if (write_outest_row(s) != 0) return 1;

        if (to_file) {
            ++s->outest.ridge_record_count;
            if (r.plots && append(s, vif_row, 8 * int64_t{ncols}) != 0) return 1;
            if (append(s, x, 8 * int64_t{ncols}) != 0) return 1;
            if (s->outest.ridge_record_count == 1) {
                s->outest.ridge_first_value = k;
                s->outest.ridge_estimate_max = -largest_double;
                s->outest.ridge_estimate_min = largest_double;
            }
            for (int32_t j = 0; j < N; ++j) take_in(b[j], s->outest.ridge_estimate_min, s->outest.ridge_estimate_max);
        }

        if (s->outest.outstb || r.plots) {
            const double ssy = r.ss[dep];
            for (int32_t j = 0; j < N; ++j)
                x[r.position(j)] = ssy > 0 ? std::sqrt(r.ss[r.columns[j]] / ssy) * b[j] : dot;
            x[0] = 0;
            if (s->outest.outstb) {
                set_outest_type(s, standardized_type);
                if (write_outest_row(s) != 0) return 1;
            }
            if (kind == 1 && r.plots) {
                if (to_file && append(s, x, 8 * int64_t{ncols}) != 0) return 1;
                if (r.view_ranges)
                    for (int32_t j = 0; j < N; ++j)
                        take_in(x[r.position(j)], s->outest.ridge_std_min, s->outest.ridge_std_max);
            }
        }
        if (to_file && append(s, &k, 8) != 0) return 1;

        if (s->outest.outseb) {
            for (int32_t j = 0; j < N; ++j)
                x[r.position(j)] = is_missing(rmse) || is_missing(r.factor[j]) ? dot : rmse * r.factor[j];
            x[0] = is_missing(rmse) || is_missing(r.factor[N]) ? dot : rmse * r.factor[N];
            set_outest_type(s, stderr_type);
            if (write_outest_row(s) != 0) return 1;
        }
    }
    s->outest.outest_ridge = s->outest.outest_pcomit = dot;
    return 0;
}

// The RIDGE= or PCOMIT= values of the MODEL statement, else of the PROC
// statement; null (and count -1) when neither gives the option.
const double* value_list(const procedure_state* s, int model_cell_index, int proc_cell_index, int32_t* count) {
    const std::pair<const statement_node*, int> sources[] = {{s->model_statement, model_cell_index},
                                                             {s->proc_statement, proc_cell_index}};
    for (const auto& [node, c] : sources) {
        if (node == nullptr || c >= node->cell_count) continue;
        const statement_cell& x = node->cells[c];
        if (x.flag == 0) continue;
        *count = x.flag == list_marker && x.pointer != nullptr ? x.count : 0;
        return static_cast<const double*>(x.pointer);
    }
    *count = -1;
    return nullptr;
}

// The precise least-squares fit of ridge_model.ls, when the model is swept
// on the precise working copy with every regressor (and the intercept) in
// its fit, no restriction and no eigenvalue at the floor.
void take_precise_fit(ridge_model& r, ridge_work& work) {
    procedure_state* s = r.s;
    const int32_t N = r.N;
    if (precise_working_current(s) == nullptr || !s->has_intercept || s->restrict_rows > 0 ||
        s->swept_flags[0] != '1')
        return;
    for (int32_t j = 0; j < N; ++j)
        if (s->swept_flags[r.columns[j]] != '1' || !(r.values[j] > ipc_eigenvalue_floor)) return;
    double* ls = work.take<double>(int64_t{r.ndep} * N);
    double* decomposed = work.take<double>(int64_t{r.ndep} * N);
    double* intercept = work.take<double>(r.ndep);
    double* sse = work.take<double>(r.ndep);
    if (work.failed) return;
    for (int32_t d = 0; d < r.ndep; ++d) {
        const int32_t dep = r.columns[N + d];
        for (int32_t j = 0; j < N; ++j) {
            ls[int64_t{d} * N + j] = s->swept[packed_index(dep, r.columns[j])];
            double sum = 0;
            // As write_ridge_outest_rows computes it at a constant of 0.
            for (int32_t l = 0; l < N; ++l) sum += r.v(l, j) * (1 / (r.values[l] + 0.0)) * r.z[int64_t{d} * N + l];
            decomposed[int64_t{d} * N + j] = r.scale[j] * sum;
        }
        intercept[d] = s->swept[packed_index(dep, 0)];
        sse[d] = s->swept[packed_index(dep, dep)];
    }
    r.ls = ls;
    r.ls_decomposed = decomposed;
    r.ls_intercept = intercept;
    r.ls_sse = sse;
}

}  // namespace

int32_t ridge_ipc_estimates() {
    procedure_state* s = current_state();
    s->outest.ridge_vif_min = s->outest.ridge_std_min = largest_double;
    s->outest.ridge_vif_max = s->outest.ridge_std_max = -largest_double;
    if (!s->has_intercept) print_catalog_message(msg::ridge_without_intercept);

    ridge_model r{};
    r.s = s;
    r.ncols = s->nvars + 1;
    r.ndep = s->ndep;
    r.q = r.ncols - r.ndep;
    const int32_t ncols = r.ncols;
    int32_t N = 0;
    for (int32_t j = 1; j < r.q; ++j)
        if (s->in_model[j] != 0) ++N;
    r.N = N;
    r.M = N + r.ndep;
    r.file = s->ridge_file != nullptr && (s->graphics != nullptr || s->plots.plots_flags[ridge_plots_flag] != 0);
    r.plots = s->plots.plots_flags[ridge_plots_flag] != 0;
    r.view_ranges = r.plots && s->plots.plots_flags[ridge_common_axes_flag] != 0;

    ridge_work work;
    const int32_t n1 = N > 0 ? N : 1;
    r.C = work.take<double>(packed_size(ncols), 0x2004);
    char* status = work.take<char>(ncols, 0x2004);
    r.columns = work.take<int32_t>(r.M);
    r.means = work.take<double>(r.M);
    r.ss = work.take<double>(ncols);
    r.scale = work.take<double>(n1);
    double* correlation = work.take<double>(packed_size(n1));
    r.values = work.take<double>(n1);
    r.vectors = work.take<double>(int64_t{n1} * n1);
    double* eigen_work = work.take<double>(9 * int64_t{n1});
    r.z = work.take<double>(int64_t{r.ndep} * n1);
    r.m = work.take<double>(n1);
    r.h = work.take<double>(n1);
    r.o = work.take<double>(n1);
    r.beta = work.take<double>(int64_t{r.ndep} * n1);
    r.intercepts = work.take<double>(r.ndep);
    r.factor = work.take<double>(n1 + 1);
    if (const int32_t pending = pending_host_condition(); pending > 0 || work.failed) {
        report_host_condition(pending);
        return 1;
    }

    // Centring: the intercept swept out of the unswept working matrix (as
    // the model's own sweep does, from the crossproducts about the means).
    double* C = r.C;
    std::memcpy(C, s->sscp_copy, 8 * static_cast<size_t>(packed_size(ncols)));
    std::memset(status, '0', static_cast<size_t>(ncols));
    sweep_pivot(C, 0, ncols, status, s->sweep_work, s->singular * s->original_diagonal[0]);
    if (status[0] != '0') centred_working_block(s, C);
    const double weights = s->sscp_copy[0];
    r.inverse_weight = weights > 0 ? 1 / weights : 0;
    status[0] = '0';
    for (int32_t j = 1; j < r.q; ++j) {
        double& diagonal = C[packed_index(j, j)];
        if (diagonal < zero_tolerance * s->original_diagonal[j]) diagonal = 0;
    }
    int32_t w = 0;
    for (int32_t j = 1; j < ncols; ++j) {
        r.ss[j] = C[packed_index(j, j)];
        status[j] = j >= r.q ? '2' : s->in_model[j] != 0 ? '1' : '0';
        if (status[j] != '0') {
            r.columns[w] = j;
            r.means[w] = C[packed_index(j, 0)];
            ++w;
        }
    }
    r.ss[0] = 0;
    compact_packed_matrix(C, ncols, status);
    if (N == 0) {
        print_catalog_message(msg::ridge_no_regressors);
        return 3;
    }

    // Scaling to the correlation matrix.
    for (int32_t j = 0; j < N; ++j) {
        const double c = C[packed_index(j, j)];
        r.scale[j] = c != 0 ? 1 / std::sqrt(c) : 0;
    }
    for (int32_t j = 0; j < N; ++j)
        for (int32_t l = 0; l <= j; ++l)
            correlation[packed_index(j, l)] = r.scale[j] * r.scale[l] * C[packed_index(j, l)];
    std::memcpy(s->sweep_work, r.scale, 8 * static_cast<size_t>(N));

    // -1 alone: the eigenvalues came from the bisection fallback and the
    // decomposition is complete.
    const int rc = symmetric_eigen(N, correlation, r.values, N, r.vectors, eigen_work, &stop_step_if_interrupted);
    if (rc != 0 && rc != -1) {
        print_catalog_message(msg::ridge_eigen_failed);
        return 4;
    }
    for (int32_t d = 0; d < r.ndep; ++d) {
        stop_step_if_interrupted();
        for (int32_t l = 0; l < N; ++l) {
            double sum = 0;
            for (int32_t j = 0; j < N; ++j) sum += r.v(l, j) * r.scale[j] * C[packed_index(N + d, j)];
            r.z[int64_t{d} * N + l] = sum;
        }
    }
    for (int32_t l = 0; l < N; ++l) {
        double sum = 0;
        for (int32_t j = 0; j < N; ++j) sum += r.v(l, j) * r.scale[j] * r.means[j];
        r.m[l] = sum;
    }
    take_precise_fit(r, work);

    // Ridge constants, in increasing order.  The statement's list is left
    // as parsed; the sorted copy is this call's.  A negative value is
    // refused where the list gives it: the values before it are written (in
    // increasing order), those from it on are not.
    int32_t count = 0;
    const double* given = value_list(s, model_cell::ridge, proc_cell::ridge, &count);
    s->outest.ridge_value_count = 0;
    double* constants = nullptr;
    if (count == 0) {
        print_catalog_message(msg::value_list_empty, int64_t{8}, "RIDGE   ");
        return 1;
    }
    if (count > 0) {
        s->outest.ridge_value_count = count;
        constants = work.take<double>(count);
        if (work.failed) {
            if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
            return 1;
        }
        std::copy(given, given + count, constants);
    }
    int32_t accepted = 0;
    while (accepted < count && !(constants[accepted] < -zero_tolerance)) ++accepted;
    if (count > 0) std::stable_sort(constants, constants + accepted);
    if (r.file) {
        s->outest.ridge_record_count = 0;
        if (xcpoint(s->ridge_file, 0) != 0) {
            print_catalog_message(msg::fit_statistics_file_not_positioned);
            return 1;
        }
    }
    double last = 0;
    for (int32_t c = 0; c < count; ++c) {
        const double k = constants[c];
        if (c == accepted) {
            print_catalog_message(msg::ridge_value_negative);
            keep_rows_written(s, s->outest_data_set);
            return 1;
        }
        for (int32_t l = 0; l < N; ++l) {
            r.h[l] = r.values[l] + k >= zero_tolerance ? 1 / (r.values[l] + k) : 0;
            r.o[l] = r.h[l] * r.values[l];
        }
        if (write_ridge_outest_rows(r, k, 0, 1) != 0) return 1;
        last = k;
    }
    if (r.file) s->outest.ridge_last_value = last;

    // Omitted components, in the order given.
    for (int32_t l = 0; l < N; ++l) r.o[l] = 1;
    const double* omitted = value_list(s, model_cell::pcomit, proc_cell::pcomit, &count);
    for (int32_t c = 0; c < count; ++c) {
        const double value = omitted[c];
        const double truncated = std::trunc(value);
        if (!(truncated >= 0 && truncated < N) || value != truncated) {
            print_catalog_message(msg::pcomit_value_invalid);
            keep_rows_written(s, s->outest_data_set);
            return 1;
        }
        const int32_t U = static_cast<int32_t>(truncated);
        for (int32_t l = 0; l < N; ++l) r.h[l] = l < N - U && r.values[l] > ipc_eigenvalue_floor ? 1 / r.values[l] : 0;
        if (write_ridge_outest_rows(r, -1.0, U, 0) != 0) return 1;
    }
    return 0;
}

}  // namespace lfx
