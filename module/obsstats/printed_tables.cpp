// The printed per-observation tables: per dependent the "OutputStatistics"
// table (predicted values, limits, residuals with their picture, influence
// statistics and DFBETAS as the MODEL options P, R, CLM, CLI and INFLUENCE
// ask, the model's data with MODELDATA) read back from the
// observation-statistics file, and the "ResidualStatistics" factoid: the sum
// of residuals, the sum of squared residuals and PRESS, each weighted by the
// observation's weight.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "contract/data_records.h"
#include "contract/missing.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "obsstats/obs_internal.h"
#include "plots/edits.h"

namespace lfx {

namespace {

using namespace obs;

// The residual's picture: a bar at 0, 7 and 14, and one '*' per whole 0.5
// of the studentized residual on its side of the centre, at most six.
void residual_picture(double student, char (&picture)[16]) {
    // The blank fill comes first, so a missing studentized residual leaves an all-blank picture
    // without the bars. The array is filled with spaces to its last byte and gets no terminating
    // NUL; the column that shows it is 15 characters wide.
    std::memset(picture, ' ', sizeof picture);
    if (is_missing(student)) return;
    // The bars leave positions 1 to 6 and 8 to 13 free, which is why six stars is the limit on
    // either side.
    picture[0] = picture[7] = picture[14] = '|';
    const double twice = 2 * student;
    // The cap is applied before the cast, so a huge value never reaches the conversion to int. For
    // example, -1.7 doubles to -3.4 and gives k = 3, which puts stars at 6, 5 and 4; a value of 5
    // doubles to 10 and is cut to 6 stars, at 8 to 13.
    const int k = static_cast<int>(std::min(6.0, std::trunc(std::fabs(twice))));
    // Zero takes the else branch, where k is 0 and no star is drawn.
    if (twice > 0)
        for (int i = 0; i < k; ++i) picture[8 + i] = '*';
    else
        for (int i = 0; i < k; ++i) picture[6 - i] = '*';
}

// Defines the columns of one table. A column is tied to the address of a variable, not to a value,
// and the add_row calls below pass no cells, so each slot has to stay alive and hold the current
// row's value when add_row is sent.
struct table_columns {
    void* table;

