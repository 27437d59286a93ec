// Putting one row of an output data set from the slots bound to its
// variables.
#include "frame/output_rows.h"

#include <algorithm>
#include <cstring>

#include "contract/data_records.h"
#include "frame/host_binding.h"
#include "frame/procedure_state.h"
#include "frame/text.h"

namespace lfx {

// Two stages: the accessor first puts the bound slots, then routine 3 of the data set takes the
// row. Only a failure of the first stage returns 1; the second leaves its result in set->status
// and reports it through stream_status.
int32_t put_output_row(procedure_state* state, void* member, void* data_set) {
    auto* a = static_cast<variable_accessor*>(member);
    void* own = nullptr;
    auto* record = static_cast<unsigned char*>(a->record);
    // own stays null unless the flag is set and a record exists, and a null own sends the row
    // through xvput.
    if ((a->flags & accessor_own_put) && record != nullptr) std::memcpy(&own, record + 32, sizeof own);
    int32_t rc;
    if (own != nullptr) {
        a->word_28 = nullptr;
        a->word_30 = a->word_28;
        void* put_word = nullptr;
        if (a->put_record != nullptr) std::memcpy(&put_word, static_cast<unsigned char*>(a->put_record) + 32, 8);
        a->word_38 = put_word;
        rc = a->routines[0](static_cast<void*>(a->routines));
    } else {
        rc = xvput(member, nullptr);
    }
    if (rc != 0) {
        if (state->debug_rc)
            print_log_line("ERROR: xvput rc = %i", rc);
        else
            print_catalog_message(msg::output_row_not_written);
        return 1;
    }
    auto* set = static_cast<data_set_object*>(data_set);
    if (set == nullptr || set->routines == nullptr || set->routines[3] == nullptr) return 0;
    stream_cursor cursor;
    std::memset(&cursor, 0, sizeof cursor);
    cursor.stream = set;
    set->status = set->routines[3](&cursor);
    // The stream's error flag counts as well as the status, so a flagged error is reported even
    // when the routine gave 0.
    if (set->status != 0 || (set->flags & stream_error)) stream_status(&cursor, set->status, 4);
    return 0;
}

void keep_rows_written(procedure_state* state, void* data_set) {
    if (data_set == nullptr) return;
    // Counted text: a 2-byte length, then the characters. A label of 5 characters uses 7 bytes.
    unsigned char counted[2 + sizeof state->model_label];
    const auto length = static_cast<int16_t>(
        std::clamp<int32_t>(state->model_label_length, 0, static_cast<int32_t>(sizeof state->model_label)));
    std::memcpy(counted, &length, 2);
    std::memcpy(counted + 2, state->model_label, static_cast<size_t>(length));
    // Without a label the host is given none and stores nothing.
    if (length > 0) xoinfo(data_set, info_item::set_ends_at, counted);
}

}  // namespace lfx
