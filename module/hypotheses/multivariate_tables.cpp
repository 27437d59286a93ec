// The MultStat table (the four statistics with their F approximations and,
// on request, exact p-values) and the CanCorr table (one row per canonical
// correlation), written through the output protocol.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "contract/missing.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/pxo.h"
#include "hypotheses/multivariate.h"

namespace lfx {

namespace {

// Sends the creation request and hands back the new object's handle. The output side writes that
// handle into the new_handle cell of the request itself, so the return statement depends on that
// cell staying third in the array.
void* new_table(void* manager, const char* name, catalogue_message label) {
    pxo_attribute create[] = {cell_text(pxo_key::name_space, "pxo", 3),
                              cell_text(pxo_key::kind, "data", 4),
                              cell_new_handle(pxo_key::new_handle),
                              cell_integer(pxo_key::minus_one, -1),
                              cell_string(pxo_key::name, make_string(name, -1)),
                              cell_string(pxo_key::label, make_message_string(label))};
    pxo_send(manager, pxo_op::create_object, create);
    return create[2].value.address;
}

// Binds a column to the address of a double rather than to a value: a row is sent by storing into
// the variable and then sending add_row. The variable must therefore stay alive and in place until
// the table is ended.
void number_column(void* table, const char* name, double* slot, int32_t width = 0, int32_t decimals = 0) {
    pxo_attribute cells[5] = {cell_integer(pxo_key::value_kind, 5), cell_string(pxo_key::name, make_string(name, -1)),
                              cell_address(pxo_key::column_slot, pxo_type::slot, slot)};
    // The array has room for five cells but three are sent by default. With a width of 0 no format
    // goes out and `decimals` is ignored.
    int64_t count = 3;
    if (width > 0) {
        cells[count++] = cell_integer(pxo_key::width, width);
        cells[count++] = cell_integer(pxo_key::decimals, decimals);
    }
    pxo_send(table, pxo_op::define_column, count, cells);
}

void send_empty(void* handle, int32_t op) {
    // The operation takes no attributes, yet a one-cell array is passed with a count of 0 so that
    // the pointer is valid.
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(handle, op, 0, none);
}

// The largest finite value of the four statistics' field `offset`, at least
// `floor`.
double largest(const double* record, int32_t offset, double floor) {
    double m = floor;
    for (int32_t i = 0; i < 4; ++i) {
        // Offset 0 picks the statistic and offset 1 its F; for i = 2 and offset 1 this reads
        // record[20]. Missing entries are skipped, so if all four are missing the floor is
        // returned.
        const double v = record[multstat_value(i) + offset];
        if (!is_missing(v)) m = std::max(m, v);
    }
    return m;
}

// A p-value cell: a finite negative value (a failed distribution call) shows
// as ".".
double shown_p(double p) { return !is_missing(p) && p < 0 ? missing_dot() : p; }

// On failure the length is 0 whatever the pointer holds, so callers must go by the length. The
// const_cast merely fits the return type; the text belongs to the catalogue and is read, not
// written.
void* text_of(catalogue_message m, int32_t* length) {
    const char* text = nullptr;
    *length = 0;
    if (get_catalog_text(m, &text, length) != 0 || text == nullptr) *length = 0;
    return const_cast<char*>(text);
}

}  // namespace

// Lays the table out before filling it: columns bound to local variables, end of columns,
// template, four rows, end of table, release. The record is read and not changed, and remains the
// caller's.
void print_multstat_table(const double* record, int32_t heading, void* manager, void* template_name, int32_t exact) {
    // Despite their names, both results serve below as numbers of decimals, capped at 8 for the
    // values and 4 for F. The floor of 100 sizes the F column for at least that value even when
    // every F is small or missing.
    const int32_t value_width = numeric_field_width(largest(record, 0, 0), 13);
    const int32_t f_width = numeric_field_width(largest(record, 1, 100), 9);
    const catalogue_message names[4] = {msg::wilks_lambda, msg::pillai_trace, msg::hotelling_lawley_trace,
                                        msg::roy_greatest_root};
    // Starting at 1 keeps the buffer from being empty when no catalogue text can be had.
    int32_t L = 1;
    for (const catalogue_message& m : names) {
        int32_t length = 0;
        text_of(m, &length);
        L = std::max(L, length);
    }
    // One buffer of the longest name's length serves all four rows. It is allocated before
    // anything is sent, so a failure here leaves no half-built table behind.
    auto* name = static_cast<char*>(pool_alloc_flags(context()->step_pool, L, 0x3006));
    if (name == nullptr) return;
    const int32_t S = static_cast<int32_t>(record[0]);

    void* table = new_table(manager, "MultStat", msg::multivariate_statistics_title);
    double value = 0, f = 0, num_df = 0, den_df = 0, prob_f = 0, p_value = 0;
    {
        pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 6),
                                 cell_string(pxo_key::name, make_string("Statistic", -1)),
                                 cell_integer(pxo_key::char_width, std::min(L, 25)),
                                 cell_address(pxo_key::column_slot, pxo_type::slot, name)};
        pxo_send(table, pxo_op::define_column, cells);
    }
    // Fixed decimals from the largest value, unless the values span more
    // than they show: a near-exact response has a Wilks' lambda of 1e-20
    // beside a Hotelling-Lawley trace of 1e17, which take eight
    // significant digits each.
    bool spread = largest(record, 0, 0) >= 1e6;
    // An exact 0 does not count, as fixed decimals show it correctly. A value of 4e-9 does: at
    // eight decimals it would print as 0.00000000.
    for (int32_t i = 0; i < 4; ++i) {
        const double v = record[multstat_value(i)];
        if (!is_missing(v) && v != 0 && std::fabs(v) < 1e-6) spread = true;
    }
    if (spread)
        number_column(table, "Value", &value);
    else
        number_column(table, "Value", &value, 12, std::min(value_width, 8));
    number_column(table, "FValue", &f, 8, std::min(f_width, 4));
    number_column(table, "NumDF", &num_df);
    number_column(table, "DenDF", &den_df);
    number_column(table, "ProbF", &prob_f);
    number_column(table, "PValue", &p_value);
    send_empty(table, pxo_op::end_columns);

    // Stays null without a heading; the dyn_head1 cell is sent either way. Exact p-values take
    // precedence over the S = 1 wording.
    void* head1 = nullptr;
    if (heading != 0)
        head1 = make_message_string(exact ? msg::f_statistics_approximate
                                          : S == 1 ? msg::f_statistics_exact : msg::roy_f_upper_bound);
    // Goes with the two footnote flags sent below: S = 1 gives 3 with both flags off, S = 2 gives
    // 6 with both on, S = 3 gives 5 with p1flag alone. A request for exact p-values clears the
    // flags but leaves this number as it is.
    const int32_t required = S < 2 ? 3 : S == 2 ? 6 : 5;
    // Each dynamic name is followed directly by its value, so the cells must be moved or added in
    // pairs. The template handle comes back in the first cell, which the release at the end reads.
    pxo_attribute apply[] = {
        cell_new_handle(pxo_key::template_handle),
        cell_handle(pxo_key::data_object, table),
        cell_string(pxo_key::template_name,
                    template_name != nullptr ? template_name : make_string("common.MultStat", -1)),
        cell_string(pxo_key::dynamic_name, make_string("dyn_head1", -1)),
        cell_string(pxo_key::value, head1),
        cell_string(pxo_key::dynamic_name, make_string("dyn_head2", -1)),
        cell_string(pxo_key::value, make_message_string_args(msg::multivariate_s_m_n, S, record[1], record[2])),
        cell_string(pxo_key::dynamic_name, make_string("p1flag", -1)),
        cell_integer(pxo_key::value, S >= 2 && !exact ? 1 : 0),
        cell_string(pxo_key::dynamic_name, make_string("p2flag", -1)),
        cell_integer(pxo_key::value, S == 2 && !exact ? 1 : 0),
        cell_string(pxo_key::dynamic_name, make_string("Required", -1)),
        cell_integer(pxo_key::value, required),
        cell_string(pxo_key::dynamic_name, make_string("exact", -1)),
        cell_integer(pxo_key::value, exact),
        cell_string(pxo_key::dynamic_name, make_string("approx", -1)),
        cell_integer(pxo_key::value, exact == 0 ? 1 : 0)};
    pxo_send(manager, pxo_op::apply_template, apply);

    for (int32_t i = 0; i < 4; ++i) {
        // The buffer still holds the previous row's name; without the blanks a shorter name would
        // keep the tail of a longer one.
        std::memset(name, ' ', static_cast<size_t>(L));
        int32_t length = 0;
        const void* text = text_of(names[i], &length);
        // The text is fetched a second time here, so the copy is bounded by L, the size allocated
        // from the first fetch.
        if (text != nullptr) std::memcpy(name, text, static_cast<size_t>(std::min(length, L)));
        // Points at the statistic's five consecutive fields. For i = 2 they are record[19] to
        // record[23], while the exact p-value lies apart at record[55].
        const double* at = record + multstat_value(i);
        value = at[0];
        f = at[1];
        num_df = at[2];
        den_df = at[3];
        prob_f = shown_p(at[4]);
        p_value = shown_p(record[multstat_exact_p(i)]);
        send_empty(table, pxo_op::add_row);
    }
    send_empty(table, pxo_op::end_table);
    pxo_attribute release[] = {cell_handle(pxo_key::template_handle, apply[0].value.address)};
    pxo_send(manager, pxo_op::release, release);
    // Freed after end_table, because the Statistic column is bound to this buffer while rows are
    // being added.
    pool_free(context()->step_pool, name);
}

