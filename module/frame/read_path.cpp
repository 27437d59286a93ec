// The read path and thread settings: the PERFORMANCE statement, the system
// options THREADS and CPUCOUNT and the host's processor count decide
// between the bulk reader, the thread-pool blocks and reading record by
// record, and how many threads the threaded parts use.
#include <algorithm>
#include <cstring>

#include "contract/data_records.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

// Accepts a null node, so callers can ask about a PERFORMANCE statement that was not written and
// get false.
bool bit(const statement_node* node, int k) { return node != nullptr && option_bit(node, k); }
// A cell beyond the statement's count is treated as not given, which keeps the index inside the
// array.
bool given(const statement_node* node, int c) {
    return node != nullptr && c < node->cell_count && node->cells[c].flag != 0;
}

// The kernel's setting "host.cpucount" through its option routine (kernel
// table byte 0x50); 0 when the kernel gives none.
int64_t kernel_cpu_count() {
    kernel_object* kernel = globals::kernel;
    if (kernel == nullptr) return 0;
    void** table = *reinterpret_cast<void***>(kernel);
    if (table == nullptr || table[0x50 / 8] == nullptr) return 0;
    using option_routine = int32_t (*)(kernel_object*, const char*, int64_t, int64_t, void*, int64_t);
    int64_t value = 0;
    // A failed call gives 0, the same as no kernel; read_thread_settings turns that into one
    // processor.
    if (reinterpret_cast<option_routine>(table[0x50 / 8])(kernel, "host.cpucount", 13, 3, &value, 8) != 0) return 0;
    return value;
}

// Clamps a count from an option into the range the threaded code takes.
int32_t thread_count(double value) {
    // Written as a negation so that a NaN also gives 1. Thus 0 becomes 1, 3.7 becomes 3 and 2000
    // becomes 1024.
    if (!(value >= 1)) return 1;
    if (value > 1024) return 1024;
    return static_cast<int32_t>(value);
}

// Lays out the library at byte 0, the member name at 32 and the type at 66. Zeroing first gives
// the unused bytes a fixed value for same_member; a null data set leaves the whole identity zero.
void identity_of(void* data_set, unsigned char (&identity)[80]) {
    std::memset(identity, 0, sizeof identity);
    if (data_set == nullptr) return;
    xoinfo(data_set, info_item::library, identity);
    xoinfo(data_set, info_item::member_name, identity + 32);
    xoinfo(data_set, info_item::member_type, identity + 66);
}

}  // namespace

// The system options are read first and the PERFORMANCE statement then overrides them. Of several
// such statements the last in the list counts, with one message about the repetition.
void read_thread_settings(statement_node* statement, thread_settings* settings) {
    std::memset(settings, 0, sizeof *settings);
    int count = 0;
    for (statement_node* n = statement; n != nullptr; n = n->next) {
        if (std::memcmp(n->keyword, "PERFORM", 7) == 0) {
            settings->perform_statement = n;
            ++count;
        }
    }
    if (count > 1) print_catalog_message(msg::performance_statement_repeated);
    const int64_t cpus = kernel_cpu_count();
    // The limit is applied in 64 bits, before the cast, so a huge count cannot wrap to a wrong
    // one.
    settings->host_cpu_count = cpus > 0 ? static_cast<int32_t>(std::min<int64_t>(cpus, 1024)) : 1;
    double value = 0;
    if (get_system_option_value("THREADS", 7, 0, 0, 0, &value, 0, context()->host_task->host_task_data) != 0) {
        print_text_message("problem with global threads option");
        end_step(1012, 0);
    }
    settings->threading = value != 0 ? 1 : 0;
    value = 0;
    if (get_system_option_value("CPUCOUNT", 8, 0, 0, 0, &value, 0, context()->host_task->host_task_data) != 0) {
        print_text_message("problem with global cpucount option");
        end_step(1012, 0);
    }
    settings->threads = thread_count(value);
    statement_node* p = settings->perform_statement;
    if (p != nullptr) {
        if (bit(p, performance_bit::threads)) settings->threading = 1;
        // Tested after THREADS, so NOTHREADS wins when both bits are set.
        if (bit(p, performance_bit::nothreads)) settings->threading = 0;
        settings->details = bit(p, performance_bit::details);
        settings->all_details = bit(p, performance_bit::alldetails);
        settings->timing = bit(p, performance_bit::details) && !bit(p, performance_bit::notiming);
        settings->perf_status = bit(p, performance_bit::perfstatus);
        settings->force = bit(p, performance_bit::force);
        // The first match wins: the minimum, then the maximum, then the host's count, and only
        // then a number given.
        if (bit(p, performance_bit::cpucount_min))
            settings->threads = 1;
        else if (bit(p, performance_bit::cpucount_max))
            settings->threads = 1024;
        else if (bit(p, performance_bit::cpucount_actual))
            settings->threads = settings->host_cpu_count;
        else if (given(p, performance_cell::cpucount))
            settings->threads = thread_count(p->cells[performance_cell::cpucount].number);
    }
    // Without threading every part of the step runs on one thread, whatever
    // count was asked for: the count the step reports and uses is 1.
    if (!settings->threading) settings->threads = 1;
}

