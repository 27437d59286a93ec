// Hypothesis equations: matching, compiling and the rows TEST and MTEST
// build from them (equations.h).
#include "hypotheses/equations.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "contract/data_records.h"
#include "crossproducts/crossproducts.h"
#include "matrix/double_double.h"
#include "crossproducts/model_crossproducts.h"
#include "frame/host_binding.h"
#include "frame/interrupt.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/text.h"
#include "matrix/packed.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

// An absolute bound, not scaled by the size of the coefficients: check_hypothesis_estimability
// compares it with the gap between a coefficient as written and the value the swept columns give
// for it.
constexpr double estimability_tolerance = 1e-05;

// A null node or a statement with too few cells gives null, which make_list and is_list take as
// "no list". Only the upper bound is checked, so c must not be negative.
statement_cell* cell_at(statement_node* node, int c) {
    return node != nullptr && c < node->cell_count ? &node->cells[c] : nullptr;
}
const statement_cell* cell_at(const statement_node* node, int c) {
    return node != nullptr && c < node->cell_count ? &node->cells[c] : nullptr;
}
// The pointer test matters as well as the marker: make_list marks a cell without giving it
// storage, and such a cell must read as holding nothing.
bool is_list(const statement_cell* c) { return c != nullptr && c->flag == list_marker && c->pointer != nullptr; }

// The compiled lists of a statement as a sink of compile_equation_tokens.
struct statement_lists {
    statement_cell* codes;
    statement_cell* values;
};

// A cell that is already a list keeps its kind, storage and count, so that a statement compiled
// again can reuse it; the caller sets the count to 0 itself.
bool make_list(statement_cell* c, uint8_t kind) {
    if (c == nullptr) return false;
    if (c->flag != list_marker) {
        c->flag = list_marker;
        c->kind = kind;
        c->count = 0;
    }
    return true;
}

// Appends one pair, keeping the two lists the same length so that index i means the same compiled
// element in both. The pointers are read for the store only after both appends, so a block that
// moved in growing does no harm.
bool append_to_statement(void* sink, int32_t code, double value) {
    auto* l = static_cast<statement_lists*>(sink);
    const int32_t i = list_append(l->codes, 4);
    if (i < 0 || l->codes->pointer == nullptr) return false;
    const int32_t j = list_append(l->values, 8);
    if (j < 0 || l->values->pointer == nullptr) {
        // Takes the code back when its value found no room; otherwise the codes would be one ahead
        // of the values.
        --l->codes->count;
        return false;
    }
    static_cast<int32_t*>(l->codes->pointer)[i] = code;
    static_cast<double*>(l->values->pointer)[j] = value;
    return true;
}

// The name of a data-set variable from its host descriptor.
void variable_name(const procedure_state* s, int32_t number, int64_t& length, const char*& name) {
    // The fallback is set first, so every early return leaves a printable name of length 1 for the
    // message.
    static const char unknown[] = "?";
    length = 1;
    name = unknown;
    void* d = nullptr;
    if (number <= 0 || get_variable_descriptor(s->input_member, number, &d) < 0 || d == nullptr) return;
    const auto* v = static_cast<const variable_descriptor*>(d);
    if (v->name == nullptr) return;
    // A negative name_length means the length has to be measured from the terminated string.
    // Trailing blanks are then cut, so a name of blanks only ends with length 0.
    int64_t n = v->name_length >= 0 ? v->name_length : static_cast<int64_t>(std::strlen(v->name));
    while (n > 0 && v->name[n - 1] == ' ') --n;
    length = n;
    name = v->name;
}

// The codes and values of one compiled equation, walked term by term.
template <typename F>
void for_each_equation(const compiled_equations& e, F on_equation) {
    // The callback gets the equation's 0-based number, the index of its first term and the index
    // of its end code, whose value is the constant. Codes 1, 2, -5, 3, -5 give (0, 0, 2) and (1,
    // 3, 4). Terms after the last end code are not delivered.
    int32_t start = 0;
    int32_t number = 0;
    for (int32_t i = 0; i < e.count; ++i)
        if (e.codes[i] == equation_token::end) {
            on_equation(number++, start, i);
            start = i + 1;
        }
}

}  // namespace