// Computes the record, prints it when the status is 0, and frees it whatever the status. With too
// few error degrees of freedom the message has already been issued by multivariate_tests, and no
// table appears.
void print_multivariate_statistics(int32_t heading, int32_t r, const double* theta, double nu_e, int32_t q,
                                   int32_t rc, void* manager, void* template_name, int32_t exact,
                                   const double* complement) {
    int32_t status = 0;
    double* record = multivariate_tests(theta, r, nu_e, q, rc, &status, exact, complement);
    if (status == 0 && record != nullptr) print_multstat_table(record, heading, manager, template_name, exact);
    if (record != nullptr) pool_free(context()->step_pool, record);
}

// Needs at least one row, since the number of rows is read from the first.
void print_cancorr_table(const cancorr_row* rows, void* manager, void* template_name) {
    const int32_t t = rows[0].row_count;
    double largest_f = 100;
    for (int32_t i = 0; i < t; ++i)
        if (!is_missing(rows[i].f_value)) largest_f = std::max(largest_f, rows[i].f_value);
    const int32_t f_width = numeric_field_width(largest_f, 9);

    void* table = new_table(manager, "CanCorr", msg::canonical_correlations_title);
    int32_t number = 0;
    // A staging copy: the columns are bound to its fields, not to the caller's array, so their
    // addresses stay fixed while the rows change.
    cancorr_row row{};
    {
        // The row number is an int32_t and takes value kind 3; the double columns take kind 5.
        // Kind and slot type must be changed together.
        pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 3), cell_string(pxo_key::name, make_string("Number", -1)),
                                 cell_address(pxo_key::column_slot, pxo_type::slot, &number)};
        pxo_send(table, pxo_op::define_column, cells);
    }
    number_column(table, "CanCorr", &row.can_corr);
    number_column(table, "AdjCanCorr", &row.adj_can_corr);
    number_column(table, "StdErr", &row.std_err);
    number_column(table, "SquCanCorr", &row.squ_can_corr);
    number_column(table, "Eigenvalue", &row.eigenvalue);
    number_column(table, "Difference", &row.difference);
    number_column(table, "Proportion", &row.proportion);
    number_column(table, "Cumulative", &row.cumulative);
    number_column(table, "LikelihoodRatio", &row.likelihood_ratio);
    number_column(table, "FValue", &row.f_value, 8, std::min(f_width, 4));
    number_column(table, "NumDF", &row.num_df);
    number_column(table, "DenDF", &row.den_df);
    number_column(table, "ProbF", &row.prob_f);
    send_empty(table, pxo_op::end_columns);

    pxo_attribute apply[] = {
        cell_new_handle(pxo_key::template_handle), cell_handle(pxo_key::data_object, table),
        cell_string(pxo_key::template_name, template_name != nullptr ? template_name : make_string("common.Canon", -1))};
    pxo_send(manager, pxo_op::apply_template, apply);
    for (int32_t i = 0; i < t; ++i) {
        number = i + 1;
        // Copying the whole struct refreshes every bound field at once, and must come before
        // add_row.
        row = rows[i];
        send_empty(table, pxo_op::add_row);
    }
    send_empty(table, pxo_op::end_table);
    pxo_attribute release[2] = {cell_handle(pxo_key::template_handle, apply[0].value.address)};
    // The second cell of the array is sent only for a single root, when the release also carries
    // the message for that case.
    int64_t count = 1;
    if (t == 1) release[count++] = cell_string(pxo_key::released_with, make_message_string(msg::single_canonical_correlation));
    pxo_send(manager, pxo_op::release, count, release);
}

void print_canonical_correlations(int32_t r, const double* theta, double nu_e, int32_t q, int32_t rc, void* manager,
                                  void* template_name, const double* complement) {
    cancorr_row* rows = canonical_correlations(theta, r, nu_e, q, rc, complement);
    // Null means there are no roots, so print_cancorr_table is not called without a first row to
    // read.
    if (rows == nullptr) return;
    print_cancorr_table(rows, manager, template_name);
    pool_free(context()->step_pool, rows);
}

}  // namespace lfx