// The order of the steps is the precedence of the options, since later ones overwrite earlier
// ones. Returns 1 after a message when the block size is refused, else 0.
int32_t setup_read_path(procedure_state* state, statement_node* proc, int64_t n) {
    thread_settings& t = state->threads;
    read_thread_settings(proc, &t);
    statement_node* p = t.perform_statement;
    state->bulk_read = state->pool_read = t.threading;
    state->read_threads = state->compute_threads = t.threads;
    int64_t block_bytes = 65536;
    state->fan_threshold = 100;
    if (p != nullptr) {
        if (given(p, performance_cell::fancutoff))
            state->fan_threshold =
                static_cast<int32_t>(std::clamp(p->cells[performance_cell::fancutoff].number, 0.0, 2147483647.0));
        // FANBLOCKSIZE= kilobytes, in 64 bits; a block of less than one
        // kilobyte, or one the host cannot hand out, is refused.
        const double kilobytes =
            given(p, performance_cell::fanblocksize) ? p->cells[performance_cell::fanblocksize].number : 64;
        if (!(kilobytes >= 1)) {
            print_catalog_message(msg::fanblocksize_too_small, kilobytes);
            return 1;
        }
        // The size is kept in 32 bits: 2097151 kilobytes still pass, 2097152 do not. Fractions are
        // dropped below, so 1.5 kilobytes give a block of 1024 bytes.
        if (kilobytes * 1024 > 2147483647.0) {
            print_catalog_message(msg::fanblocksize_too_large, kilobytes);
            return 1;
        }
        block_bytes = int64_t{1024} * static_cast<int64_t>(kilobytes);
        if (bit(p, performance_bit::iomode_line)) state->bulk_read = 0;
    }
    state->fan_block_bytes = static_cast<int32_t>(block_bytes);
    bool fanout = bit(p, performance_bit::fanout);
    if (fanout) {
        state->bulk_read = 0;
        state->pool_read = 1;
    }
    if (bit(p, performance_bit::fanout_no)) state->pool_read = 0;
    // Forcing matters only once bulk reading is off. Setting fanout skips the size and thread
    // tests below, but a refusal of fanout still has the last word.
    if (t.force && !state->bulk_read) {
        state->pool_read = 1;
        fanout = true;
        if (bit(p, performance_bit::fanout_no)) state->pool_read = 0;
    }
    // Each value takes 8 bytes, and the minimum of one value avoids a division by zero. With 100
    // values and the default 65536 bytes, a block holds 65536 / 800 = 81 rows.
    const int64_t row_bytes = 8 * std::max<int64_t>(n, 1);
    if (state->pool_read) {
        if (!fanout && (n < state->fan_threshold || t.threads < 2))
            state->pool_read = 0;
        else
            state->block_rows = static_cast<int32_t>(block_bytes / row_bytes);
        // A row wider than the block gives 0 rows, by default from 8193 values on, and the pool
        // cannot be used then.
        if (state->block_rows == 0) state->pool_read = 0;
    }
    // The pool was decided above and is not looked at again. With the defaults, 60 values are too
    // few for the pool and too many for bulk reading, so they are read record by record.
    if (!bit(p, performance_bit::iomode_block) && n >= 50) state->bulk_read = 0;
    return 0;
}

// Runs after setup_read_path, whose choice it can only withdraw, never turn on. Every reason
// against bulk reading leads to another way of reading and not to an error, so the result is 0
// throughout.
int32_t bulk_reader_checks(procedure_state* state, statement_node* proc) {
    if (!state->bulk_read) return 0;
    unsigned char input[80], output[80];
    // Bulk reading is given up when the input is also one of the step's output data sets.
    identity_of(state->input_member, input);
    identity_of(state->outest_data_set, output);
    if (same_member(input, output) != 0) state->bulk_read = 0;
    identity_of(state->outsscp_data_set, output);
    if (same_member(input, output) != 0) state->bulk_read = 0;
    // Starts at 1, so bulk reading stays on if the query leaves the value untouched.
    int32_t allowed = 1;
    xoinfo(state->input_member, info_item::bulk_read_allowed, &allowed);
    if (allowed == 0) state->bulk_read = 0;
    // A BY list with at least one variable also rules out bulk reading.
    if (proc->cell_count > proc_cell::by && proc->cells[proc_cell::by].flag == list_marker &&
        proc->cells[proc_cell::by].count > 0)
        state->bulk_read = 0;
    if (!state->bulk_read) return 0;
    state->bulk_reader =
        static_cast<bulk_reader_record*>(pool_alloc_flags(context()->step_pool, sizeof(bulk_reader_record), 0x3006));
    if (state->bulk_reader == nullptr) {
        state->bulk_read = 0;
        return 0;
    }
    state->bulk_reader->threads = state->read_threads;
    state->bulk_reader->flags |= 0x21;
    // The count is passed by address and the answer may replace it; the test below uses the value
    // after this call, while the reader keeps the one stored before.
    xoinfo(state->input_member, info_item::bulk_read_threads, &state->read_threads);
    statement_node* p = state->threads.perform_statement;
    // With a single reading thread the pool is preferred, unless the statement asked for block
    // mode or refused fanout. The reader is then given back and its pointer cleared, so bulk_read
    // and bulk_reader agree.
    if (!bit(p, performance_bit::iomode_block) && !bit(p, performance_bit::fanout_no) && state->read_threads == 1 &&
        state->pool_read) {
        state->bulk_read = 0;
        pool_free_flags(context()->step_pool, state->bulk_reader, 0, 4);
        state->bulk_reader = nullptr;
    }
    return 0;
}

}  // namespace lfx
