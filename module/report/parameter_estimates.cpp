// The linear dependence equations of the regressors that the sweep left out,
// and the ParameterEstimates table with its optional columns: sequential and
// partial sums of squares, standardized estimates, squared semipartial and
// partial correlations with their F tests, heteroscedasticity-consistent
// standard errors, tolerance, variance inflation and confidence limits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "distributions/central.h"
#include "frame/host_binding.h"
#include "contract/missing.h"
#include "frame/pxo.h"
#include "frame/text.h"
#include "report/fitted_report.h"

namespace lfx {

namespace {

constexpr double dependence_threshold = 1.110223024625157e-11;
constexpr double stderr_tolerance = 1.110223024625157e-12;

void* name_string(const fitted_report& r, int32_t c) {
    const char* name = r.name_of(c);
    return make_string(name != nullptr ? name : "", name != nullptr ? trimmed_length(name, r.L) : 0);
}

bool has_dependence(const fitted_report& r) {
    for (int32_t c = r.c0; c < r.W; ++c)
        if (r.flags[c] == '0' && r.in_model(c)) return true;
    return false;
}

// A column of the estimates table bound to `slot`.
class column_set {
public:
    explicit column_set(void* table) : table_(table) {}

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

// t statistic and its p-value from an estimate and its standard error.
void t_test(double b, double se, bool need_positive_mse, bool mse_positive, double error_df, double& t, double& p) {
    double log_p = 0;
    t = p = missing_dot();
    if (is_missing(se)) return;
    if (se > 0 && (!need_positive_mse || mse_positive)) {
        t = b / se;
        p = prob_f_upper(t * t, 1, error_df, &log_p);
    } else if (se == 0) {
        if (b > 0) {
            t = missing_pos_infinity();
            p = 0;
        } else if (b < 0) {
            t = missing_neg_infinity();
            p = 0;
        }
    }
}

}  // namespace

void report_dependence_equations(fitted_report& r) {
    procedure_state* s = r.s;
    if (!has_dependence(r)) return;
    pxo_attribute create[] = {cell_text(pxo_key::name_space, "pxo", 3),
                              cell_text(pxo_key::kind, "equation", 8),
                              cell_new_handle(pxo_key::new_handle),
                              cell_integer(pxo_key::minus_one, -1),
                              cell_string(pxo_key::template_name, make_string("Vesk.LFX.Equation", -1)),
                              cell_string(pxo_key::name, make_string("DependenceEquations", -1)),
                              cell_string(pxo_key::label, make_message_string(0, 703))};
    pxo_send(s->output_manager, pxo_op::create_object, create);
    void* equation = create[2].value.address;
    {
        pxo_attribute cells[] = {cell_integer(pxo_key::key_371, 1), cell_character(pxo_key::justification, 'l'),
                                 cell_string(pxo_key::text, make_message_string(0, 168))};
        pxo_send(s->output_manager, pxo_op::add_text, cells);
        pxo_attribute second[] = {cell_character(pxo_key::justification, 'l'),
                                  cell_string(pxo_key::text, make_message_string(0, 320))};
        pxo_send(s->output_manager, pxo_op::add_text, second);
    }
    const double* total = s->total_ss;
    for (int32_t l = r.c0; l < r.W; ++l) {
        if (!(r.flags[l] == '0' && r.in_model(l))) continue;
        {
            pxo_attribute cells[] = {cell_string(pxo_key::term_name, name_string(r, l)),
                                     cell_number(pxo_key::coefficient, 0.0)};
            pxo_send(equation, pxo_op::add_equation_term, cells);
        }
        const double left_scale = total[l] > dependence_threshold ? 1 / std::sqrt(total[l]) : 1.0;
        for (int32_t j = r.c0; j < r.W; ++j) {
            if (r.flags[j] == '0' || !r.in_model(j)) continue;
            double x = r.at(l, j);
            const double scaled = x * left_scale * (j > 0 ? std::sqrt(total[j]) : 1.0);
            if (!(std::fabs(scaled) > dependence_threshold)) continue;
            r.flags[j] = 'B';
            void* name = name_string(r, j);
            pxo_attribute cells[] = {cell_integer(pxo_key::key_211, 1),
                                     cell_address(pxo_key::entry_value, pxo_type::doubles, &x),
                                     cell_address(pxo_key::term_name_slot, pxo_type::string_slot, &name)};
            pxo_send(equation, pxo_op::add_entry, cells);
        }
    }
    const int32_t rc = pxo_close(equation);
    if (rc < 0) check_host_rc(rc);
    if (r.R > 0) print_catalog_message(212, 627);
}

void report_parameter_estimates(fitted_report& r) {
    procedure_state* s = r.s;
    const model_option_bytes& o = s->model_options;
    const bool hc = o.white && s->hcc_matrices != nullptr;
    const bool clb = s->plot_option_clb != 0;
    const double confidence = 100 * (1 - s->alpha);

    pxo_attribute create[] = {cell_text(pxo_key::name_space, "pxo", 3),
                              cell_text(pxo_key::kind, "data", 4),
                              cell_new_handle(pxo_key::new_handle),
                              cell_integer(pxo_key::minus_one, -1),
                              cell_string(pxo_key::name, make_string("ParameterEstimates", -1)),
                              cell_string(pxo_key::label, make_message_string(0, 704))};
    pxo_send(s->output_manager, pxo_op::create_object, create);
    void* table = create[2].value.address;

    double df = 0, estimate = 0, stderr_ = 0, t = 0, probt = 0;
    int32_t beta_warning = 0;
    double hc_stderr = 0, hc_t = 0, hc_probt = 0, hc_lower = 0, hc_upper = 0;
    char hc_method[4] = {' ', ' ', ' ', '\0'};
    double type1 = 0, type2 = 0, standardized = 0, semi1 = 0, cum_rsquare = 0, f1 = 0, p1 = 0, seq_f1 = 0, seq_p1 = 0,
           part1 = 0, semi2 = 0, f2 = 0, p2 = 0, part2 = 0, tolerance = 0, vif = 0, lower = 0, upper = 0;

    column_set columns(table);
    columns.text("Variable", r.variable, r.L);
    columns.number("DF", &df);
    columns.number("Estimate", &estimate);
    columns.number("StdErr", &stderr_);
    columns.number("tValue", &t);
    columns.dynamic("dynglue", cell_integer(pxo_key::value, r.R > 0 ? 10 : 0));
    columns.number("Probt", &probt);
    if (r.R > 0) columns.integer("BetaWarning", &beta_warning);
    if (hc) {
        columns.number("HCStdErr", &hc_stderr, make_message_string(0, 755));
        columns.text("HCCMethod", hc_method, 3, make_message_string(0, 758));
        columns.number("HCTValue", &hc_t, make_message_string(0, 756));
        columns.number("HCProbt", &hc_probt, make_message_string(0, 757));
        if (clb) {
            columns.number("HCLowerCL", &hc_lower, make_message_string_args(212, 760, confidence));
            columns.number("HCUpperCL", &hc_upper, make_message_string_args(212, 761, confidence));
        }
    }
    if (o.ss1) columns.number("TypeISS", &type1);
    if (o.ss2) columns.number("TypeIISS", &type2);
    if (o.stb) columns.number("StandardizedEst", &standardized);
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
        columns.number("LowerCL", &lower, make_message_string_args(212, 526, confidence));
        columns.number("UpperCL", &upper, make_message_string_args(212, 527, confidence));
    }
    if (r.M > 0) columns.text("Label", r.label, r.M, nullptr, std::min(30, r.M));
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table, pxo_op::end_columns, 0, none);
    pxo_attribute apply[] = {cell_new_handle(pxo_key::template_handle),
                             cell_address(pxo_key::data_object, pxo_type::handle, table),
                             cell_string(pxo_key::template_name, make_string("Vesk.LFX.ParameterEstimates", -1))};
    pxo_send(s->output_manager, pxo_op::apply_template, apply);
    void* handle = apply[0].value.address;