// Works in one pass with two factors: `side` is 1 left of "=" and -1 right of it, `sign` is the
// sign of the next term. Terms go out at once as side * sign * value, while constants are summed
// and go out with the end code. For 2a = 3 the output is (a, 2) and (-5, -3), which reads 2a - 3 =
// 0. On failure the codes already handed to `append` stay in the sink, and the caller has to deal
// with them.
compile_outcome compile_equation_tokens(const int32_t* codes, int32_t count, const double* values, int32_t nvalues,
                                        bool reject_missing, compiled_append append, void* sink) {
    compile_outcome out;
    const double missing = std::nan("");
    // A token list shorter on values than on codes gives NaN here instead of a read past the
    // array. With reject_missing that ends as not_finite; without it the NaN goes into the
    // compiled output.
    auto value_at = [&](int32_t k) { return k >= 0 && k < nvalues ? values[k] : missing; };
    double side = 1, sign = 1, constant = 0;
    bool equals_seen = false;
    int32_t remembered_token = 0, remembered_value = 0;
    int32_t k = 0;
    auto put = [&](int32_t code, double value) {
        if (!append(sink, code, value)) {
            out.status = compile_status::no_room;
            return false;
        }
        ++out.codes;
        if (code == equation_token::end) ++out.equations;
        return true;
    };
    for (int32_t t = 0; t < count; ++t) {
        const int32_t code = codes[t];
        if (code == equation_token::plus) continue;
        if (code == equation_token::minus) {
            // Toggles instead of setting -1, so two minus codes before a term cancel. The sign
            // returns to 1 once a term has used it.
            sign = -sign;
        } else if (code == equation_token::constant || code >= 0) {
            const double v = value_at(k);
            // Refuses infinities as well as missing values, and constants as well as coefficients.
            if (reject_missing && !std::isfinite(v)) {
                out.status = compile_status::not_finite;
                return out;
            }
            if (code == equation_token::constant)
                constant += side * sign * v;
            else if (!put(code, side * sign * v))
                return out;
            ++k;
            sign = 1;
        } else if (code == equation_token::equals) {
            if (!equals_seen) {
                side = -side;
                // Notes where the right side begins, in tokens and in values, in case a second "="
                // shows it to be the middle of a chain. Both positions are needed because sign
                // codes have no value, so t and k advance at different rates.
                remembered_token = t + 1;
                remembered_value = k;
                equals_seen = true;
            } else {
                // A chain: close the equation of the two sides read so far
                // and read the middle side again as the next left side.
                if (!put(equation_token::end, constant)) return out;
                side = 1;
                sign = 1;
                constant = 0;
                equals_seen = false;
                // One less than the remembered token, because the loop's ++t runs next. In a = b =
                // c the second "=" closes a - b, then b is read again with side 1 and gives +b.
                // The same "=" is then met with equals_seen false and only flips the side, so the
                // chain moves forward and ends as b - c.
                t = remembered_token - 1;
                k = remembered_value;
            }
        } else if (code == equation_token::end) {
            if (!put(equation_token::end, constant)) return out;
            // The end token owns a slot in the values although the slot carries nothing. Without
            // this step each later equation would read its coefficients one place off. The end
            // written for a chain's "=" has no such slot and does not advance k.
            ++k;
            side = 1;
            sign = 1;
            constant = 0;
            equals_seen = false;
        }
        // Other negative codes (the marks MTEST writes into its own
        // compiled list) do not occur in a token list.
    }
    return out;
}

// Only the codes come from the caller; their count and the values are read from the statement's
// own token list. column_codes must therefore have one entry per token of this same statement, as
// copied_equation_tokens and match_hypothesis_columns leave it.
compile_outcome compile_hypothesis_equations(statement_node* node, const int32_t* column_codes, bool reject_missing) {
    compile_outcome out;
    statement_lists lists{cell_at(node, test_cell::compiled_codes), cell_at(node, test_cell::compiled_numbers)};
    const equation_tokens tokens = statement_equation_tokens(node);
    if (!make_list(lists.codes, list_of_int32) || !make_list(lists.values, list_of_double)) {
        end_step(2000, 0);
        out.status = compile_status::no_room;
        return out;
    }
    // Emptied before each compile, so compiling a statement again replaces its equations and does
    // not add to them.
    lists.codes->count = 0;
    lists.values->count = 0;
    out = compile_equation_tokens(column_codes, tokens.count, tokens.values, tokens.nvalues, reject_missing,
                                  &append_to_statement, &lists);
    if (out.status == compile_status::no_room) {
        end_step(2000, 0);
    } else if (out.status == compile_status::not_finite) {
        lists.codes->count = 0;
        lists.values->count = 0;
    }
    return out;
}

