// TEST: the linear hypothesis L beta = c on the parameters of the current
// model, an F test per dependent against the model's error mean square,
// and, when the model asks for heteroscedasticity-consistent covariance,
// the Wald chi-square test under that covariance.
//
// The matrix A = [L G L' | (L b - c)'] of order q + k (q equations, k
// dependents) is swept on its q hypothesis pivots; the dependents' diagonal
// then holds -(L b - c)' (L G L')^-1 (L b - c), the hypothesis sum of
// squares of each dependent with the sign changed.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "contract/missing.h"
#include "crossproducts/precise_crossproducts.h"
#include "distributions/central.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/pxo.h"
#include "frame/statement_result.h"
#include "frame/step_work.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "hypotheses/equations.h"
#include "hypotheses/matrix_names.h"
#include "matrix/packed.h"
#include "statements/model.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

statement_function test_override = nullptr;

// A hypothesis sum of squares at most this fraction of the dependent's
// total sum of squares is rounding.
constexpr double rounding_fraction = 1.110223024625157e-12;
// A residual sum of squares below this fraction of the dependent's
// uncorrected sum of squares is a perfect fit, as the fit's report counts
// it.
constexpr double zero_tolerance = 1.110223024625157e-14;
// A hypothesis pivot is refused at this fraction of its diagonal.
constexpr double test_pivot_tolerance = 1.110223024625157e-14;

// The output of one TEST statement: its group, the PRINT matrices, the
// TestANOVA table and the heteroscedasticity-consistent tests.
struct test_output {
    procedure_state* s;
    hypothesis_label label;
    int32_t number;
    hypothesis_statement_text named;  // the statement as its messages name it

    bool labelled() const { return label.length > 0; }

