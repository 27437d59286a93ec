// The RUN-group and end-of-step handlers: the step's set-up on the first
// call, the item-store bridge, the BY-group loop, the notes of options that
// in-database processing ignored, and the decision whether the step goes on.
#include <cstring>

#include "contract/data_records.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/pxo.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "plots/edits.h"

namespace lfx {

namespace {

bool keyword_begins(const statement_node* node, const char* prefix) {
    return std::memcmp(node->keyword, prefix, std::strlen(prefix)) == 0;
}

template <class F>
F bridge_routine(itemstore_bridge_record* bridge, int slot) {
    if (bridge == nullptr || bridge->routines == nullptr || bridge->routines[slot] == nullptr) return nullptr;
    return reinterpret_cast<F>(bridge->routines[slot]);
}

// Loads the item-store bridge; false (after a log line) when it cannot be
// loaded or its entry fails.
bool load_itemstore_bridge(bool store_statement) {
    procedure_state* state = current_state();
    auto* bridge = static_cast<itemstore_bridge_record*>(
        pool_alloc_flags(context()->procedure_pool, sizeof(itemstore_bridge_record), 0x3006));
    if (bridge == nullptr) {
        print_log_line("Failed to load %s bridge.", "qordnvte");
        return false;
    }
    state->itemstore_bridge = bridge;
    void* entry = nullptr;
    int32_t work = 0;
    int32_t rc = load_image(&bridge->image, "qordnvte", 3, 1, 0, 1);
    if (rc == 0 && bridge->image != nullptr) rc = get_image_entry(bridge->image, &entry);
    if (rc == 0 && bridge->image != nullptr && entry != nullptr)
        rc = reinterpret_cast<int32_t (*)(void*, int32_t*)>(entry)(bridge, &work);
    if (rc != 0 || bridge->image == nullptr) {
        print_log_line("Failed to load %s bridge.", "qordnvte");
        return false;
    }
    bridge->byte_12d = 1;
    bridge->byte_12a = 1;
    bridge->byte_12e = 0;
    bridge->byte_139 = 0;
    if (store_statement) {
        if (auto notice = bridge_routine<int32_t (*)(void*, int64_t, const char*)>(bridge, itemstore_routine::notice))
            notice(bridge, -1, "PROC LFX");
    }
    return true;
}

void reset_group_values(procedure_state* state) {
    // Each BY group is fitted anew.
    model_changed(state);
    // The previous BY group's model level ends with its group.
    if (state->model_output_level != nullptr) pxo_close(state->model_output_level);
    state->model_output_level = nullptr;
    state->refit_count = -1;
    state->level_refit_count = -1;
    state->model_statement_count = 1;
    state->hypotheses.test_count = 0;
    state->hypotheses.mtest_count = 0;
    state->print_enabled = state->proc_noprint ? 0 : 1;
    state->indb.stream_prepared = state->indb.in_database_result ? 0 : 1;
    state->bulk_read_time = state->crossproducts_time = state->other_time = state->sweep_time = 0.0;
    state->group_start_time = 0.0;
    state->group_start_time = current_time();
    reset_edits_for_group(state);
}

}  // namespace

// Loads the crossproducts overlay and hands it the request, whose routine
// slots it fills.  Without the overlay no group can be read: the step ends
// with an error line and an error code.
void call_sscp_overlay(void** image, void* request) {
    void* entry = nullptr;
    bool loaded = load_image(image, "QORZLFX ", 0x4000, 1, 0, 1) == 0 && *image != nullptr;
    loaded = loaded && get_image_entry(*image, &entry) == 0 && entry != nullptr;
    if (!loaded) {
        print_log_line("ERROR: Failed to load the %s crossproducts overlay.", "QORZLFX");
        end_step(1012, 0);
    }
    reinterpret_cast<int32_t (*)(void*)>(entry)(request);
}

namespace {

// The BY-group loop of the first RUN group; its last statement result.
int32_t run_by_groups(void* source) {
    procedure_state* state = current_state();
    int32_t rc = statement_result::done;
    while (next_by_group(source) > 0) {
        if (rc == statement_result::error) break;
        if (state->itemstore_bridge != nullptr) {
            if (auto group =
                    bridge_routine<int32_t (*)(void*)>(state->itemstore_bridge, itemstore_routine::new_by_group))
                group(state->itemstore_bridge);
            state->itemstore_model_reported = 0;
        }
        reset_group_values(state);
        int32_t read;
        int32_t (*read_routine)(void*, int64_t) = nullptr;
        if (state->overlay_read && state->special_request != nullptr)
            std::memcpy(&read_routine, static_cast<unsigned char*>(state->special_request) + 160, sizeof read_routine);
        // An overlay that left no read routine cannot read: the data pass does.
        if (read_routine != nullptr && !state->bulk_read && !state->pool_read && !state->indb.in_database_result) {
            read = read_routine(state->special_request, state->print_enabled);
            if (read == statement_result::done) read = finish_crossproducts();
        } else {
            read = read_data_pass(state->print_enabled);
        }
        // A group that could not be read was not analysed: its error
        // stays in the step's code though the next group runs.
        if (read != statement_result::done) step_error_went_on();
        if (read == statement_result::done) {
            rc = run_statements(state->proc_statement->next);
            if (state->by_count > 0) state->first_by_group = 0;
            if (rc == statement_result::stop) rc = statement_result::error;
        } else if (read == statement_result::skip) {
            rc = state->by_count > 0 ? statement_result::done : statement_result::error;
        } else {
            rc = read == statement_result::stop ? statement_result::error : read;
        }
    }
    return rc;
}

// Prints each in-database note whose condition occurred, once per step.
void report_ignored_options(procedure_state* state) {
    for (int k = 0; k < indb_note_count; ++k) {
        if (state->indb.indb_note_counts[k] > 0) {
            print_catalog_message(indb_notes[k]);
            state->indb.indb_note_counts[k] = -1;
        }
    }
    if (state->indb.dw_note_pending) {
        if (state->indb.zsqluse.engine_name_length != 0) {
            // The note names the library's own engine where the host tells
            // it, not the persona the eligibility test was answered with.
            char engine[8];
            std::memset(engine, ' ', sizeof engine);
            const char* name = state->indb.zsqluse.engine_name;
            int64_t length = state->indb.zsqluse.engine_name_length;
            if (state->indb.zsqluse.data_set != nullptr &&
                xoinfo(state->indb.zsqluse.data_set, info_item::library_engine, engine) == 0 &&
                trimmed_length(engine, sizeof engine) > 0) {
                name = engine;
                length = trimmed_length(engine, sizeof engine);
            }
            // Rows read here come from the table as well, in no fixed order.
            print_catalog_message(state->indb.in_database_result ? msg::indb_dw_not_available : msg::indb_dw_rows_unordered,
                                  length, name);
        }
        state->indb.dw_note_pending = 0;
    }
}

// The first call's result when the item-store bridge failed to load.
constexpr int32_t bridge_not_loaded = -1;

// The first call's work: set-up, bridge and BY groups.  Returns the
// statement result, or bridge_not_loaded.
int32_t first_run_group() {
    procedure_state* state = current_state();
    int32_t rc = process_proc_statement(current_statement_context());
    // A step that cannot be set up runs no BY group.
    if (rc != 0) return 1;
    void* source = state->indb.in_database_result ? state->indb.stream_request : state->input_member;
    bool store = false, code = false;
    for (statement_node* n = current_statement_context()->first_statement; n != nullptr; n = n->next) {
        if (keyword_begins(n, "ITEMSTORE") || keyword_begins(n, "STORE")) store = true;
        if (keyword_begins(n, "CODE")) code = true;
    }
    if (state->itemstore_bridge == nullptr && (store || code))
        if (!load_itemstore_bridge(store)) return bridge_not_loaded;
    rc = run_by_groups(source);
    state->first_run_pending = 0;
    if (state->threads.timing) scalable_timing_table();
    return rc;
}

}  // namespace

int32_t run_group_handler() {
    set_message_state(0, 2);
    procedure_state* state = current_state();
    statement_context* statements = current_statement_context();
    int32_t rc;
    if (state->first_run_pending) {
        rc = first_run_group();
        if (rc == bridge_not_loaded) {
            close_procedure_state();
            return handler_result::end_step;
        }
    } else {
        rc = run_statements(state->last_run_statement != nullptr ? state->last_run_statement->next : nullptr);
    }
    const int32_t result = rc == statement_result::error ? 1 : 0;
    state->last_run_statement = statements->tail_statement;
    report_ignored_options(state);
    if (result != 0 || state->is_rsquare_proc || state->is_stepwise_proc) {
        close_procedure_state();
        return handler_result::end_step;
    }
    if (state->by_count > 0) {
        // The note matters only to statements that follow.
        if (statements->last_statements == 0) print_catalog_message(msg::by_groups_end_interactive);
        close_procedure_state();
        return handler_result::end_step;
    }
    return handler_result::go_on;
}

int32_t end_of_step_handler() {
    set_message_state(0, 2);
    procedure_state* state = current_state();
    statement_context* statements = current_statement_context();
    if (state->first_run_pending) {
        if (first_run_group() == bridge_not_loaded) {
            close_procedure_state();
            return handler_result::end_step;
        }
    } else {
        run_statements(state->last_run_statement != nullptr ? state->last_run_statement->next : nullptr);
    }
    state->last_run_statement = statements->tail_statement;
    report_ignored_options(state);
    close_procedure_state();
    return handler_result::end_step;
}

}  // namespace lfx