// The catalog message takes each text as an int64_t length followed by the pointer, hence the
// casts. A BY group text of length 0 or less selects the message without a group.
void report_hypothesis_without_observations(procedure_state* s, const char* text, int32_t length) {
    char group[1026];
    const int32_t group_length = by_group_text(s, group);
    if (group_length > 0)
        print_catalog_message(msg::hypothesis_group_no_observations, int64_t{length}, text, int64_t{group_length},
                              group);
    else
        print_catalog_message(msg::hypothesis_no_observations, int64_t{length}, text);
}

void report_equation_not_estimable(procedure_state* s, int32_t equation, const char* text, int32_t length) {
    char group[1026];
    const int32_t group_length = by_group_text(s, group);
    if (group_length > 0)
        print_catalog_message(msg::hypothesis_group_equation_empty, equation, int64_t{length}, text,
                              int64_t{group_length}, group);
    else
        print_catalog_message(msg::hypothesis_equation_empty, equation, int64_t{length}, text);
}

int32_t match_hypothesis_columns(procedure_state* s, hypothesis_kind kind, int32_t* codes, int32_t count,
                                 const char* statement_text, int32_t statement_length,
                                 const statement_position* positions) {
    // Column 0 is the intercept and the dependents are the last ndep columns, starting at g. With
    // nvars 5 and ndep 2, n is 6 and g is 4: RESTRICT and TEST search columns 0 to 3, MTEST 0 to
    // 5.
    const int32_t n = s->nvars + 1;
    const int32_t g = n - s->ndep;
    const int32_t searched = kind == hypothesis_kind::mtest ? n : g;
    const auto message = kind == hypothesis_kind::restrict_rows ? msg::hypothesis_name_not_regressor
                                                                : msg::hypothesis_variable_not_regressor;
    // The statement the variable belongs to, as the messages name it.
    const char* where = statement_text != nullptr ? statement_text : "the statement";
    // 13 is the length of the fallback text "the statement"; the two must change together.
    const int64_t where_length = statement_text != nullptr ? statement_length : 13;
    // The variable of code i is not a regressor: placed where it was
    // written when the statement says where.
    const auto refuse = [&](int32_t i, int64_t length, const char* name) {
        if (positions != nullptr && positions[i].line > 0)
            print_catalog_message(msg::hypothesis_variable_not_regressor_at, positions[i].line, positions[i].column,
                                  length, name, where_length, where);
        else
            print_catalog_message(message, length, name, where_length, where);
    };
    bool outside = false, bad = false;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t code = codes[i];
        if (code == equation_token::intercept) {
            if (kind == hypothesis_kind::restrict_rows) {
                // A restriction on the intercept of a model without one.
                if (s->has_intercept) {
                    s->restrict_intercept = 1;
                } else {
                    print_catalog_message(msg::intercept_restriction_without_intercept);
                    bad = true;
                }
            } else if (!s->has_intercept) {
                // Without an intercept the hypothesis would be singular:
                // say why instead.
                if (statement_text != nullptr)
                    print_catalog_message(msg::hypothesis_intercept_without_intercept, int64_t{statement_length},
                                          statement_text);
                else
                    print_catalog_message(msg::hypothesis_intercept_without_intercept,
                                          int64_t{kind == hypothesis_kind::mtest ? 5 : 4},
                                          kind == hypothesis_kind::mtest ? "MTEST" : "TEST");
                bad = true;
            }
            // Code 0 is already the intercept's working column, so it needs no mapping.
            continue;
        }
        // Operators, constants and end codes are negative and keep their place, so the rewritten
        // codes still line up with the statement's values.
        if (code < 0) continue;
        int32_t value = code;
        map_to_positions(&value, s->column_variables, 1, searched);
        codes[i] = value;
        // No column was found. The name is looked up with `code`, the original variable number,
        // because codes[i] has just been overwritten.
        if (value < 0) {
            int64_t length = 0;
            const char* name = nullptr;
            variable_name(s, code, length, name);
            refuse(i, length, name);
            outside = true;
            continue;
        }
        // For MTEST a column from g on is a dependent, to which the in_model test does not apply.
        // With g 4, columns 4 and 5 pass unchecked. A null in_model counts as a model holding none
        // of the columns.
        const bool checked = kind != hypothesis_kind::mtest || value < g;
        if (checked && (s->in_model == nullptr || s->in_model[value] == 0)) {
            const char* name = s->column_names[value];
            const int64_t length = trimmed_length(name, s->name_width);
            refuse(i, length, name);
            bad = true;
        }
    }
    // After a nonzero result the codes must not be compiled: an unmatched variable 2 stands as -2,
    // which the compiler would read as a minus sign.
    if (!outside && !bad) return 0;
    if (kind != hypothesis_kind::restrict_rows) return 3;
    return outside ? 4 : 2;
}

