// The in-database part of the step's record (procedure_state.indb): the
// input's eligibility record, the bridge and its result stream, and the
// notes of options that in-database processing ignores.
#pragma once

#include <cstdint>

#include "contract/catalogue_ids.h"
#include "contract/host_context.h"
#include "contract/kernel_messages.h"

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

// The reasons journal of an eligibility record: numbered reasons kept in a
// kernel journal with its own named pool, printed and released by a flush.
struct zsql_reasons {
    kernel_object* kernel;      // null: the module's kernel
    void* journal;              // the kernel journal of the reasons, made on the first reason
    kernel_named_pool* pool;    // the journal's pool, made on the first reason
    char16_t* buffer;           // 1000 units from pool
    int64_t used;               // units of buffer filled by the reason being written
    int64_t capacity;           // 1000; 0 after a failed allocation
    int32_t count;              // reasons written since the last flush
    uint8_t quiet;              // a flush prints nothing
};

// The in-database eligibility record of one data set.  The caller zeroes
// it, sets data_set and required_functions and calls zsqluse1, which fills
// the rest; zsqluse_done or zsqluse_fallback finishes it.
struct zsqluse_record {
    void* data_set;                  // host member handle
    void* list_data_set;             // member whose variable list is examined; null: data_set
    const char* required_functions;  // 'UDF1','UDF2': the UDFs to check; null skips the check
    const char* role_text;           // null: "DATA=" or "OUT="
    memory_pool* pool;               // option texts and work arrays; made on first use
    uint32_t flags;
    uint8_t eligible;                // 1: may be processed in the DBMS
    const char* sqlgeneration;       // "NONE", "DBMS", "DBMUST" or "ALL"
    uint8_t notes;                   // reasons are printed as notes
    uint8_t listing;                 // option listing and progress notes
    uint8_t all_notes;               // note level includes 8
    uint8_t dbmust;
    uint8_t strict_formats;
    uint8_t not_in_database;         // not a DBMS engine, or SQLGENERATION NONE
    uint8_t test_ran;
    char engine_name[9];             // NUL-terminated at its trimmed length
    uint32_t engine_name_length;
    uint32_t dbms_engine;            // information item 128
    uint32_t engine_capability;      // information item 127, read by the MODEL statement
    uint32_t dbms;                   // 1 when dbms_engine is nonzero
    char* user;
    int32_t user_length;
    char* database;
    int32_t database_length;
    char* schema;
    int32_t schema_length;
    char libref[8];                  // blank-padded
    int32_t libref_length;
    int16_t member_length;
    char member[38];
    unsigned char member_info[80];   // library at 0, counted member name at 32, member type at 66
    char qualified_name[51];
    char role[16];
    char display_name[67];
    char type_option[9];
    int32_t list_count;
    int32_t item_35;
    char* connection_info;
    int32_t connection_info_length;
    char16_t* connection_string;
    int64_t connection_string_length;
    char* connection_options;
    int32_t connection_options_length;
    char encoding[16];
    int32_t encoding_length;
    char locale[8];
    int32_t locale_length;
    char column_name[36];            // the variable whose format is tested (zsqlput)
    int32_t column_name_length;
    char format_name[36];            // its format name
    int32_t format_name_length;
    char format_reference[48];       // name, width, "." and decimals
    int32_t format_reference_length;
    zsqluse_record* previous;        // a partner record tested with this one
    zsql_reasons reasons;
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