    void* open_group(bool hcc) {
        pxo_attribute context_cells[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_reset, 3)};
        if (!hcc) {
            pxo_send(s->output_manager, pxo_op::set_context, context_cells);
            begin_model_output_mode(0);
        }
        char name[40];
        int32_t length = 0;
        if (labelled()) {
            std::memcpy(name, label.text, static_cast<size_t>(label.length));
            length = label.length;
        } else {
            length = std::snprintf(name, sizeof name, hcc ? "ACovTest%d" : "Test%d", number);
        }
        void* group_label =
            labelled() ? make_message_string_args(hcc ? msg::named_hcc_test_results_label : msg::named_test_results_label,
                                                  int64_t{label.length}, label.text)
                       : make_message_string_args(hcc ? msg::hcc_test_results_label : msg::test_results_label, number);
        pxo_attribute level_flag = pxo_cell(pxo_key::typed_level, pxo_type::character);
        level_flag.value.character = 1;
        pxo_attribute group_cells[] = {cell_new_handle(pxo_key::new_handle),
                                       cell_string(pxo_key::name, make_string(name, length)), level_flag,
                                       cell_string(pxo_key::level_type, make_string("Test", -1)),
                                       cell_string(pxo_key::label, group_label)};
        pxo_send(s->output_manager, pxo_op::create_group, group_cells);
        return group_cells[0].value.address;
    }

    int32_t close_group(void* group) { return group != nullptr ? pxo_close(group) : 0; }

    // The text line before the PRINT matrices.
    void print_heading_line(bool hcc) {
        void* text = labelled() ? make_message_string_args(hcc ? msg::hcc_test_print_named : msg::test_print_named,
                                                           int64_t{label.length}, label.text)
                                : make_message_string_args(hcc ? msg::hcc_test_print_numbered : msg::test_print_numbered,
                                                           number);
        pxo_attribute cells[] = {cell_integer(pxo_key::key_619, 5), cell_character(pxo_key::justification, 'c'),
                                 cell_string(pxo_key::text, text), cell_integer(pxo_key::key_371, 1)};
        pxo_send(s->output_manager, pxo_op::add_text, hcc ? 4 : 3, cells);
    }

    // TestCov (before the sweep) or InvTestCov (after it): the q
    // hypothesis rows of A across its q + k columns.
    // Under the heteroscedasticity-consistent covariance the block is
    // L Cov_HC(b) L' and says so.  Rows and the first q columns are the
    // hypothesis's equations, the last k columns L b - c per dependent.
    void print_matrix(bool inverse, const double* A, int32_t q, int32_t k, bool hcc = false) {
        static const int32_t best = 98;
        const int32_t g = s->nvars + 1 - k;
        matrix_names rows, columns;
        rows.add_equations(q);
        columns.add_equations(q);
        add_hypothesis_dependents(columns, s->column_names, g, k, s->name_width);
        const catalogue_message label = hcc ? (inverse ? msg::hcc_test_inverse_l_label : msg::hcc_test_l_matrix_label)
                                            : (inverse ? msg::test_inverse_l_label : msg::test_l_matrix_label);
        pxo_attribute cells[] = {
            cell_string(pxo_key::template_name, make_string(inverse ? "Vesk.LFX.InvTestCov" : "Vesk.Lfx.TestCov", -1)),
            cell_string(pxo_key::name, make_string(inverse ? "InvTestCov" : "TestCov", -1)),
            cell_string(pxo_key::label, make_message_string(label)),
            cell_address(pxo_key::row_names, pxo_type::record, rows.data()),
            cell_integer(pxo_key::row_name_stride, matrix_names::width),
            cell_integer(pxo_key::row_name_width, matrix_names::width),
            cell_address(pxo_key::column_names, pxo_type::record, columns.data()),
            cell_integer(pxo_key::column_name_stride, matrix_names::width),
            cell_integer(pxo_key::column_name_width, matrix_names::width),
            cell_address(pxo_key::matrix_values, pxo_type::doubles, A),
            cell_integer(pxo_key::matrix_extra, q + k),
            cell_integer(pxo_key::matrix_rows, q),
            cell_integer(pxo_key::matrix_columns, q + k),
            cell_text(pxo_key::storage_code, "sb", 2),
            cell_integer(pxo_key::key_278, 12),
            cell_address(pxo_key::format_code, pxo_type::integer_address, &best),
            cell_integer(pxo_key::key_280, 1),
            cell_integer(pxo_key::key_371, 1)};
        pxo_send(s->output_manager, pxo_op::add_matrix, cells);
    }

    // The TestANOVA table: per dependent the numerator and denominator rows.
    void test_anova(const double* A, int32_t q, int32_t k) {
        const int32_t g = s->nvars + 1 - k;
        char numerator[32], denominator[32];
        const int32_t width = row_label(msg::numerator_row, numerator) > row_label(msg::denominator_row, denominator)
                                  ? row_label(msg::numerator_row, numerator)
                                  : row_label(msg::denominator_row, denominator);
        void* heading = nullptr;
        if (k == 1) {
            const char* name = s->column_names[g];
            const int64_t length = trimmed_length(name, s->name_width);
            heading = labelled() ? make_message_string_args(msg::test_heading_named_dependent, int64_t{label.length},
                                                            label.text, length, name)
                                 : make_message_string_args(msg::test_heading_numbered_dependent, number, length, name);
        } else {
            heading = labelled() ? make_message_string_args(msg::test_heading_named, int64_t{label.length}, label.text)
                                 : make_message_string_args(msg::test_heading_numbered, number);
        }
        void* table = create_table("TestANOVA");

        char dependent[32];
        char source[32];
        double df = 0, ms = 0, f = 0, p = 0;
        char control = ' ';
        const int32_t name_width = s->name_width < 32 ? s->name_width : 32;
        if (k > 1) define_column(table, "Dependent", 6, dependent, name_width);
        define_column(table, "Source", 6, source, width);
        define_column(table, "DF", 5, &df, 0);
        define_column(table, "MS", 5, &ms, 0);
        define_column(table, "FValue", 5, &f, 0);
        define_column(table, "ProbF", 5, &p, 0);
        define_column(table, "Control", 1, &control, 0);
        pxo_attribute none[1] = {pxo_cell(0, 0)};
        pxo_send(table, pxo_op::end_columns, 0, none);
        pxo_attribute apply[] = {cell_new_handle(pxo_key::template_handle),
                                 cell_address(pxo_key::data_object, pxo_type::handle, table),
                                 cell_string(pxo_key::template_name, make_string("Vesk.LFX.TestANOVA", -1)),
                                 cell_string(pxo_key::dynamic_name, make_string("dyn_head", -1)),
                                 cell_string(pxo_key::value, heading)};
        pxo_send(s->output_manager, pxo_op::apply_template, apply);

        const double dfe = s->sum_freqs_used - s->nswept;
        double log_p = 0;
        for (int32_t m = 0; m < k; ++m) {
            // The residual sum of squares counts as 0 where the fit's
            // report shows a perfect fit, not as its rounding.
            double sse = s->swept[packed_index(g + m, g + m)];
            if (s->original_diagonal != nullptr && zero_tolerance * s->original_diagonal[g + m] > std::fabs(sse)) sse = 0;
            const double mse = dfe > 0 ? sse / dfe : missing_dot();
            double ss = -A[packed_index(q + m, q + m)];
            // It rests on the error of the fit under the hypothesis, the
            // model's and ss: from sums alone unknown below their precision.
            if (unknown_from_sums(s, g + m, sse, ss)) ss = missing_dot();
            f = p = missing_dot();
            if (!is_missing(mse) && mse > 0) {
                f = ss / q / mse;
                p = prob_f_upper(f, q, dfe, &log_p);
            } else if (!is_missing(mse) && mse == 0) {
                // A perfect fit: a hypothesis that does not hold has an
                // infinite F; one that holds (its sum of squares rounding
                // beside the dependent's total) has none, and a sum of
                // squares of 0.
                if (s->total_ss != nullptr && std::fabs(ss) <= rounding_fraction * s->total_ss[g + m]) ss = 0;
                if (ss > 0) {
                    f = missing_pos_infinity();
                    p = 0;
                }
            }
            const double hypothesis_ms = ss / q;
            copy_blank_padded(s->column_names[g + m], name_width, dependent, name_width);
            std::memcpy(source, numerator, sizeof source);
            df = q;
            ms = hypothesis_ms;
            control = m > 0 ? '-' : ' ';
            pxo_send(table, pxo_op::add_row, 0, none);
            std::memset(dependent, ' ', sizeof dependent);
            std::memcpy(source, denominator, sizeof source);
            df = dfe;
            ms = mse;
            f = p = missing_blank();
            control = ' ';
            pxo_send(table, pxo_op::add_row, 0, none);
        }
        pxo_send(table, pxo_op::end_table, 0, none);
        pxo_attribute release_cells[] = {cell_handle(pxo_key::template_handle, apply[0].value.address)};
        pxo_send(s->output_manager, pxo_op::release, release_cells);
    }

    // A catalogue text into a blank-filled 32-character field; its length.
    static int32_t row_label(catalogue_message message, char (&field)[32]) {
        const char* text = nullptr;
        int32_t length = 0;
        if (get_catalog_text(message, &text, &length) != 0 || text == nullptr) length = 0;
        if (length > 32) length = 32;
        copy_blank_padded(text != nullptr ? text : "", length, field, 32);
        return length > 0 ? length : 1;
    }

    // A data table `name` labelled as a hypothesis test; its handle.
    void* create_table(const char* name) {
        pxo_attribute create[] = {cell_text(pxo_key::name_space, "pxo", 3),
                                  cell_text(pxo_key::kind, "data", 4),
                                  cell_new_handle(pxo_key::new_handle),
                                  cell_integer(pxo_key::minus_one, -1),
                                  cell_string(pxo_key::name, make_string(name, -1)),
                                  cell_string(pxo_key::label, make_message_string(msg::test_anova_label))};
        pxo_send(s->output_manager, pxo_op::create_object, create);
        return create[2].value.address;
    }

    static void define_column(void* table, const char* name, int32_t kind, void* slot, int32_t width) {
        pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, kind), cell_string(pxo_key::name, make_string(name, -1)),
                                 cell_address(pxo_key::column_slot, pxo_type::slot, slot),
                                 cell_integer(pxo_key::char_width, width)};
        pxo_send(table, pxo_op::define_column, width > 0 ? 4 : 3, cells);
    }
};