    // Callers pass kind 5 for numeric slots and 6 for character slots, and give the character ones
    // a width. Null pointers and a zero width mean that the attribute is left out of the message.
    void add(const char* name, int32_t kind, void* slot, void* label, const char* print_name, int32_t width = 0,
             const char* template_name = nullptr, const variable_descriptor* descriptor = nullptr,
             const pxo_attribute* extra = nullptr, int32_t extra_count = 0) {
        // Three cells are always present and the optional ones below can add six more, so a column
        // that uses them all has room for three extra cells. An ID column uses six and adds at
        // most two format cells, eight in all.
        pxo_attribute cells[12] = {cell_integer(pxo_key::value_kind, kind),
                                   cell_string(pxo_key::name, make_string(name, -1)),
                                   cell_address(pxo_key::column_slot, pxo_type::slot, slot)};
        int64_t count = 3;
        if (label != nullptr) cells[count++] = cell_string(pxo_key::label, label);
        if (width > 0) cells[count++] = cell_integer(pxo_key::char_width, width);
        if (template_name != nullptr) cells[count++] = cell_string(pxo_key::template_name, make_string(template_name, -1));
        if (descriptor != nullptr)
            cells[count++] = cell_address(pxo_key::variable_descriptor, pxo_type::record, descriptor);
        // The two cells go together: the name of a dynamic and the character value 1 for it.
        if (print_name != nullptr) {
            cells[count++] = cell_string(pxo_key::dynamic_name, make_string(print_name, -1));
            cells[count++] = cell_character(pxo_key::value, 1);
        }
        for (int32_t k = 0; k < extra_count; ++k) cells[count++] = extra[k];
        // Only the first count cells are sent, so the unused end of the array does not matter.
        pxo_send(table, pxo_op::define_column, count, cells);
    }
};

// Owns the two work buffers and frees them on each return path, including when only one of them
// could be allocated. The pool is taken when the object is built, so the buffers go back to the
// pool they came from.
struct print_buffers {
    memory_pool* pool = context()->step_pool;
    unsigned char* entry = nullptr;
    double* model_values = nullptr;
    ~print_buffers() {
        if (entry != nullptr) pool_free(pool, entry);
        if (model_values != nullptr) pool_free(pool, model_values);
    }
};

}  // namespace

// Mode 3 asks only for the plots, mode 2 prints the tables and asks for plots after each
// dependent's factoid, and other modes print tables alone. The result is 0 when the work is done
// or there is nothing to print, and 1 on a failure, which also ends the output for the dependents
// still to come.
int32_t print_output_statistics(int32_t mode) {
    procedure_state* s = current_state();
    if (s == nullptr) return 0;
    if (mode == 3) return emit_diagnostic_plots(-1);
    // Columns 0 to m-1 belong to the model and m to N-1 are the dependents. With nvars = 5 and
    // ndep = 2, N is 6, m is 4 and the dependents are columns 4 and 5.
    const int32_t N = s->nvars + 1;
    const int32_t m = N - s->ndep;
    const model_option_bytes& o = s->model_options;
    const statistics_file source = current_statistics_file(s);
    const int64_t record_length = record_doubles(m, source.partial);
    // An entry is the ID block followed by record_length doubles: the dependent's value,
    // statistic_count statistics, the DFBETAS from there on, and the weight in the last double.
    // Both lengths must agree with what was written to the file, or every later read is shifted.
    const int64_t entry_bytes = s->id_total_length + 8 * record_length;
    print_buffers buffers;
    buffers.entry = static_cast<unsigned char*>(pool_alloc_flags(buffers.pool, entry_bytes, 0x2006));
    buffers.model_values = static_cast<double*>(pool_alloc_flags(buffers.pool, 8 * int64_t{N}, 0x2006));
    if (buffers.entry == nullptr || buffers.model_values == nullptr || pending_host_condition() > 0) {
        if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
        return 1;
    }
    if (m >= N) return 0;
    // These four options share the dependent, predicted and residual columns. INFLUENCE alone
    // brings the residual column but not the predicted values.
    const bool A = o.p || o.r || o.clm || o.cli;
    const bool modeldata = s->print_modeldata != 0;
    const double confidence = 100 * (1 - s->alpha);
    const double n = s->nobs_read;
    const bool weighted = s->weight_count > 0 || s->freq_count > 0;
    // The file holds all entries of one dependent together, one for each observation read. With
    // 176-byte entries and 100 observations a block is 17600 bytes, so the second dependent starts
    // at offset 17600.
    const int64_t block_bytes = entry_bytes * static_cast<int64_t>(n);

    for (int32_t j = m; j < N; ++j) {
        const int32_t d = j - m;
        const char* status = dependent_status(s, d);
        // The weights the fit used differ from 1 by a WEIGHT or FREQ
        // variable or by a REWEIGHT statement in force for this dependent.
        const reweight_paint_node* edits = edit_list(s, edit_reweight);
        // The edit_ndep test comes before active_count[d] is read and keeps the index inside that
        // array. A default weight other than own_weight is enough to show the column, even with no
        // active edit for this dependent.
        const bool weight_column =
            weighted || (edits != nullptr && d < s->plots.edit_ndep &&
                         (edits->active_count[d] > 0 || edits->default_weight != own_weight));
        // One shared flag row serves all dependents when the model is common or no separate flags
        // exist. Otherwise each dependent has its own row of N flags: with N = 6, dependent 1
        // starts at element 6.
        const int32_t* include =
            s->common_model == 1 || s->model_include == nullptr ? s->in_model : s->model_include + int64_t{d} * N;
        const char* name = s->column_names[j];
        const int64_t name_length = trimmed_length(name, s->name_width);
        pxo_attribute level_flag = pxo_cell(pxo_key::typed_level, pxo_type::character);
        level_flag.value.character = 1;
        pxo_attribute group_cells[] = {cell_string(pxo_key::level_type, make_string("Dependent", -1)),
                                       cell_new_handle(pxo_key::new_handle),
                                       cell_string(pxo_key::name, make_string(name, name_length)), level_flag};
        pxo_send(s->output_manager, pxo_op::create_group, group_cells);
        // The call returns the handle in the cell that asked for it, so this index must follow any
        // change in the order of group_cells. From here on each exit has to close the group.
        void* group = group_cells[1].value.address;
        {
            // Labels are looked up through name_index, not by the column number j. Without labels
            // the title gets a length of 0 and an empty string.
            const char* label = s->label_width > 0 && s->column_labels != nullptr ? s->column_labels[s->name_index[j]]
                                                                                  : nullptr;
            const int64_t label_length = label != nullptr ? trimmed_length(label, s->label_width) : 0;
            void* title = make_message_string_args(msg::dependent_variable_title, name_length, name, label_length,
                                                   label_length > 0 ? label : "");
            pxo_attribute context_cells[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_line, 3),
                                             cell_integer(pxo_key::minus_one, -1), cell_string(pxo_key::text, title),
                                             cell_integer(pxo_key::key_619, 5)};
            pxo_send(s->output_manager, pxo_op::set_context, context_cells);
        }
        pxo_attribute create[] = {cell_text(pxo_key::name_space, "pxo", 3),
                                  cell_text(pxo_key::kind, "data", 4),
                                  cell_new_handle(pxo_key::new_handle),
                                  cell_integer(pxo_key::minus_one, -1),
                                  cell_string(pxo_key::name, make_string("OutputStatistics", -1)),
                                  cell_string(pxo_key::label, make_message_string(msg::output_statistics_label))};
        pxo_send(s->output_manager, pxo_op::create_object, create);
        void* table = create[2].value.address;
        table_columns columns{table};

        // These variables and the entry buffer are the slots the columns point at. They are filled
        // anew for each row and must outlive the end_table message below.
        double observation = 0;
        double* record = reinterpret_cast<double*>(buffers.entry + s->id_total_length);
        // The statistics are indexed from the second double, because record[0] holds the
        // dependent's value. The pointers stay fixed while each read replaces the bytes under
        // them, so the bound columns need no update between rows.
        double* st = record + 1;
        double* dfbetas = record + 1 + statistic_count;
        double& weight_slot = record[record_length - 1];
        char picture[16];
        columns.add("Observation", 5, &observation, make_message_string(msg::observation_heading), nullptr);
        // ID columns: their values in the entry's ID block.
        int64_t id_offset = 0;
        for (int32_t i = 0; i < s->id_count; ++i) {
            void* descriptor = nullptr;
            if (get_variable_descriptor(s->input_member, s->id_variables[i], &descriptor) != 0 ||
                descriptor == nullptr) {
                print_catalog_message(msg::input_variables_unreadable);
                pxo_close(group);
                return 1;
            }
            const auto* v = static_cast<const variable_descriptor*>(descriptor);
            // A negative name_length marks a NUL-terminated name; otherwise the stored length
            // counts. A missing name becomes an empty string.
            std::string id_name(v->name != nullptr ? v->name : "",
                                v->name != nullptr ? static_cast<size_t>(v->name_length < 0 ? std::strlen(v->name)
                                                                                              : v->name_length)
                                                   : 0);
            const bool numeric = s->id_types[i] == variable_numeric;
            // Numeric ID values start on a multiple of 8. After a 5-character ID at offset 0 the
            // next free byte is 5, and (5 + 7) / 8 * 8 moves a numeric ID to offset 8. The same
            // rule has to hold where the entries are written.
            if (numeric) id_offset = (id_offset + 7) / 8 * 8;
            pxo_attribute format[2];
            const int32_t format_count = id_format_cells(v, numeric, format);
            columns.add(id_name.c_str(), numeric ? 5 : 6, buffers.entry + id_offset, nullptr, nullptr,
                        numeric ? 0 : s->id_lengths[i], numeric ? "IDNumVariable" : "IDCharVariable", v, format,
                        format_count);
            id_offset += numeric ? 8 : s->id_lengths[i];
        }
        if (weight_column) columns.add("Weight", 5, &weight_slot, nullptr, nullptr);
        if (A || modeldata) columns.add("DepVar", 5, &record[0], nullptr, "printDepVar");
        void* model_accessor = nullptr;
        if (modeldata && m > 1) {
            for (int32_t c = 1; c < m; ++c) {
                // The same test decides further down which variables are read, so each column
                // defined here has a value behind it. Column 0 is left out in both places.
                if (include[c] <= 0) continue;
                void* descriptor = nullptr;
                get_variable_descriptor(s->input_member, s->column_variables[c], &descriptor);
                const char* cname = s->column_names[c];
                const std::string column_name(cname, static_cast<size_t>(trimmed_length(cname, s->name_width)));
                columns.add(column_name.c_str(), 5, &buffers.model_values[c], nullptr, "printVar", 0, "Variable",
                            static_cast<const variable_descriptor*>(descriptor));
            }
        }
        if (A) columns.add("PredictedValue", 5, &st[pred], make_message_string(msg::predicted_value_heading),
                           "printPredictedValue");
        // P alone does not bring the standard error. The confidence level goes to the table as a
        // percentage, 95 for an alpha of 0.05, and is also sent when only R is given.
        if (o.r || o.clm || o.cli) {
            columns.add("StdErrMeanPredict", 5, &st[stdp], make_message_string(msg::std_error_mean_predict_heading),
                        "printStdErrMeanPredict");
            pxo_attribute dynamic[] = {cell_string(pxo_key::dynamic_name, make_string("confidence", -1)),
                                       cell_number(pxo_key::value, confidence)};
            pxo_send(table, pxo_op::set_dynamic, dynamic);
        }
        if (o.clm) {
            columns.add("LowerCLMean", 5, &st[lclm],
                        make_message_string_args(msg::cl_mean_lower_heading, confidence), "printLowerCLMean");
            columns.add("UpperCLMean", 5, &st[uclm],
                        make_message_string_args(msg::cl_mean_upper_heading, confidence), "printUpperCLMean");
        }
        if (o.cli) {
            columns.add("LowerCL", 5, &st[lcl], make_message_string_args(msg::cl_predict_lower_heading, confidence),
                        "printLowerCL");
            columns.add("UpperCL", 5, &st[ucl], make_message_string_args(msg::cl_predict_upper_heading, confidence),
                        "printUpperCL");
        }
        // INFLUENCE shows the residual too, since its own statistics are read beside it.
        if (A || o.influence) columns.add("Residual", 5, &st[residual], nullptr, "printResidual");
        if (o.r) {
            columns.add("StdErrResidual", 5, &st[stdr], make_message_string(msg::std_error_residual_heading),
                        "printStdErrResidual");
            columns.add("StudentResidual", 5, &st[student], make_message_string(msg::student_residual_heading),
                        "printStudentResidual");
            columns.add("Picture", 6, picture, nullptr, "printPicture", 15);
            columns.add("CooksD", 5, &st[cookd], make_message_string(msg::cooks_d_heading), "printCooksD");
        }
        if (o.influence) {
            columns.add("RStudent", 5, &st[rstudent], nullptr, "printRStudent");
            columns.add("HatDiagonal", 5, &st[leverage], make_message_string(msg::hat_diag_heading),
                        "printHatDiagonal");
            columns.add("CovRatio", 5, &st[covratio], make_message_string(msg::cov_ratio_heading), "printCovRatio");
            columns.add("DFFITS", 5, &st[dffits], make_message_string(msg::dffits_heading), "printDFFITS");
            int32_t k = 0;
            char first[33] = {}, last[33] = {};
            for (int32_t c = 0; c < m; ++c) {
                // A '0' in the status string means that the parameter has no DFBETAS in the
                // record. The stored values are packed, so k counts only the parameters kept: for
                // the status "101", column 2 reads dfbetas[1].
                if (status[c] == '0') continue;
                char dfb[33] = {};
                const char* cname = s->column_names[c];
                const int32_t length = trimmed_length(cname, s->name_width);
                const int32_t dfb_length = make_dfbetas_name(cname, length, dfb);
                dfb[dfb_length] = '\0';
                // The whole buffer is copied, terminator included. With a single DFBETAS column
                // the first and last names are the same.
                if (k == 0) std::memcpy(first, dfb, sizeof dfb);
                std::memcpy(last, dfb, sizeof dfb);
                columns.add(dfb, 5, &dfbetas[k],
                            make_message_string_args(msg::dfbetas_heading, int64_t{length}, cname), "printDFBETAS", 0,
                            "DFBETAS");
                ++k;
            }
            // The table receives the names of the first and last DFBETAS columns, which mark the
            // range; with none defined, neither dynamic is set.
            if (k > 0) {
                pxo_attribute spans[] = {cell_string(pxo_key::dynamic_name, make_string("spans", -1)),
                                         cell_string(pxo_key::value, make_string(first, -1))};
                pxo_send(table, pxo_op::set_dynamic, spans);
                pxo_attribute spane[] = {cell_string(pxo_key::dynamic_name, make_string("spane", -1)),
                                         cell_string(pxo_key::value, make_string(last, -1))};
                pxo_send(table, pxo_op::set_dynamic, spane);
            }
        }
        // A placeholder for messages that carry no cells; it is passed with a count of 0.
        pxo_attribute none[1] = {pxo_cell(0, 0)};
        // The column list has to be complete before the template is applied and the first row is
        // sent.
        pxo_send(table, pxo_op::end_columns, 0, none);
        pxo_attribute apply[] = {cell_new_handle(pxo_key::template_handle),
                                 cell_address(pxo_key::data_object, pxo_type::handle, table),
                                 cell_string(pxo_key::template_name, make_string("Vesk.Lfx.OutputStatistics", -1))};
        pxo_send(s->output_manager, pxo_op::apply_template, apply);

        int32_t rc = 0;
        // The offset is computed in double, as the positioning call takes it. A failure here and
        // below only sets rc, so the table, its template and the group are still closed in order.
        if (xcpntd(source.file, static_cast<double>(d) * static_cast<double>(block_bytes)) != 0) {
            print_catalog_message(msg::fit_statistics_file_not_positioned);
            rc = 1;
        }
        if (rc == 0 && modeldata) {
            // The accessor is bound once for each dependent: every included variable gets its
            // place in model_values, the binding is ended, and each later fill then refreshes all
            // of them together.
            rc = xvgeti(s->input_member, s->nvars, &model_accessor);
            if (rc == 0 && model_accessor != nullptr) {
                for (int32_t c = 1; c < m && rc == 0; ++c)
                    if (include[c] > 0)
                        rc = xvgetd(model_accessor, s->column_variables[c], 0, &buffers.model_values[c], 8, 102, 0, 0);
                accessor_end_binding(model_accessor);
            }
            if (rc != 0 || model_accessor == nullptr) {
                print_catalog_message(msg::input_variables_unreadable);
                rc = 1;
            }
            // The input is read again from its start for each dependent, because the entries in
            // the file begin again at observation 1.
            rewind_input(s);
        }
        // W sums the weights, S1 the weighted residuals, S2 their weighted squares and S3 the
        // weighted squares of the PRESS residuals. They start from zero for each dependent.
        double W = 0, S1 = 0, S2 = 0, S3 = 0;
        stream_cursor cursor{};
        for (int64_t i = 1; rc == 0 && i <= static_cast<int64_t>(n); ++i) {
            if (xcread(source.file, buffers.entry, entry_bytes) != 0) {
                print_catalog_message(msg::obs_file_record_unreadable);
                rc = 1;
                break;
            }
            observation = static_cast<double>(i);
            residual_picture(st[student], picture);
            const double w = weight_slot;
            if (modeldata) {
                // The input advances by one record for each entry read, even when its statistics
                // are missing. Skipping one would pair model values with the wrong observation
                // from there on.
                if (!next_input_record(s, &cursor)) {
                    print_catalog_message(msg::obs_input_record_missing);
                    rc = 1;
                    break;
                }
                accessor_fill(model_accessor, 0);
            }
            // Observations with a missing residual or a weight that is not positive stay out of
            // the totals, though their rows are still printed. A missing PRESS residual leaves out
            // only its own term.
            if (!is_missing(st[residual]) && w > 0) {
                W += w;
                S1 += w * st[residual];
                S2 += w * st[residual] * st[residual];
                if (!is_missing(st[press])) S3 += w * st[press] * st[press];
            }
            // The marker for an excluded observation is printed as 0. This changes only the copy
            // in the buffer, and comes after the weight was taken for the totals.
            if (weight_column && weight_slot == excluded_weight) weight_slot = 0;
            pxo_send(table, pxo_op::add_row, 0, none);
        }
        // This cleanup runs after a failed read as well; the return on an error waits until the
        // table is ended and the template released.
        if (model_accessor != nullptr) accessor_free(model_accessor, 0);
        pxo_send(table, pxo_op::end_table, 0, none);
        pxo_attribute release_cells[] = {cell_handle(pxo_key::template_handle, apply[0].value.address)};
        pxo_send(s->output_manager, pxo_op::release, release_cells);
        if (rc != 0) {
            pxo_close(group);
            return rc;
        }
        // MODELDATA by itself prints the table without the factoid.
        if (o.p || o.r || o.clm || o.cli || o.influence) {
            const double total = s->sum_freqs_used;
            // Sets the step below which the sum of residuals counts as rounding noise, in
            // proportion to the size of the residuals. With W = 100, S2 = 400 and total = 100 the
            // root is 20 and e is about 4.5e-12. If total or S2 is 0, e is 0 and the sum is shown
            // as 0.
            const double e = total > 0 ? std::sqrt(W * S2 / total) * 2.2737367544323216e-13 : 0;
            double shown = 0;
            if (e > 0) {
                const double quotient = S1 / e;
                // Cuts the sum toward zero to a whole multiple of e. With e near 4.5e-12, a sum of
                // 3e-12 prints as 0 and 1e-11 becomes 2e, about 9.1e-12; sums of ordinary size
                // change only far beyond the printed digits.
                shown = (quotient > 0 ? std::floor(quotient) : std::ceil(quotient)) * e;
            }
            pxo_attribute factoid_cells[] = {
                cell_text(pxo_key::name_space, "pxo", 3), cell_text(pxo_key::kind, "factoid", 7),
                cell_new_handle(pxo_key::new_handle),
                cell_string(pxo_key::template_name, make_string("Vesk.Lfx.ResidualStatistics", -1)),
                cell_integer(pxo_key::minus_one, -1), cell_string(pxo_key::name, make_string("ResidualStatistics", -1)),
                cell_string(pxo_key::label, make_message_string(msg::residual_statistics_label))};
            pxo_send(s->output_manager, pxo_op::create_object, factoid_cells);
            void* factoid = factoid_cells[2].value.address;
            const struct {
                catalogue_message label;
                double value;
            } entries[] = {{msg::sum_of_residuals_row, shown},
                           {msg::sum_of_squared_residuals_row, S2},
                           {msg::press_row, S3}};
            // The array order is the order of the printed rows; the second and third values go out
            // without the rounding applied to the first.
            for (const auto& entry : entries) {
                pxo_attribute cells[] = {cell_string(pxo_key::label, make_message_string(entry.label)),
                                         cell_number(pxo_key::value, entry.value), cell_integer(pxo_key::width, 11),
                                         cell_integer(pxo_key::decimals, 98)};
                pxo_send(factoid, pxo_op::add_entry, cells);
            }
            pxo_send(factoid, pxo_op::end_table, 0, none);
            const int32_t close_rc = pxo_close(factoid);
            // Only a negative code from the close is passed on, and it does not change this
            // function's result.
            if (close_rc < 0) check_host_rc(close_rc);
            // The note belongs to the Weight column and is sent exactly when that column was
            // defined.
            if (weight_column) {
                pxo_attribute note[] = {cell_integer(pxo_key::key_371, 1), cell_character(pxo_key::justification, 'l'),
                                        cell_string(pxo_key::text, make_message_string(msg::weight_column_note))};
                pxo_send(s->output_manager, pxo_op::add_text, note);
            }
            // The call sits inside the factoid's condition, so a dependent printed for MODELDATA
            // alone does not ask for plots. Its result is not used.
            if (mode == 2) emit_diagnostic_plots(d);
        }
        pxo_close(group);
    }
    return 0;
}

}  // namespace lfx
