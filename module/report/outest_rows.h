// Rows of the OUTEST= data set: the writer of one row from the bound
// buffers and the _TYPE_ texts, shared by the rows of a fitted model
// (outest_rows.cpp: write_outest_rows) and the ridge and principal
// component rows (ridge.cpp: ridge_ipc_estimates).
#pragma once

#include <cstdint>

#include "contract/catalogue_ids.h"
#include "frame/procedure_state.h"

namespace lfx {

// Emits one row from the current OUTEST= buffers.  0 written (or nothing
// to write to); 1 after "ERROR: xvput rc = %i" (PROC DEBUG) or message 84.
int32_t write_outest_row(procedure_state* s);

// _TYPE_ = text, blank-padded to 8 characters.
void set_outest_type(procedure_state* s, const char* text);
// _TYPE_ = the text of a catalogue message (cut to 8 characters).
void set_outest_type(procedure_state* s, catalogue_message message);

// Every value of the row buffer (the nvars + 1 analysis positions) missing.
void clear_outest_values(procedure_state* s);

// _DEPVAR_ = the name of working column `column`.
void set_outest_depvar(procedure_state* s, int32_t column);

}  // namespace lfx
