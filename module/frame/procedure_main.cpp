#include <cstring>

#include "frame/entry.h"
#include "frame/grammar.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/statement_records.h"

namespace lfx {

namespace {

// Until the statement handlers exist, every RUN group is accepted and the
// end of the step ends it.
int32_t accept_run_group() { return 0; }
int32_t accept_end_of_step() { return 2; }

bool step_named(void* record_name, const char* name) {
    return compare_name(static_cast<const char*>(record_name), name, static_cast<int64_t>(std::strlen(name))) == 0;
}

}  // namespace

// The procedure step.  For now it hands the statements of the step to the
// host parser with the grammar of its procedure name and ends the step with
// the parser's return code.
void procedure_main(void*) {
    auto* context_record = static_cast<statement_context*>(
        pool_alloc_flags(context()->step_pool, sizeof(statement_context), 0x3006));
    if (context_record == nullptr) end_step(1016, 0);
    current_procedure_slot()->statement_context = context_record;

    auto* step = static_cast<unsigned char*>(step_statement(current_step()));
    grammar_descriptor* grammar = nullptr;
    if (step != nullptr && step_named(step + 0x30, "PROC")) {
        auto* name = *reinterpret_cast<unsigned char**>(step);
        if (step_named(name + 0x30, "RSQUARE")) grammar = build_rsquare_grammar();
        else if (step_named(name + 0x30, "STEPWISE")) grammar = build_stepwise_grammar();
        else if (step_named(name + 0x30, "LFX")) grammar = build_lfx_grammar();
    }
    if (grammar != nullptr) {
        handler_record handlers{};
        handlers.end_of_step = &accept_end_of_step;
        handlers.run_group = &accept_run_group;
        drive_statement_parser(grammar, context_record, 0, &handlers, 0, 0);
    }
    end_step(context_record->step_rc, 0);
}

}  // namespace lfx