compiled_equations statement_compiled_equations(const statement_node* node) {
    compiled_equations e;
    const statement_cell* codes = cell_at(node, test_cell::compiled_codes);
    const statement_cell* values = cell_at(node, test_cell::compiled_numbers);
    if (!is_list(codes) || !is_list(values)) return e;
    e.codes = static_cast<const int32_t*>(codes->pointer);
    e.values = static_cast<const double*>(values->pointer);
    // The shorter count is used, so that each index below it is valid in both lists.
    e.count = codes->count < values->count ? codes->count : values->count;
    return e;
}

// Each list is checked separately. Values without codes give a count of 0, and codes without
// values give nvalues 0, which the compiler treats as missing coefficients.
equation_tokens statement_equation_tokens(const statement_node* node) {
    equation_tokens t;
    const statement_cell* codes = cell_at(node, test_cell::codes);
    const statement_cell* values = cell_at(node, test_cell::numbers);
    if (is_list(codes)) {
        t.codes = static_cast<const int32_t*>(codes->pointer);
        t.count = codes->count;
    }
    if (is_list(values)) {
        t.values = static_cast<const double*>(values->pointer);
        t.nvalues = values->count;
    }
    return t;
}

// Counts end codes only, so terms without a closing end code do not make an equation. This agrees
// with for_each_equation, which numbers the equations the same way.
int32_t count_compiled_equations(const compiled_equations& e) {
    int32_t q = 0;
    for (int32_t i = 0; i < e.count; ++i)
        if (e.codes[i] == equation_token::end) ++q;
    return q;
}

int32_t hypothesis_rows(const compiled_equations& e, int32_t columns, int32_t q, double* L, double* c) {
    int32_t written = 0;
    for_each_equation(e, [&](int32_t number, int32_t start, int32_t end) {
        // L and c have room for q equations only, so later ones are passed over.
        if (number >= q) return;
        double* row = L + static_cast<int64_t>(number) * columns;
        for (int32_t j = 0; j < columns; ++j) row[j] = 0;
        for (int32_t i = start; i < end; ++i)
            if (e.codes[i] >= 0 && e.codes[i] < columns) row[e.codes[i]] += e.values[i];
        // The compiled constant stands on the left side of the equation, so it changes sign here:
        // 2a = 3 is stored with -3 and gives c = 3.
        c[number] = -e.values[end];
        written = number + 1;
    });
    return written;
}

bool model_has_aliased_columns(const char* swept_flags, const int32_t* in_model, int32_t g) {
    // A null in_model gives false, in line with check_hypothesis_estimability, which then finds no
    // column to check.
    for (int32_t j = 0; j < g; ++j)
        if (in_model != nullptr && in_model[j] != 0 && swept_flags[j] == '0') return true;
    return false;
}

