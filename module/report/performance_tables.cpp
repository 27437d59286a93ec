// PERFORMANCE DETAILS: the PerfSettings table (the thread settings and the
// read path the step chose, as a label/value list) and the ScalableTiming
// table (elapsed times of the threaded sections of the last BY group).
#include <cstring>

#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/subsystems.h"

namespace lfx {

namespace {

// Adds one row to the list as a pair of cells. The second cell's key is overwritten with the value
// key, so the row is well formed whichever key the caller built the cell with.
void entry(void* list, catalogue_message label, pxo_attribute value) {
    pxo_attribute cells[] = {cell_string(pxo_key::label, make_message_string(label)), value};
    cells[1].key = pxo_key::value;
    pxo_send(list, pxo_op::add_entry, cells);
}

pxo_attribute text_value(catalogue_message message) {
    return cell_string(pxo_key::value, make_message_string(message));
}
// The cell holds 32 bits, so the argument must fit int32_t: the cast narrows without a check.
pxo_attribute number_value(int64_t v) { return cell_integer(pxo_key::value, static_cast<int32_t>(v)); }

// A failed lookup or a null text counts as length 0, so a message that can't be read never widens
// the column sized from these lengths.
int32_t catalog_length(catalogue_message message) {
    const char* text = nullptr;
    int32_t length = 0;
    if (get_catalog_text(message, &text, &length) != 0 || text == nullptr) return 0;
    return length;
}

}  // namespace

// Creates the list, adds its rows in display order, then ends and closes it. When no list comes
// back it returns quietly, with no rows written.
void perf_settings_table() {
    procedure_state* state = current_state();
    const thread_settings& t = state->threads;
    // The order of the cells matters: the handle of the new list is read back from create[2] after
    // the send, so a cell inserted before it must move that index too.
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
    // One row is enough when both counts agree: 8 threads on 8 processors give a single thread
    // count, while 4 on 8 give a requested row of 4 and a processor row of 8.
    if (t.threads == t.host_cpu_count) {
        entry(list, msg::thread_count_row, number_value(t.threads));
    } else {
        entry(list, msg::threads_requested_row, number_value(t.threads));
        entry(list, msg::host_processor_count_row, number_value(t.host_cpu_count));
    }
    entry(list, msg::bulk_reader_row, text_value(state->bulk_read ? msg::on_value : msg::off_value));
    if (state->bulk_read) {
        // The requested count is shown only where it differs from a positive partition count: with
        // 8 threads and 3 partitions both rows appear, with 8 and 8 only the partitions row.
        if (state->read_threads > 0 && state->read_threads != t.threads)
            entry(list, msg::bulk_reader_threads_requested_row, number_value(t.threads));
        entry(list, msg::bulk_reader_partitions_row, number_value(state->read_threads));
    } else {
        entry(list, msg::thread_pool_blocks_row, text_value(state->pool_read ? msg::yes_value : msg::no_value));
    }
    if (t.all_details) {
        entry(list, msg::forced_thread_pool_blocks_row, text_value(t.force ? msg::yes_value : msg::no_value));
        entry(list, msg::fan_cutoff_row, number_value(state->fan_threshold));
        entry(list, msg::block_size_row, number_value(state->fan_block_bytes));
        entry(list, msg::rows_per_block_row, number_value(state->block_rows));
    }
    // A message without cells still needs an array to point at, so a single zero cell is passed
    // with a count of 0.
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(list, pxo_op::end_table, 0, none);
    const int32_t rc = pxo_close(list);
    if (rc < 0) check_host_rc(rc);
}

// The columns are bound to the addresses of three local buffers. Each row is sent by filling the
// buffers and then sending add_row with no cells, so the buffers must stay alive and in place
// until the table is ended.
void scalable_timing_table() {
    procedure_state* state = current_state();
    static constexpr catalogue_message sections[] = {msg::read_data_section, msg::crossproducts_section,
                                                     msg::sweep_section, msg::other_section};
    // Starting from 1 keeps the allocation and the column width positive even if every lookup
    // yields 0.
    int32_t width = 1;
    for (catalogue_message m : sections)
        if (catalog_length(m) > width) width = catalog_length(m);
    memory_pool* step = context()->step_pool;
    auto* section = static_cast<char*>(pool_alloc_flags(step, width, 0x3006));
    if (section == nullptr) {
        if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
        return;
    }
    void* manager = state->output_manager;
    pxo_attribute create[] = {cell_text(pxo_key::name_space, "pxo", 3),
                              cell_text(pxo_key::kind, "data", 4),
                              cell_new_handle(pxo_key::new_handle),
                              cell_integer(pxo_key::minus_one, -1),
                              cell_string(pxo_key::name, make_string("ScalableTiming", -1)),
                              cell_string(pxo_key::label, make_message_string(msg::scalable_timing_label))};
    pxo_send(manager, pxo_op::create_object, create);
    void* table = create[2].value.address;
    if (table == nullptr) {
        // The label buffer belongs to this function from here on, so this early return has to free
        // it as the normal end does.
        pool_free(step, section);
        return;
    }
    // Declared outside the block that defines the columns, because the columns keep these
    // addresses after the block's cell arrays are gone.
    int32_t threads = 0;
    double seconds = 0;
    {
        pxo_attribute c[] = {
            cell_integer(pxo_key::value_kind, 6), cell_string(pxo_key::name, make_string("CodeSection", -1)),
            cell_integer(pxo_key::char_width, width), cell_address(pxo_key::column_slot, pxo_type::slot, section)};
        pxo_send(table, pxo_op::define_column, c);
        pxo_attribute t[] = {cell_integer(pxo_key::value_kind, 3),
                             cell_string(pxo_key::name, make_string("Threads", -1)),
                             cell_address(pxo_key::column_slot, pxo_type::slot, &threads)};
        pxo_send(table, pxo_op::define_column, t);
        pxo_attribute s[] = {cell_integer(pxo_key::value_kind, 5), cell_string(pxo_key::name, make_string("time", -1)),
                             cell_address(pxo_key::column_slot, pxo_type::slot, &seconds)};
        pxo_send(table, pxo_op::define_column, s);
    }
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table, pxo_op::end_columns, 0, none);
    // The send fills apply[0] with the template handle, which is kept for the release after the
    // table has ended.
    pxo_attribute apply[] = {cell_new_handle(pxo_key::template_handle),
                             cell_address(pxo_key::data_object, pxo_type::handle, table),
                             cell_string(pxo_key::template_name, make_string("Vesk.LFX.ScalableTiming", -1))};
    pxo_send(manager, pxo_op::apply_template, apply);
    void* handle = apply[0].value.address;