    const double dot = missing_dot();
    const double* D = s->original_diagonal;
    const double* P = s->pivot_products;
    const double* Tc = s->total_ss;
    const double Tv = Tc[r.v];
    const double T = r.total;
    const bool mse_usable = r.mse_positive || (!is_missing(r.mse) && r.mse == 0);
    const bool limits = clb && r.error_df > 0 && r.have_tq;
    const int64_t block = static_cast<int64_t>(r.W) * (r.W + 1) / 2;
    const double* hc_block = hc ? s->hcc_matrices + r.d * block : nullptr;
    if (hc) format_text(hc_method, sizeof hc_method, "HC%d", s->hcc_method);
    double running_rss = s->sscp_copy[packed_index(r.v, r.v)];
    double remaining_df = r.total_df;
    double remaining_ss = T;
    int64_t g = 0;
    int64_t sequence = 0;
    double log_p = 0;

    for (int32_t j = r.c0; j < r.W; ++j) {
        if (!r.in_model(j)) continue;
        copy_field(r.variable, r.name_of(j), r.L);
        if (r.M > 0) copy_field(r.label, r.label_of(j), r.M);
        const char flag = r.flags[j];
        df = flag == '1' ? 1.0 : flag == '0' ? 0.0 : missing_biased();
        double b = 0;
        double cjj = dot;
        hc_stderr = dot;
        if (flag != '0') {
            b = r.at(j, r.v);
            cjj = r.at(j, j);
            const double tol = stderr_tolerance * D[j] * P[j] * P[j];
            if (tol > std::fabs(cjj)) cjj = 0;
            // A parameter that the restrictions fix (its variance is
            // rounding) within rounding of zero, on the scale of the total
            // sum of squares over the column's, is zero: which bits of
            // noise the sweep leaves there depends on the order of its
            // roundings, not on the data.
            if (cjj == 0 && r.R > 0 && D[j] > 0 && !is_missing(T) && T > 0 &&
                std::fabs(b) <= stderr_tolerance * std::sqrt(T / D[j]))
                b = 0;
            if (hc) {
                double variance = hc_block[packed_index(g, g)];
                if (tol > std::fabs(variance)) variance = 0;
                hc_stderr = std::sqrt(variance);
                ++g;
            }
        }
        estimate = b;
        // Type II.
        type2 = !is_missing(cjj) && cjj > 0 ? b * b / cjj : dot;
        part2 = !is_missing(r.sse) && !is_missing(type2) && j > 0 && r.sse + type2 > 0 ? type2 / (r.sse + type2) : dot;
        semi2 = f2 = p2 = dot;
        if (!is_missing(T) && T > 0 && !is_missing(type2) && j > 0) {
            semi2 = type2 / T;
            if (o.scorr2_tests && r.mse_positive && !is_missing(r.mse)) {
                f2 = type2 / r.mse;
                p2 = prob_f_upper(f2, 1, r.error_df, &log_p);
            }
        }
        // Variance inflation and tolerance.
        vif = !is_missing(cjj) ? cjj * Tc[j] : dot;
        tolerance = !is_missing(vif) && vif > 0 ? 1 / vif : dot;
        standardized = Tv > 0 && Tc[j] >= 0 ? std::sqrt(Tc[j] / Tv) * b : dot;
        // Type I.
        if (flag == '0' || s->seq_estimates == nullptr) {
            type1 = dot;
        } else {
            const double next = s->seq_estimates[sequence * s->ndep + r.d];
            type1 = running_rss - next;
            running_rss = next;
            ++sequence;
        }
        part1 = !is_missing(r.sse) && !is_missing(type1) && j > 0 && type1 + running_rss > 0
                    ? type1 / (type1 + running_rss)
                    : dot;
        semi1 = f1 = p1 = seq_f1 = seq_p1 = dot;
        if (!is_missing(T) && T > 0 && !is_missing(type1) && j > 0) {
            semi1 = type1 / T;
            if (o.scorr1_tests || o.scorr1_seqtests) cum_rsquare += semi1;
            if (o.scorr1_tests && r.mse_positive && !is_missing(r.mse)) {
                f1 = type1 / r.mse;
                p1 = prob_f_upper(f1, 1, r.error_df, &log_p);
            }
            remaining_df -= 1;
            remaining_ss -= type1;
            if (o.scorr1_seqtests && remaining_df > 0) {
                seq_f1 = type1 / (remaining_ss / remaining_df);
                seq_p1 = prob_f_upper(seq_f1, 1, remaining_df, &log_p);
            }
        }
        // Standard error, t and p.
        stderr_ = !is_missing(cjj) && cjj >= 0 && mse_usable ? std::sqrt(cjj * r.mse) : dot;
        t_test(b, stderr_, true, r.mse_positive, r.error_df, t, probt);
        if (hc) t_test(b, hc_stderr, false, true, r.error_df, hc_t, hc_probt);
        lower = upper = hc_lower = hc_upper = dot;
        if (limits) {
            if (!is_missing(stderr_) && stderr_ >= 0) {
                lower = b - stderr_ * r.tq;
                upper = b + stderr_ * r.tq;
            }
            if (hc && !is_missing(hc_stderr) && hc_stderr >= 0) {
                hc_lower = b - hc_stderr * r.tq;
                hc_upper = b + hc_stderr * r.tq;
            }
        }
        if (flag == '0') standardized = vif = dot;
        beta_warning = 0;
        pxo_send(table, pxo_op::add_row, 0, none);
    }

