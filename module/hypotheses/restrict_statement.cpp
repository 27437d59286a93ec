// RESTRICT: linear equality restrictions on the parameters of the model the
// statement follows.  Each restriction becomes one more row and column of
// the working arrays: its coefficients in the regressor columns, its right
// side in every dependent column and 0 elsewhere.  The refit sweep sweeps
// these rows after the model's columns, which constrains the estimates and
// takes one degree of freedom per restriction.  This file compiles and
// counts the equations and builds the rows; it does not sweep.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/statement_result.h"
#include "frame/subsystems.h"
#include "hypotheses/equations.h"
#include "matrix/packed.h"

namespace lfx {

namespace {

restrict_function restrict_override = nullptr;

bool is_keyword(const statement_node* node, const char (&word)[9]) { return std::memcmp(node->keyword, word, 8) == 0; }

// The first call: compiles the statement's equations (or, in a later BY
// group, counts those compiled in an earlier one) into *rows.
int32_t compile_restrictions(procedure_state* s, int32_t* rows, statement_node* node) {
    const compiled_equations compiled = statement_compiled_equations(node);
    // A statement compiled in an earlier BY group is counted.  One that
    // compiled nothing there (it was refused) is matched and compiled
    // again, so that it is refused again rather than silently left out.
    if (!s->first_by_group && compiled.count > 0) {
        *rows = count_compiled_equations(compiled);
        return statement_result::done;
    }
    const equation_tokens tokens = statement_equation_tokens(node);
    if (tokens.count <= 0) return statement_result::done;
    memory_pool* step = context()->step_pool;
    auto* codes = static_cast<int32_t*>(pool_alloc_2004(step, 4 * int64_t{tokens.count}));
    if (codes == nullptr || pending_host_condition() > 0) {
        report_host_condition(pending_host_condition());
        if (codes != nullptr) pool_free(step, codes);
        return statement_result::error;
    }
    std::memcpy(codes, tokens.codes, 4 * static_cast<size_t>(tokens.count));
    char named[64];
    const int named_length = std::snprintf(named, sizeof named, "the RESTRICT statement on line %d", node->line);
    int32_t rc = match_hypothesis_columns(s, hypothesis_kind::restrict_rows, codes, tokens.count, named,
                                          named_length < 0 ? 0 : std::min(named_length, int{sizeof named} - 1),
                                          node->list_positions);
    if (rc == statement_result::done) {
        const compile_outcome out = compile_hypothesis_equations(node, codes, true);
        if (out.status == compile_status::not_finite) {
            print_catalog_message(msg::hypothesis_constant_missing);
            rc = statement_result::skip;
        } else if (out.status == compile_status::no_room) {
            rc = statement_result::stop;
        } else {
            *rows = out.equations;
        }
    }
    pool_free(step, codes);
    if (rc != statement_result::done) step_error_went_on();
    return rc;
}

// Grows a procedure-pool block from old_bytes to new_bytes, keeping its
// contents; false when it cannot.
template <typename T>
bool regrow(T*& block, int64_t old_bytes, int64_t new_bytes, int64_t flags) {
    if (block == nullptr) return true;
    void* grown = pool_realloc(context()->procedure_pool, block, old_bytes, new_bytes, flags);
    if (grown == nullptr) return false;
    block = static_cast<T*>(grown);
    return true;
}

int32_t not_built() {
    print_catalog_message(msg::restrictions_not_built);
    step_error_went_on();
    return statement_result::error;
}

// The second call: n rows from the RESTRICT statements after `first` up
// to the next MODEL statement.
int32_t build_restrictions(procedure_state* s, int32_t n, statement_node* first) {
    const int32_t J0 = s->nvars + 1;
    const int32_t g = J0 - s->ndep;
    const int32_t N = J0 + n;
    hypotheses_state& h = s->hypotheses;
    const int32_t old_order =
        h.restrict_matrix_order > 0 ? h.restrict_matrix_order : J0 + (s->restrict_rows < 0 ? -s->restrict_rows : s->restrict_rows);
    const int64_t old_bytes = h.restrict_matrix_order > 0 ? h.restrict_matrix_size : 8 * packed_size(old_order);
    const int64_t new_bytes = 8 * packed_size(N);

    // A smaller build keeps the blocks it has: the parts past the new order
    // are never read.  The REWEIGHT copy of the crossproducts
    // (pristine_sscp) is left alone: it holds the data block only, of order
    // nvars + 1 whatever the restrictions, and its refit keeps the
    // restriction rows of sscp_copy.
    bool grown = true;
    if (new_bytes > old_bytes)
        grown = regrow(s->swept, old_bytes, new_bytes, 2) && regrow(s->sscp_copy, old_bytes, new_bytes, 2);
    if (grown) {
        memory_pool* step = context()->step_pool;
        if (s->swept_flags != nullptr) pool_free(step, s->swept_flags);
        s->swept_flags = static_cast<char*>(pool_alloc_flags(step, N, 0x2006));
        grown = s->swept_flags != nullptr;
    }
    if (grown && N > old_order)
        grown = regrow(s->sweep_work, 8 * int64_t{old_order}, 8 * int64_t{N}, 2) &&
                regrow(s->column_names, 8 * int64_t{old_order}, 8 * int64_t{N}, 2) &&
                regrow(s->names_buffer, int64_t{old_order} * s->name_width, int64_t{N} * s->name_width, 2);
    if (const int32_t pending = pending_host_condition(); pending > 0 || !grown) {
        report_host_condition(pending);
        step_error_went_on();
        return statement_result::error;
    }
    h.restrict_matrix_order = N > old_order ? N : old_order;
    h.restrict_matrix_size = new_bytes > old_bytes ? new_bytes : old_bytes;

    // Names: blank for the new columns, every pointer at its slot.
    const int32_t width = s->name_width;
    std::memset(s->names_buffer + int64_t{J0} * width, ' ', static_cast<size_t>(int64_t{n} * width));
    for (int32_t c = 0; c < N; ++c) s->column_names[c] = s->names_buffer + int64_t{c} * width;

    double* S = s->sscp_copy;
    const int64_t first_row = packed_index(J0, 0);
    std::memset(S + first_row, 0, 8 * static_cast<size_t>(packed_size(N) - first_row));
    for (int32_t c = 0; c < g; ++c)
        if (s->in_model[c] == 2) s->in_model[c] = 1;

    int32_t r = 0;  // restriction rows filled
    for (statement_node* node = first; node != nullptr && !is_keyword(node, "MODEL   "); node = node->next) {
        if (!is_keyword(node, "RESTRICT")) continue;
        const compiled_equations e = statement_compiled_equations(node);
        for (int32_t i = 0; i < e.count; ++i) {
            if (r >= n) return not_built();
            const int32_t j = e.codes[i];
            const int64_t row = J0 + r;
            if (j == equation_token::end) {
                for (int32_t m = 0; m < s->ndep; ++m) S[packed_index(row, g + m)] = -e.values[i];
                ++r;
            } else if (j < 0 || j >= g) {
                return not_built();
            } else {
                S[packed_index(row, j)] += e.values[i];
                s->in_model[j] = 2;
            }
        }
    }
    if (r != n) return not_built();
    for (int32_t c = J0; c < N; ++c) std::memcpy(s->column_names[c], "RESTRICT", width < 8 ? width : 8);
    s->restrict_rows = n;
    model_changed(s);

    // What the restricted fit does not have: each option asked for is
    // turned off with its note.
    static constexpr struct {
        uint8_t model_option_bytes::*option;
        catalogue_message note;
    } not_available[] = {{&model_option_bytes::seqb, msg::seqb_with_restrictions},
                         {&model_option_bytes::ss1, msg::ss1_with_restrictions},
                         {&model_option_bytes::pcorr1, msg::pcorr1_with_restrictions},
                         {&model_option_bytes::scorr1, msg::scorr1_with_restrictions}};
    for (const auto& a : not_available) {
        uint8_t& asked = s->model_options.*a.option;
        if (asked == 0) continue;
        asked = 0;
        print_catalog_message(a.note);
    }
    return statement_result::done;
}

}  // namespace

void set_restrict_handler_for_testing(restrict_function f) { restrict_override = f; }

int32_t process_restrict_statement(int32_t* rows, statement_node* node) {
    if (restrict_override != nullptr) return restrict_override(rows, node);
    procedure_state* s = current_state();
    if (s->selection_method > 0 || rows == nullptr || node == nullptr) return statement_result::done;
    if (*rows == 0) return compile_restrictions(s, rows, node);
    return build_restrictions(s, *rows, node);
}

}  // namespace lfx
