// Small output helpers of the stepwise-family reports: tables with bound
// value slots, title objects, centred text lines and output levels, sent
// through the output protocol (a negative status goes to check_host_rc).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "frame/host_binding.h"
#include "frame/procedure_state.h"
#include "frame/pxo.h"

namespace lfx::stepwise_output {

inline void* create_table(procedure_state* s, const char* name, catalogue_message label) {
    pxo_attribute create[] = {cell_text(pxo_key::name_space, "pxo", 3),
                              cell_text(pxo_key::kind, "data", 4),
                              cell_new_handle(pxo_key::new_handle),
                              cell_integer(pxo_key::minus_one, -1),
                              cell_string(pxo_key::name, make_string(name, -1)),
                              cell_string(pxo_key::label, make_message_string(label))};
    pxo_send(s->output_manager, pxo_op::create_object, create);
    return create[2].value.address;
}

inline void number_column(void* table, const char* name, double* slot) {
    pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 5), cell_string(pxo_key::name, make_string(name, -1)),
                             cell_address(pxo_key::column_slot, pxo_type::slot, slot)};
    pxo_send(table, pxo_op::define_column, cells);
}

inline void integer_column(void* table, const char* name, int32_t* slot) {
    pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 3), cell_string(pxo_key::name, make_string(name, -1)),
                             cell_address(pxo_key::column_slot, pxo_type::slot, slot)};
    pxo_send(table, pxo_op::define_column, cells);
}

inline void text_column(void* table, const char* name, int32_t width, char* slot) {
    pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 6), cell_string(pxo_key::name, make_string(name, -1)),
                             cell_integer(pxo_key::char_width, width > 0 ? width : 1),
                             cell_address(pxo_key::column_slot, pxo_type::slot, slot)};
    pxo_send(table, pxo_op::define_column, cells);
}

inline void end_columns(void* table) {
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table, pxo_op::end_columns, 0, none);
}

inline void add_row(void* table) {
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table, pxo_op::add_row, 0, none);
}

// Ends the table and releases its template binding; the last status.
inline int32_t end_and_release(procedure_state* s, void* table, void* bound) {
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table, pxo_op::end_table, 0, none);
    pxo_attribute release[] = {cell_handle(pxo_key::template_handle, bound)};
    return pxo_send(s->output_manager, pxo_op::release, release);
}

// A title object holding `text` (a string object, or null for none).
// A step's own lines (its step line and second line) carry cell 280: 1 on
// the last of them, 0 on a step line that a second line follows.
inline void* create_title(procedure_state* s, void* text, char justification, int32_t key_280 = -1) {
    pxo_attribute cells[7] = {cell_text(pxo_key::name_space, "template", 8), cell_text(pxo_key::kind, "title", 5),
                              cell_new_handle(pxo_key::new_handle), cell_integer(pxo_key::minus_one, -1),
                              cell_character(pxo_key::justification, justification)};
    int64_t count = 5;
    if (text != nullptr) cells[count++] = cell_string(pxo_key::text, text);
    if (key_280 >= 0) cells[count++] = cell_integer(pxo_key::key_280, key_280);
    pxo_send(s->output_manager, pxo_op::create_object, count, cells);
    return cells[2].value.address;
}

// A centred note line (the step-limit notes add cell 619 = 2).
inline int32_t centred_note(procedure_state* s, void* text, int32_t key_619 = 0) {
    pxo_attribute cells[4] = {cell_integer(pxo_key::key_371, 1), cell_character(pxo_key::justification, 'c'),
                              cell_string(pxo_key::text, text)};
    int64_t count = 3;
    if (key_619 != 0) cells[count++] = cell_integer(pxo_key::key_619, key_619);
    return pxo_send(s->output_manager, pxo_op::add_text, count, cells);
}

// Opens the level "Step<n>" of a selection step and sets the step title.
inline void* open_step_level(procedure_state* s, int32_t step, const char* method_text, int32_t method_text_length) {
    char name[24];
    std::snprintf(name, sizeof name, "Step%d", step);
    pxo_attribute level_flag = pxo_cell(pxo_key::typed_level, pxo_type::character);
    level_flag.value.character = 1;
    pxo_attribute cells[] = {cell_new_handle(pxo_key::new_handle),
                             cell_string(pxo_key::name, make_string(name, -1)),
                             level_flag,
                             cell_string(pxo_key::level_type, make_string("Step", -1)),
                             cell_string(pxo_key::label, make_message_string_args(msg::step_title, step)),
                             cell_number(pxo_key::level_number, static_cast<double>(step)),
                             cell_integer(pxo_key::key_435, 0)};
    pxo_send(s->output_manager, pxo_op::create_group, cells);
    pxo_attribute context[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_line, 5),
                               cell_integer(pxo_key::key_358, 1), cell_integer(pxo_key::minus_one, -1),
                               cell_string(pxo_key::text, make_message_string_args(msg::selection_step_title,
                                                                                   method_text_length,
                                                                                   method_text, step))};
    pxo_send(s->output_manager, pxo_op::set_context, context);
    return cells[0].value.address;
}

// Operation 451 with the text "DS", or without cells.
inline void send_ds(procedure_state* s, bool with_text) {
    if (with_text) {
        pxo_attribute cells[] = {cell_text(pxo_key::ds_text, "DS", 2)};
        pxo_send(s->output_manager, pxo_op::op_451, cells);
    } else {
        pxo_attribute none[1] = {pxo_cell(0, 0)};
        pxo_send(s->output_manager, pxo_op::op_451, 0, none);
    }
}

}  // namespace lfx::stepwise_output
