// The procedure step: its records, its output manager, the choice of the
// procedure kind, the statement parser run with the step's handlers, and the
// release of the step's host handles.
#include <cstring>

#include "contract/entry.h"
#include "frame/entry_points.h"
#include "statements/grammars.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/pxo.h"
#include "frame/text.h"
#include "frame/subsystems.h"

namespace lfx {

namespace {

// The name is read at byte 0x30 of the record, so the caller must pass a record that has one
// there. Null is not caught here, which is why procedure_main tests each pointer before it asks.
bool name_field_is(const void* record, const char* name) {
    return compare_name(static_cast<const char*>(record) + 0x30, name, static_cast<int64_t>(std::strlen(name))) == 0;
}

// Both arrays are built on each call and one is sent. The array's own length gives the cell count,
// 5 with the procedure flag and 4 without, so a cell can be added without changing a number
// elsewhere.
void set_title(procedure_state* state, catalogue_message title, bool procedure_title) {
    // The first cell of a title request is left unwritten.
    pxo_attribute with_flag[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_line, 1),
                                 cell_flag(pxo_key::procedure_title, true), cell_integer(pxo_key::minus_one, -1),
                                 cell_string(pxo_key::text, make_message_string(title))};
    pxo_attribute plain[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_line, 1), cell_integer(pxo_key::minus_one, -1),
                             cell_string(pxo_key::text, make_message_string(title))};
    if (procedure_title)
        pxo_send(state->output_manager, pxo_op::set_context, with_flag);
    else
        pxo_send(state->output_manager, pxo_op::set_context, plain);
}

}  // namespace

// Has to run before anything that calls current_statement_context(), since it fills that slot;
// parse_statements later reads the two debug flags from the record made here.
void start_procedure_context() {
    auto* record = static_cast<statement_context*>(pool_alloc_flags(context()->step_pool, 328, 0x3006));
    // Without its statement context the step cannot run at all.
    if (record == nullptr) {
        print_catalog_message(msg::no_memory_to_start);
        end_step(1016, 0);
    }
    // The code from here on uses the record without another null test, so it relies on end_step
    // above not coming back.
    current_procedure_slot()->statement_context = record;
    void* task_data = context()->host_task->host_task_data;
    fill_task_values(task_data);
    get_task_record(task_data, &record->task_record);
    record->task_value_1 = get_task_value_1(0);
    record->task_value_2 = get_task_value_2(0);
    record->task_value_3 = get_task_value_3(0);
    set_message_state(0, -2);

    int32_t length = 0;
    const char* option = get_option_string("DEBUG", &length);
    // With no DEBUG option, or one of blanks only, the function ends early and the debug flags
    // keep what the allocation left in them.
    if (option == nullptr || length <= 0) return;
    // The scan only decides whether there is any text; the copy below still takes the whole
    // option, leading blanks included.
    int32_t first = 0;
    while (first < length && option[first] == ' ') ++first;
    if (first == length) return;

    char buffer[200];
    char* work = buffer;
    bool allocated = false;
    // Up to 200 characters fit the local buffer; 201 or more go to the step pool. If the pool has
    // no room, the debug request is dropped and the step goes on.
    if (length > 200) {
        work = static_cast<char*>(pool_alloc_flags(context()->step_pool, length, 0x3006));
        if (work == nullptr) return;
        allocated = true;
    }
    // Folding to upper case works in place, so it needs a copy; the host's option text is const.
    std::memcpy(work, option, static_cast<size_t>(length));
    session_locale_record* locale = context()->session_locale;
    // A multibyte session needs the text routine, because folding byte by byte could change the
    // second byte of a character.
    if (locale != nullptr && locale->multibyte != nullptr) {
        upcase_text(work, length);
    } else {
        // The cast to unsigned char keeps bytes above 127 from becoming negative indexes where
        // char is signed.
        for (int32_t i = 0; i < length; ++i)
            work[i] = static_cast<char>(context()->upcase_table[static_cast<unsigned char>(work[i])]);
    }
    // The words are looked for anywhere in the folded text, so an option of "syn,sem" sets both
    // flags.
    if (find_substring(work, length, "SYN", 3) >= 0) record->debug_syn = 1;
    if (find_substring(work, length, "SEM", 3) >= 0) record->debug_sem = 1;
    if (allocated) pool_free_flags(context()->step_pool, work, 0, 4);
}