// One ACovTestANOVA table: the Wald chi-square of dependent m from the
// swept A.
void acov_table(test_output& out, const double* A, int32_t q, int32_t m, const char* method, int32_t method_length) {
    procedure_state* s = out.s;
    void* heading = out.labelled() ? make_message_string_args(msg::hcc_test_heading_named, int64_t{out.label.length},
                                                              out.label.text)
                                   : make_message_string_args(msg::hcc_test_heading_numbered, out.number);
    void* table = out.create_table("ACovTestANOVA");
    int32_t df = q;
    double chisq = 0, p = 0;
    char hcc_method[3];
    test_output::define_column(table, "DF", 3, &df, 0);
    test_output::define_column(table, "ChiSq", 5, &chisq, 0);
    test_output::define_column(table, "ProbChiSq", 5, &p, 0);
    {
        pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 6), cell_string(pxo_key::name, make_string("HCCMethod", -1)),
                                 cell_address(pxo_key::column_slot, pxo_type::slot, hcc_method),
                                 cell_integer(pxo_key::char_width, 3),
                                 cell_string(pxo_key::label, make_message_string(msg::hcc_method_heading))};
        pxo_send(table, pxo_op::define_column, cells);
    }
    pxo_attribute method_cells[] = {cell_string(pxo_key::dynamic_name, make_string("_hccMethod", -1)),
                                     cell_string(pxo_key::value, make_string(method, method_length))};
    pxo_send(table, pxo_op::set_dynamic, method_cells);
    pxo_attribute footnote_cells[] = {
        cell_string(pxo_key::dynamic_name, make_string("_footnote", -1)),
        cell_string(pxo_key::value, make_message_string_args(msg::hcc_method_note, s->obsstats.hcc_method))};
    pxo_send(table, pxo_op::set_dynamic, footnote_cells);
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table, pxo_op::end_columns, 0, none);
    pxo_attribute print_footnote = pxo_cell(pxo_key::value, pxo_type::character);
    print_footnote.value.character = s->obsstats.hcc_method > 0 ? 1 : 0;
    pxo_attribute apply[] = {cell_new_handle(pxo_key::template_handle),
                             cell_address(pxo_key::data_object, pxo_type::handle, table),
                             cell_string(pxo_key::template_name, make_string("Vesk.LFX.ACovTestANOVA", -1)),
                             cell_string(pxo_key::dynamic_name, make_string("dyn_head", -1)),
                             cell_string(pxo_key::value, heading),
                             cell_string(pxo_key::dynamic_name, make_string("_printFootnote", -1)),
                             print_footnote};
    pxo_send(s->output_manager, pxo_op::apply_template, apply);
    chisq = -A[packed_index(q + m, q + m)];
    p = chisq_upper_tail(chisq, q);
    copy_blank_padded(method, method_length, hcc_method, 3);
    pxo_send(table, pxo_op::add_row, 0, none);
    pxo_send(table, pxo_op::end_table, 0, none);
    pxo_attribute release_cells[] = {cell_handle(pxo_key::template_handle, apply[0].value.address)};
    pxo_send(s->output_manager, pxo_op::release, release_cells);
}