int32_t check_hypothesis_estimability(const double* swept, const char* swept_flags, const int32_t* in_model,
                                      int32_t g, const compiled_equations& e, double* row, int32_t* failed) {
    int32_t count = 0;
    // `row` is all zeros whenever an equation starts. It is cleared in full once here and
    // afterwards only at the columns the equation used, which spares a pass over g columns per
    // equation.
    for (int32_t j = 0; j < g; ++j) row[j] = 0;
    for_each_equation(e, [&](int32_t number, int32_t start, int32_t end) {
        for (int32_t i = start; i < end; ++i)
            if (e.codes[i] >= 0 && e.codes[i] < g) row[e.codes[i]] += e.values[i];
        bool estimable = true;
        // Stops at the first column that fails, so an equation enters `failed` once. Take column 2
        // aliased to column 1 with swept(2, 1) = 1. For b1 + b2 the sum is 1 and row[2] is 1, so
        // it passes; for b1 - b2 the sum is 1 against -1, a gap of 2, and it fails.
        for (int32_t j = 0; j < g && estimable; ++j) {
            if (in_model == nullptr || in_model[j] == 0 || swept_flags[j] != '0' || row[j] == 0) continue;
            double sum = 0;
            for (int32_t i = 0; i < j; ++i)
                if (swept_flags[i] != '0') sum += row[i] * swept[packed_index(j, i)];
            if (std::fabs(sum - row[j]) > estimability_tolerance) estimable = false;
        }
        if (!estimable) failed[count++] = number + 1;
        // Must come after the check and for failing equations too, or these coefficients would be
        // added to the next equation's.
        for (int32_t i = start; i < end; ++i)
            if (e.codes[i] >= 0 && e.codes[i] < g) row[e.codes[i]] = 0;
    });
    return count;
}

// Fills the lower triangle straight from the sparse terms, without forming the dense L. Its cost
// grows with the square of the number of terms, not with the number of columns.
int32_t build_hypothesis_matrix(const double* covariance, const double* estimates, const char* swept_flags, int32_t g,
                                int32_t k, const compiled_equations& e, int32_t q, double* A, int32_t* empty,
                                const dd::value* precise) {
    const int64_t order = int64_t{q} + k;
    std::memset(A, 0, 8 * static_cast<size_t>(packed_size(order)));
    // L b - c of each dependent for the equation being built, when summed
    // from the precise estimates.
    std::vector<dd::value> difference(precise != nullptr ? static_cast<size_t>(k) : 0, dd::value{0, 0});
    int32_t count = 0;
    int32_t start = 0;
    int32_t equation = 0;
    for (int32_t end = 0; end < e.count && equation < q; ++end) {
        if (e.codes[end] != equation_token::end) continue;
        bool has_column = false;
        for (int32_t t = start; t < end; ++t) {
            const int32_t j = e.codes[t];
            if (j < 0 || j >= g) continue;
            // Set before the swept test, so an equation that names only unswept columns is not
            // reported as empty. Its diagonal stays 0, and sweep_hypothesis then refuses that
            // pivot.
            has_column = true;
            if (swept_flags[j] == '0') continue;  // no estimate, no variance
            const double a = e.values[t];
            if (precise != nullptr) {
                for (int32_t m = 0; m < k; ++m)
                    difference[static_cast<size_t>(m)] =
                        difference[static_cast<size_t>(m)] + precise[packed_index(j, g + m)] * a;
            } else {
                for (int32_t m = 0; m < k; ++m) A[packed_index(q + m, equation)] += a * estimates[packed_index(j, g + m)];
            }
            // L G L' against this equation and every earlier one: the
            // terms of equations 0 .. equation, f counting them.
            int32_t f = 0;
            // Starts at the first term of equation 0, so one pass adds this term's share to the
            // whole row of A. Within the equation itself each pair is met in both orders: terms a1
            // and a2 give a1²G11 + 2a1a2G12 + a2²G22. Running u only up to t would lose half of
            // the cross terms.
            for (int32_t u = 0; u < end; ++u) {
                const int32_t l = e.codes[u];
                if (l == equation_token::end) {
                    ++f;
                    continue;
                }
                if (l < 0 || l >= g || swept_flags[l] == '0') continue;
                A[packed_index(equation, f)] += a * e.values[u] * covariance[packed_index(j, l)];
            }
        }
        if (has_column && precise != nullptr) {
            for (int32_t m = 0; m < k; ++m) {
                dd::value& v = difference[static_cast<size_t>(m)];
                // The end value is -c, so adding it gives L b - c. The result is rounded to a
                // double only here, after the subtraction that may cancel most of its digits.
                A[packed_index(q + m, equation)] = dd::to_double(v + dd::value{e.values[end], 0});
                // Back to zero for the next equation. An equation without a column adds nothing to
                // the sums and so needs no reset.
                v = dd::value{0, 0};
            }
        } else if (has_column) {
            for (int32_t m = 0; m < k; ++m) A[packed_index(q + m, equation)] += e.values[end];
        } else {
            empty[count++] = equation + 1;
        }
        start = end + 1;
        ++equation;
    }
    return count;
}

