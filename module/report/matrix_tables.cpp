// The matrix tables of a fitted dependent: the swept crossproducts of the
// model's columns bordered by the dependent (InvXPX), the covariance and the
// correlations of the estimates (CovB, CorrB) and the estimates after each
// column entered (SeqParmEst).
#include <cmath>
#include <cstring>

#include "frame/host_binding.h"
#include "contract/missing.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "report/fitted_report.h"
#include "frame/subsystems.h"

namespace lfx {

namespace {

// Each report builds one table in scratch that the fitted_report holds. It fills names and labels
// in the order of the kept columns, marks those columns in selection, compacts a copy of the
// packed matrix to match, and hands the result to add_matrix, which sends it to the output
// manager. The scratch is shared, so a table must be sent before the next one is built. CorrB
// continues from the copy that CovB may already have scaled. The sequential estimates skip the
// copying and send a stored matrix directly.
constexpr double stderr_tolerance = 1.110223024625157e-12;
// These are objects rather than literals because a request carries the address of its format code.
const int32_t format_best = 98;
const int32_t format_four = 4;

// The request owns nothing: values and format must stay alive until add_matrix has sent them. One
// order serves for both rows and columns.
struct matrix_request {
    const char* template_name;
    const char* name;
    catalogue_message label;
    const char* storage;
    const int32_t* format;
    const double* values;
    int32_t order;
    void* second_label = nullptr;  // InvXPX only
    bool row_labels = true;        // SeqParmEst's rows have names only
};

// There are 13 fixed cells, 3 for row names, 3 for row labels (or 1 flag instead) and at most 1
// second label. That makes 20, the size of the array, so a new cell needs a larger array.
void add_matrix(fitted_report& r, const matrix_request& m) {
    procedure_state* s = r.s;
    const char* labels = r.M > 0 && r.labels != nullptr ? r.labels[0] : nullptr;
    pxo_attribute cells[20] = {cell_string(pxo_key::template_name, make_string(m.template_name, -1)),
                               cell_string(pxo_key::name, make_string(m.name, -1)),
                               cell_string(pxo_key::label, make_message_string(m.label)),
                               cell_address(pxo_key::matrix_values, pxo_type::doubles, m.values),
                               cell_integer(pxo_key::matrix_rows, m.order),
                               cell_integer(pxo_key::matrix_columns, m.order),
                               cell_address(pxo_key::column_names, pxo_type::record, r.names[0]),
                               cell_integer(pxo_key::column_name_stride, r.L),
                               cell_integer(pxo_key::column_name_width, r.L),
                               cell_text(pxo_key::storage_code, m.storage, 2),
                               cell_integer(pxo_key::key_278, 12),
                               cell_address(pxo_key::format_code, pxo_type::integer_address, m.format),
                               cell_integer(pxo_key::key_280, 1)};
    int64_t count = 13;
    // Rows are named by their columns; SeqParmEst's row k is named by the
    // column that entered at that row, which is its k-th column.
    cells[count++] = cell_address(pxo_key::row_names, pxo_type::record, r.names[0]);
    // Names are found by stepping L bytes from names[0], so the entries must lie in one block, L
    // apart, in row order.
    cells[count++] = cell_integer(pxo_key::row_name_stride, r.L);
    cells[count++] = cell_integer(pxo_key::row_name_width, r.L);
    if (m.row_labels) {
        cells[count++] = cell_address(pxo_key::row_labels, pxo_type::record, labels);
        cells[count++] = cell_integer(pxo_key::row_label_stride, r.M);
        cells[count++] = cell_integer(pxo_key::row_label_width, r.M);
    } else {
        cells[count++] = cell_integer(pxo_key::key_366, 1);
    }
    if (m.second_label != nullptr) cells[count++] = cell_string(pxo_key::second_label, m.second_label);
    pxo_send(s->output_manager, pxo_op::add_matrix, count, cells);
}

// Copies the name and label of column c into entry k of the arrays.
void name_entry(fitted_report& r, int32_t k, int32_t c) {
    copy_field(r.names[k], r.name_of(c), r.L);
    // label_of gives null for a column without a label, and copy_field then writes blanks, so no
    // text of an earlier table stays in the entry.
    if (r.M > 0 && r.labels != nullptr) copy_field(r.labels[k], r.label_of(c), r.M);
}

}  // namespace

void report_inverse_matrix(fitted_report& r) {
    const int32_t J = r.J;
    std::memset(r.selection, '0', static_cast<size_t>(J));
    int32_t k = 0;
    for (int32_t c = r.c0; c <= r.v; ++c) {
        // Columns from W up to the dependent's own are passed over, and so are regressors outside
        // the model.
        if ((c < r.W && r.in_model(c)) || c == r.v) {
            r.selection[c] = '1';
            name_entry(r, k++, c);
        }
    }
    std::memcpy(r.matrix_copy, r.S, 8 * static_cast<size_t>(packed_size(J)));
    for (int32_t row = r.J0; row < J; ++row) {
        r.selection[row] = '1';
        copy_field(r.names[k], "RESTRICT", r.L);
        if (r.M > 0 && r.labels != nullptr) std::memset(r.labels[k], ' ', static_cast<size_t>(r.M));
        ++k;
        // Only the copy changes sign, and r.S keeps its value. This must come before the
        // compaction, because row and r.v are positions in the full matrix.
        r.matrix_copy[packed_index(row, r.v)] = -r.matrix_copy[packed_index(row, r.v)];
    }
    const int32_t m = compact_packed_matrix(r.matrix_copy, J, r.selection);
    bool agree = true;
    // The selection follows the model while the flags follow the sweep. One column on which they
    // differ is enough to change the title to the one for a model not of full rank.
    for (int32_t c = r.c0; c < r.v; ++c) agree = agree && (r.flags[c] == '0') == (r.selection[c] == '0');
    if (!agree) {
        // After compaction a column is found by its rank among the kept ones. With columns 0, 2
        // and 3 kept, column 2 is at position 1.
        int32_t position = 0;
        for (int32_t c = r.c0; c < r.v; ++c) {
            if (r.selection[c] == '0') continue;
            // A regressor the sweep left out has no inverse: its row and
            // column (its estimate in the dependent's row among them) are
            // 0, not the rounding that the sweeps of later columns left.
            if ((r.flags[c] == '0') != (r.selection[c] == '0'))
                for (int32_t e = 0; e < m; ++e) r.matrix_copy[packed_index(position, e)] = 0;
            ++position;
        }
    }
    matrix_request request{"Vesk.LFX.InvXPX", "InvXPX", msg::xpx_inverse_label, "sb", &format_best, r.matrix_copy, m};
    request.second_label = make_message_string(agree ? msg::model_full_rank_title : msg::model_not_full_rank_title);
    add_matrix(r, request);
}

void report_covariance_matrices(fitted_report& r) {
    procedure_state* s = r.s;
    const model_option_bytes& o = s->model_options;
    // Rows are packed one after another, so copying the first packed_size(J0) values takes the
    // leading J0 rows and leaves the restriction rows behind.
    std::memcpy(r.matrix_copy, r.S, 8 * static_cast<size_t>(packed_size(r.J0)));
    std::memset(r.selection, '0', static_cast<size_t>(r.J0));
    int32_t k = 0;
    for (int32_t c = r.c0; c < r.W; ++c) {
        if (r.flags[c] == '0') continue;
        const double p = s->pivot_products[c];
        // The diagonal must exceed a tolerance scaled by the column's original size and squared
        // pivot product. With an original diagonal of 100 and p = 1, the limit is about 1.11e-10,
        // and a column at or below it is left out of both tables.
        if (stderr_tolerance * s->original_diagonal[c] * p * p < std::fabs(r.at(c, c))) {
            r.selection[c] = '1';
            name_entry(r, k++, c);
        }
    }
    const int32_t m = compact_packed_matrix(r.matrix_copy, r.J0, r.selection);
    const int64_t size = packed_size(m);
    if (o.covb) {
        if (r.fit->mse_positive) {
            // The scaling is done in place. CorrB is unaffected, because the factor cancels when
            // each value is divided by two square roots.
            for (int64_t i = 0; i < size; ++i) r.matrix_copy[i] *= r.fit->mse;
            if (m == 0)
                print_catalog_message(msg::covariance_no_parameters);
            else
                add_matrix(r, {"Vesk.Lfx.CovB", "CovB", msg::covariance_of_estimates_label, "sb", &format_best,
                               r.matrix_copy, m});
        } else {
            print_catalog_message(msg::covariance_needs_positive_mse);
        }
    }
    if (o.corrb) {
        double* scale = s->sweep_work;
        // The square roots are all taken before any division, since the next loop overwrites the
        // diagonal. With diagonals 4 and 9 and a covariance of 3, the correlation is 3 / (2 * 3) =
        // 0.5. A diagonal that is not positive gets scale 0, which makes its row and column
        // missing.
        for (int32_t i = 0; i < m; ++i) {
            const double diagonal = r.matrix_copy[packed_index(i, i)];
            scale[i] = diagonal > 0 ? std::sqrt(diagonal) : 0;
        }
        for (int32_t i = 0; i < m; ++i)
            for (int32_t e = 0; e <= i; ++e) {
                double& x = r.matrix_copy[packed_index(i, e)];
                x = scale[i] != 0 && scale[e] != 0 ? x / (scale[i] * scale[e]) : missing_dot();
            }
        if (m == 0)
            print_catalog_message(msg::correlation_no_parameters);
        else
            add_matrix(r, {"Vesk.Lfx.CorrB", "CorrB", msg::correlation_of_estimates_label, "sf", &format_four,
                           r.matrix_copy, m});
    }
}

// Returns 1 only when a condition is pending after the allocations. A model without regressors
// prints its message and returns 0.
int32_t report_sequential_estimates(fitted_report& r) {
    procedure_state* s = r.s;
    if (r.names == nullptr) {
        memory_pool* pool = context()->step_pool;
        const int64_t entries = static_cast<int64_t>(r.W) + 1;
        // A name width of 0 still gets one byte per entry, so the block never has size zero.
        const int64_t width = r.L > 0 ? r.L : 1;
        r.names = static_cast<char**>(pool_alloc_2004(pool, 8 * entries));
        r.names_block = static_cast<char*>(pool_alloc_2004(pool, width * entries));
        if (report_pending_condition() != 0) return 1;
        std::memset(r.names_block, ' ', static_cast<size_t>(width * entries));
        for (int64_t i = 0; i < entries; ++i) r.names[i] = r.names_block + i * width;
    }
    int32_t k = 0;
    for (int32_t c = r.c0; c < r.W; ++c)
        if (r.flags[c] != '0') copy_field(r.names[k++], r.name_of(c), r.L);
    if (r.p < 1 || s->seq_matrices == nullptr) {
        print_catalog_message(msg::seqb_no_regressors);
        return 0;
    }
    // The stored matrices lie one after another by dependent, each W(W+1)/2 values long. With W =
    // 4 a block holds 10 values, and the one for r.d = 2 starts at value 20.
    const int64_t block = static_cast<int64_t>(r.W) * (r.W + 1) / 2;
    matrix_request request{"Vesk.Lfx.SeqParmEst",
                           "SeqParmEst",
                           msg::sequential_estimates_label,
                           "lf",
                           &format_best,
                           static_cast<const double*>(s->seq_matrices) + r.d * block,
                           r.p};
    request.row_labels = false;
    add_matrix(r, request);
    return 0;
}

}  // namespace lfx