    if (r.R > 0) {
        f2 = p2 = standardized = part2 = semi2 = vif = tolerance = dot;
        lower = upper = hc_lower = hc_upper = hc_stderr = hc_t = hc_probt = dot;
        copy_field(r.variable, r.name_of(r.J0), r.L);
        double q = dot;
        if (clb && r.error_df > 1) {
            double beta = 0;
            if (beta_quantile(1 - s->alpha, 0.5, 0.5 * (r.error_df - 1), &beta) == 0 && !is_missing(beta))
                q = std::sqrt(r.error_df * beta);
        }
        for (int32_t row = r.J0; row < r.J; ++row) {
            if (r.M > 0) std::memset(r.label, ' ', static_cast<size_t>(r.M));
            double u = 0;
            if (r.flags[row] == '1') {
                df = -1;
                estimate = -r.at(row, r.v);
                u = -r.at(row, row);
                beta_warning = 1;
            } else {
                df = 0;
                estimate = 0;
                beta_warning = 0;
            }
            if (o.ss2) type2 = u > 0 ? estimate * estimate / u : dot;
            stderr_ = !is_missing(u) && u >= 0 && mse_usable ? std::sqrt(r.mse * u) : dot;
            if (!is_missing(stderr_) && stderr_ > 0 && r.mse_positive) {
                t = estimate / stderr_;
                probt = studentized_pvalue(t, static_cast<int>(r.error_df));
            } else {
                t = probt = dot;
                beta_warning = 0;
            }
            if (clb && r.error_df > 0) {
                const bool ok = !is_missing(stderr_) && stderr_ >= 0 && !is_missing(q);
                lower = ok ? estimate - stderr_ * q : dot;
                upper = ok ? estimate + stderr_ * q : dot;
            }
            pxo_send(table, pxo_op::add_row, 0, none);
        }
    }

    pxo_send(table, pxo_op::end_table, 0, none);
    pxo_attribute release[3] = {cell_handle(pxo_key::template_handle, handle)};
    int64_t count = 1;
    if (r.R > 0) release[count++] = cell_string(pxo_key::released_with, make_message_string(0, 619));
    if (s->hcc_method > 0 && hc)
        release[count++] =
            cell_string(pxo_key::released_with, make_message_string_args(212, 759, s->hcc_method));
    pxo_send(s->output_manager, pxo_op::release, count, release);
}

}  // namespace lfx