// Sums magnitudes, so nothing can cancel. With coefficients 1 and -1 and every G entry equal to 1,
// the real diagonal is 1 - 2 + 1 = 0 while the scale is 4. A tiny remainder in the diagonal can
// thus be told from a real but small variance.
void hypothesis_diagonal_scale(const double* covariance, const char* swept_flags, int32_t g,
                               const compiled_equations& e, int32_t q, const double* unrestricted, double* scale) {
    for (int32_t i = 0; i < q; ++i) scale[i] = 0;
    for_each_equation(e, [&](int32_t number, int32_t start, int32_t end) {
        if (number >= q) return;
        double sum = 0;
        for (int32_t t = start; t < end; ++t) {
            const int32_t j = e.codes[t];
            if (j < 0 || j >= g || swept_flags[j] == '0') continue;
            for (int32_t u = start; u < end; ++u) {
                const int32_t l = e.codes[u];
                if (l < 0 || l >= g || swept_flags[l] == '0') continue;
                double magnitude = std::fabs(covariance[packed_index(j, l)]);
                // A zero in the unrestricted diagonal leaves the covariance alone as the measure.
                // Taking the two roots separately keeps the product of two large diagonals from
                // overflowing.
                if (unrestricted != nullptr && unrestricted[j] > 0 && unrestricted[l] > 0)
                    magnitude = std::max(magnitude, std::sqrt(unrestricted[j]) * std::sqrt(unrestricted[l]));
                sum += std::fabs(e.values[t] * e.values[u]) * magnitude;
            }
        }
        scale[number] = sum;
    });
}

const double* unrestricted_scale(const procedure_state* s) {
    const int32_t g = s->nvars + 1 - s->ndep;
    const hypotheses_state& h = s->hypotheses;
    // The stored diagonal is used only when it covers all g columns, since the scale indexes it by
    // working column.
    return s->restrict_rows > 0 && h.unrestricted_diagonal != nullptr && h.unrestricted_capacity >= g
               ? h.unrestricted_diagonal
               : nullptr;
}

bool sweep_hypothesis(double* A, int32_t q, int32_t k, char* status, double* diagonal, const double* scale,
                      double relative, double* work) {
    constexpr double epsilon = 1.110223024625157e-14;
    const int32_t order = q + k;
    for (int32_t i = 0; i < q; ++i) {
        double& d = A[packed_index(i, i)];
        // Written as a negated comparison so that NaN also becomes 0 and is refused below.
        if (!(d > 0)) d = 0;
        diagonal[i] = d;
    }
    std::memset(status, '0', static_cast<size_t>(order));
    for (int32_t m = 0; m < k; ++m) A[packed_index(q + m, q + m)] = 0;
    // This form also replaces a NaN tolerance by the smallest one allowed.
    if (!(relative > epsilon)) relative = epsilon;
    bool regular = true;
    for (int32_t i = 0; i < q; ++i) {
        const double floor = scale != nullptr ? epsilon * scale[i] : epsilon;
        if (!(diagonal[i] > floor) || diagonal[i] <= 0) {
            regular = false;
            // A refused pivot does not end the loop. The remaining equations are still swept, and
            // `status` shows which ones were left out.
            continue;
        }
        // The tolerance is taken from the diagonal saved before any sweep, because earlier pivots
        // reduce the one in A. If equation 1 repeats equation 0 and both diagonals are 1, sweeping
        // pivot 0 leaves 1 - 1 = 0 at pivot 1, below the tolerance of at least 1.1e-14, and it is
        // refused.
        sweep_pivot(A, i, order, status, work, diagonal[i] * relative);
        stop_step_if_interrupted();
        if (status[i] == '0') regular = false;
    }
    return regular;
}