// The heteroscedasticity-consistent chi-square tests of the hypothesis, one
// ACovTestANOVA table per dependent, in a group of their own.  H receives
// the working matrix with the swept block replaced by each dependent's
// heteroscedasticity-consistent covariance of the estimates.  The group,
// which the caller closes.
void* hcc_tests(test_output& out, const compiled_equations& e, int32_t q, double* A, char* status, double* diagonal,
                double* scale, double* H, int32_t* numbers, double* work, bool print) {
    procedure_state* s = out.s;
    const int32_t n = s->nvars + 1;
    const int32_t k = s->ndep;
    const int32_t g = n - k;
    if (!s->obsstats.hcc_current(s->model_revision)) {
        // The matrices belong to the fit; a fit changed since they were
        // summed has them summed again.
        const int32_t dependent = s->current_dependent;
        const uint8_t acov = s->model_options.acov;
        s->model_options.acov = 1;
        compute_observation_statistics(-2, nullptr);
        s->model_options.acov = acov;
        s->current_dependent = dependent;
    }
    if (!s->obsstats.hcc_current(s->model_revision)) return nullptr;
    void* group = out.open_group(true);
    char method[4];
    const int32_t method_length = std::snprintf(method, sizeof method, "HC%d", s->obsstats.hcc_method);
    std::memcpy(H, s->swept, 8 * static_cast<size_t>(packed_size(n)));
    const int64_t block = packed_size(g);
    for (int32_t m = 0; m < k; ++m) {
        const char* name = s->column_names[g + m];
        const int64_t name_length = trimmed_length(name, s->name_width);
        pxo_attribute level_flag = pxo_cell(pxo_key::typed_level, pxo_type::character);
        level_flag.value.character = 1;
        pxo_attribute no_435 = pxo_cell(pxo_key::key_435, pxo_type::character);
        no_435.value.character = 0;
        pxo_attribute group_cells[] = {cell_new_handle(pxo_key::new_handle),
                                       cell_string(pxo_key::name, make_string(name, name_length)), level_flag,
                                       cell_string(pxo_key::level_type, make_string("Dependent", -1)), no_435};
        pxo_send(s->output_manager, pxo_op::create_group, group_cells);
        void* dependent_group = group_cells[0].value.address;
        {
            const char* text = s->label_width > 0 && s->column_labels != nullptr ? s->column_labels[s->name_index[g + m]]
                                                                                 : nullptr;
            const int64_t text_length = text != nullptr ? trimmed_length(text, s->label_width) : 0;
            pxo_attribute flag = pxo_cell(pxo_key::key_358, pxo_type::character);
            flag.value.character = 1;
            pxo_attribute context_cells[] = {
                pxo_cell(0, 0), cell_integer(pxo_key::title_line, 3), flag, cell_integer(pxo_key::minus_one, -1),
                cell_string(pxo_key::text, make_message_string_args(msg::dependent_variable_title, name_length, name,
                                                                    text_length, text_length > 0 ? text : ""))};
            pxo_send(s->output_manager, pxo_op::set_context, context_cells);
        }
        // H for dependent m: its block over the swept columns, in row order.
        const double* source = s->obsstats.hcc_matrices + block * m;
        int64_t at = 0;
        for (int32_t r = 0; r < g; ++r) {
            if (s->swept_flags[r] == '0') continue;
            for (int32_t c = 0; c <= r; ++c)
                if (s->swept_flags[c] != '0') H[packed_index(r, c)] = source[at++];
        }
        build_hypothesis_matrix(H, s->swept, s->swept_flags, g, k, e, q, A, numbers, precise_working_current(s));
        hypothesis_diagonal_scale(H, s->swept_flags, g, e, q, nullptr, scale);
        if (print) {
            out.print_heading_line(true);
            out.print_matrix(false, A, q, k, true);
        }
        const bool regular = sweep_hypothesis(A, q, k, status, diagonal, scale, test_pivot_tolerance, work);
        if (print) out.print_matrix(true, A, q, k, true);
        if (!regular) {
            print_catalog_message(msg::hypothesis_singular, int64_t{out.named.length}, out.named.text);
            out.close_group(dependent_group);
            break;
        }
        acov_table(out, A, q, m, method, method_length);
        out.close_group(dependent_group);
    }
    return group;
}
// The compiled equations of the statement: compiled when it has none yet
// (or in the first BY group), taken from its own node otherwise.  q, or -1
// after a failure that has been reported.
int32_t compiled_equation_count(procedure_state* s, statement_node* node, const int32_t* codes) {
    hypothesis_cache_node* cached = find_hypothesis_node(s, node);
    if (cached != nullptr && !s->first_by_group) return cached->equation_count;
    const compile_outcome out = compile_hypothesis_equations(node, codes, false);
    if (out.status != compile_status::done) return -1;
    if (cached == nullptr) cached = append_hypothesis_node(s, node);
    if (cached == nullptr) {
        print_catalog_message(msg::no_memory_for_test);
        return -1;
    }
    cached->code_count = out.codes;
    cached->equation_count = out.equations;
    return out.equations;
}

}  // namespace

