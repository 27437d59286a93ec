/*
 * Turns a request for something this release does not do into one warning per step and a changed
 * step code. placeholder_reached marks the entry in the current procedure_state, and
 * step_code_after_placeholders reads the same marks, so it has to run after the statements that
 * may set them.
 */
#include "frame/placeholders.h"

#include <cstring>

#include "contract/step_codes.h"
#include "frame/messages.h"
#include "frame/procedure_state.h"

namespace lfx {

const placeholder_entry placeholder_entries[placeholder_count] = {
#define LFX_PLACEHOLDER(symbol, folder, text) {#symbol, folder, text},
#include "frame/placeholders.def"
#undef LFX_PLACEHOLDER
};

void placeholder_reached(placeholder what) {
    procedure_state* s = current_state();
    const auto k = static_cast<size_t>(what);
    if (s == nullptr || k >= static_cast<size_t>(placeholder_count) || s->placeholders.reached[k]) return;
    s->placeholders.reached[k] = 1;
    // The texts are ASCII: widened to the UTF-16 of the message path, with
    // the warning level in front.
    const char* text = placeholder_entries[k].text;
    // The level takes units 0 to 2, so at most 252 characters of text fit before the terminator.
    char16_t line[256] = u"%2z";
    size_t n = 3;
    for (const char* c = text; *c != '\0' && n + 1 < sizeof line / sizeof line[0]; ++c)
        line[n++] = static_cast<char16_t>(static_cast<unsigned char>(*c));
    line[n] = u'\0';
    emit_wide_text(line);
}

int16_t step_code_after_placeholders(int16_t code) {
    if (code != step_code::clean) return code;
    const procedure_state* s = current_state();
    if (s == nullptr) return code;
    for (uint8_t reached : s->placeholders.reached)
        if (reached) return step_code::incomplete;
    return code;
}

}  // namespace lfx
