// A host service with per-step state (data sets, utility files, output) is
// told when each step begins and ends, so that it can set up and release,
// commit or discard what the step made.
#pragma once

#include <string>

namespace lfxhost {

struct program_item;
struct step_outcome;

class step_service {
public:
    virtual ~step_service() = default;
    // When the step is about to run, before its procedure is loaded: a
    // service may start slow work the step will need (nothing may fail here).
    virtual void step_announced(const program_item&) {}
    // Before the procedure runs.
    virtual void step_begins(const program_item& step) = 0;
    // After the procedure and its termination callbacks, before the step's
    // pools are released; outcome.return_code is final, and the service may
    // raise outcome's error count when it cannot finish its own work.
    virtual void step_ends(step_outcome& outcome) = 0;
    // After every service's step_ends, with the step's final return code.
    virtual void step_closed(const step_outcome&) {}
    // Once an announced step is over, whichever way it went (it may never
    // have begun: its procedure not found or not loaded, memory that ran
    // out first): the service ends what its announcement started and the
    // step did not take (nothing may fail here).
    virtual void announcement_ends(const program_item&) {}
    // A step that never ran (its procedure not found or not loaded, memory
    // that ran out first), with the error the log shows (nothing may fail
    // here).
    virtual void step_not_run(const program_item&, const std::string&) {}
};

}  // namespace lfxhost
