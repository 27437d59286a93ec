// The placeholders of the subsystems still to come speak: a statement,
// option or method that a program asks for and this release does not do
// gives a warning naming it, once per step, and the step ends with
// step_code::incomplete.  The list is frame/placeholders.def.
#pragma once

#include <cstdint>

namespace lfx {

enum class placeholder : uint8_t {
#define LFX_PLACEHOLDER(symbol, folder, text) symbol,
#include "frame/placeholders.def"
#undef LFX_PLACEHOLDER
};

inline constexpr int placeholder_count = 0
#define LFX_PLACEHOLDER(symbol, folder, text) +1
#include "frame/placeholders.def"
#undef LFX_PLACEHOLDER
    ;

struct placeholder_entry {
    const char* symbol;
    const char* folder;  // the module folder whose placeholder it is
    const char* text;    // the warning, without its level
};
extern const placeholder_entry placeholder_entries[placeholder_count];

// What the step's placeholders said: one byte per entry, set once its
// warning is written.  Part of procedure_state, zero with it.
struct placeholder_record {
    uint8_t reached[placeholder_count];
};

// Writes the entry's warning unless this step wrote it already.  Outside a
// step (no procedure_state) it does nothing.
void placeholder_reached(placeholder what);
// The step's return code raised for the placeholders reached: `code` when
// it is not clean or none was reached, else step_code::incomplete.
int16_t step_code_after_placeholders(int16_t code);

}  // namespace lfx
