// A test hook: LFX_HOLD_IN_PASS=FILE holds a run still in the middle of its
// first pass over an input member's rows, so that a test can act at that
// moment (change the member, send a signal) however busy the machine is.
#pragma once

#include <atomic>
#include <string>

namespace lfxhost {

// The first pass over an input member's rows to come to rows_read_in_pass
// (data_service.h) or, for a database member, the copy of its rows from
// the server, creates the file at `path` with the member's name
// (LIB.MEMBER) and stops the whole process (SIGSTOP) until it is continued.
// With `member` (LIB.MEMBER) only a pass over that member holds.  Once a
// process; a `path` of "" turns it off.
void hold_in_pass_at(const std::string& path, const std::string& member = "");
extern std::atomic<bool> pass_hold_armed;
// Holds there when the hook is set and has not held yet; `member` is
// LIB.MEMBER in any case.
void hold_in_pass(const std::string& member);

}  // namespace lfxhost
