// Entries of the subsystems that the procedure frame calls: the data pass,
// the statement dispatcher and model refits here, and through the headers
// below selection, observation statistics, hypotheses, plots, in-database
// processing and the fitted-model report.
#pragma once

#include <cstdint>

#include "frame/procedure_state.h"
#include "frame/statement_result.h"
#include "hypotheses/hypotheses.h"
#include "indb/indb.h"
#include "obsstats/obsstats.h"
#include "plots/plots.h"
#include "report/report.h"
#include "selection/selection.h"

namespace lfx {

// Data pass and crossproducts.  read_data_pass builds the current BY
// group's crossproducts; 0 done, 1 stop, 2 skip the group.
// finish_crossproducts completes a pass that the crossproducts overlay read.
int32_t read_data_pass(int32_t print_enabled);
int32_t finish_crossproducts();
int32_t run_data_pass();
int32_t finish_overlay_pass();
// The reader of TYPE=SSCP, CORR, COV, UCORR and UCOV input: fills the
// matrix from the DATA= data set; 0 or 4 on success.
int32_t read_special_data_set(procedure_state* state, double* divisor, double* weights, double* count);
// The lack-of-fit pure error of the current dependent into
// state->pure_error[current dependent - first dependent column]: 0 done
// (pure_error_valid set); 1 no tree extension; 2 no tree; 3 no memory;
// 4 the variables could not be bound.  After a nonzero result pure_error is
// null and pure_error_valid 0.
int32_t compute_pure_error();

// Statement dispatcher (module/frame/dispatcher.cpp): runs the statements
// from `first` to the end of the list; a statement result code (0 to 4).
int32_t run_statements(statement_node* first);

// Model crossproducts and refits.
int32_t prepare_model_crossproducts();
int32_t refit_model_sweep(int32_t mode, int32_t list);
// Removes the rows and columns whose mask character is '0' from a packed
// matrix of order n in place; the order left.
int32_t compact_packed_matrix(double* packed, int32_t n, const char* mask);

// Tests replace the data pass to drive the BY-group loop; null restores
// the real one.
using data_pass_function = int32_t (*)(int32_t print_enabled);
void set_data_pass_for_testing(data_pass_function f);
// Tests watch the dispatcher's calls the same way.
using dispatcher_function = int32_t (*)(statement_node* first);
void set_dispatcher_for_testing(dispatcher_function f);

}  // namespace lfx