void set_test_handler_for_testing(statement_function f) { test_override = f; }

int32_t process_test_statement() {
    if (test_override != nullptr) return test_override();
    procedure_state* s = current_state();
    statement_node* node = s != nullptr ? s->current_statement : nullptr;
    if (node == nullptr) return statement_result::error;
    hypotheses_state& h = s->hypotheses;
    const int32_t number = ++h.test_count;
    const bool print = option_bit(node, test_bit::print);
    const hypothesis_label label = statement_label(node);
    const hypothesis_statement_text named = name_hypothesis_statement("TEST", label, number, node);

    step_work w;
    int32_t token_count = 0;
    int32_t* codes = copied_equation_tokens(w, node, &token_count);
    if (codes == nullptr) return statement_result::error;
    if (match_hypothesis_columns(s, hypothesis_kind::test, codes, token_count, named.text, named.length,
                                 node->list_positions) != 0) {
        step_error_went_on();
        return statement_result::reported;
    }
    const int32_t q = compiled_equation_count(s, node, codes);
    if (q < 1) return statement_result::error;
    const compiled_equations e = statement_compiled_equations(node);
    // A BY group without a fitted model has nothing to test; the other
    // groups and their output data are not affected.
    if (!(s->sum_freqs_used > 0)) {
        report_hypothesis_without_observations(s, named.text, named.length);
        return statement_result::done;
    }

    const int32_t n = s->nvars + 1;
    const int32_t k = s->ndep;
    const int32_t g = n - k;
    const int32_t order = q + k;
    const bool hcc = s->model_options.white != 0;
    double* A = w.take<double>(packed_size(order));
    char* status = w.take<char>(order);
    double* diagonal = w.take<double>(q);
    double* scale = w.take<double>(q);
    double* row = w.take<double>(n);
    int32_t* numbers = w.take<int32_t>(q);
    double* work = w.take<double>(order);  // the sweep's pivot row: q + k doubles, more than the model may have columns
    double* H = hcc ? w.take<double>(packed_size(n)) : nullptr;
    if (const int32_t pending = pending_host_condition(); pending > 0 || !w.complete()) {
        report_host_condition(pending);
        return statement_result::error;
    }

    // Estimability, when the model has aliased columns.
    if (model_has_aliased_columns(s->swept_flags, s->in_model, g)) {
        const int32_t failed = check_hypothesis_estimability(s->swept, s->swept_flags, s->in_model, g, e, row,
                                                             numbers);
        for (int32_t i = 0; i < failed; ++i) report_equation_not_estimable(s, numbers[i], named.text, named.length);
        if (failed > 0) {
            step_error_went_on();
            return statement_result::done;
        }
    }
    const int32_t empty = build_hypothesis_matrix(s->swept, s->swept, s->swept_flags, g, k, e, q, A, numbers,
                                                  precise_working_current(s));
    for (int32_t i = 0; i < empty; ++i) report_equation_not_estimable(s, numbers[i], named.text, named.length);
    if (empty > 0) {
        step_error_went_on();
        return statement_result::done;
    }
    hypothesis_diagonal_scale(s->swept, s->swept_flags, g, e, q, unrestricted_scale(s), scale);

    test_output out{s, label, number, named};
    void* group = out.open_group(false);
    if (print) {
        out.print_heading_line(false);
        out.print_matrix(false, A, q, k);
    }
    const bool regular = sweep_hypothesis(A, q, k, status, diagonal, scale, test_pivot_tolerance, work);
    if (print) out.print_matrix(true, A, q, k);
    if (!regular) {
        print_catalog_message(msg::hypothesis_singular, int64_t{named.length}, named.text);
    } else {
        out.test_anova(A, q, k);
        if (hcc) {
            out.close_group(group);
            group = hcc_tests(out, e, q, A, status, diagonal, scale, H, numbers, work, print);
        }
    }
    return out.close_group(group);
}

}  // namespace lfx
