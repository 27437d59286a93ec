// The return codes with which a procedure step ends (statement_context
// step_rc, handed to end_step), and the class each stands for: the exit
// status of lfx, the highest class over the program's steps.
#pragma once

#include <cstdint>

namespace lfx {

namespace step_code {
// The step did what it was asked.
inline constexpr int16_t clean = 0;
// The step ran but left out something it was asked for, a statement or an
// option whose subsystem is not built yet, or ran through with a warning in
// its log (a p-value it could not give, a fit it doubts).
inline constexpr int16_t incomplete = 4;
// The step ran to its end but logged an error for part of what it was
// asked: a BY group or model it could not analyse, a statement it refused.
inline constexpr int16_t part_failed = 8;
}  // namespace step_code

// The class of a step's return code: 0 clean, 1 warnings (the step ran
// without all it was asked for), 2 errors (every other code: a failed
// set-up, a syntax error, a fault, an output failure).
constexpr int step_code_class(int64_t code) {
    return code == step_code::clean ? 0 : code == step_code::incomplete ? 1 : 2;
}

// The code of a step that logged an error and went on: `code` when it is
// already of the error class, part_failed otherwise (never clean, never the
// warning class).
constexpr int64_t step_code_with_error(int64_t code) {
    return step_code_class(code) == 2 ? code : step_code::part_failed;
}

// The code of a step whose log has a warning: `code`, or incomplete where
// the step would otherwise end clean (a warning never ends with 0).
constexpr int64_t step_code_with_warning(int64_t code) {
    return code == step_code::clean ? step_code::incomplete : code;
}

}  // namespace lfx
