#include <algorithm>
#include "kernel/session.h"

#include "kernel/interrupt.h"
#include "memory/out_of_memory.h"
#include "contract/step_codes.h"
#include "kernel/kernel_routines.h"
#include "kernel/procedure_support.h"
#include "siblings/sscp_overlay.h"
#include "kernel/sweep_pivot.h"
#include "kernel/thread_pool_extension.h"
#include "dbms/table_services.h"
#include "dbms/indb_bridge.h"
#include "kernel/key_tree_extension.h"
#include "dbms/dbms_routines.h"
#include "graphics/graphics_service.h"

#include <cctype>
#include <cfenv>
#include <cstdio>
#include <cstring>
#include <thread>

#include "parser/global_statements.h"
#include "parser/statement_driver.h"
#include "messages/kernel_messages.h"
#include "messages/message_routines.h"
#include "output/output_system.h"

namespace lfxhost {

namespace {

session* active_session = nullptr;

void fill_name(char (&field)[32], const std::string& text) {
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, text.data(), text.size() < sizeof field ? text.size() : sizeof field);
}

std::string& hold_path() {
    static std::string path;
    return path;
}

// The test hook of hold_after_storing.
void hold_for_interrupt() {
    if (hold_path().empty() || interrupt_pending()) return;
    if (std::FILE* f = std::fopen(hold_path().c_str(), "w")) std::fclose(f);
    for (int k = 0; k < 6000 && !interrupt_pending(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

void hold_after_storing(const std::string& path) { hold_path() = path; }

session::session() {
    for (int c = 0; c < 256; ++c) {
        upcase_table_[c] = static_cast<uint8_t>(c < 128 ? std::toupper(c) : c);
        uint8_t bits = 0;
        if (c < 128) {
            if (std::isupper(c)) bits |= 1;
            if (std::islower(c)) bits |= 2;
            if (std::isdigit(c)) bits |= 4;
            if (std::isspace(c)) bits |= 8;
        }
        char_class_table_[c] = bits;
    }
    context_.routine_tables = routines_.tables();
    context_.table_used_flags = routines_.used_flags();
    context_.host_task = &task_;
    task_.owner = &task_;
    task_.step_record = &task_step_;
    task_.host_task_data = &task_;
    task_step_.slot = &slot_;
    context_.upcase_table = upcase_table_;
    context_.char_class_table = char_class_table_;
    context_.kernel = reinterpret_cast<lfx::kernel_object*>(kernel_block_);

    bind_step_routines(routines_);
    bind_parser_routines(routines_);
    bind_message_routines(routines_);
    install_kernel_message_services(context_.kernel);
    output::bind_output_routines(routines_);
    install_kernel_routines(kernel_block_);
    bind_thread_pool_extension(routines_);
    add_step_service(thread_pool_step_service());
    bind_key_tree_extension();
    bind_table_services_extension();
    register_indb_bridge();
    add_step_service(key_tree_step_service());
    bind_matrix_routines(routines_);
    bind_procedure_support(routines_);
    register_itemstore_bridge();
    add_step_service(itemstore_step_service());
    register_sscp_overlay();
    bind_dbms_routines(*this);
    graphics::bind_graphics_routines(*this);

    for (const char* name : {"LFX", "RSQUARE", "STEPWISE"}) register_procedure(name, "libqorlfx.so", "qorlfx");

    active_session = this;
}

session::~session() {
    if (active_session == this) active_session = nullptr;
    // Module libraries stay loaded until the process ends: the module may
    // have handed the host addresses inside them.
}

session* session::find_active() { return active_session; }

session& session::active() {
    if (active_session == nullptr) throw host_internal_error("Internal error: no host session is running.");
    return *active_session;
}

void session::register_procedure(const std::string& name, const std::string& library, const std::string& module_name) {
    procedure_registration r;
    r.library = library;
    std::memset(r.module_name, ' ', 8);
    std::memcpy(r.module_name, module_name.data(), module_name.size() < 8 ? module_name.size() : 8);
    r.module_name[8] = '\0';
    procedures_[upper_case(name)] = r;
}

loaded_module* session::module_for(const procedure_registration& registration, std::string& error) {
    const std::string key = registration.library + "/" + registration.module_name;
    auto found = modules_.find(key);
    if (found != modules_.end()) return found->second.get();
    auto module = std::make_unique<loaded_module>();
    if (!load_module(registration.library, registration.module_name, module_path_, &context_, this, *module, error))
        return nullptr;
    loaded_module* result = module.get();
    modules_.emplace(key, std::move(module));
    return result;
}

void session::begin_step_records(const program_item& step) {
    step_pool_ = std::make_unique<arena_pool>("step");
    procedure_pool_ = std::make_unique<arena_pool>("procedure");
    context_.step_pool = step_pool_->face();
    context_.procedure_pool = procedure_pool_->face();
    slot_ = lfx::procedure_slot{};
    proc_record_ = statement_record{};
    name_record_ = statement_record{};
    fill_name(proc_record_.name, "PROC");
    fill_name(name_record_.name, step.procedure);
    proc_record_.next = &name_record_;
    step_object_.statement = &proc_record_;
    step_object_.item = &step;
    termination_callbacks_.clear();
    allocation_state::clear_pending();
    log_.reset_step_counts();
    in_step_ = true;
}

void session::end_step_records() {
    in_step_ = false;
    private_pools_.clear();
    context_.step_pool = nullptr;
    context_.procedure_pool = nullptr;
    slot_ = lfx::procedure_slot{};
    step_pool_.reset();
    procedure_pool_.reset();
    step_object_ = step_object{};
    allocation_state::clear_pending();
}

void session::end_step(int64_t code) {
    if (!in_step_) throw host_internal_error("Internal error: end_step was called outside a procedure step.");
    throw step_end_signal{code};
}

void session::stop_if_interrupted() {
    if (procedure_running_ && interrupt_pending()) throw step_end_signal{lfx::step_code::incomplete};
}

void stop_step_if_interrupted() {
    if (!interrupt_pending()) return;
    if (session* s = session::find_active()) s->stop_if_interrupted();
}

void session::add_termination_callback(void (*callback)()) { termination_callbacks_.push_back(callback); }

lfx::memory_pool* session::create_private_pool() {
    private_pools_.push_back(std::make_unique<arena_pool>("private"));
    return private_pools_.back()->face();
}

void session::destroy_private_pool(lfx::memory_pool* pool) {
    for (auto it = private_pools_.begin(); it != private_pools_.end(); ++it) {
        if ((*it)->face() == pool) {
            private_pools_.erase(it);
            return;
        }
    }
}

double session::seconds_since_start() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void session::run_termination_callbacks() {
    // Each callback runs once, in the order registered; one that fails does
    // not keep the others from running.
    std::vector<void (*)()> callbacks;
    callbacks.swap(termination_callbacks_);
    for (void (*callback)() : callbacks) {
        try {
            callback();
        } catch (const step_end_signal&) {
            // The step is already ending.
        } catch (const std::exception& e) {
            log_.write(log_level::error, e.what());
        } catch (...) {
            log_.write(log_level::error, "Internal error: a termination routine of the procedure failed.");
        }
    }
}

step_outcome session::run_step(const program_item& step) {
    auto registered = procedures_.find(step.procedure);
    if (registered == procedures_.end()) {
        if (step.procedure_line > 0)
            return failed_step(step, in_program_file("line " + std::to_string(step.procedure_line) + " column " +
                                                     std::to_string(step.procedure_column) + ": procedure " +
                                                     step.procedure + " not found."));
        return failed_step(step, "Procedure " + step.procedure + " not found.");
    }
    announce_step(step);
    // However the step goes, what its announcement started ends with it.
    struct announcement_scope {
        session& s;
        const program_item& step;
        ~announcement_scope() {
            for (step_service* service : s.step_services_) {
                try {
                    service->announcement_ends(step);
                } catch (...) {
                }
            }
        }
    } announcement{*this, step};
    std::string error;
    loaded_module* module = nullptr;
    try {
        module = module_for(registered->second, error);
    } catch (const std::bad_alloc& e) {
        return failed_step(step, out_of_memory_text(e));
    }
    if (module == nullptr) return failed_step(step, error);
    const lfx::procedure_entry entry = module->descriptor->procedure_main;
    return run_in_step(step, [this, entry] { entry(this); });
}

void session::announce_step(const program_item& step) {
    for (step_service* service : step_services_) {
        try {
            service->step_announced(step);
        } catch (const std::exception&) {
            // Only a head start: the step does the work itself.
        }
    }
}

step_outcome session::failed_step(const program_item& step, const std::string& error) {
    log_.reset_step_counts();
    log_.write(log_level::error, error);
    for (step_service* service : step_services_) {
        try {
            service->step_not_run(step, error);
        } catch (...) {
        }
    }
    step_outcome outcome;
    outcome.procedure = step.procedure;
    outcome.errors = log_.step_errors();
    outcome.severity = 2;
    return outcome;
}

template <class Work>
void session::out_of_memory_is_an_error(Work&& work) {
    try {
        work();
    } catch (const std::bad_alloc& e) {
        log_.write(log_level::error, out_of_memory_text(e));
    }
}

step_outcome session::run_in_step(const program_item& step, const std::function<void()>& body) {
    step_outcome outcome;
    outcome.procedure = step.procedure;
    const auto started = std::chrono::steady_clock::now();
    begin_step_records(step);
    for (step_service* service : step_services_) out_of_memory_is_an_error([&] { service->step_begins(step); });
    // The module runs with every floating-point exception masked and
    // rounding to nearest; the host's own setting comes back afterwards.
    std::fenv_t host_environment;
    std::fegetenv(&host_environment);
    std::fesetenv(FE_DFL_ENV);
    struct running {
        bool& flag;
        explicit running(bool& f) : flag(f) { flag = true; }
        ~running() { flag = false; }
    };
    try {
        const running scope(procedure_running_);
        body();
    } catch (const step_end_signal& signal) {
        outcome.return_code = signal.code;
    } catch (const std::bad_alloc& e) {
        log_.write(log_level::error, out_of_memory_text(e));
        outcome.return_code = fault_return_code;
    } catch (const std::exception& e) {
        log_.write(log_level::error, e.what());
        outcome.return_code = fault_return_code;
    } catch (...) {
        log_.write(log_level::error, "Internal error: the procedure stopped on an unknown exception.");
        outcome.return_code = fault_return_code;
    }
    // An interrupt stops the step wherever it was seen (or ends it now,
    // when it came after the last place the step looked): the step is
    // incomplete, and its output data sets are not stored.  One that comes
    // while the step's output is written (its graphs drawn) is seen after
    // each service's end, before the data sets' service stores anything.
    // One that comes after a service has stored outputs leaves them stored:
    // the log names each.
    const auto note_interrupt = [&] {
        const int signal_number = interrupt_signal();
        if (signal_number == 0 || outcome.interrupted_by != 0) return;
        outcome.interrupted_by = signal_number;
        log_.write(log_level::warning, "The " + step.procedure + " procedure was stopped by an interrupt (" +
                                           interrupt_signal_name(signal_number) + ").");
        for (const std::string& output : outcome.stored)
            log_.write(log_level::note, "The " + output + " had been stored before the interrupt and is kept.");
        if (outcome.return_code == lfx::step_code::clean) outcome.return_code = lfx::step_code::incomplete;
    };
    note_interrupt();
    run_termination_callbacks();
    // A condition the procedure left pending (a request for memory that
    // failed and was never reported) is reported now, unless the step has
    // already logged an error: the step did not get what it asked for, and
    // its log says so.
    if (allocation_state::pending()) {
        if (log_.step_errors() == 0) log_.write(log_level::error, allocation_state::pending_text());
        allocation_state::clear_pending();
    }
    std::fesetenv(&host_environment);
    outcome.errors = log_.step_errors();
    // A step whose log has an error did not succeed, whatever code it
    // ended with: its code is raised to the error class, so that the
    // closing note, the output's code and the exit status say the same.
    if (outcome.errors > 0) outcome.return_code = lfx::step_code_with_error(outcome.return_code);
    // Nor does a step whose log has a warning end clean: its code is the
    // warning class, as its exit status is.
    if (log_.step_warnings() > 0) outcome.return_code = lfx::step_code_with_warning(outcome.return_code);
    for (auto it = step_services_.rbegin(); it != step_services_.rend(); ++it) {
        const size_t stored_before = outcome.stored.size();
        out_of_memory_is_an_error([&] { (*it)->step_ends(outcome); });
        if (outcome.stored.size() > stored_before) hold_for_interrupt();
        note_interrupt();
        // A service that could not finish its work (memory that ran out
        // while the output was rendered) failed the step: the services
        // after it, the data sets' among them, see it so and store nothing.
        outcome.errors = std::max(outcome.errors, log_.step_errors());
        if (outcome.errors > 0) outcome.return_code = lfx::step_code_with_error(outcome.return_code);
        if (log_.step_warnings() > 0) outcome.return_code = lfx::step_code_with_warning(outcome.return_code);
    }
    end_step_records();

    outcome.errors = std::max(outcome.errors, log_.step_errors());
    if (outcome.errors > 0) outcome.return_code = lfx::step_code_with_error(outcome.return_code);
    // A service that failed at the end (an output data set not stored)
    // raised the code after the others had seen it.
    for (step_service* service : step_services_) out_of_memory_is_an_error([&] { service->step_closed(outcome); });
    outcome.warnings = log_.step_warnings();
    if (outcome.warnings > 0) outcome.return_code = lfx::step_code_with_warning(outcome.return_code);
    // The class of the return code, raised by what the log holds: a step
    // that ended incomplete has its warnings, and one that ended clean may
    // still have logged some.
    outcome.severity = lfx::step_code_class(outcome.return_code);
    if (outcome.errors > 0) outcome.severity = 2;
    else if (outcome.warnings > 0 && outcome.severity < 1) outcome.severity = 1;

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char timing[64];
    std::snprintf(timing, sizeof timing, "%.2f", seconds);
    log_.write(log_level::note, "The " + step.procedure + " procedure ended with return code " +
                                    std::to_string(outcome.return_code) + " (real time " + timing + " seconds).");
    return outcome;
}

int session::run_program(const program& p, std::vector<step_outcome>* outcomes) {
    int status = 0;
    bool stopped = false;
    // Stops the run at an interrupt seen before the statement at line.
    const auto stop_at = [&](int64_t line) {
        log_.write(log_level::error, "The run was stopped by an interrupt (" +
                                         std::string(interrupt_signal_name(interrupt_signal())) +
                                         "): the program from line " + std::to_string(line) + " on was not run.");
        status = 2;
        stopped = true;
    };
    const auto run_global = [&](const program_statement& statement) {
        log_.reset_step_counts();
        if (!run_global_statement(*this, statement)) status = 2;
        else if (log_.step_warnings() > 0 && status < 1) status = 1;
    };
    for (const program_item& item : p.items) {
        if (interrupt_pending()) {
            stop_at(item.statement.line);
            break;
        }
        if (item.what == program_item::kind::step) {
            step_statements_taken_ = 0;
            step_outcome outcome = run_step(item);
            if (outcome.severity > status) status = outcome.severity;
            if (outcomes != nullptr) outcomes->push_back(std::move(outcome));
            // The global statements the step ended before reaching.
            for (size_t k = step_statements_taken_; k < item.statements.size() && !stopped; ++k) {
                const program_statement& statement = item.statements[k];
                if (!is_global_statement(statement.keyword)) continue;
                if (interrupt_pending()) stop_at(statement.line);
                else run_global(statement);
            }
            if (stopped) break;
        } else if (is_global_statement(item.statement.keyword)) {
            run_global(item.statement);
        } else if (item.statement.keyword != "RUN" && item.statement.keyword != "QUIT") {
            log_.write(log_level::error, in_program_file("line " + std::to_string(item.statement.line) + ": the " +
                                                         item.statement.keyword +
                                                         " statement is not valid outside a step."));
            status = 2;
        }
    }
    if (interrupt_pending() && !stopped) {
        log_.write(log_level::error, "The run was stopped by an interrupt (" +
                                         std::string(interrupt_signal_name(interrupt_signal())) + ").");
        status = 2;
    }
    return status;
}

}  // namespace lfxhost
