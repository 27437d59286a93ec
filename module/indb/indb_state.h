// The in-database part of the step's record (procedure_state.indb): the
// input's eligibility record, the bridge and its result stream, and the
// notes of options that in-database processing ignores.
#pragma once

#include <cstdint>

#include "contract/catalogue_ids.h"

namespace lfx {

inline constexpr int indb_note_count = 22;
// The note each in-database counter prints once at the end of the step, in
// counter order.
inline constexpr catalogue_message indb_notes[indb_note_count] = {
    msg::indb_output_ignored,    msg::indb_plot_ignored,        msg::indb_reweight_ignored,
    msg::indb_paint_ignored,     msg::indb_id_ignored,          msg::indb_graphics_off,
    msg::indb_p_ignored,         msg::indb_dw_ignored,          msg::indb_r_ignored,
    msg::indb_clm_ignored,       msg::indb_cli_ignored,         msg::indb_influence_ignored,
    msg::indb_partial_ignored,   msg::indb_acov_ignored,        msg::indb_spec_ignored,
    msg::indb_press_not_written, msg::indb_dwprob_ignored,      msg::indb_white_ignored,
    msg::indb_hccmethod_ignored, msg::indb_partialdata_ignored, msg::indb_lack_of_fit_not_computed,
    msg::indb_modeldata_ignored};

// The counter of an in-database note; a message that is not one of them
// reads past the list, which does not compile.
consteval int indb_counter(catalogue_message note) {
    int k = 0;
    while (indb_notes[k] != note) ++k;
    return k;
}

// The in-database eligibility record, as far as the frame touches it.
struct zsqluse_record {
    void* data_set;
    const char* required_functions;
    uint32_t flags;
    uint8_t eligible;
    uint8_t dbmust;
    uint8_t not_in_database;
    uint8_t test_ran;
    char engine_name[8];
    int32_t engine_name_length;
    int32_t engine_capability;  // information item 127 of the input
    zsqluse_record* previous;
};

struct indb_state {
    zsqluse_record zsqluse;
    uint8_t in_database;
    uint8_t in_database_result;
    int32_t indb_note_counts[indb_note_count];  // 1 pending, -1 printed
    void* in_database_bridge;
    void* in_database_session;
    void* stream_request;
    void* indb_stream;
    uint8_t stream_prepared;
    uint8_t dw_note_pending;
    void* indb_accessor;     // the in-database result's accessor, bound once per step
    double indb_values[10];  // its bound result variables
};

}  // namespace lfx
