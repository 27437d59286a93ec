// Hypothesis equations of RESTRICT, TEST and MTEST: the parser's token list,
// matching its variables to the working matrix's columns, compiling the
// equations into coefficient rows with their constants, and what TEST and
// MTEST build from the compiled rows (the estimability check, the dense L
// and c, the packed [L G L' | (L b - c)'] matrix).
//
// Token list (cells 1 and 2 of the statement): one i32 code per token,
//   1 or more  a data-set variable, by number    one value: its coefficient
//   0          INTERCEPT                          one value: its coefficient
//   -1 "+"  -2 "-"                                no value
//   -3 a constant                                 one value: the number
//   -4 "="                                        no value
//   -5 end of an equation                         one value, carrying nothing
// The parser writes a sign code before every term.  A chain a = b = c is
// two equations, a - b = 0 and b - c = 0.
//
// Compiled list (cells 4 and 5, kept with the statement for the whole step):
// a column code (0 or more, a working-matrix column) with its signed
// coefficient, and -5 at the end of each equation with the equation's
// constant: the equation reads sum(coefficient * beta(column)) + constant =
// 0, so L beta = c with c = -constant.  A column written twice in one
// equation gives two codes; the consumers below sum them.
#pragma once

#include <cstdint>

#include "contract/statement_records.h"
#include "frame/step_work.h"

