// The linear dependence equations of the regressors that the sweep left out,
// and the ParameterEstimates table with its optional columns: sequential and
// partial sums of squares, standardized estimates, squared semipartial and
// partial correlations with their F tests, heteroscedasticity-consistent
// standard errors, tolerance, variance inflation and confidence limits.
// Both format the dependent's fit record.
#include <algorithm>
#include <cstring>

#include "frame/host_binding.h"
#include "contract/missing.h"
#include "frame/pxo.h"
#include "frame/text.h"
#include "report/fitted_report.h"

namespace lfx {

namespace {

// A null name becomes an empty string of length 0, so trimmed_length never sees the null.
// Otherwise the length is measured within the r.L characters of the name and passed explicitly,
// unlike the literals elsewhere, which go in with -1.
void* name_string(const fitted_report& r, int32_t c) {
    const char* name = r.name_of(c);
    return make_string(name != nullptr ? name : "", name != nullptr ? trimmed_length(name, r.L) : 0);
}

// A column of the estimates table bound to `slot`.
class column_set {
public:
    // Keeps the handle without taking it over: there is no destructor, and the caller goes on
    // using the table for its rows after the columns are defined.
    explicit column_set(void* table) : table_(table) {}

    // Binds the address of the caller's variable, not its present value, so the variable must stay
    // alive until the last row is sent. Three cells are fixed and the fourth is filled just when a
    // label is given; count tells pxo_send how many hold data.
    void number(const char* name, double* slot, void* label = nullptr) {
        pxo_attribute cells[4] = {cell_integer(pxo_key::value_kind, 5),
                                  cell_string(pxo_key::name, make_string(name, -1)),
                                  cell_address(pxo_key::column_slot, pxo_type::slot, slot)};
        int64_t count = 3;
        if (label != nullptr) cells[count++] = cell_string(pxo_key::label, label);
        pxo_send(table_, pxo_op::define_column, count, cells);
    }
    void integer(const char* name, int32_t* slot) {
        pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 3),
                                 cell_string(pxo_key::name, make_string(name, -1)),
                                 cell_address(pxo_key::column_slot, pxo_type::slot, slot)};
        pxo_send(table_, pxo_op::define_column, cells);
    }
    // The seven cells are the worst case: four fixed, one for a label and two for widthMax. A
    // label alone sends 5, a width_max alone sends 6. A negative width_max, the default, leaves
    // widthMax out, while 0 would still be sent.
    void text(const char* name, char* slot, int32_t width, void* label = nullptr, int32_t width_max = -1) {
        pxo_attribute cells[7] = {
            cell_integer(pxo_key::value_kind, 6), cell_string(pxo_key::name, make_string(name, -1)),
            cell_integer(pxo_key::char_width, width), cell_address(pxo_key::column_slot, pxo_type::slot, slot)};
        int64_t count = 4;
        if (label != nullptr) cells[count++] = cell_string(pxo_key::label, label);
        if (width_max >= 0) {
            cells[count++] = cell_string(pxo_key::dynamic_name, make_string("widthMax", -1));
            cells[count++] = cell_integer(pxo_key::value, width_max);
        }
        pxo_send(table_, pxo_op::define_column, count, cells);
    }
    void dynamic(const char* name, pxo_attribute value) {
        pxo_attribute cells[] = {cell_string(pxo_key::dynamic_name, make_string(name, -1)), value};
        pxo_send(table_, pxo_op::set_dynamic, cells);
    }

private:
    void* table_;
};

}  // namespace

