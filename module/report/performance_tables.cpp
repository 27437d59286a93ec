// The PerfSettings table: the thread settings and the read path the step
// chose, as a label/value list.
#include <cstring>

#include "frame/host_binding.h"
#include "frame/pxo.h"
#include "frame/subsystems.h"

namespace lfx {

namespace {

void entry(void* list, catalogue_message label, pxo_attribute value) {
    pxo_attribute cells[] = {cell_string(pxo_key::label, make_message_string(label)), value};
    cells[1].key = pxo_key::value;
    pxo_send(list, pxo_op::add_entry, cells);
}

pxo_attribute text_value(catalogue_message message) {
    return cell_string(pxo_key::value, make_message_string(message));
}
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
                              cell_string(pxo_key::label, make_message_string(msg::performance_settings_label))};
    pxo_send(state->output_manager, pxo_op::create_object, create);
    void* list = create[2].value.address;
    if (list == nullptr) return;
    entry(list, msg::threading_row, text_value(t.threading ? msg::yes_value : msg::no_value));
    entry(list, msg::threads_requested_row, number_value(t.threads));
    if (t.host_cpu_count != t.threads) entry(list, msg::host_processor_count_row, number_value(t.host_cpu_count));
    entry(list, msg::bulk_reader_row, text_value(state->bulk_read ? msg::on_value : msg::off_value));
    if (state->bulk_read) entry(list, msg::bulk_reader_partitions_row, number_value(state->read_threads));
    entry(list, msg::thread_pool_blocks_row, text_value(state->pool_read ? msg::on_value : msg::off_value));
    if (t.all_details) {
        entry(list, msg::forced_thread_pool_blocks_row, text_value(t.force ? msg::yes_value : msg::no_value));
        entry(list, msg::fan_cutoff_row, number_value(state->fan_threshold));
        entry(list, msg::block_size_row, number_value(state->fan_block_bytes));
        entry(list, msg::rows_per_block_row, number_value(state->block_rows));
    }
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(list, pxo_op::end_table, 0, none);
}

}  // namespace lfx
