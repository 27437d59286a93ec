// The PerfSettings table: the thread settings and the read path the step
// chose, as a label/value list.
#include <cstring>

#include "frame/host_binding.h"
#include "frame/pxo.h"
#include "frame/subsystems.h"

namespace lfx {

namespace {

void entry(void* list, int32_t label, pxo_attribute value) {
    pxo_attribute cells[] = {cell_string(pxo_key::label, make_message_string(0, label)), value};
    cells[1].key = pxo_key::value;
    pxo_send(list, pxo_op::add_entry, cells);
}

pxo_attribute text_value(int32_t message) { return cell_string(pxo_key::value, make_message_string(0, message)); }
pxo_attribute number_value(int64_t v) { return cell_integer(pxo_key::value, static_cast<int32_t>(v)); }

}  // namespace

void perf_settings_table() {
    procedure_state* state = current_state();
    const thread_settings& t = state->threads;
    pxo_attribute create[] = {cell_text(pxo_key::name_space, "pxo", 3),
                              cell_text(pxo_key::kind, "factoid", 7),
                              cell_new_handle(pxo_key::new_handle),
                              cell_string(pxo_key::template_name, make_string("Common.Factoid", -1)),
                              cell_integer(pxo_key::minus_one, -1),
                              cell_string(pxo_key::name, make_string("PerfSettings", -1)),
                              cell_string(pxo_key::label, make_message_string(0, 800))};
    pxo_send(state->output_manager, pxo_op::create_object, create);
    void* list = create[2].value.address;
    if (list == nullptr) return;
    entry(list, 801, text_value(t.threading ? 802 : 803));
    entry(list, 804, number_value(t.threads));
    if (t.host_cpu_count != t.threads) entry(list, 805, number_value(t.host_cpu_count));
    entry(list, 806, text_value(state->bulk_read ? 808 : 809));
    if (state->bulk_read) entry(list, 807, number_value(state->read_threads));
    entry(list, 810, text_value(state->pool_read ? 808 : 809));
    if (t.all_details) {
        entry(list, 811, text_value(t.force ? 802 : 803));
        entry(list, 812, number_value(state->fan_threshold));
        entry(list, 813, number_value(state->fan_block_bytes));
        entry(list, 814, number_value(state->block_rows));
    }
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(list, pxo_op::end_table, 0, none);
}

}  // namespace lfx
