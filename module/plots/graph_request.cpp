/*
 * Collects attribute cells into lists and sends them to the output system, which builds the data
 * tables and graphs. A hidden_table is used in a fixed order: construct it, define columns, apply
 * a template, add rows, finish. Applying the template passes a slot for the data reference, and
 * that reference is what a graph_request is constructed with. The request then gathers its name
 * and value cells, directly or in blocks, and sends them in a single operation.
 */
#include "plots/graph_request.h"

#include "frame/host_binding.h"
#include "frame/pxo.h"

namespace lfx {

hidden_table::hidden_table(void* manager, const char* name, void* label) : manager_(manager) {
    pxo_attribute create[7] = {cell_text(pxo_key::name_space, "pxo", 3), cell_text(pxo_key::kind, "data", 4),
                               cell_new_handle(pxo_key::new_handle), cell_integer(pxo_key::minus_one, -1),
                               cell_string(pxo_key::name, make_string(name, -1))};
    int64_t count = 5;
    if (label != nullptr) create[count++] = cell_string(pxo_key::label, label);
    pxo_send(manager_, pxo_op::create_object, count, create);
    // The new handle comes back in the third cell. If it is null, the methods that send to the
    // table return without doing anything, so callers need not test after each step.
    table_ = create[2].value.address;
}

void hidden_table::column(const char* name, int32_t kind, void* slot, void* label, int32_t width,
                          const char* template_name, const void* descriptor, const char* print_name, bool print,
                          const pxo_attribute* extra, int32_t extra_count) {
    if (table_ == nullptr) return;
    // Three cells are fixed and the optional arguments add up to six more. With all of them
    // present, 9 of the 12 places are taken and at most 3 extra cells fit; further ones are
    // dropped.
    pxo_attribute cells[12] = {cell_string(pxo_key::name, make_string(name, -1)),
                               cell_integer(pxo_key::value_kind, kind),
                               cell_address(pxo_key::column_slot, pxo_type::slot, slot)};
    int64_t count = 3;
    if (label != nullptr) cells[count++] = cell_string(pxo_key::label, label);
    if (width > 0) cells[count++] = cell_integer(pxo_key::char_width, width);
    if (template_name != nullptr) cells[count++] = cell_string(pxo_key::template_name, make_string(template_name, -1));
    if (descriptor != nullptr) cells[count++] = cell_address(pxo_key::variable_descriptor, pxo_type::record, descriptor);
    if (print_name != nullptr) {
        cells[count++] = cell_string(pxo_key::dynamic_name, make_string(print_name, -1));
        cells[count++] = cell_character(pxo_key::value, print ? 1 : 0);
    }
    for (int32_t k = 0; k < extra_count && count < 12; ++k) cells[count++] = extra[k];
    pxo_send(table_, pxo_op::define_column, count, cells);
}

void hidden_table::dynamic(const char* name, double value) {
    if (table_ == nullptr) return;
    pxo_attribute cells[] = {cell_string(pxo_key::dynamic_name, make_string(name, -1)),
                             cell_number(pxo_key::value, value)};
    pxo_send(table_, pxo_op::set_dynamic, cells);
}

void hidden_table::apply(const char* template_name) {
    if (table_ == nullptr) return;
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    // Ends the column definitions before the template is applied, so every column call has to come
    // before apply. The one-element array only supplies an address, since the count is 0.
    pxo_send(table_, pxo_op::end_columns, 0, none);
    const pxo_attribute graph_flag = cell_flag(pxo_key::graph_data, true);
    pxo_attribute apply[] = {cell_new_handle(pxo_key::template_handle),
                             cell_address(pxo_key::data_object, pxo_type::handle, table_), graph_flag,
                             cell_string(pxo_key::template_name, make_string(template_name, -1)),
                             cell_address(pxo_key::data_reference_slot, pxo_type::string_slot, &reference_)};
    pxo_send(manager_, pxo_op::apply_template, apply);
    bound_ = apply[0].value.address;
}

// No values are passed here: they come from the slots bound by column, which the caller must fill
// before each call.
void hidden_table::row() {
    if (table_ == nullptr) return;
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table_, pxo_op::add_row, 0, none);
}

// The class has no destructor, so this must be called to end the table and release the bound
// template. Repeated calls do nothing.
void hidden_table::finish() {
    if (table_ == nullptr || finished_) return;
    finished_ = true;
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table_, pxo_op::end_table, 0, none);
    if (bound_ != nullptr) {
        pxo_attribute release[] = {cell_handle(pxo_key::template_handle, bound_)};
        pxo_send(manager_, pxo_op::release, release);
    }
}

graph_request::graph_request(const char* name, void* label, void* description, const char* template_name,
                             void* reference)
    : reference_(reference) {
    cells_.push_back(cell_string(pxo_key::name, make_string(name, -1)));
    if (label != nullptr) cells_.push_back(cell_string(pxo_key::label, label));
    if (description != nullptr) cells_.push_back(cell_string(pxo_key::description, description));
    cells_.push_back(cell_string(pxo_key::template_name, make_string(template_name, -1)));
    cells_.push_back(cell_counted(pxo_key::data_references, pxo_type::reference_list, 1, &reference_));
}

// While a block is open, new variables go into it; otherwise they go straight into the request.
std::vector<pxo_attribute>& graph_request::target() { return in_block_ ? blocks_.back() : cells_; }

void graph_request::text(const char* name, void* string_object) {
    auto& t = target();
    t.push_back(cell_string(pxo_key::dynamic_name, make_string(name, -1)));
    t.push_back(cell_string(pxo_key::value, string_object));
}

void graph_request::text(const char* name, const char* value) {
    text(name, value != nullptr ? make_string(value, -1) : nullptr);
}

void graph_request::integer(const char* name, int32_t value) {
    auto& t = target();
    t.push_back(cell_string(pxo_key::dynamic_name, make_string(name, -1)));
    t.push_back(cell_integer(pxo_key::value, value));
}

void graph_request::number(const char* name, double value) {
    auto& t = target();
    t.push_back(cell_string(pxo_key::dynamic_name, make_string(name, -1)));
    t.push_back(cell_number(pxo_key::value, value));
}

void graph_request::begin_block() {
    blocks_.emplace_back();
    in_block_ = true;
}

void graph_request::end_block() {
    in_block_ = false;
    // The cell stores the block's address and size as they are now, so the block must be complete;
    // a block of three variables gives a size of 6, a name and a value cell for each. Blocks stay
    // in the deque, which keeps these addresses valid until send. A begin_block must come first,
    // since back() needs an element.
    const auto& b = blocks_.back();
    cells_.push_back(
        cell_counted(pxo_key::dynamic_block, pxo_type::cell_block, static_cast<uint16_t>(b.size()), b.data()));
}

int32_t graph_request::send(void* manager) {
    return pxo_send(manager, pxo_op::render_graph, static_cast<int64_t>(cells_.size()), cells_.data());
}

void* open_graph_group(void* manager, const char* name, void* label) {
    pxo_attribute cells[4] = {cell_new_handle(pxo_key::new_handle), cell_string(pxo_key::name, make_string(name, -1)),
                              cell_integer(pxo_key::key_435, 0)};
    int64_t count = 3;
    if (label != nullptr) cells[count++] = cell_string(pxo_key::label, label);
    pxo_send(manager, pxo_op::create_group, count, cells);
    return cells[0].value.address;
}

}  // namespace lfx