// Completes the grammar with whatever it still lacks (two callbacks and the step) and then runs
// the parser over it. The handlers must stay valid until the parser returns; procedure_main keeps
// them in a local variable that outlives the call.
void parse_statements(grammar_descriptor* grammar, handler_record* handlers) {
    host_task_record* task = context()->host_task;
    // The owner is the first word of the parser context when there is one, else the task's owner.
    // The value 1 stands for the task itself and null falls back to it, so neither is ever used as
    // an address below.
    void* owner_word =
        context()->parser_context != nullptr ? *static_cast<void**>(context()->parser_context) : task->owner;
    auto* owner = owner_word == reinterpret_cast<void*>(1) ? task : static_cast<host_task_record*>(owner_word);
    if (owner == nullptr) owner = task;
    // The parser calls back through stubs of ours, wrapped once per grammar;
    // a callback the host cannot make ends the step.
    auto wrap = [&](void*& slot, void* stub) {
        // A slot that is already filled is left alone, so a grammar passed in again keeps its
        // first callback.
        if (slot != nullptr) return;
        void* callback = nullptr;
        if (create_callback(stub, &callback, owner->host_task_data, globals::host_data_word) != 0) {
            print_catalog_message(msg::proc_handlers_not_registered);
            end_step(1012, 0);
        }
        slot = callback;
    };
    wrap(grammar->parser_callback_2, stub_address<routine_id::parser_callback_2>());
    wrap(grammar->parser_callback_1, stub_address<routine_id::parser_callback_1>());
    if (grammar->step == nullptr) grammar->step = current_step();
    statement_context* record = current_statement_context();
    // The two flags are packed into one number: SEM alone gives 1, SYN alone 2, both 3.
    const int64_t trace = (record->debug_sem ? 1 : 0) + (record->debug_syn ? 2 : 0);
    drive_statement_parser(grammar, record, trace, handlers, 0, 0);
}

// The closed flag is set before the first release, so a second call, even one made while the
// releases run, returns at once. Each field is cleared after its handle is released, so that no
// stale handle stays in the state.
void close_procedure_state() {
    procedure_state* state = current_state();
    if (state == nullptr || state->closed) return;
    state->closed = 1;
    if (state->model_output_level != nullptr) pxo_close(state->model_output_level);
    state->model_output_level = nullptr;
    if (state->main_accessor != nullptr) accessor_free(state->main_accessor, 0);
    state->main_accessor = nullptr;
    if (state->outsscp_member != nullptr) member_free(state->outsscp_member, 0);
    state->outsscp_member = nullptr;
    if (state->outest_member != nullptr) member_free(state->outest_member, 0);
    state->outest_member = nullptr;
    // OUTPUT requests form a circular list through their first word; their
    // output data set is their second word.
    if (state->obsstats.output_requests != nullptr) {
        auto** head = static_cast<void**>(state->obsstats.output_requests);
        // The head's link is saved and then cleared, and the head's own data set is released
        // outside the loop. With head, A and B in the circle, the loop releases those of A and B
        // and stops when the link leads back to the head. The list cells themselves are not freed
        // here.
        void** node = static_cast<void**>(head[0]);
        head[0] = nullptr;
        if (head[1] != nullptr) member_free(head[1], 0);
        while (node != nullptr && node != head) {
            auto** next = static_cast<void**>(node[0]);
            if (node[1] != nullptr) member_free(node[1], 0);
            node = next;
        }
        state->obsstats.output_requests = nullptr;
    }
    // A file never opened has a null handle and nothing to close.
    auto close_file = [](void*& file) {
        if (file != nullptr) utility_file_close(file, 1);
        file = nullptr;
    };
    close_file(state->obs_stats_file);
    close_file(state->step_history_file);
    close_file(state->obs_stats_file_refit);
    close_file(state->dw_file);
    close_file(state->fit_stats_file);
    close_file(state->ridge_file);
    close_file(state->criterion_plot_file);
}

// Registered before the state exists, so it must accept a null state. The in-database session and
// the item-store bridge are shut down first, while the state's handles are still open;
// close_procedure_state comes last.
void on_procedure_terminate() {
    procedure_state* state = current_state();
    if (state == nullptr) return;
    if (state->indb.in_database_session != nullptr) {
        // Only the words used here matter: the first is the release routine, the third points to a
        // word outside the record that has to be cleared.
        struct session_record {
            void (*release)(void*);
            void* second;
            void** word;
        };
        auto* session = static_cast<session_record*>(state->indb.in_database_session);
        // Cleared before the release call, as the session record is not read again once its
        // release routine has run.
        if (session->word != nullptr) *session->word = nullptr;
        if (session->release != nullptr) session->release(session);
        state->indb.in_database_session = nullptr;
        // The bridge is called only when there was a session to release. Its first word points to
        // its routine table, and entry 2 is the one called.
        if (state->indb.in_database_bridge != nullptr) {
            auto** bridge_routines = *static_cast<void***>(state->indb.in_database_bridge);
            if (bridge_routines != nullptr && bridge_routines[2] != nullptr)
                reinterpret_cast<void (*)(void*)>(bridge_routines[2])(state->indb.in_database_bridge);
        }
    }
    itemstore_bridge_record* bridge = state->itemstore_bridge;
    // The bridge record starts zero-filled and its entry fills in the table, so a bridge that
    // never got that far has a null table and is skipped.
    if (bridge != nullptr && bridge->routines != nullptr && bridge->routines[itemstore_routine::shutdown] != nullptr)
        reinterpret_cast<int32_t (*)(void*, int64_t)>(bridge->routines[itemstore_routine::shutdown])(bridge, 0);
    close_procedure_state();
}

