// One run of the host: the host context handed to the module, the routine
// tables, the log, the procedure registry, the loaded modules and the step
// runner.  Host routines reach the running session through session::active().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "binding/routine_tables.h"
#include "kernel/module_loader.h"
#include "data/catalog.h"
#include "kernel/step_service.h"
#include "kernel/system_options.h"
#include "memory/pool.h"
#include "messages/log.h"
#include "parser/program.h"

namespace lfxhost {

// Thrown by end_step: unwinds the module back to the step runner.  It is not
// a std::exception, so nothing that catches those stops it on its way.
struct step_end_signal {
    int64_t code;
};

// The return code a step ends with when a fault or internal error stops it.
inline constexpr int64_t fault_return_code = 1012;

// A host statement record: its first word leads to the next record (the
// PROC statement's leads to the record of the procedure name) and its name
// field, blank-padded, is at byte 0x30.
struct statement_record {
    statement_record* next;
    unsigned char reserved_08[0x28];
    char name[32];
};
static_assert(offsetof(statement_record, name) == 0x30);

// The current step object that current_step() returns.
struct step_object {
    statement_record* statement;
    const program_item* item;
};

struct step_outcome {
    std::string procedure;
    int64_t return_code = 0;
    int errors = 0;
    int warnings = 0;
    int severity = 0;  // 0 clean, 1 warnings, 2 errors: the return code's class, raised by the log
    int interrupted_by = 0;  // the signal that stopped the step (its outputs are not stored), else 0
    // The outputs the step's services have put in place, as the log names
    // them ("data set OUT.EST", "item store L.ST"): an interrupt that comes
    // after some were stored names them.
    std::vector<std::string> stored;
};

// A test hook: once a step's service has stored an output, the session
// creates the file at path and waits there for an interrupt (at most a
// minute), so that a test can send its signal at that moment.  "" turns
// it off.
void hold_after_storing(const std::string& path);

struct procedure_registration {
    std::string library;
    char module_name[9] = {};
};

class session {
public:
    session();
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    static session& active();
    // The running session, or null when none is running.
    static session* find_active();

    session_log& log() { return log_; }
    routine_tables& routines() { return routines_; }
    system_options& options() { return options_; }
    const system_options& options() const { return options_; }

    // The data-set service (null until one is installed).
    data_catalog* data() { return data_; }
    void set_data_catalog(data_catalog* catalog) { data_ = catalog; }
    // Services told of each step's beginning and end, in the order added
    // (ends in reverse order).
    void add_step_service(step_service* service) { step_services_.push_back(service); }
    lfx::host_context* context() { return &context_; }

    // The program file being run, which errors found in its text name
    // before their line and column.
    void set_program_file(const std::string& path) { program_file_ = path; }
    // message, preceded by "FILE: " when a program file is set.
    std::string in_program_file(const std::string& message) const {
        return program_file_.empty() ? message : program_file_ + ": " + message;
    }

    // Directories searched for module libraries before the system's path.
    void add_module_directory(const std::string& dir) { module_path_.push_back(dir); }
    void register_procedure(const std::string& name, const std::string& library, const std::string& module_name);

    step_outcome run_step(const program_item& step);
    // Tells the step services that step is about to run, so that they can
    // start slow work it will need; run_step does so before it loads the
    // procedure.
    void announce_step(const program_item& step);
    // Runs body as the step's procedure: with the step's records, pools and
    // floating-point setting, ending through end_step or a fault as a
    // module's procedure does.  Tests run module code this way in-process.
    step_outcome run_in_step(const program_item& step, const std::function<void()>& body);
    // Runs every item of the program; returns the exit status (the highest
    // step severity).
    int run_program(const program& p, std::vector<step_outcome>* outcomes = nullptr);
    // How many of the running step's statements after its PROC statement
    // the statement driver has taken, in order.  The global statements
    // among the rest (after a step that failed, or one whose procedure
    // could not be loaded) run once the step has ended: a global statement
    // takes effect wherever it stands.
    void note_step_statements_taken(size_t count) { step_statements_taken_ = count; }

    // Services behind the host routines.
    bool in_step() const { return in_step_; }
    // Ends the running procedure (return code 4) when an interrupt is
    // pending; nothing while the step is being closed or outside a step.
    void stop_if_interrupted();
    [[noreturn]] void end_step(int64_t code);
    void add_termination_callback(void (*callback)());
    step_object* current_step() { return in_step_ ? &step_object_ : nullptr; }
    lfx::memory_pool* create_private_pool();
    void destroy_private_pool(lfx::memory_pool* pool);
    size_t private_pool_count() const { return private_pools_.size(); }
    double seconds_since_start() const;

private:
    // Runs work; a failed allocation in it is logged as an error.
    template <class Work>
    void out_of_memory_is_an_error(Work&& work);
    step_outcome failed_step(const program_item& step, const std::string& error);
    loaded_module* module_for(const procedure_registration& registration, std::string& error);
    void begin_step_records(const program_item& step);
    void end_step_records();
    void run_termination_callbacks();

    session_log log_;
    routine_tables routines_;
    system_options options_;
    data_catalog* data_ = nullptr;
    std::vector<step_service*> step_services_;
    lfx::host_context context_{};
    lfx::host_task_record task_{};
    lfx::task_step_record task_step_{};
    lfx::procedure_slot slot_{};
    uint8_t upcase_table_[256] = {};
    uint8_t char_class_table_[256] = {};
    alignas(16) unsigned char kernel_block_[1024] = {};

    std::vector<std::string> module_path_;
    std::string program_file_;
    std::map<std::string, procedure_registration> procedures_;
    std::map<std::string, std::unique_ptr<loaded_module>> modules_;

    bool in_step_ = false;
    bool procedure_running_ = false;  // the step's procedure (not its end) is running
    statement_record proc_record_{};
    statement_record name_record_{};
    step_object step_object_{};
    size_t step_statements_taken_ = 0;
    std::unique_ptr<arena_pool> step_pool_;
    std::unique_ptr<arena_pool> procedure_pool_;
    std::vector<std::unique_ptr<arena_pool>> private_pools_;
    std::vector<void (*)()> termination_callbacks_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Binds the host routines of the step runner, memory and log.
void bind_step_routines(routine_tables& tables);

}  // namespace lfxhost