void report_dependence_equations(fitted_report& r) {
    procedure_state* s = r.s;
    const dependent_fit_results& fit = *r.fit;
    // Leaves before any object is created, so a fit without dependences prints neither the notes
    // nor an empty equation.
    if (fit.dependence_count == 0) return;
    pxo_attribute create[] = {cell_text(pxo_key::name_space, "pxo", 3),
                              cell_text(pxo_key::kind, "equation", 8),
                              cell_new_handle(pxo_key::new_handle),
                              cell_integer(pxo_key::minus_one, -1),
                              cell_string(pxo_key::template_name, make_string("Vesk.LFX.Equation", -1)),
                              cell_string(pxo_key::name, make_string("DependenceEquations", -1)),
                              cell_string(pxo_key::label, make_message_string(msg::linear_dependence_label))};
    pxo_send(s->output_manager, pxo_op::create_object, create);
    // The new handle comes back in the cell that asked for it, the third of the array. A cell
    // inserted before it would shift this index.
    void* equation = create[2].value.address;
    {
        pxo_attribute cells[] = {cell_integer(pxo_key::key_371, 1), cell_character(pxo_key::justification, 'l'),
                                 cell_string(pxo_key::text, make_message_string(msg::linear_combinations_note))};
        pxo_send(s->output_manager, pxo_op::add_text, cells);
        pxo_attribute second[] = {cell_character(pxo_key::justification, 'l'),
                                  cell_string(pxo_key::text, make_message_string(msg::biased_estimates_note))};
        pxo_send(s->output_manager, pxo_op::add_text, second);
    }
    // k is not reset between columns: it walks the term list once, alongside l. The terms must
    // therefore be grouped by their left column in ascending order. With left columns 3, 3, 5,
    // column 3 takes terms 0 and 1 and column 5 takes term 2. A term whose left column the outer
    // loop skips would stop k there, and the terms behind it would not be printed.
    int64_t k = 0;
    for (int32_t l = r.c0; l < r.W; ++l) {
        // Takes the columns that belong to the model but were left out of the sweep. Such a column
        // gets its equation term even when no entry follows, that is, when its list of terms is
        // empty.
        if (!(r.flags[l] == '0' && r.in_model(l))) continue;
        {
            pxo_attribute cells[] = {cell_string(pxo_key::term_name, name_string(r, l)),
                                     cell_number(pxo_key::coefficient, 0.0)};
            pxo_send(equation, pxo_op::add_equation_term, cells);
        }
        for (; k < fit.term_count && fit.terms[k].left == l; ++k) {
            // x and name are passed by address and end with this pass of the loop, so each entry
            // has to be taken in during its own call.
            double x = fit.terms[k].coefficient;
            void* name = name_string(r, fit.terms[k].column);
            pxo_attribute cells[] = {cell_integer(pxo_key::key_211, 1),
                                     cell_address(pxo_key::entry_value, pxo_type::doubles, &x),
                                     cell_address(pxo_key::term_name_slot, pxo_type::string_slot, &name)};
            pxo_send(equation, pxo_op::add_entry, cells);
        }
    }
    const int32_t rc = pxo_close(equation);
    if (rc < 0) check_host_rc(rc);
    if (r.R > 0) print_catalog_message(msg::model_not_full_rank);
}