// The procedure step, called by the host once per step.
void procedure_main(void*) {
    start_procedure_context();
    handler_record handlers{};
    handlers.end_of_step = &end_of_step_handler;
    handlers.run_group = &run_group_handler;
    // Registered ahead of the allocations below, so the release is already in place if one of them
    // ends the step.
    register_termination_callback(reinterpret_cast<void*>(&on_procedure_terminate));

    auto* state =
        static_cast<procedure_state*>(pool_alloc_flags(context()->procedure_pool, sizeof(procedure_state), 0x2002));
    if (state == nullptr) {
        print_catalog_message(msg::no_memory_to_start);
        // Not made: the step fails rather than ending as if it had run.
        end_step(1016, 0);
    }
    // From here on current_state() finds the record, which the handlers and the termination
    // routine depend on.
    current_procedure_slot()->procedure_state = state;

    create_output_root(&state->output_root, 0, 0, nullptr);
    if (state->output_root == nullptr) {
        print_catalog_message(msg::no_memory_to_start);
        end_step(1016, 0);
    }
    {
        pxo_attribute cells[] = {cell_text(pxo_key::name_space, "pxo", 3), cell_text(pxo_key::kind, "manager", 7),
                                 cell_new_handle(pxo_key::new_handle), cell_integer(pxo_key::default_table, 212),
                                 cell_flag(pxo_key::manager, true)};
        pxo_send(state->output_root, pxo_op::create_object, cells);
        // The create operation hands the new object back in the cell that asked for it, the third,
        // so this index must follow any change in the order of the cells.
        state->output_manager = cells[2].value.address;
    }
    if (state->output_manager == nullptr) {
        print_catalog_message(msg::no_memory_to_start);
        end_step(1016, 0);
    }
    // A general title, sent without the procedure flag because the kind of procedure is not known
    // yet; the flagged title follows once it is.
    set_title(state, msg::lfx_procedure_title, false);

    state->graphics_on = 0;
    state->graphics = nullptr;
    std::memset(state->plots.plots_flags, 0, sizeof state->plots.plots_flags);
    {
        pxo_attribute query[] = {cell_flag(pxo_key::graphics_on, false)};
        // The answer comes back in the cell that was sent. A failed query leaves graphics off and
        // does not end the step, since pxo_query does not check its status.
        if (pxo_query(state->output_manager, query) >= 0) state->graphics_on = query[0].value.small.flag != 0 ? 1 : 0;
    }
    state->plots.max_points = 5000;
    state->is_lfx_proc = state->is_rsquare_proc = state->is_stepwise_proc = 0;
    state->first_run_pending = 1;
    state->obsstats.output_requests = state->hypotheses.hypothesis_cache = state->dependent_fit = nullptr;
    state->hypotheses.hypothesis_index = nullptr;
    state->hypotheses.hypothesis_index_capacity = state->hypotheses.hypothesis_node_count = 0;
    state->hypotheses.hypothesis_index_lost = 0;

    void* step = step_statement(current_step());
    if (step != nullptr && name_field_is(step, "PROC")) {
        // The first word of the step's statement points to the record that carries the procedure's
        // name.
        void* name = *static_cast<void**>(step);
        // Set with the grammar builder below, which the title goes with.
        catalogue_message title = msg::lfx_procedure_title;
        if (name != nullptr && name_field_is(name, "RSQUARE")) {
            state->is_rsquare_proc = 1;
            state->grammar_builder = &build_rsquare_grammar;
            title = msg::rsquare_procedure_title;
        } else if (name != nullptr && name_field_is(name, "STEPWISE")) {
            state->is_stepwise_proc = 1;
            state->grammar_builder = &build_stepwise_grammar;
            title = msg::stepwise_procedure_title;
        } else if (name != nullptr && name_field_is(name, "LFX")) {
            state->is_lfx_proc = 1;
            state->grammar_builder = &build_lfx_grammar;
            title = msg::lfx_procedure_title;
        }
        // The state is allocated zero-filled, so a name that matches none of the three leaves the
        // builder null: nothing is parsed and the step goes straight to its closing calls.
        if (state->grammar_builder != nullptr) {
            set_title(state, title, true);
            // Only LFX keeps the graphics setting found by the query. It is cleared before the
            // parser runs, so the handlers already see the final value.
            if (!state->is_lfx_proc) state->graphics_on = 0;
            grammar_descriptor* grammar = state->grammar_builder();
            if (grammar != nullptr) parse_statements(grammar, &handlers);
        }
    }
    close_graphics_output();
    pxo_close(state->output_manager);
    // A step that left out something it was asked for says so in its code.
    statement_context* statements = current_statement_context();
    // The code is read after parsing because step_error_went_on and step_left_something_out may
    // raise it on the way.
    end_step(statements->step_rc, 0);
}

}  // namespace lfx