namespace lfx {

struct procedure_state;
namespace dd {
struct value;
}

namespace equation_token {
inline constexpr int32_t intercept = 0;
inline constexpr int32_t plus = -1;
inline constexpr int32_t minus = -2;
inline constexpr int32_t constant = -3;
inline constexpr int32_t equals = -4;
inline constexpr int32_t end = -5;
}  // namespace equation_token

// --- compiling -------------------------------------------------------------

enum class compile_status : int32_t {
    done = 0,
    not_finite = 1,  // reject_missing and a coefficient or constant not finite
    no_room = 2,     // the output would not take another element
};

struct compile_outcome {
    compile_status status = compile_status::done;
    int32_t codes = 0;      // compiled codes appended (-5 codes included)
    int32_t equations = 0;  // equations appended (the -5 codes)
};

// Where compiled codes go: append(sink, code, value) returns false when the
// list cannot grow.
using compiled_append = bool (*)(void* sink, int32_t code, double value);

// Compiles `count` column codes (variables already replaced by their
// working columns; 0 the intercept) with the statement's `values` (`nvalues`
// of them) and hands each compiled code to `append`.  A value read past the
// end of `values` is taken as missing.
compile_outcome compile_equation_tokens(const int32_t* codes, int32_t count, const double* values, int32_t nvalues,
                                        bool reject_missing, compiled_append append, void* sink);

// The same into the statement's compiled lists (cells 4 and 5), which are
// first emptied.  After not_finite the codes appended so far are removed
// again, so that a later BY group compiles the statement afresh.  When a
// list cannot grow the step is ended (end_step 2000) and no_room returned.
compile_outcome compile_hypothesis_equations(statement_node* node, const int32_t* column_codes,
                                             bool reject_missing);

// --- matching variables to columns ----------------------------------------

enum class hypothesis_kind { restrict_rows, test, mtest };

// Replaces, in the copy `codes` of the statement's `count` token codes,
// every variable code (1 or more) by its working-matrix column, and checks
// the columns as each statement requires:
//   RESTRICT  the g non-dependent columns; a variable outside them, or a
//             column not in the model: message 212/393; INTERCEPT without
//             an intercept: 212/445 (with one: restrict_intercept = 1);
//   TEST      the g non-dependent columns (a dependent is not a regressor);
//             a variable outside them or a column not in the model: 212/24;
//             INTERCEPT without an intercept: 212/1462, naming the statement
//             (`statement_text`);
//   MTEST     all columns; a variable with none, or a column before g not
//             in the model: 212/24; INTERCEPT without an intercept: as TEST.
// Every code is examined, so each bad variable has its own message; with
// `positions` (where each code was written, as the statement's list
// positions give them) the message places the variable in the program.
// Returns 0, or the statement's result: RESTRICT 4 when a variable was
// outside the columns, else 2; TEST and MTEST 3.  A variable left without a
// column keeps its negated number.
int32_t match_hypothesis_columns(procedure_state* s, hypothesis_kind kind, int32_t* codes, int32_t count,
                                 const char* statement_text = nullptr, int32_t statement_length = 0,
                                 const statement_position* positions = nullptr);

// The warning on a TEST or MTEST statement (`text`, as
// name_hypothesis_statement gives it) in a BY group, or a model, without
// usable observations: nothing is fitted, so nothing is tested.
void report_hypothesis_without_observations(procedure_state* s, const char* text, int32_t length);
// An equation that the fitted model cannot test (it names only aliased or
// absent parameters), naming the BY group when there is one.
void report_equation_not_estimable(procedure_state* s, int32_t equation, const char* text, int32_t length);

// --- compiled equations ----------------------------------------------------

struct compiled_equations {
    const int32_t* codes = nullptr;
    const double* values = nullptr;
    int32_t count = 0;
};

// The statement's compiled lists (empty when it has compiled nothing).
compiled_equations statement_compiled_equations(const statement_node* node);
// The statement's token list (cells 1 and 2): codes, values and counts.
struct equation_tokens {
    const int32_t* codes = nullptr;
    int32_t count = 0;
    const double* values = nullptr;
    int32_t nvalues = 0;
};
equation_tokens statement_equation_tokens(const statement_node* node);

// The statement's equation tokens copied into a block of `w`, since the
// column matcher rewrites them in place (`count` receives their number);
// nullptr, with the host's condition reported, when no block is had.
int32_t* copied_equation_tokens(step_work& w, const statement_node* node, int32_t* count);
// Number of equations (the -5 codes).
int32_t count_compiled_equations(const compiled_equations& e);

// Dense rows: L (q rows of `columns` doubles, row by row) and c (q values)
// from the compiled equations, coefficients of a column written twice in
// one equation summed.  Codes at or above `columns` are passed over.
// Returns the number of equations written (at most q).
int32_t hypothesis_rows(const compiled_equations& e, int32_t columns, int32_t q, double* L, double* c);

// Estimability of each equation on a model with columns in the model but
// not swept (aliased).  For each equation and each such column j < g with a
// nonzero (summed) coefficient x(j): s = sum over the swept columns i < j of
// x(i) * swept(j, i), which is how the swept columns reproduce column j; the
// equation is not estimable when |s - x(j)| > 1e-5.  `row` is g doubles of
// work.  Writes the 1-based numbers of the failing equations to `failed`
// (room for q) and returns how many failed.
int32_t check_hypothesis_estimability(const double* swept, const char* swept_flags, const int32_t* in_model,
                                      int32_t g, const compiled_equations& e, double* row, int32_t* failed);

// Whether some column j < g is in the model but not swept.
bool model_has_aliased_columns(const char* swept_flags, const int32_t* in_model, int32_t g);

// The packed test matrix A of order q + k (q equations, k dependents),
// cleared first:
//   A(e, f), f <= e < q:  L G L' over the swept columns, G the block of
//                          `covariance` (packed, indexed by working column);
//   A(q + m, e):           (L b - c) of dependent m, b the estimates in
//                          column g + m of `estimates` (packed); a column
//                          not swept has the estimate 0;
//   A(q + m, q + m'):      0.
// Coefficients of a column written twice are summed.  Writes the 1-based
// numbers of the equations that name no column to `empty` (room for q) and
// returns how many there are (A is then of no use).  With `precise` (the
// double-double copy of the working matrix that `estimates` is the rounding
// of, crossproducts/precise_working.h) L b - c is summed in double-double
// from its estimates: a hypothesis that a near-exact fit nearly holds
// differs from c by less than the rounding of b's terms in doubles.
int32_t build_hypothesis_matrix(const double* covariance, const double* estimates, const char* swept_flags, int32_t g,
                                int32_t k, const compiled_equations& e, int32_t q, double* A, int32_t* empty,
                                const dd::value* precise = nullptr);

// For each equation i < q, the scale of its diagonal of L G L': the sum over
// its pairs of terms on swept columns of |a_j a_l| times the larger of
// |G(j, l)| and, when `unrestricted` is given (the diagonal of G before the
// restriction rows were swept, 0 for a column it lacks), sqrt(U(j) U(l)).
// A diagonal that is rounding against this scale is a singular hypothesis
// row, whatever the units of the regressors; on a restricted fit the
// unrestricted scale tells a combination the restrictions fix, whose
// restricted G is rounding, from one they leave free.
void hypothesis_diagonal_scale(const double* covariance, const char* swept_flags, int32_t g,
                               const compiled_equations& e, int32_t q, const double* unrestricted, double* scale);

// The `unrestricted` argument of hypothesis_diagonal_scale for the current
// fit: the diagonal the last refit kept when the model carries restriction
// rows, else null.
const double* unrestricted_scale(const procedure_state* s);

// Sweeps A (order q + k, from build_hypothesis_matrix) on its q hypothesis
// pivots in order.  Each diagonal is first clamped at 0 and kept in
// `diagonal`; a pivot is refused when its diagonal is at most
// 1.110223024625157e-14 times its `scale` (every pivot when scale is null:
// at most that constant), or when the sweep refuses it at `relative` times
// its diagonal (at least that same constant: TEST passes it, MTEST its
// SINGULAR= value), which refuses a row that the rows before it nearly
// reproduce.  The dependents' diagonal is set to 0 first, so that after
// the sweep it holds -(L b - c)' (L G L')^-1 (L b - c).  `status` has
// q + k characters, `work` q + k doubles.  True when every pivot was swept.
// A pending interrupt ends the step after a pivot (thousands of equations
// take seconds).
bool sweep_hypothesis(double* A, int32_t q, int32_t k, char* status, double* diagonal, const double* scale,
                      double relative, double* work);

// The statement's label (cell 3): its length (0 without one) and text.
struct hypothesis_label {
    int32_t length = 0;
    const char* text = "";
};
hypothesis_label statement_label(const statement_node* node);

// The statement a refusal is about, as its messages name it: "TEST both
// (line 6)" with a label, "MTEST 2 (line 9)" by its number in the BY group.
struct hypothesis_statement_text {
    char text[80];
    int32_t length;
};
hypothesis_statement_text name_hypothesis_statement(const char* keyword, const hypothesis_label& label, int32_t number,
                                                    const statement_node* node);

// --- the cache of TEST and MTEST statements ---------------------------------

// One node per compiled TEST or MTEST statement, on one circular list whose
// tail procedure_state.hypotheses.hypothesis_cache points at.  Each node
// names its statement, so a statement finds its own counts whatever the
// statements before it compiled in a BY group.
struct hypothesis_cache_node {
    int32_t code_count;
    int32_t equation_count;            // TEST
    int32_t dependent_equation_count;  // MTEST
    int32_t regressor_equation_count;  // MTEST
    hypothesis_cache_node* next;
    const statement_node* statement;
};

// Allocates a cleared node for `statement` (procedure pool) and links it as
// the new tail; null when it cannot be allocated.
hypothesis_cache_node* append_hypothesis_node(procedure_state* s, const statement_node* statement);
// The node of `statement`, or null when it has none.
hypothesis_cache_node* find_hypothesis_node(const procedure_state* s, const statement_node* statement);

}  // namespace lfx
