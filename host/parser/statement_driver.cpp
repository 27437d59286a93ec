#include "parser/statement_driver.h"

#include <cstring>
#include <vector>

#include "contract/statement_records.h"
#include "kernel/interrupt.h"
#include "kernel/session.h"
#include "parser/global_statements.h"
#include "parser/statement_parser.h"

namespace lfxhost {

namespace {

using lfx::routine_id;

std::FILE* dump_stream = nullptr;
const statement_parser* active_parser = nullptr;

// Clears active_parser when the driver returns or the step unwinds.
struct active_parser_scope {
    explicit active_parser_scope(const statement_parser* p) { active_parser = p; }
    ~active_parser_scope() { active_parser = nullptr; }
    active_parser_scope(const active_parser_scope&) = delete;
    active_parser_scope& operator=(const active_parser_scope&) = delete;
};

// Tells the data-set service the BY groups of the DATA= input; false after
// an error in the log.
bool set_by_groups(const statement_parser& parser, lfx::statement_node& proc) {
    session& s = session::active();
    void* input = proc.cell_count > 2 ? proc.cells[2].handle : nullptr;
    if (s.data() == nullptr || input == nullptr) return true;
    const by_description& by = parser.by();
    const std::vector<variable_info>& variables = parser.variables();
    std::vector<by_variable> names;
    for (size_t i = 0; i < by.variables.size(); ++i) {
        const int32_t v = by.variables[i];
        if (v < 1 || static_cast<size_t>(v) > variables.size()) continue;
        names.push_back(by_variable{variables[static_cast<size_t>(v - 1)].name, by.descending[i]});
    }
    const std::string error = s.data()->set_by_groups(input, names, by.notsorted);
    if (error.empty()) return true;
    s.log().write(log_level::error, error);
    return false;
}

// Parses the current step's statements with the module's grammar.
int32_t host_drive_statement_parser(lfx::grammar_descriptor* grammar, lfx::statement_context* context, int64_t trace,
                                    lfx::handler_record* handlers, int64_t, int64_t) {
    session& s = session::active();
    step_object* step = s.current_step();
    if (grammar == nullptr || context == nullptr || handlers == nullptr || step == nullptr || step->item == nullptr ||
        grammar->statement_tables == nullptr)
        return 1;
    const program_item& item = *step->item;
    arena_pool& pool = *arena_pool::from(s.context()->step_pool);
    statement_parser parser(*grammar, pool, s.data());
    const active_parser_scope scope(&parser);

    auto reject = [&](const std::string& message) {
        s.log().write(log_level::error, s.in_program_file(message));
        context->step_rc = syntax_error_return_code;
    };
    if (trace > 0)
        s.log().write(log_level::note, "Statement parser trace level " + std::to_string(trace) + " (" +
                                           (trace & 2 ? std::string("syntax") : std::string()) +
                                           (trace == 3 ? " and " : "") + (trace & 1 ? "semantics" : "") + ").");
    auto parse = [&](const program_statement& statement) -> lfx::statement_node* {
        if (trace > 0)
            s.log().write(log_level::note, "Parser trace: " + statement.keyword + " statement at line " +
                                               std::to_string(statement.line) + ".");
        program_statement resolved = statement;
        if (!resolve_macro_variables(s, statement, resolved)) {
            context->step_rc = syntax_error_return_code;
            return nullptr;
        }
        std::string error;
        lfx::statement_node* node = parser.parse(resolved, error);
        if (node == nullptr) reject(error);
        return node;
    };

    lfx::statement_node* proc = parse(item.statement);
    if (proc == nullptr) {
        // Without its PROC statement the step has nothing to run.
        s.log().write(log_level::note, "The step's statements are not run because of the error above.");
        return 0;
    }
    context->first_statement = proc;
    lfx::statement_node* last = proc;
    context->tail_statement = last;
    std::vector<lfx::statement_node*> pending{proc};
    bool delivered = false;

    // Hands the pending statements over and calls a handler; true when the
    // step goes on.
    auto deliver = [&](bool end_of_step) {
        // The procedure may take statements out of the list (the
        // restrictions a selection method ignores): the list goes on from
        // the tail it left.
        if (context->tail_statement != nullptr) last = context->tail_statement;
        for (lfx::statement_node* node : pending) {
            if (node != proc) {
                last->next = node;
                last = node;
            }
        }
        context->tail_statement = last;
        if (!delivered) {
            // The BY variables go to the PROC statement's cell 0 before the
            // first RUN group.
            for (lfx::statement_node* n = proc->next; n != nullptr; n = n->next)
                if (std::memcmp(n->keyword, "BY ", 3) == 0) proc->cells[0] = n->cells[0];
            // The variables of the input the first RUN group names: what
            // the step reads of a database table.
            if (dump_stream == nullptr && s.data() != nullptr && proc->cell_count > 2 &&
                proc->cells[2].handle != nullptr)
                s.data()->name_variables(proc->cells[2].handle, parser.named_variables());
            // The input is read in the BY groups of the last BY statement.
            if (!parser.by().variables.empty() && dump_stream == nullptr && !set_by_groups(parser, *proc)) {
                context->step_rc = syntax_error_return_code;
                return false;
            }
        }
        if (dump_stream != nullptr)
            for (lfx::statement_node* node : pending) std::fputs(dump_statement(*node).c_str(), dump_stream);
        pending.clear();
        delivered = true;
        if (dump_stream != nullptr) {
            std::fputs(end_of_step ? "end of step\n" : "run\n", dump_stream);
            return !end_of_step;
        }
        const lfx::statement_handler handler = end_of_step ? handlers->end_of_step : handlers->run_group;
        if (handler == nullptr) return !end_of_step;
        return handler() == lfx::handler_result::go_on && !end_of_step;
    };

    // Where the step's last statement other than RUN and the global ones
    // is: a RUN group before it is not the last (found once, so that a RUN
    // group costs the same however many come before or after it).
    size_t last_step_statement = 0;
    for (size_t k = 0; k < item.statements.size(); ++k)
        if (item.statements[k].keyword != "RUN" && !is_global_statement(item.statements[k].keyword))
            last_step_statement = k + 1;
    for (size_t k = 0; k < item.statements.size(); ++k) {
        stop_step_if_interrupted();
        const program_statement& statement = item.statements[k];
        s.note_step_statements_taken(k + 1);
        if (statement.keyword == "RUN") {
            context->last_statements = k + 1 < last_step_statement ? 0 : 1;
            if (!deliver(false)) return 0;
            continue;
        }
        if (is_global_statement(statement.keyword)) {
            run_global_statement(s, statement);
            continue;
        }
        // A rejected statement is left out; the step's return code tells the
        // procedure (which then does nothing when no RUN group has run).
        lfx::statement_node* node = parse(statement);
        if (node == nullptr) continue;
        pending.push_back(node);
    }
    context->last_statements = 1;
    stop_step_if_interrupted();
    deliver(true);
    return 0;
}

// A growable list in a statement cell: marker and element kind in bytes 0
// and 1, capacity at 4, count at 8, elements at 16.
void* list_slot(lfx::statement_cell* x, int64_t element_size, int64_t count) {
    session& s = session::active();
    if (s.context()->step_pool == nullptr || count < 0 || element_size <= 0) return nullptr;
    arena_pool& pool = *arena_pool::from(s.context()->step_pool);
    if (x->flag != lfx::list_marker) {
        x->flag = lfx::list_marker;
        x->count = 0;
        x->capacity = 0;
        x->pointer = nullptr;
    }
    const int64_t needed = static_cast<int64_t>(x->count) + count;
    if (needed > INT32_MAX) return nullptr;
    if (needed > x->capacity) {
        int64_t capacity = x->capacity < 4 ? 4 : x->capacity;
        while (capacity < needed) capacity *= 2;
        if (capacity > INT32_MAX) capacity = INT32_MAX;
        void* grown = pool.reallocate(x->pointer, capacity * element_size);
        if (grown == nullptr) return nullptr;
        x->pointer = grown;
        x->capacity = static_cast<int32_t>(capacity);
    }
    void* first = static_cast<char*>(x->pointer) + x->count * element_size;
    std::memset(first, 0, static_cast<size_t>(count * element_size));
    x->count = static_cast<int32_t>(needed);
    return first;
}

int64_t kind_size(int64_t kind) {
    switch (kind) {
        case lfx::list_of_int32: return 4;
        case lfx::list_of_double: return 8;
        case lfx::list_of_text32: return 32;
        case lfx::list_of_text17: return 17;
        default: return 0;
    }
}

// Appends count zeroed elements of a kind; 0 on success.
int32_t host_list_reserve(void* list, int64_t kind, int64_t count) {
    auto* x = static_cast<lfx::statement_cell*>(list);
    const int64_t size = kind_size(kind);
    if (x == nullptr || size == 0) return 1;
    if (x->flag == lfx::list_marker && x->kind != kind) return 1;
    if (list_slot(x, size, count) == nullptr) return 1;
    x->kind = static_cast<uint8_t>(kind);
    return 0;
}

// Appends one element of the given size; its index, negative on failure.
int32_t host_list_append(void* list, int64_t element_size) {
    auto* x = static_cast<lfx::statement_cell*>(list);
    if (x == nullptr || element_size <= 0) return -1;
    if (x->flag == lfx::list_marker && x->kind != 0 && kind_size(x->kind) != element_size) return -1;
    if (x->flag != lfx::list_marker) x->kind = element_size == 8 ? lfx::list_of_double : element_size == 4 ? lfx::list_of_int32 : 0;
    if (list_slot(x, element_size, 1) == nullptr) return -1;
    return x->count - 1;
}

}  // namespace

void set_statement_dump(std::FILE* out) { dump_stream = out; }

const by_description* active_by_statement() {
    if (active_parser == nullptr || active_parser->by().variables.empty()) return nullptr;
    return &active_parser->by();
}

void bind_parser_routines(routine_tables& tables) {
    tables.bind<routine_id::drive_statement_parser>(&host_drive_statement_parser);
    tables.bind<routine_id::list_reserve>(&host_list_reserve);
    tables.bind<routine_id::list_append>(&host_list_append);
    bind_option_routines(tables);
}

}  // namespace lfxhost