hypothesis_label statement_label(const statement_node* node) {
    hypothesis_label label;
    const statement_cell* c = cell_at(node, test_cell::label);
    if (c == nullptr || c->flag == 0 || c->pointer == nullptr) return label;
    const auto* text = static_cast<const counted_text*>(c->pointer);
    // The text is used in place and may be longer than the stated length, so readers must go by
    // `length`, as the "%.*s" in name_hypothesis_statement does.
    label.length = text->length > 32 ? 32 : text->length;
    label.text = text->text;
    return label;
}

hypothesis_statement_text name_hypothesis_statement(const char* keyword, const hypothesis_label& label, int32_t number,
                                                    const statement_node* node) {
    hypothesis_statement_text t{};
    const int line = node != nullptr ? node->line : 0;
    int n = label.length > 0 ? std::snprintf(t.text, sizeof t.text, "%s %.*s", keyword, label.length, label.text)
                             : std::snprintf(t.text, sizeof t.text, "%s %d", keyword, number);
    // snprintf returns the length it wanted, not the length written. The line is added only when
    // the first part fitted, which keeps the remaining size passed here positive.
    if (n > 0 && n < static_cast<int>(sizeof t.text) && line > 0)
        n += std::snprintf(t.text + n, sizeof t.text - static_cast<size_t>(n), " (line %d)", line);
    // Brings the wanted length back to the characters actually in the buffer, at most 79 before
    // the terminator.
    t.length = n < 0 ? 0 : std::min(n, static_cast<int>(sizeof t.text) - 1);
    return t;
}

namespace {

// The index's slot for a statement: a multiplicative hash of its address
// (capacity a power of two), probed linearly.
size_t index_slot(const statement_node* statement, int32_t capacity) {
    // The slot comes from the upper half of the product, since the low bits of an address vary
    // little. The mask works as a remainder only while the capacity is a power of two.
    const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(statement)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & static_cast<size_t>(capacity - 1);
}

// Every probe of the index is bounded by its capacity: an index that had
// filled would otherwise be probed for ever by a statement not in it.
// False when no slot is free.
bool index_insert(hypotheses_state& h, hypothesis_cache_node* node) {
    const auto mask = static_cast<size_t>(h.hypothesis_index_capacity - 1);
    size_t k = index_slot(node->statement, h.hypothesis_index_capacity);
    for (int32_t probes = 0; h.hypothesis_index[k] != nullptr; ++probes) {
        if (probes >= h.hypothesis_index_capacity) return false;
        k = (k + 1) & mask;
    }
    h.hypothesis_index[k] = node;
    return true;
}

// Makes the index hold every node of the list, at most half full; false
// (the index given up, the list searched instead) when it cannot grow.
bool grow_hypothesis_index(hypotheses_state& h) {
    // Starts at 64 slots and doubles until half the slots cover the node count: 32 nodes fit in
    // 64, the 33rd leads to 128.
    int32_t capacity = h.hypothesis_index_capacity > 0 ? h.hypothesis_index_capacity : 64;
    while (capacity / 2 < h.hypothesis_node_count) {
        // Stops before doubling could pass 2^30 and overflow the int32_t capacity.
        if (capacity > (1 << 29)) return false;
        capacity *= 2;
    }
    auto* grown = static_cast<void**>(pool_alloc_2002(context()->procedure_pool, int64_t{8} * capacity));
    // The old table can go before the new one is filled, because the entries are put back from the
    // node list and not copied. A slot depends on the capacity, so old positions would be of no
    // use.
    if (h.hypothesis_index != nullptr) pool_free(context()->procedure_pool, h.hypothesis_index);
    h.hypothesis_index = grown;
    h.hypothesis_index_capacity = grown != nullptr ? capacity : 0;
    if (grown == nullptr) return false;
    std::memset(grown, 0, sizeof(void*) * static_cast<size_t>(capacity));
    auto* tail = static_cast<hypothesis_cache_node*>(h.hypothesis_cache);
    if (tail != nullptr) {
        // Starts at the tail and steps first, so the walk begins with the oldest node and takes in
        // the tail last, visiting each node once.
        hypothesis_cache_node* n = tail;
        do {
            n = n->next;
            if (!index_insert(h, n)) return false;
        } while (n != tail);
    }
    return true;
}

}  // namespace

