// The request the frame hands the in-database bridge "qorhylat" (280 bytes,
// zeroed, on the frame's stack for the call): the bridge's entry fills its
// routines and list array, the run routine computes the crossproducts and
// writes the result stream through indb_stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfx {

struct indb_bridge_request {
    void* input;                    // 0: input data set handle
    void* freq_cell;                // 8: PROC cell 21 (FREQ variables)
    void* weight_cell;              // 16: PROC cell 22 (WEIGHT variables)
    void* proc_statement;           // 24: the PROC statement's parsed_statement
    unsigned char reserved_20[16];
    int32_t list_capacity;          // 48: set by the entry
    unsigned char reserved_34[20];
    void** indb_stream;             // 72: &procedure_state.indb.indb_stream
    void* session;                  // 80: the bridge's session record (indb_session), set by the run
    unsigned char reserved_58[8];
    int32_t (*run)(indb_bridge_request*);     // 96: set by the entry
    unsigned char reserved_68[48];
    int32_t (*finish)(indb_bridge_request*);  // 152: set by the entry
    void** lists;                   // 160: variable lists, set by the entry
    unsigned char reserved_a8[4];
    int32_t list_count;             // 172
    void* image;                    // 176: the loaded bridge
    unsigned char reserved_b8[217 - 184];
    uint8_t byte_217;               // 217: 1
    unsigned char reserved_da[280 - 218];
};
static_assert(offsetof(indb_bridge_request, freq_cell) == 8);
static_assert(offsetof(indb_bridge_request, weight_cell) == 16);
static_assert(offsetof(indb_bridge_request, proc_statement) == 24);
static_assert(offsetof(indb_bridge_request, list_capacity) == 48);
static_assert(offsetof(indb_bridge_request, indb_stream) == 72);
static_assert(offsetof(indb_bridge_request, session) == 80);
static_assert(offsetof(indb_bridge_request, run) == 96);
static_assert(offsetof(indb_bridge_request, finish) == 152);
static_assert(offsetof(indb_bridge_request, lists) == 160);
static_assert(offsetof(indb_bridge_request, list_count) == 172);
static_assert(offsetof(indb_bridge_request, image) == 176);
static_assert(offsetof(indb_bridge_request, byte_217) == 217);
static_assert(sizeof(indb_bridge_request) == 280);

// The PROC statement's cell that holds the BY list.  A bridge that
// succeeds renumbers its elements to the BY variables of its result data
// set, from which the BY values of the output data sets are then taken.
inline constexpr int indb_proc_by_cell = 0;

// The arrays of the result row being read: the sums of the analysis
// variables and the lower triangle of their crossproducts by rows, taken
// about centre (p values; a null centre: about zero), and the smallest and
// largest used values (null when the bridge does not know them).
struct indb_arrays {
    double* minima;  // 0
    double* maxima;  // 8
    double* sums;    // 16
    double* centre;  // 24
    double* cross;   // 32
};
static_assert(offsetof(indb_arrays, minima) == 0);
static_assert(offsetof(indb_arrays, maxima) == 8);
static_assert(offsetof(indb_arrays, sums) == 16);
static_assert(offsetof(indb_arrays, centre) == 24);
static_assert(offsetof(indb_arrays, cross) == 32);

// The result descriptor: decode fills the arrays for the result row whose
// key the accessor put into key_buffer; 0 on success.
struct indb_result {
    unsigned char reserved_00[184];
    indb_arrays* arrays;                  // 184
    unsigned char reserved_c0[24];
    int32_t (*decode)(indb_result*);      // 216
    unsigned char reserved_e0[24];
    void* key_buffer;                     // 248
    unsigned char reserved_100[4];
    int32_t key_length;                   // 260
};
static_assert(offsetof(indb_result, arrays) == 184);
static_assert(offsetof(indb_result, decode) == 216);
static_assert(offsetof(indb_result, key_buffer) == 248);
static_assert(offsetof(indb_result, key_length) == 260);

// The session record the frame keeps for the step: released at the end of
// the step (release(session)) after *word, when set, is cleared.
struct indb_session {
    void (*release)(indb_session*);  // 0
    void* reserved_08;
    void** word;                     // 16
    unsigned char reserved_18[224 - 24];
    indb_result* result;             // 224
};
static_assert(offsetof(indb_session, word) == 16);
static_assert(offsetof(indb_session, result) == 224);

}  // namespace lfx
