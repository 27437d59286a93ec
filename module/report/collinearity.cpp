// Collinearity diagnostics (Belsley, Kuh and Welsch, Regression
// Diagnostics, 1980): the eigenvalues of the regressors' crossproducts
// scaled to unit diagonal, the condition indices sqrt(largest / each) and,
// per regressor, the share of its estimate's variance that each eigenvalue
// accounts for.  Without the intercept the crossproducts are taken about
// the means (the group's corrected crossproducts, as the intercept's sweep
// would leave them).
#include "report/collinearity.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "frame/host_binding.h"
#include "frame/interrupt.h"
#include "frame/messages.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/text.h"
#include "matrix/eigen.h"
#include "crossproducts/model_crossproducts.h"
#include "matrix/packed.h"
#include "frame/subsystems.h"

namespace lfx {

namespace {

// Builds one table of collinearity figures for the regressors now in the model and sends it to the
// output manager. The crossproducts are copied, cut down to the chosen regressors, scaled and
// handed to the eigen routine, and one row then goes out per eigenvalue. Columns are defined with
// the addresses of local variables and of the proportions array, so a row is made by filling these
// and sending an add_row without cells. The state's sweep_work serves in turn the intercept's
// sweep, the scale factors and the variance sums, so one use must be over before the next begins.
constexpr double eigenvalue_floor = 1e-12;
constexpr double centred_diagonal_tolerance = 1.110223024625157e-14;

pxo_attribute text_cell(uint16_t key, const char* text, int64_t length) {
    return cell_string(key, make_string(text, length));
}

// The table's scratch, from the step pool, freed on every way out.
struct collinearity_arrays {
    memory_pool* pool = context()->step_pool;
    double* values = nullptr;
    double* vectors = nullptr;
    double* work = nullptr;
    double* proportions = nullptr;
    char* label = nullptr;

    // With m 0 the count of 1 keeps the requests above zero bytes. A failed request leaves its
    // pointer null, and the destructor still frees the blocks that were obtained.
    bool allocate(int32_t m, int64_t label_bytes) {
        const int64_t count = m > 0 ? m : 1;
        values = static_cast<double*>(pool_alloc_2006(pool, 8 * count));
        vectors = static_cast<double*>(pool_alloc_2006(pool, 8 * count * count));
        work = static_cast<double*>(pool_alloc_2006(pool, 8 * 9 * count));
        proportions = static_cast<double*>(pool_alloc_2006(pool, 8 * count));
        label = static_cast<char*>(pool_alloc_2006(pool, label_bytes));
        return values != nullptr && vectors != nullptr && work != nullptr && proportions != nullptr && label != nullptr;
    }
    ~collinearity_arrays() {
        for (void* block : {static_cast<void*>(values), static_cast<void*>(vectors), static_cast<void*>(work),
                            static_cast<void*>(proportions), static_cast<void*>(label)})
            if (block != nullptr) pool_free(pool, block);
    }
};

// Closes the table before its template handle goes back to the manager. Both returns after the
// template is applied, the failed eigen routine's and the normal one, come through here.
void end_table(void* manager, void* table, void* handle) {
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table, pxo_op::end_table, 0, none);
    pxo_attribute release[] = {cell_address(pxo_key::template_handle, pxo_type::handle, handle)};
    pxo_send(manager, pxo_op::release, release);
}

}  // namespace

