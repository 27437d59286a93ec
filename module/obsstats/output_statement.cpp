// The OUTPUT statement: an OUT= data set holding the input variables and,
// per dependent of the current model, the observation statistics named
// after the statistic keywords.  The statement defines the data set once
// and keeps its request node; the rows come from the statistics-only
// rerun's file (one dependent, or a model a selection method found) or
// from the pass itself (mode 2, several dependents in one reading).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "contract/data_records.h"
#include "contract/missing.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "obsstats/obs_internal.h"
#include "obsstats/output_request.h"
#include "statements/option_names.h"

namespace lfx {

namespace obs {

// Returns the request node of the given statement, or null when the list is empty or no node
// carries that statement. Nodes are matched on the statement pointer, so two OUTPUT statements of
// the same content still have a node each.
output_request* output_request_for(const procedure_state* s, const statement_node* statement) {
    auto* tail = static_cast<output_request*>(s->obsstats.output_requests);
    if (tail == nullptr) return nullptr;
    output_request* r = tail;
    // The list is circular and has no null end, so the walk stops on coming back to the tail. The
    // test sits at the bottom because the tail is itself a request; with a single node, next is
    // that node again and the loop runs once.
    do {
        if (r->statement == statement) return r;
        r = r->next;
    } while (r != tail);
    return nullptr;
}

// Only the input record is fetched here. The statistics come from the request's values array,
// whose element addresses define_request gave to the writer, so a caller must fill the values for
// this observation before the call.
int32_t write_output_row(procedure_state* s, output_request* r) {
    void* record = nullptr;
    xoinfo(s->input_member, info_item::current_record, &record);
    const int32_t rc = xvput(r->writer, record);
    if (rc == 0) return 0;
    if (s->debug_rc)
        print_log_line("ERROR: xvput rc = %i", rc);
    else
        print_catalog_message(msg::output_row_not_written);
    return 1;
}

}  // namespace obs

namespace {

using namespace obs;

// The statistic keywords in record order: their cells and names.
struct keyword {
    int cell;
    const char* text;
    catalogue_message label;
    bool percent;  // the label takes the confidence percentage
};
// The position in this table is the statistic's number: it selects the row of the values array,
// the record slot (position + 1) and, through the test against pred, the label form. The rows must
// therefore stay in the order of the statistic enumeration.
const keyword keywords[statistic_count] = {
    {output_cell::p, "PRED", msg::predicted_value_of_label, false},
    {output_cell::stdp, "STDP", msg::std_error_mean_predicted_label, false},
    {output_cell::l95m, "LCLM", msg::lower_mean_limit_label, true},
    {output_cell::u95m, "UCLM", msg::upper_mean_limit_label, true},
    {output_cell::l95, "LCL", msg::lower_prediction_limit_label, true},
    {output_cell::u95, "UCL", msg::upper_prediction_limit_label, true},
    {output_cell::r, "RESIDUAL", msg::residual_label, false},
    {output_cell::stdr, "STDR", msg::std_error_residual_label, false},
    {output_cell::student, "STUDENT", msg::studentized_residual_label, false},
    {output_cell::cookd, "COOKD", msg::cooks_d_label, false},
    {output_cell::h, "H", msg::leverage_label, false},
    {output_cell::press, "PRESS", msg::press_residual_label, false},
    {output_cell::rstudent, "RSTUDENT", msg::rstudent_label, false},
    {output_cell::dffits, "DFFITS", msg::dffits_label, false},
    {output_cell::covratio, "COVRATIO", msg::covratio_label, false},
    {output_cell::stdi, "STDI", msg::std_error_individual_label, false},
};

// Number of names the statement gives for a keyword's cell. A statement with too few cells, or a
// cell not flagged as a list, counts as no names, so callers need no test of their own before
// looping.
int32_t names_given(const statement_node* node, int cell) {
    if (node->cell_count <= cell) return 0;
    const statement_cell& c = node->cells[cell];
    return c.flag == list_marker ? c.count : 0;
}
const char* name_at(const statement_node* node, int cell, int32_t i) {
    // The names lie end to end in 32-byte slots, so name 2 starts at byte 64. The length is not
    // stored, which is why the caller measures it with trimmed_length.
    return static_cast<const char*>(node->cells[cell].pointer) + 32 * static_cast<int64_t>(i);
}

// A pending host condition is reported in preference to the general memory message. The result is
// always 1, so callers can return it directly.
int32_t memory_failure() {
    if (const int32_t pending = pending_host_condition(); pending > 0)
        report_host_condition(pending);
    else
        print_catalog_message(msg::no_memory_for_output);
    return 1;
}

// The text in what is used as the format for rc and must hold exactly one integer conversion. It
// is shown only with debug_rc on; otherwise the user gets the catalogue message.
int32_t definition_failure(procedure_state* s, const char* what, int32_t rc) {
    if (s->debug_rc)
        print_log_line(what, rc);
    else
        print_catalog_message(msg::output_data_set_not_created);
    return 1;
}

// Defines the OUT= data set of `node` and registers its request.
int32_t define_request(procedure_state* s, const statement_node* node, void* data_set) {
    const int32_t ndep = s->ndep;
    // The dependents follow the m other columns, so dependent i is working column m + i. With
    // nvars = 5 and ndep = 2, m is 4 and the dependents are columns 4 and 5.
    const int32_t m = s->nvars + 1 - ndep;
    int32_t total = 0;
    for (const keyword& k : keywords) {
        const int32_t given = names_given(node, k.cell);
        // Surplus names bring a message but do not stop the definition; the loop that defines the
        // statistics takes only the first ndep names of each keyword.
        if (given > ndep)
            print_catalog_message(msg::extra_output_names, static_cast<int64_t>(std::strlen(k.text)), k.text);
        total += given;
    }
    memory_pool* procedure_pool = context()->procedure_pool;
    memory_pool* step = context()->step_pool;
    // The values and the node come from the procedure pool because later BY groups and RUN groups
    // find them again. The label buffer serves this call alone, so it comes from the step pool and
    // is freed on every way out.
    auto* values = static_cast<double*>(
        pool_alloc_flags(procedure_pool, 8 * int64_t{statistic_count} * std::max(ndep, 1), 0x2002));
    auto* request = static_cast<output_request*>(pool_alloc_flags(procedure_pool, sizeof(output_request), 0x2002));
    const char* pred_text = nullptr;
    int32_t pred_length = 0;
    if (get_catalog_text(msg::predicted_value_of_label, &pred_text, &pred_length) != 0 || pred_text == nullptr)
        pred_length = 0;
    // Room for the predicted-value text, one blank and a dependent's name, and never less than 256
    // bytes. A text of 18 bytes and a name width of 32 need 51, so the buffer has 256.
    const int64_t label_size = std::max<int64_t>(256, int64_t{pred_length} + 1 + s->name_width);
    auto* label = static_cast<char*>(pool_alloc_flags(step, label_size, 0x2004));
    if (values == nullptr || request == nullptr || label == nullptr || pending_host_condition() > 0) {
        if (label != nullptr) pool_free(step, label);
        return memory_failure();
    }
    // A statistic stays missing in the row until a reader or the pass stores a value for it.
    for (int64_t k = 0; k < int64_t{statistic_count} * ndep; ++k) values[k] = missing_dot();

    int32_t carried = 0;
    member_variable_count(s->input_member, &carried);
    void* writer = nullptr;
    int32_t rc = xvputi(data_set, int64_t{total} + carried, 32, &writer);
    if (rc != 0 || writer == nullptr) {
        pool_free(step, label);
        return definition_failure(s, "ERROR: xvputi rc = %i", rc);
    }
    // The input variables are defined before the statistics. They get no value address, since
    // write_output_row hands xvput the whole current record.
    for (int32_t v = 1; v <= carried; ++v) {
        void* descriptor = nullptr;
        rc = get_variable_descriptor(s->input_member, v, &descriptor);
        if (rc == 0 && descriptor != nullptr) rc = xvputd(writer, descriptor, 0, nullptr, 0, 0, 0);
        if (rc != 0) {
            pool_free(step, label);
            return definition_failure(s, "ERROR: xvputd rc = %i", rc);
        }
    }
    variable_descriptor descriptor{};
    init_variable_descriptor(&descriptor);
    descriptor.type = variable_numeric;
    descriptor.length = 8;
    descriptor.width = 8;
    for (int k = 0; k < statistic_count; ++k) {
        const keyword& key = keywords[k];
        // Names go to dependents by position: name i of a keyword belongs to dependent i. With
        // fewer names than dependents, the later dependents have no variable for this statistic.
        const int32_t kept = std::min(names_given(node, key.cell), ndep);
        for (int32_t i = 0; i < kept; ++i) {
            const char* name = name_at(node, key.cell, i);
            descriptor.name = name;
            descriptor.name_length = static_cast<int16_t>(trimmed_length(name, 32));
            int32_t length = 0;
            if (k == pred) {
                // The blank fill supplies the separator between text and name, and removes what an
                // earlier label left behind. With an 18-byte text the name starts at byte 19.
                std::memset(label, ' ', static_cast<size_t>(label_size));
                std::memcpy(label, pred_text, static_cast<size_t>(pred_length));
                std::memcpy(label + pred_length + 1, s->column_names[m + i], static_cast<size_t>(s->name_width));
                length = pred_length + 1 + s->name_width;
            } else if (key.percent) {
                length = format_catalog_message(label, label_size, key.label, s->confidence_percent);
                // A negative result cannot serve as a length, so the text is measured in the
                // buffer, up to its first zero byte.
                if (length < 0) length = static_cast<int32_t>(strnlen(label, static_cast<size_t>(label_size)));
            } else {
                const char* text = nullptr;
                if (get_catalog_text(key.label, &text, &length) != 0 || text == nullptr) length = 0;
                length = static_cast<int32_t>(std::min<int64_t>(length, label_size));
                if (length > 0) std::memcpy(label, text, static_cast<size_t>(length));
            }
            descriptor.label = label;
            // The cap at 256 comes before the narrowing to 16 bits.
            descriptor.label_length = static_cast<int16_t>(std::min(length, 256));
            // This ties the variable to its element of the values array. Statistic k of dependent
            // i must be stored at k * ndep + i from now on, and the array must stay where it is
            // while rows are written.
            rc = xvputd(writer, &descriptor, 0, &values[k * ndep + i], 0, 0, 0);
            if (rc != 0) {
                pool_free(step, label);
                return definition_failure(s, "ERROR: xvputd rc = %i", rc);
            }
        }
    }
    pool_free(step, label);
    rc = xvpute(writer);
    // Only a negative code is a failure here, unlike xvputi and xvputd above, where any nonzero
    // code is.
    if (rc < 0) return definition_failure(s, "ERROR: xvpute rc = %i", rc);

    // The node is filled and linked only after the whole definition succeeded, so a statement
    // whose definition failed is still found to have no request.
    request->writer = writer;
    request->values = values;
    request->statement = node;
    request->ndep = ndep;
    auto* tail = static_cast<output_request*>(s->obsstats.output_requests);
    if (tail == nullptr) {
        request->next = request;
    } else {
        // The tail's next is the oldest node, and the new node goes between the two and becomes
        // the tail. After A and B, adding C gives A to B to C and back to A.
        request->next = tail->next;
        tail->next = request;
    }
    s->obsstats.output_requests = request;
    return 0;
}

// Writes the rows from the statistics-only rerun's file: per input record
// the 16 statistics of every dependent.  Each dependent's block is read in
// windows of whole entries.
int32_t write_rows_from_file(procedure_state* s, output_request* request) {
    const int32_t ndep = s->ndep;
    const int32_t m = s->nvars + 1 - ndep;
    // The rerun's file has no partial part, hence false. With m = 4 and no ID variables an entry
    // is 22 doubles, 176 bytes.
    const int64_t stride = s->id_total_length + record_bytes(m, false);
    const int64_t n = static_cast<int64_t>(s->nobs_read);
    // Whole entries that fit in 128 KB, at least one however long the entry. At 176 bytes that is
    // 744.
    const int64_t window = std::max<int64_t>(1, (int64_t{1} << 17) / stride);
    memory_pool* step = context()->step_pool;
    auto* buffer = static_cast<unsigned char*>(pool_alloc_flags(step, stride * window * std::max(ndep, 1), 0x2006));
    if (buffer == nullptr || pending_host_condition() > 0) {
        if (buffer != nullptr) pool_free(step, buffer);
        return memory_failure();
    }
    void* file = s->obs_stats_file_refit;
    // Entry i belongs to input record i, so the input has to start from its first record again.
    rewind_input(s);
    stream_cursor cursor{};
    int32_t result = 0;
    for (int64_t i = 0; result == 0 && next_input_record(s, &cursor); ++i) {
        if (i >= n) break;
        const int64_t slot = i % window;
        if (slot == 0) {
            // The last window may be short: with n = 1000 and a window of 744, the second load
            // takes 256 entries.
            const int64_t entries = std::min(window, n - i);
            for (int32_t d = 0; d < ndep; ++d) {
                // The file holds all n entries of one dependent before those of the next. Entry
                // 744 of dependent 1 with n = 1000 is entry 1744 of the file, at byte 306944 for a
                // stride of 176.
                const double position = static_cast<double>((d * n + i) * stride);
                if (xcpntd(file, position) != 0) {
                    print_catalog_message(msg::fit_statistics_file_not_positioned);
                    result = 1;
                    break;
                }
                if (xcread(file, buffer + d * stride * window, entries * stride) != 0) {
                    print_catalog_message(msg::obs_file_record_unreadable);
                    result = 1;
                    break;
                }
            }
            // The break above leaves only the loop over the dependents. This one ends the record
            // loop, so no row is written from a partly loaded buffer.
            if (result != 0) break;
        }
        for (int32_t d = 0; d < ndep && d < request->ndep; ++d) {
            // Each dependent's part of the buffer starts a full window apart, even after a short
            // load, so this address needs no special case.
            const unsigned char* entry = buffer + (d * window + slot) * stride + s->id_total_length;
            for (int k = 0; k < statistic_count; ++k)
                std::memcpy(&request->values[k * ndep + d], entry + 8 * (1 + k), 8);
        }
        result = write_output_row(s, request);
    }
    pool_free(step, buffer);
    return result;
}

}  // namespace

// Finds or defines the statement's request and, unless define_only is 1, writes the rows from the
// rerun's file. Returns 0 when done or when there is no model, 1 after a failure, and -1 when the
// statement is refused for its ALPHA= conflict.
int32_t process_output_statement(int32_t define_only) {
    procedure_state* s = current_state();
    if (s == nullptr) return 0;
    const statement_node* node = s->current_statement;
    if (s->model_statement_count <= 1) {
        if (s->first_by_group) print_catalog_message(msg::output_without_model);
        return 0;
    }
    // The 95% keywords under another ALPHA= refuse this statement alone:
    // a warning, and the step's other output data sets are kept.
    if (std::fabs(s->alpha - 0.05) > 1e-8 && option_bit(node, output_bit::ninety_five)) {
        print_catalog_message(msg::output_alpha_conflict, s->alpha);
        step_left_something_out();
        return -1;
    }
    void* data_set = nullptr;
    if (node->cell_count > output_cell::out && node->cells[output_cell::out].flag != 0)
        data_set = node->cells[output_cell::out].handle;
    output_request* request = output_request_for(s, node);
    if (request == nullptr) {
        if (data_set == nullptr) {
            print_catalog_message(msg::output_needs_out);
            step_error_went_on();
            return 1;
        }
        if (define_request(s, node, data_set) != 0) {
            step_error_went_on();
            return 1;
        }
        // The new node is now the tail, so this lookup finds it at the first step.
        request = output_request_for(s, node);
    }
    if (request->ndep != s->ndep) {
        // A later model of another shape cannot fill the rows of this data
        // set: its variables were defined for the first one.
        print_catalog_message(msg::output_statistics_failed);
        return 1;
    }
    if (define_only == 1) return 0;
    const int32_t rc = write_rows_from_file(s, request);
    if (rc != 0) step_error_went_on();
    return rc;
}

}  // namespace lfx
