// The CrossProducts table: the model's unswept X'X with the dependents and
// any restriction rows.
#include <cstring>

#include "frame/host_binding.h"
#include "statements/model.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/subsystems.h"

namespace lfx {

// Sends the crossproducts matrix of the current model to the output manager as one labelled square
// table. Columns are marked first, then a copy of the packed matrix is compacted to the marked
// ones, and names and labels are gathered in the same order so that they line up with its rows.
// The state's own matrix is left as it is. Without a stored matrix the result is 0 and nothing is
// printed; a failed allocation gives 1.
int32_t print_crossproducts_table() {
    procedure_state* s = current_state();
    memory_pool* pool = context()->step_pool;
    const int32_t columns = s->nvars + 1;
    const int32_t m = columns + (s->restrict_rows > 0 ? s->restrict_rows : 0);
    if (s->sscp_copy == nullptr) return 0;
    // Lower triangle with diagonal, restriction rows included: order 4 takes 10 doubles. The
    // product is formed in 64 bits so that a large order does not overflow.
    const int64_t packed = static_cast<int64_t>(m) * (m + 1) / 2;
    auto* marks = static_cast<char*>(pool_alloc_2004(pool, m));
    auto* matrix = static_cast<double*>(pool_alloc_2004(pool, 8 * packed));
    if (marks == nullptr || matrix == nullptr) {
        const int32_t pending = pending_host_condition();
        if (pending > 0) report_host_condition(pending);
        return 1;
    }
    std::memset(marks, '0', static_cast<size_t>(m));
    const int32_t c = columns - s->ndep;
    for (int32_t j = 0; j < c; ++j) {
        bool in = false;
        // With one model common to all dependents in_model decides. Otherwise a regressor is shown
        // as soon as any dependent's row of model_include has it, each row being `columns` entries
        // long. Where the array consulted is null no regressor is marked.
        if (s->common_model == 1) {
            in = s->in_model != nullptr && s->in_model[j] > 0;
        } else if (s->model_include != nullptr) {
            for (int32_t d = 0; d < s->ndep && !in; ++d)
                in = s->model_include[static_cast<int64_t>(d) * columns + j] > 0;
        }
        if (in) marks[j] = '1';
    }
    // Dependents and restriction rows are kept whatever the model holds.
    for (int32_t j = c; j < m; ++j) marks[j] = '1';
    std::memcpy(matrix, s->sscp_copy, 8 * static_cast<size_t>(packed));
    // e is the order after compaction and sizes the name and label buffers as well as the table.
    const int32_t e = compact_packed_matrix(matrix, m, marks);
    const int32_t width = s->name_width > 0 ? s->name_width : 8;
    const int32_t label_width = s->label_width;
    auto* names = static_cast<char*>(pool_alloc_2004(pool, int64_t{e} * width + 1));
    char* labels = label_width > 0 ? static_cast<char*>(pool_alloc_2004(pool, int64_t{e} * label_width + 1)) : nullptr;
    if (names == nullptr || (label_width > 0 && labels == nullptr)) {
        const int32_t pending = pending_host_condition();
        if (pending > 0) report_host_condition(pending);
        return 1;
    }
    // Names and labels are fixed-width fields without terminators, so the blank fill is what a
    // column lacking one will show.
    std::memset(names, ' ', static_cast<size_t>(e) * width);
    if (labels != nullptr) std::memset(labels, ' ', static_cast<size_t>(e) * label_width);
    int32_t k = 0;
    for (int32_t j = 0; j < m; ++j) {
        if (marks[j] != '1') continue;
        // A column's own name comes first; a restriction row without one gets RESTRICT, cut to the
        // field when the width is below 8.
        if (s->column_names != nullptr && s->column_names[j] != nullptr)
            std::memcpy(names + int64_t{k} * width, s->column_names[j], static_cast<size_t>(width));
        else if (j >= columns)
            std::memcpy(names + int64_t{k} * width, "RESTRICT", width < 8 ? width : 8);
        // Labels are reached through name_index, which is consulted for analysis columns and not
        // for restriction rows; those keep a blank label.
        if (labels != nullptr && j < columns && s->column_labels != nullptr && s->name_index != nullptr) {
            const char* label = s->column_labels[s->name_index[j]];
            if (label != nullptr)
                std::memcpy(labels + int64_t{k} * label_width, label, static_cast<size_t>(label_width));
        }
        // k moves on for marked columns alone, in step with the compaction: marks 1011 put columns
        // 0, 2 and 3 in fields 0, 1 and 2.
        ++k;
    }
    pxo_attribute reset[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_reset, 3)};
    pxo_send(s->output_manager, pxo_op::set_context, reset);
    int32_t format = 98;
    // The matrix is symmetric, so one names buffer serves both rows and columns. Matrix, names,
    // labels and format go in by address and must stay in place until add_matrix has been sent;
    // the buffers are freed after it. Without labels their address is null.
    pxo_attribute cells[] = {cell_string(pxo_key::template_name, make_string("Vesk.LFX.CrossProducts", -1)),
                             cell_string(pxo_key::name, make_string("CrossProducts", -1)),
                             cell_string(pxo_key::label, make_message_string(msg::model_crossproducts_label)),
                             cell_address(pxo_key::matrix_values, pxo_type::doubles, matrix),
                             cell_integer(pxo_key::matrix_rows, e),
                             cell_integer(pxo_key::matrix_columns, e),
                             cell_address(pxo_key::row_names, pxo_type::fields, names),
                             cell_integer(pxo_key::row_name_stride, width),
                             cell_integer(pxo_key::row_name_width, width),
                             cell_address(pxo_key::column_names, pxo_type::fields, names),
                             cell_integer(pxo_key::column_name_stride, width),
                             cell_integer(pxo_key::column_name_width, width),
                             cell_text(pxo_key::storage_code, "sb", 2),
                             cell_integer(pxo_key::key_278, 12),
                             cell_address(pxo_key::format_code, pxo_type::integer_address, &format),
                             cell_address(pxo_key::row_labels, pxo_type::fields, labels),
                             cell_integer(pxo_key::row_label_stride, label_width),
                             cell_integer(pxo_key::row_label_width, label_width),
                             cell_integer(pxo_key::key_280, 1)};
    pxo_send(s->output_manager, pxo_op::add_matrix, cells);
    pool_free(pool, marks);
    pool_free(pool, matrix);
    pool_free(pool, names);
    if (labels != nullptr) pool_free(pool, labels);
    return 0;
}

}  // namespace lfx