int32_t report_collinearity(procedure_state* state, bool no_intercept, double* matrix_copy, char* selection) {
    const int32_t j0 = state->nvars + 1;
    // Column 0 is the intercept's and the dependents come last, so w is the first dependent's
    // column: nvars 5 with ndep 2 gives j0 6 and w 4.
    const int32_t w = j0 - state->ndep;
    const int32_t c0 = state->has_intercept ? 0 : 1;
    const int32_t start = no_intercept ? 1 : c0;
    const int32_t name_width = state->name_width;

    const char* text307 = nullptr;
    int32_t length307 = 0;
    // Without the catalog text the column label is just the blank and the name.
    if (get_catalog_text(msg::proportion_of_variation_heading, &text307, &length307) != 0 || text307 == nullptr)
        length307 = 0;
    const int64_t label_length = int64_t{length307} + 1 + name_width;

    // Counted from c0, so an intercept that no_intercept drops later is included and m cannot
    // exceed the order allocated here.
    int32_t in_model = 0;
    for (int32_t c = c0; c < w; ++c)
        if (state->in_model[c] != 0) ++in_model;
    collinearity_arrays a;
    if (!a.allocate(in_model, label_length)) {
        if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
        return 1;
    }

    // The sweep's outcome for column 0 is read back from selection, so the marks start at '0';
    // later the same bytes say which columns to keep.
    std::memset(selection, '0', static_cast<size_t>(j0));
    // Sweeping, compacting and scaling change the copy; the raw diagonals in sscp_copy are still
    // needed below to judge the centred ones.
    std::memcpy(matrix_copy, state->sscp_copy, sizeof(double) * static_cast<size_t>(packed_size(j0)));
    if (no_intercept && state->has_intercept) {
        sweep_pivot(matrix_copy, 0, j0, selection, state->sweep_work, state->singular * state->original_diagonal[0]);
        if (selection[0] != '0') centred_working_block(state, matrix_copy);
        // Clearing the intercept's mark makes the compaction drop its row and column.
        selection[0] = '0';
        // Corrected sums reduced from raw ones: a column constant in the
        // data is all rounding once centred.  (Summed about a centre, such a
        // column is exactly 0.)
        for (int32_t c = 1; c < w && !state->sums_centred; ++c) {
            double& diagonal = matrix_copy[packed_index(c, c)];
            // A raw diagonal of 1e6 puts the limit near 1.1e-8: a centred diagonal below that, or
            // a negative one, becomes 0 and the scaling then blanks the regressor.
            if (centred_diagonal_tolerance * state->sscp_copy[packed_index(c, c)] > diagonal) diagonal = 0;
        }
    }
    int32_t m = 0;
    for (int32_t c = start; c < w; ++c)
        if (state->in_model[c] != 0) {
            selection[c] = '1';
            ++m;
        }
    // From here on the kept columns are addressed by their position 0 to m - 1 in the packed
    // triangle, no longer by their column number c.
    compact_packed_matrix(matrix_copy, j0, selection);
    // Returns before the table is created, so there is nothing to close. Below this point m is at
    // least 1, which values[m - 1] and first_name rely on.
    if (m == 0) {
        print_catalog_message(msg::collinearity_no_regressors);
        return 0;
    }

    // Column label: text 307, a blank, then the variable's name.
    std::memcpy(a.label, text307, static_cast<size_t>(length307));
    a.label[length307] = ' ';
    char* label_name = a.label + length307 + 1;

    void* manager = state->output_manager;
    pxo_attribute create[] = {
        cell_text(pxo_key::name_space, "pxo", 3),
        cell_text(pxo_key::kind, "data", 4),
        cell_new_handle(pxo_key::new_handle),
        cell_integer(pxo_key::minus_one, -1),
        text_cell(pxo_key::name, no_intercept ? "CollinDiagNoInt" : "CollinDiag", -1),
        cell_string(pxo_key::label,
                    make_message_string(no_intercept ? msg::collinearity_adjusted_label : msg::collinearity_label))};
    pxo_send(manager, pxo_op::create_object, create);
    // The new handle comes back in the cell that asked for it, so the index 2 must follow the
    // order of the cells above; apply[0] below works the same way.
    void* table = create[2].value.address;

    // The table holds the addresses of these three and of the proportions, so they must stay in
    // place until the last row is sent.
    int32_t number = 0;
    double eigenvalue = 0, condition_index = 0;
    {
        pxo_attribute n_cells[] = {cell_integer(pxo_key::value_kind, 3), text_cell(pxo_key::name, "Number", -1),
                                   cell_address(pxo_key::column_slot, pxo_type::slot, &number)};
        pxo_send(table, pxo_op::define_column, n_cells);
        pxo_attribute e_cells[] = {cell_integer(pxo_key::value_kind, 5), text_cell(pxo_key::name, "Eigenvalue", -1),
                                   cell_address(pxo_key::column_slot, pxo_type::slot, &eigenvalue)};
        pxo_send(table, pxo_op::define_column, e_cells);
        pxo_attribute c_cells[] = {cell_integer(pxo_key::value_kind, 5), text_cell(pxo_key::name, "ConditionIndex", -1),
                                   cell_address(pxo_key::column_slot, pxo_type::slot, &condition_index)};
        pxo_send(table, pxo_op::define_column, c_cells);
    }
    const char* first_name = nullptr;
    const char* last_name = nullptr;
    for (int32_t c = start; c < w; ++c)
        if (selection[c] == '1') {
            if (first_name == nullptr) first_name = state->column_names[c];
            last_name = state->column_names[c];
        }
    // j is the position among the kept regressors and matches v in the row loop: kept columns 1, 3
    // and 4 get proportions 0, 1 and 2.
    int32_t j = 0;
    for (int32_t c = start; c < w; ++c) {
        if (selection[c] != '1') continue;
        const char* name = state->column_names[c];
        const int64_t length = trimmed_length(name, name_width);
        // The full width is copied so that blanks wipe out what a longer name left from the column
        // before.
        std::memcpy(label_name, name, static_cast<size_t>(name_width));
        // Room for the longest case: six cells, four more for the first regressor's span, and the
        // label make 11.
        pxo_attribute cells[11];
        int64_t k = 0;
        cells[k++] = cell_integer(pxo_key::value_kind, 5);
        cells[k++] = text_cell(pxo_key::template_name, "VarProp", -1);
        cells[k++] = cell_address(pxo_key::column_slot, pxo_type::slot, &a.proportions[j]);
        cells[k++] = text_cell(pxo_key::name, name, length);
        cells[k++] = text_cell(pxo_key::dynamic_name, "varhead", -1);
        cells[k++] = text_cell(pxo_key::value, name, length);
        if (j == 0) {
            cells[k++] = text_cell(pxo_key::dynamic_name, "spans", -1);
            cells[k++] = text_cell(pxo_key::value, first_name, trimmed_length(first_name, name_width));
            cells[k++] = text_cell(pxo_key::dynamic_name, "spane", -1);
            cells[k++] = text_cell(pxo_key::value, last_name, trimmed_length(last_name, name_width));
        }
        // The name's trailing blanks are cut: a text of 10 bytes and names of 32 give label_length
        // 43, and a name of 5 sends 43 - 32 + 5 = 16 bytes.
        cells[k++] = text_cell(pxo_key::label, a.label, label_length - name_width + length);
        pxo_send(table, pxo_op::define_column, k, cells);
        ++j;
    }
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table, pxo_op::end_columns, 0, none);
    pxo_attribute apply[] = {
        cell_new_handle(pxo_key::template_handle), cell_address(pxo_key::data_object, pxo_type::handle, table),
        text_cell(pxo_key::template_name, "Vesk.LFX.CollinDiag", -1), text_cell(pxo_key::dynamic_name, "head", -1),
        cell_string(pxo_key::value,
                    make_message_string(no_intercept ? msg::collinearity_adjusted_title : msg::collinearity_title))};
    pxo_send(manager, pxo_op::apply_template, apply);
    void* handle = apply[0].value.address;

    // Unit diagonal; a zero diagonal leaves its row and column zero, and so
    // does a subnormal one (a regressor of values near 1e-160): its few
    // significant bits give no diagnostic, and the square of its scale
    // would overflow.
    double* x = matrix_copy;
    double* scale = state->sweep_work;
    for (int32_t i = 0; i < m; ++i) {
        const double d = x[packed_index(i, i)];
        scale[i] = std::isnormal(d) ? 1 / std::sqrt(d) : 0;
    }
    // Diagonals 4 and 25 give scales 0.5 and 0.2, so a crossproduct of 8 becomes 0.8.
    for (int32_t i = 0; i < m; ++i)
        for (int32_t k = 0; k <= i; ++k) x[packed_index(i, k)] *= scale[i] * scale[k];

    // The code below counts on eigenvalues in descending order and on vector k filling the m
    // doubles from k * m.
    const int32_t rc = symmetric_eigen(m, x, a.values, m, a.vectors, a.work, &stop_step_if_interrupted);
    // -1 alone: the eigenvalues came from the bisection fallback and the
    // decomposition is complete.
    if (rc != 0 && rc != -1) {
        print_catalog_message(msg::collinearity_eigenvalues_failed);
        // The table is already open and its template applied, so both must be ended before the
        // error is returned.
        end_table(manager, table, handle);
        return rc;
    }

    // The last eigenvalue is the smallest, so it alone decides. The floor keeps the divisions
    // below finite and the square root real when rounding leaves an eigenvalue at 0 or slightly
    // negative.
    const bool floored = a.values[m - 1] < eigenvalue_floor;
    if (floored)
        for (int32_t k = 0; k < m; ++k)
            if (a.values[k] < eigenvalue_floor) a.values[k] = eigenvalue_floor;
    // The largest eigenvalue as floored: when every eigenvalue is below the
    // floor (a lone constant regressor) the indices are 1, never 0.
    const double largest = a.values[0];

    double* sums = state->sweep_work;
    // Each sum is the regressor's variance in scaled units, before the error variance is applied.
    // Two regressors correlated 0.8 have eigenvalues 1.8 and 0.2 and squared elements 0.5, so the
    // sum is 0.5 / 1.8 + 0.5 / 0.2 = 2.78.
    for (int32_t v = 0; v < m; ++v) {
        double s = 0;
        for (int32_t k = 0; k < m; ++k) {
            const double e = a.vectors[int64_t{k} * m + v];
            s += e * e / a.values[k];
        }
        sums[v] = s;
    }
    for (int32_t k = 0; k < m; ++k) {
        stop_step_if_interrupted();
        number = k + 1;
        eigenvalue = a.values[k];
        // With eigenvalues 1.8 and 0.2 the indices are 1 and 3.
        condition_index = std::sqrt(largest / a.values[k]);
        for (int32_t v = 0; v < m; ++v) {
            const double e = a.vectors[int64_t{k} * m + v];
            // Dividing by the sum over all eigenvalues makes a regressor's shares add up to 1 down
            // the rows; in the example above they are 0.1 and 0.9.
            a.proportions[v] = e * e / a.values[k] / sums[v];
        }
        // The row carries no cells of its own, so number, eigenvalue, condition_index and the
        // proportions must all be set before this call.
        pxo_send(table, pxo_op::add_row, 0, none);
    }
    end_table(manager, table, handle);
    // The note follows the closed table and goes to the manager; it appears when at least one
    // eigenvalue was replaced by the floor.
    if (floored) {
        pxo_attribute note[] = {cell_string(pxo_key::text, make_message_string(msg::eigenvalues_raised))};
        pxo_send(manager, pxo_op::add_text, note);
    }
    return 0;
}

}  // namespace lfx