// Writes the table through one set of local variables. Each column is bound to the address of a
// variable, then each parameter of the fit record is copied into the variables and a row is sent
// without values of its own. The order is fixed: create the table, define and end the columns,
// apply the template, add the rows, end the table, and release the template handle with the
// footnotes.
void report_parameter_estimates(fitted_report& r) {
    procedure_state* s = r.s;
    const model_option_bytes& o = s->model_options;
    const dependent_fit_results& fit = *r.fit;
    const bool hc = fit.has_hc;
    const bool clb = s->plot_option_clb != 0;
    // The confidence level in percent for the headings: alpha 0.05 gives 95.
    const double confidence = 100 * (1 - s->alpha);

    pxo_attribute create[] = {cell_text(pxo_key::name_space, "pxo", 3),
                              cell_text(pxo_key::kind, "data", 4),
                              cell_new_handle(pxo_key::new_handle),
                              cell_integer(pxo_key::minus_one, -1),
                              cell_string(pxo_key::name, make_string("ParameterEstimates", -1)),
                              cell_string(pxo_key::label, make_message_string(msg::parameter_estimates_label))};
    pxo_send(s->output_manager, pxo_op::create_object, create);
    void* table = create[2].value.address;

    // These variables are the column slots and must outlive the row loop. A new column needs a
    // variable here, a definition below and an assignment in the loop; without the assignment its
    // rows would all show the initial 0.
    double df = 0, estimate = 0, stderr_ = 0, t = 0, probt = 0;
    int32_t beta_warning = 0;
    double hc_stderr = 0, hc_t = 0, hc_probt = 0, hc_lower = 0, hc_upper = 0;
    // Three characters and the terminator: "HC3" fills it exactly, so the method number has room
    // for one digit.
    char hc_method[4] = {' ', ' ', ' ', '\0'};
    double type1 = 0, type2 = 0, standardized = 0, semi1 = 0, cum_rsquare = 0, f1 = 0, p1 = 0, seq_f1 = 0, seq_p1 = 0,
           part1 = 0, semi2 = 0, f2 = 0, p2 = 0, part2 = 0, tolerance = 0, vif = 0, lower = 0, upper = 0;

    column_set columns(table);
    columns.text("Variable", r.variable, r.L);
    columns.number("DF", &df);
    columns.number("Estimate", &estimate);
    columns.number("StdErr", &stderr_);
    columns.number("tValue", &t);
    // Depends on the same test as the BetaWarning column after Probt; the two conditions should
    // change together.
    columns.dynamic("dynglue", cell_integer(pxo_key::value, r.R > 0 ? 10 : 0));
    columns.number("Probt", &probt);
    if (r.R > 0) columns.integer("BetaWarning", &beta_warning);
    if (hc) {
        columns.number("HCStdErr", &hc_stderr, make_message_string(msg::hc_std_err_heading));
        columns.text("HCCMethod", hc_method, 3, make_message_string(msg::hcc_method_heading));
        columns.number("HCTValue", &hc_t, make_message_string(msg::hc_t_value_heading));
        columns.number("HCProbt", &hc_probt, make_message_string(msg::hc_probt_heading));
        if (clb) {
            columns.number("HCLowerCL", &hc_lower, make_message_string_args(msg::hc_lower_cl_heading, confidence));
            columns.number("HCUpperCL", &hc_upper, make_message_string_args(msg::hc_upper_cl_heading, confidence));
        }
    }
    if (o.ss1) columns.number("TypeISS", &type1);
    if (o.ss2) columns.number("TypeIISS", &type2);
    if (o.stb) columns.number("StandardizedEst", &standardized);
    // The test options count only inside scorr1. CumRSquare is shared by both kinds of test and so
    // is defined once: with scorr1_seqtests alone the columns are SemiCorrTypeI, CumRSquare,
    // SeqFValueI and SeqProbFI.
    if (o.scorr1) {
        columns.number("SemiCorrTypeI", &semi1);
        if (o.scorr1_tests || o.scorr1_seqtests) columns.number("CumRSquare", &cum_rsquare);
        if (o.scorr1_tests) {
            columns.number("FValueI", &f1);
            columns.number("ProbFI", &p1);
        }
        if (o.scorr1_seqtests) {
            columns.number("SeqFValueI", &seq_f1);
            columns.number("SeqProbFI", &seq_p1);
        }
    }
    if (o.pcorr1) columns.number("SqPartCorrTypeI", &part1);
    if (o.scorr2) {
        columns.number("SemiCorrTypeII", &semi2);
        if (o.scorr2_tests) {
            columns.number("FValueII", &f2);
            columns.number("ProbFII", &p2);
        }
    }
    if (o.pcorr2) columns.number("SqPartCorrTypeII", &part2);
    if (o.tol) columns.number("Tolerance", &tolerance);
    if (o.vif) columns.number("VarianceInflation", &vif);
    if (clb) {
        columns.dynamic("confidence", cell_number(pxo_key::value, confidence));
        columns.number("LowerCL", &lower, make_message_string_args(msg::lower_cl_heading, confidence));
        columns.number("UpperCL", &upper, make_message_string_args(msg::upper_cl_heading, confidence));
    }
    // The column has the full width r.M, but widthMax is capped at 30: labels of 40 characters
    // pass 30, labels of 12 pass 12.
    if (r.M > 0) columns.text("Label", r.label, r.M, nullptr, std::min(30, r.M));
    // A placeholder for calls that carry no cells; they pass a count of 0 with it.
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table, pxo_op::end_columns, 0, none);
    pxo_attribute apply[] = {cell_new_handle(pxo_key::template_handle),
                             cell_address(pxo_key::data_object, pxo_type::handle, table),
                             cell_string(pxo_key::template_name, make_string("Vesk.LFX.ParameterEstimates", -1))};
    pxo_send(s->output_manager, pxo_op::apply_template, apply);
    void* handle = apply[0].value.address;

    // The column was bound to this buffer earlier, but filling it now is soon enough, since no row
    // has been sent yet. The text is the same for each row.
    if (hc) format_text(hc_method, sizeof hc_method, "HC%d", s->obsstats.hcc_method);
    // Whether a t statistic is shown as I or M (infinite): a footnote says
    // what the letters mean.
    bool infinite_t = false;
    // Compares the kind of missing value, because an infinite t is carried as a special missing
    // value and not as a number.
    const auto infinite = [](double x) {
        return missing_kind_index(x) == missing_kind_index(missing_pos_infinity()) ||
               missing_kind_index(x) == missing_kind_index(missing_neg_infinity());
    };
    for (int32_t k = 0; k < fit.parameter_count; ++k) {
        const parameter_result& e = fit.parameters[k];
        // The flag stays set once one row has an infinite t, so a single footnote serves the
        // table. The hc_t values count only when their column is shown.
        if (infinite(e.t) || (hc && infinite(e.hc_t))) infinite_t = true;
        copy_field(r.variable, r.name_of(e.column), r.L);
        if (r.M > 0) copy_field(r.label, r.label_of(e.column), r.M);
        // The slots are refreshed whether or not their column was defined; a variable without a
        // column is simply not shown. This keeps the options out of the loop.
        df = e.df;
        estimate = e.estimate;
        stderr_ = e.stderr_;
        t = e.t;
        probt = e.prob_t;
        beta_warning = e.beta_warning;
        hc_stderr = e.hc_stderr;
        hc_t = e.hc_t;
        hc_probt = e.hc_prob_t;
        hc_lower = e.hc_lower;
        hc_upper = e.hc_upper;
        type1 = e.type1_ss;
        type2 = e.type2_ss;
        standardized = e.standardized;
        semi1 = e.semipartial1;
        cum_rsquare = e.cumulative_rsquare;
        f1 = e.f1;
        p1 = e.prob_f1;
        seq_f1 = e.sequential_f1;
        seq_p1 = e.sequential_prob_f1;
        part1 = e.partial1;
        semi2 = e.semipartial2;
        f2 = e.f2;
        p2 = e.prob_f2;
        part2 = e.partial2;
        tolerance = e.tolerance;
        vif = e.vif;
        lower = e.lower;
        upper = e.upper;
        pxo_send(table, pxo_op::add_row, 0, none);
    }

    pxo_send(table, pxo_op::end_table, 0, none);
    // Room for the handle and at most three notes; a fourth note needs a larger array. The notes
    // go out with the release, after the loop, because infinite_t is not settled until the last
    // row.
    pxo_attribute release[4] = {cell_handle(pxo_key::template_handle, handle)};
    int64_t count = 1;
    if (r.R > 0) release[count++] = cell_string(pxo_key::released_with, make_message_string(msg::restrict_rows_note));
    if (infinite_t) release[count++] = cell_string(pxo_key::released_with, make_message_string(msg::infinite_t_note));
    // Method 0 still shows HC0 in the HCCMethod column but gets no note.
    if (s->obsstats.hcc_method > 0 && hc)
        release[count++] =
            cell_string(pxo_key::released_with, make_message_string_args(msg::hcc_method_note, s->obsstats.hcc_method));
    pxo_send(s->output_manager, pxo_op::release, count, release);
}

}  // namespace lfx