    auto row = [&](catalogue_message message, int32_t count, double time) {
        // The buffer is reused and carries no terminator, so blanks must first wipe the previous
        // label: at width 13, a label of 5 characters leaves 8 trailing blanks. If the lookup
        // fails, the label stays blank.
        std::memset(section, ' ', static_cast<size_t>(width));
        const char* text = nullptr;
        int32_t length = 0;
        if (get_catalog_text(message, &text, &length) == 0 && text != nullptr)
            std::memcpy(section, text, static_cast<size_t>(length < width ? length : width));
        // Both are captured by reference, so these assignments change the bound column storage and
        // must come before the send.
        threads = count;
        seconds = time;
        pxo_send(table, pxo_op::add_row, 0, none);
    };
    // Sums the times of the sections that get a row. A section whose time is not positive is left
    // out of both the table and the sum.
    double timed = 0;
    if (state->bulk_read_time > 0) {
        row(msg::read_data_section, state->read_threads, state->bulk_read_time);
        timed += state->bulk_read_time;
    }
    if (state->crossproducts_time > 0) {
        row(msg::crossproducts_section, state->compute_threads, state->crossproducts_time);
        timed += state->crossproducts_time;
    }
    if (state->sweep_time > 0) {
        row(msg::sweep_section, state->compute_threads, state->sweep_time);
        timed += state->sweep_time;
    }
    // The remainder of the group's elapsed time, written in every case and with a thread count of
    // 0: 10 seconds elapsed with 2, 5 and 1 timed leaves 2.
    row(msg::other_section, 0, current_time() - state->group_start_time - timed);

    pxo_send(table, pxo_op::end_table, 0, none);
    pxo_attribute release[] = {cell_address(pxo_key::template_handle, pxo_type::handle, handle)};
    pxo_send(manager, pxo_op::release, release);
    // Freed last, since the section column points into this buffer while the table is open.
    pool_free(step, section);
}

}  // namespace lfx