hypothesis_cache_node* append_hypothesis_node(procedure_state* s, const statement_node* statement) {
    auto* node = static_cast<hypothesis_cache_node*>(
        pool_alloc_2002(context()->procedure_pool, static_cast<int64_t>(sizeof(hypothesis_cache_node))));
    if (node == nullptr) return nullptr;
    std::memset(node, 0, sizeof(*node));
    node->statement = statement;
    hypotheses_state& h = s->hypotheses;
    auto* tail = static_cast<hypothesis_cache_node*>(h.hypothesis_cache);
    if (tail == nullptr) {
        // A single node points at itself, which keeps the list circular and lets the do-while
        // walks end.
        node->next = node;
    } else {
        node->next = tail->next;
        tail->next = node;
    }
    // The node must be linked and counted before the index is touched: grow_hypothesis_index
    // rebuilds from the list, and this is how the new node gets into the larger table.
    h.hypothesis_cache = node;
    ++h.hypothesis_node_count;
    if (h.hypothesis_index_lost == 0) {
        // With no index yet the capacity is 0, so the first node goes this way and creates the
        // table. The plain insert below therefore has a table to work on.
        if (h.hypothesis_node_count > h.hypothesis_index_capacity / 2) {
            if (!grow_hypothesis_index(h)) h.hypothesis_index_lost = 1;
        } else if (!index_insert(h, node)) {
            h.hypothesis_index_lost = 1;
        }
    }
    return node;
}

hypothesis_cache_node* find_hypothesis_node(const procedure_state* s, const statement_node* statement) {
    const hypotheses_state& h = s->hypotheses;
    auto* tail = static_cast<hypothesis_cache_node*>(h.hypothesis_cache);
    if (tail == nullptr) return nullptr;
    if (h.hypothesis_index_lost == 0 && h.hypothesis_index != nullptr) {
        const auto mask = static_cast<size_t>(h.hypothesis_index_capacity - 1);
        size_t k = index_slot(statement, h.hypothesis_index_capacity);
        // An empty slot ends the search, which is right only because entries are never taken out
        // singly; removing one would hide those placed after it.
        for (int32_t probes = 0; probes < h.hypothesis_index_capacity && h.hypothesis_index[k] != nullptr;
             ++probes, k = (k + 1) & mask) {
            auto* n = static_cast<hypothesis_cache_node*>(h.hypothesis_index[k]);
            if (n->statement == statement) return n;
        }
        return nullptr;
    }
    // Used when the index was given up or does not exist: the same answer by a walk over the list,
    // oldest node first.
    hypothesis_cache_node* n = tail;
    do {
        n = n->next;
        if (n->statement == statement) return n;
    } while (n != tail);
    return nullptr;
}

// Works on a copy so that the statement keeps its variable numbers for a later BY group. The count
// is stored even when nullptr is returned, so callers must test the pointer.
int32_t* copied_equation_tokens(step_work& w, const statement_node* node, int32_t* count) {
    const equation_tokens tokens = statement_equation_tokens(node);
    *count = tokens.count;
    int32_t* codes = w.take<int32_t>(tokens.count);
    // Either sign is taken as failure: a pending host condition, even if a block was returned, or
    // no block at all.
    if (const int32_t pending = pending_host_condition(); pending > 0 || codes == nullptr) {
        report_host_condition(pending);
        return nullptr;
    }
    if (tokens.count > 0) std::memcpy(codes, tokens.codes, 4 * static_cast<size_t>(tokens.count));
    return codes;
}

}  // namespace lfx
