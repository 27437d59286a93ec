// Partial regression plots (MODEL options PARTIAL and PARTIALDATA): for
// every dependent and every parameter of the fit, the dependent's partial
// regression residuals against the parameter's, as the observation
// statistics pass left them in its records.  Drawn as character plots in
// the listing, or, with graphics, kept as the data of the graphs
// ("PartialData") that the output system renders; PARTIALDATA adds the table
// "PartialPlotData".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/utf8_text.h"
#include "contract/catalogue_ids.h"
#include "contract/data_records.h"
#include "contract/missing.h"
#include "contract/pxo_attribute.h"
#include "contract/pxo_protocol.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/statement_result.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "obsstats/obs_internal.h"
#include "plots/printer_plot.h"

namespace lfx {

namespace {

// A blank-padded field as a std-free counted text.
struct text_field {
    // The bytes carry no terminator, so a reader must take length along with text. A shorter text
    // set later leaves old bytes behind it.
    char text[256] = {};  // a label's whole field
    int32_t length = 0;
    void set(const char* t, int64_t n) {
        // A text longer than the field is cut between characters.
        length = static_cast<int32_t>(std::clamp<int64_t>(n, 0, sizeof text));
        // Runs only when the text was cut: 300 bytes are first clamped to 256, then shortened so
        // that no multibyte character is split. A negative count has become 0 and skips this.
        if (length < n) length = static_cast<int32_t>(common::utf8_whole_length(t, length));
        if (length > 0) std::memcpy(text, t, static_cast<size_t>(length));
    }
};

// The names and labels of one plotted column: its name, its display label
// (the label, else the name), its short label (the label when shorter than
// the name, else the name).
struct column_texts {
    text_field name, label, display, short_label;
    // Neither number has a default here; texts_of sets both before it looks for a format.
    int32_t decimals, label_width;  // the tick labels of the variable's format (-1 and 0: automatic)
};

// Works for regressors and dependents alike, since both are numbered in the same column sequence:
// report_dependent_partials passes m + d for dependent d. The display and short labels are derived
// last, after the intercept has had its chance to replace the name.
void texts_of(const procedure_state* s, int32_t column, column_texts& t) {
    t.decimals = -1;
    t.label_width = 0;
    const char* name = s->column_names[column];
    t.name.set(name, trimmed_length(name, s->name_width));
    if (s->label_width > 0 && s->column_labels != nullptr) {
        // Names are indexed by column directly, but labels go through name_index; using the column
        // number here would fetch another variable's label.
        const char* label = s->column_labels[s->name_index[column]];
        t.label.set(label, trimmed_length(label, s->label_width));
    }
    // Column 0 is the intercept only when the model has one. Its label is emptied so that both
    // derived labels fall back to "Intercept", and no descriptor is looked up for it.
    if (column == 0 && s->has_intercept) {
        t.name.set("Intercept", 9);
        t.label.length = 0;
    } else if (void* d = nullptr; s->column_variables != nullptr && s->column_variables[column] > 0 &&
                                  get_variable_descriptor(s->input_member, s->column_variables[column], &d) >= 0 &&
                                  d != nullptr) {
        // Reached only when the lookup succeeded. With no variable number or a failed lookup the
        // values -1 and 0 stay, and the tick labels are chosen automatically.
        pct_format_of(d, &t.decimals, &t.label_width);
    }
    t.display = t.label.length > 0 ? t.label : t.name;
    // Label "Wt" for name "Weight" gives "Wt"; a label as long as the name, or longer, gives the
    // name.
    t.short_label = t.label.length > 0 && t.label.length < t.name.length ? t.label : t.name;
}

void* string_of(const text_field& t) { return make_string(t.text, t.length); }

// A thin wrapper round one output object. It has no destructor: finish_table must be called to end
// the table and clear the handle.
struct table {
    void* handle = nullptr;
    // Registers the address of a variable, not a value. Rows are later added without any values,
    // so slot must stay at the same address, and be filled before each add_row, until the table is
    // ended. Kind 5 is used for numeric columns and 6 for character ones.
    void define(const char* name, int32_t kind, void* slot, void* label, const char* template_name = nullptr,
                const variable_descriptor* descriptor = nullptr, int32_t width = 0) {
        // Eight cells are exactly enough: three fixed ones and at most five optional ones. Another
        // optional attribute needs a larger array.
        pxo_attribute cells[8] = {cell_integer(pxo_key::value_kind, kind),
                                  cell_string(pxo_key::name, make_string(name, -1)),
                                  cell_address(pxo_key::column_slot, pxo_type::slot, slot)};
        int64_t count = 3;
        // The optional cells are packed without gaps, and count tells how many are sent. A null
        // pointer or a width of 0 leaves the attribute out altogether.
        if (label != nullptr) cells[count++] = cell_string(pxo_key::label, label);
        if (width > 0) cells[count++] = cell_integer(pxo_key::char_width, width);
        if (template_name != nullptr)
            cells[count++] = cell_string(pxo_key::template_name, make_string(template_name, -1));
        if (descriptor != nullptr)
            cells[count++] = cell_address(pxo_key::variable_descriptor, pxo_type::record, descriptor);
        pxo_send(handle, pxo_op::define_column, count, cells);
    }
};

void create_table(procedure_state* s, table& t, const char* name) {
    pxo_attribute cells[] = {cell_text(pxo_key::name_space, "pxo", 3),
                             cell_text(pxo_key::kind, "data", 4),
                             cell_new_handle(pxo_key::new_handle),
                             cell_integer(pxo_key::minus_one, -1),
                             cell_string(pxo_key::name, make_string(name, -1)),
                             cell_string(pxo_key::label, make_message_string(msg::partial_data_label))};
    pxo_send(s->output_manager, pxo_op::create_object, cells);
    // The output manager writes the new handle into the third cell, so this index must follow if
    // the cells above are reordered.
    t.handle = cells[2].value.address;
}

// Applies the template, ends and releases the table; with graph set the
// table is the data of graphs, returned.
void* finish_table(procedure_state* s, table& t, bool graph) {
    // A table that was never created, or was already finished, yields null and sends nothing.
    if (t.handle == nullptr) return nullptr;
    void* data = nullptr;
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(t.handle, pxo_op::end_columns, 0, none);
    // The first three cells serve every table and the last two only graph data, so the shorter
    // count below drops just those two. Keep this order when adding cells.
    pxo_attribute apply[] = {cell_new_handle(pxo_key::template_handle),
                             cell_address(pxo_key::data_object, pxo_type::handle, t.handle),
                             cell_string(pxo_key::template_name, make_string("Vesk.Lfx.PartialData", -1)),
                             cell_flag(pxo_key::graph_data, graph),
                             cell_address(pxo_key::data_reference_slot, pxo_type::slot, &data)};
    // With graph false the slot for the data reference is not sent, so data stays null and the
    // function returns null.
    pxo_send(s->output_manager, pxo_op::apply_template, graph ? 5 : 3, apply);
    pxo_send(t.handle, pxo_op::end_table, 0, none);
    // The template handle came back in the first cell of apply and is given up only after the
    // table has ended.
    pxo_attribute release[] = {cell_handle(pxo_key::template_handle, apply[0].value.address)};
    pxo_send(s->output_manager, pxo_op::release, release);
    // Clearing the handle makes a second call harmless.
    t.handle = nullptr;
    return data;
}

// The y column of PARTIALDATA: "part_" + dependent + "_" + parameter, in at
// most 32 characters.
int32_t y_column_name(const text_field& dep, const text_field& param, char out[40]) {
    int32_t a = dep.length, b = param.length;
    // The fixed parts take 6 of the 32 characters, leaving 26 for both names. Lengths 5 and 6 give
    // 17 and are left whole.
    if (5 + a + 1 + b > 32) {
        // The shorter name is kept whole where possible and the other gets the rest. Lengths 10
        // and 30 become 10 and 16; 20 and 20 become 13 and 13; 20 and 10 become 16 and 10. Each
        // case totals 32.
        if (a < 14) b = 26 - a;
        else if (b > 13) a = b = 13;
        else a = 26 - b;
    }
    a = std::clamp(a, 0, dep.length);
    b = std::clamp(b, 0, param.length);
    std::memcpy(out, "part_", 5);
    std::memcpy(out + 5, dep.text, static_cast<size_t>(a));
    out[5 + a] = '_';
    std::memcpy(out + 6 + a, param.text, static_cast<size_t>(b));
    // The terminator lands at index 32 at most, within the 40 bytes of out.
    out[6 + a + b] = '\0';
    return 6 + a + b;
}

// The symbol rule of the printer form: counting digits without ID
// variables, the first character of the first ID value with them.
void mark(char* cell, char id_symbol, bool with_id) {
    // A cell keeps its symbol as long as the same one falls on it again; a different one turns it
    // into '?', which shows that several ID values share the place.
    if (with_id) {
        if (*cell == ' ') *cell = id_symbol;
        else if (*cell != id_symbol) *cell = '?';
        return;
    }
    const char c = *cell;
    // The count is kept in the character itself: blank, '1' to '9', then '*' from the tenth
    // observation on, which no longer changes.
    if (c == ' ') *cell = '1';
    else if (c == '9') *cell = '*';
    else if (c != '*') *cell = static_cast<char>(c + 1);
}

// What the steps of one report of partial plots share.
struct partial_report {
    // The arrays below are allocated and freed by report_partial_plots; this struct only points to
    // them and must not outlive that call.
    procedure_state* s = nullptr;
    // At most one of graphs and printer is set, and neither with data_only. plot_data is
    // independent and can accompany any of them.
    bool data_only = false, graphs = false, printer = false, plot_data = false;
    // Columns 0 to m - 1 are the intercept and regressors, and dependent d is column m + d. The
    // pass's blocks are spaced by m, not by l, although only l entries of each run are used.
    int32_t m = 0;  // working columns before the dependents
    int32_t l = 0;  // plotted columns
    int32_t* columns = nullptr;
    // One current value per plotted column. The table columns hold the addresses of these
    // elements, so the arrays must not be moved or reallocated while a table is open.
    double* x = nullptr;
    double* y = nullptr;
    column_texts* params = nullptr;
    double* record = nullptr;
    pct_grid* grids = nullptr;
    int64_t record_bytes = 0, record_doubles = 0;
    bool with_id = false;
    // Kept as doubles because they are the slots of numeric table columns.
    double observation = 0, frequency = 0;
    // The tables and the printer pool of the current dependent.
    table graph_table, data_table;
    // Lives from the first grid of a dependent until print_partial_grids destroys it; null in
    // between.
    memory_pool* plot_pool = nullptr;
};

// The plotted columns, as the observation statistics pass counted them:
// the intercept, every regressor of the MODEL statement, every further
// column swept in; with their names and labels.
void select_partial_columns(partial_report& r) {
    // The position k given to a column here is also its index in the ranges, the slopes and the
    // residuals of each record. The order and the selection must therefore match those of the
    // pass, or plots would show another column's data.
    procedure_state* s = r.s;
    // The status of the first dependent decides the columns for all dependents, so every dependent
    // gets the same set.
    const char* status = obs::dependent_status(s, 0);
    if (s->has_intercept) r.columns[r.l++] = 0;
    for (int32_t c = 1; c <= s->nregressors && c < r.m; ++c) r.columns[r.l++] = c;
    // Regressors of the MODEL statement are taken whatever their status; later columns need a
    // status other than '0'. With an intercept, m 5, nregressors 2 and status '0' for column 3 and
    // '1' for column 4, the list is 0, 1, 2, 4 and l is 4.
    for (int32_t c = s->nregressors + 1; c < r.m; ++c)
        if (status[c] != '0') r.columns[r.l++] = c;
    for (int32_t k = 0; k < r.l; ++k) texts_of(s, r.columns[k], r.params[k]);
}

// The output level of one dependent, with its title; null for data alone.
void* open_dependent_level(const partial_report& r, const column_texts& dep) {
    // The caller tests for null and then closes nothing.
    if (r.data_only) return nullptr;
    procedure_state* s = r.s;
    pxo_attribute context_cells[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_line, 3),
                                     cell_integer(pxo_key::minus_one, -1),
                                     cell_string(pxo_key::text, make_message_string(msg::partial_plots_title))};
    pxo_send(s->output_manager, pxo_op::set_context, context_cells);
    pxo_attribute level_flag = pxo_cell(pxo_key::typed_level, pxo_type::character);
    level_flag.value.character = 1;
    pxo_attribute cells[] = {cell_new_handle(pxo_key::new_handle), cell_string(pxo_key::name, string_of(dep.name)),
                             cell_string(pxo_key::label, string_of(dep.name)), level_flag,
                             cell_string(pxo_key::level_type, make_string("Dependent", -1))};
    pxo_send(s->output_manager, pxo_op::create_group, cells);
    // The caller owns this handle and closes it after the dependent's tables and plots.
    return cells[0].value.address;
}

// The ID columns of the tables: their values in the record's ID block.
int32_t define_id_columns(partial_report& r) {
    procedure_state* s = r.s;
    // Walks the ID block in the layout in which the records store it. Every ID variable must
    // advance the offset, or the slots after it point at the wrong bytes.
    int64_t id_offset = 0;
    // Without graphs or a data table no column is needed, so the loop does not run and no
    // descriptor is read.
    for (int32_t i = 0; i < s->id_count && (r.graphs || r.plot_data); ++i) {
        void* descriptor = nullptr;
        if (get_variable_descriptor(s->input_member, s->id_variables[i], &descriptor) != 0 || descriptor == nullptr) {
            print_catalog_message(msg::plot_variables_unreadable);
            return statement_result::error;
        }
        const auto* v = static_cast<const variable_descriptor*>(descriptor);
        const bool numeric = s->id_types[i] == variable_numeric;
        // Numeric values start on a multiple of 8. After a 5-character ID the offset 5 becomes 8,
        // and the next variable starts at 16.
        if (numeric) id_offset = (id_offset + 7) / 8 * 8;
        // The slot lies inside id_buffer, which read_partial_observations refills for each record,
        // so the ID columns need no copying.
        void* slot = s->id_buffer + id_offset;
        char name[40];
        // A negative length marks a name that ends with a null byte; otherwise the length is taken
        // as given, and a null name counts as empty.
        const int32_t vn = v->name == nullptr ? 0 : v->name_length < 0 ? static_cast<int32_t>(std::strlen(v->name))
                                                                     : v->name_length;
        std::snprintf(name, sizeof name, "%.*s", std::min(vn, 32), v->name != nullptr ? v->name : "");
        const char* templ = numeric ? "IDNumVariable" : "IDCharVariable";
        const int32_t width = numeric ? 0 : s->id_lengths[i];
        if (r.plot_data) r.data_table.define(name, numeric ? 5 : 6, slot, nullptr, templ, v, width);
        if (r.graphs) {
            // The graph table uses the positional names id1, id2 and so on, and carries the
            // variable's own name or label as the column label. The data table uses the variable's
            // name itself.
            char id_name[16];
            std::snprintf(id_name, sizeof id_name, "id%d", i + 1);
            const int32_t ln = v->label != nullptr && v->label_length != 0
                                   ? (v->label_length < 0 ? static_cast<int32_t>(std::strlen(v->label)) : v->label_length)
                                   : 0;
            // An absent or empty label falls back to the variable's name.
            void* label = ln > 0 ? make_string(v->label, ln) : make_string(name, -1);
            r.graph_table.define(id_name, numeric ? 5 : 6, slot, label, templ, v, width);
        }
        // Character values are packed without padding; alignment is added only when a numeric one
        // follows.
        id_offset += numeric ? 8 : s->id_lengths[i];
    }
    return statement_result::done;
}

// Per plotted column: its x and y columns in the tables and, for the
// printer, its grid scaled to the ranges of the pass (block).
int32_t define_parameter_plots(partial_report& r, const column_texts& dep, const double* block) {
    // Tables and grids share one loop so that number k means the same column in x, y, the table
    // names and the grids. On an error the pool may already exist; the caller still runs
    // print_partial_grids, which destroys it.
    const int32_t m = r.m;
    for (int32_t k = 0; k < r.l; ++k) {
        const column_texts& t = r.params[k];
        if (r.plot_data) {
            char xname[40];
            // The prefix takes 5 characters, so cutting the name at 27 keeps the column name
            // within 32.
            std::snprintf(xname, sizeof xname, "part_%.*s", std::min(t.name.length, 27), t.name.text);
            r.data_table.define(xname, 5, &r.x[k],
                                make_message_string_args(msg::partial_x_column_label, int64_t{t.name.length}, t.name.text));
            char yname[40];
            y_column_name(dep.name, t.name, yname);
            r.data_table.define(yname, 5, &r.y[k],
                                make_message_string_args(msg::partial_y_column_label, int64_t{dep.name.length},
                                                         dep.name.text, int64_t{t.name.length}, t.name.text),
                                "Variable");
        }
        if (r.graphs) {
            char name[24];
            // Numbered from 1. The render functions rebuild x_1, y_1 and so on from the same index
            // to point a graph at its columns, so both places must change together.
            std::snprintf(name, sizeof name, "x_%d", k + 1);
            r.graph_table.define(name, 5, &r.x[k], string_of(t.display), "Variable");
            std::snprintf(name, sizeof name, "y_%d", k + 1);
            r.graph_table.define(name, 5, &r.y[k], string_of(dep.display), "Variable");
        }
        if (!r.printer) continue;
        // Done at the first column only: one pool and one fresh listing page serve all grids of
        // the dependent.
        if (r.plot_pool == nullptr) {
            r.plot_pool = pool_create(nullptr, 1024, 4096);
            if (r.plot_pool == nullptr) {
                print_catalog_message(msg::no_memory_for_plot);
                return statement_result::error;
            }
            new_listing_page(nullptr);
        }
        pct_grid& g = r.grids[k];
        // The grid array is reused for every dependent, so what is left of the last one, including
        // pointers into its destroyed pool, is wiped before the pool is set.
        std::memset(&g, 0, sizeof g);
        g.pool = r.plot_pool;
        pct_scale xs{}, ys{};
        // The block holds four runs of m doubles: x maxima, x minima, y maxima, y minima. With m 3
        // and k 1 they are at indexes 1, 4, 7 and 10.
        xs.minimum = block[m + k];
        xs.maximum = block[k];
        ys.minimum = block[3 * m + k];
        ys.maximum = block[2 * m + k];
        xs.flags = ys.flags = scale_flag::frame;
        pct_axis_text xt{t.name.text, t.name.length, t.label.text, t.label.length, t.decimals, t.label_width};
        pct_axis_text yt{dep.name.text,    dep.name.length, dep.label.text,
                         dep.label.length, dep.decimals,    dep.label_width};
        if (pct_draw_grid(&g, &xt, &xs, &yt, &ys) != 0) return statement_result::error;
    }
    return statement_result::done;
}

// The printer symbol of the current observation with ID variables: the
// first character of the first ID value.
char id_symbol_of(const procedure_state* s) {
    // The dot remains for a missing number or an all-blank text.
    char id_symbol = '.';
    if (s->id_types[0] == variable_numeric) {
        double v = 0;
        // The first ID variable starts at offset 0 of the block; its bytes are copied out rather
        // than read through a double pointer.
        std::memcpy(&v, s->id_buffer, 8);
        char field[32];
        const int32_t n = is_missing(v) ? 0 : format_tick_value(v, 30, -1, field);
        id_symbol = n > 0 ? field[0] : '.';
    } else {
        for (int32_t j = 0; j < s->id_lengths[0]; ++j)
            if (s->id_buffer[j] != ' ') {
                // The first character of the value, whole.
                id_symbol = pct_symbol(reinterpret_cast<const char*>(s->id_buffer) + j, s->id_lengths[0] - j);
                break;
            }
    }
    return id_symbol;
}

// The observations of dependent index d from the statistics file: each used
// one a row of the tables and a mark in every printer grid.
int32_t read_partial_observations(partial_report& r, int32_t d) {
    procedure_state* s = r.s;
    const auto nobs = static_cast<int64_t>(s->nobs_read);
    const int64_t id_length = s->id_total_length;
    void* file = s->obs_stats_file;
    // The file holds a run of nobs records for each dependent, and each record is an ID block
    // followed by the statistics. With d 1, an ID block of 8, records of 200 bytes and 50
    // observations the run starts at 208 * 50 = 10400. The product is formed in double, which
    // avoids integer overflow.
    const double start =
        static_cast<double>(d) * static_cast<double>(id_length + r.record_bytes) * static_cast<double>(nobs);
    if (xcpntd(file, start) != 0) {
        print_catalog_message(msg::fit_statistics_file_not_positioned);
        return statement_result::error;
    }
    stream_cursor cursor{};
    const bool frequencies = s->freq_count > 0 && r.graphs;
    // The input is read from its start again for each dependent, in step with the records, because
    // the frequency is fetched from there.
    if (frequencies) obs::rewind_input(s);
    r.observation = 0;
    double* record = r.record;
    for (int64_t i = 0; i < nobs; ++i) {
        // The ID block comes first in each record and must be read first, even when only the
        // statistics are wanted, to keep the file position right.
        if ((id_length > 0 && (s->id_buffer == nullptr || xcread(file, s->id_buffer, id_length) != 0)) ||
            xcread(file, record, r.record_bytes) != 0) {
            print_catalog_message(msg::obs_file_record_unreadable);
            return statement_result::error;
        }
        // The input advances before unused records are skipped below. Moving this after the skip
        // would pair later records with the wrong frequencies.
        if (frequencies) {
            if (!obs::next_input_record(s, &cursor)) {
                print_catalog_message(msg::obs_input_record_missing);
                return statement_result::error;
            }
            double f = missing_dot();
            if (stream_get_number(s->input_member, s->freq_variable[0], &f) != 0) f = missing_dot();
            // A frequency of 2.7 is shown as 2; a missing or unreadable one stays missing.
            r.frequency = is_missing(f) ? f : std::floor(f);
        }
        // The last double of the record tells whether the observation was used. The negated test
        // also skips a NaN, which a plain "<= 0" would let through.
        if (!(record[r.record_doubles - 1] > 0)) continue;
        // Counts used observations only, so the numbers in the tables run without gaps and can
        // differ from the input's row numbers.
        r.observation += 1;
        for (int32_t k = 0; k < r.l; ++k) {
            // Past the leading double and the statistics come three runs of m values; the second
            // holds the x residuals and the third the y residuals. With m 4 and k 2 they lie 6 and
            // 10 places after the start of the first run.
            r.x[k] = record[1 + obs::statistic_count + r.m + k];
            r.y[k] = record[1 + obs::statistic_count + 2 * r.m + k];
        }
        pxo_attribute none[1] = {pxo_cell(0, 0)};
        // The rows carry no cells: the values are taken from the slots filled just above and from
        // the ID buffer.
        if (r.plot_data) pxo_send(r.data_table.handle, pxo_op::add_row, 0, none);
        if (r.graphs) pxo_send(r.graph_table.handle, pxo_op::add_row, 0, none);
        if (!r.printer) continue;
        const char id_symbol = r.with_id ? id_symbol_of(s) : '.';
        for (int32_t k = 0; k < r.l; ++k) {
            // A missing residual leaves no mark in this grid, but the row has already gone to the
            // data table if there is one.
            if (is_missing(r.x[k]) || is_missing(r.y[k])) continue;
            // Called with a blank so that mark can choose the symbol from what the cell already
            // holds; a null cell is passed over.
            char* cell = pct_plot_symbol(&r.grids[k], r.x[k], r.y[k], ' ');
            if (cell != nullptr) mark(cell, id_symbol, r.with_id);
        }
    }
    return statement_result::done;
}

// Prints the printer grids of a dependent and releases their pool.
int32_t print_partial_grids(partial_report& r, const column_texts& dep, int32_t rc) {
    // Takes the result so far and hands it on: after an earlier error nothing is printed, yet the
    // pool is still destroyed.
    if (!r.printer || r.plot_pool == nullptr) return rc;
    for (int32_t k = 0; k < r.l && rc == statement_result::done; ++k) {
        char label[160];
        const int n = std::snprintf(label, sizeof label, "%.*s*%.*s", dep.name.length, dep.name.text,
                                    r.params[k].name.length, r.params[k].name.text);
        const int32_t status = pct_print_plot(&r.grids[k], "PartialPlot", make_string(label, n));
        // A negative status becomes an error only if check_host_rc also returns a negative value
        // for it.
        if (status < 0 && check_host_rc(status) < 0) rc = statement_result::error;
    }
    // The grids were given this pool, so it may go only after the last one is printed.
    pool_destroy(r.plot_pool);
    r.plot_pool = nullptr;
    return rc;
}

using dynamic_pair = std::pair<pxo_attribute, pxo_attribute>;

// A dynamic variable of a template is sent as two neighbouring cells, name then value; keeping
// them as a pair stops them from being separated.
dynamic_pair dynamic(const char* name, void* value) {
    return {cell_string(pxo_key::dynamic_name, make_string(name, -1)), cell_string(pxo_key::value, value)};
}

dynamic_pair dynamic_number(const char* name, double value) {
    return {cell_string(pxo_key::dynamic_name, make_string(name, -1)), cell_number(pxo_key::value, value)};
}

// The slope of plotted column k of dependent index d, or missing.
double partial_slope(const procedure_state* s, int32_t d, int32_t k) {
    // Reads the slopes the pass left behind. They stay valid while graphs are drawn, since
    // report_partial_plots frees them only when it returns.
    const double* slopes = s->obsstats.partial_estimates != nullptr ? s->obsstats.partial_estimates[d] : nullptr;
    return slopes != nullptr ? slopes[k] : missing_dot();
}

// One graph a plotted column (the unpacked form).
void render_partial_graphs(const partial_report& r, const column_texts& dep, int32_t d, void* data) {
    procedure_state* s = r.s;
    void* refs[1] = {data};
    for (int32_t k = 0; k < r.l; ++k) {
        const column_texts& t = r.params[k];
        char xv[24], yv[24];
        std::snprintf(xv, sizeof xv, "x_%d", k + 1);
        std::snprintf(yv, sizeof yv, "y_%d", k + 1);
        const dynamic_pair pairs[] = {
            dynamic("_XVAR", make_string(xv, -1)),
            dynamic("_YVAR", make_string(yv, -1)),
            dynamic("_SHORTXLABEL", string_of(t.short_label)),
            dynamic("_SHORTYLABEL", string_of(dep.short_label)),
            dynamic("_XLABEL", make_message_string_args(msg::partial_axis_label, int64_t{t.display.length}, t.display.text)),
            dynamic("_YLABEL",
                    make_message_string_args(msg::partial_axis_label, int64_t{dep.display.length}, dep.display.text)),
            dynamic("_DEPLABEL", string_of(dep.name)),
            dynamic_number("PartialSlope", partial_slope(s, d, k))};
        // Five fixed cells, the eight pairs above and room for one optional model label pair: 5 +
        // 2 * 9 = 23.
        pxo_attribute cells[5 + 2 * (std::size(pairs) + 1)];
        int64_t n = 0;
        cells[n++] = cell_string(pxo_key::name, make_string("PartialPlot", -1));
        cells[n++] = cell_string(pxo_key::template_name, make_string("Vesk.Lfx.Graphics.PartialPlot", -1));
        cells[n++] = cell_counted(pxo_key::data_references, pxo_type::handle, 1, refs);
        cells[n++] = cell_string(pxo_key::label,
                                 make_message_string_args(msg::partial_plot_graph_label, int64_t{dep.name.length},
                                                          dep.name.text, int64_t{t.display.length}, t.display.text));
        cells[n++] = cell_string(pxo_key::description, string_of(t.name));
        for (const auto& [name, value] : pairs) {
            cells[n++] = name;
            cells[n++] = value;
        }
        if (s->plots.plots_modellabel && s->model_label_object != nullptr) {
            const auto label = dynamic("_MODELLABEL", s->model_label_object);
            cells[n++] = label.first;
            cells[n++] = label.second;
        }
        pxo_send(s->output_manager, pxo_op::render_graph, n, cells);
    }
}

// Panels of up to six plotted columns (the packed form).
void render_partial_panels(const partial_report& r, const column_texts& dep, int32_t d, void* data) {
    procedure_state* s = r.s;
    const int32_t l = r.l;
    void* refs[1] = {data};
    // Up to 6 columns fit in one panel, 7 to 12 need two, and 13 need three.
    const int32_t panels = l < 5 ? 1 : (l + 5) / 6;
    for (int32_t panel = 1; panel <= panels; ++panel) {
        // With 8 columns the first panel holds 6 and the second 2.
        const int32_t in_panel = std::min(6, l - 6 * (panel - 1));
        // The layout follows the total l, not the count in this panel, so a short last panel keeps
        // the 2 by 3 grid of the others. Two columns give 1 by 2, three or four give 2 by 2.
        const int32_t rows = l == 1 || l == 2 ? 1 : 2;
        const int32_t cols = l == 1 ? 1 : l <= 4 ? 2 : 3;
        // The lower height applies only when exactly two columns are plotted side by side.
        const double height = panel == 1 && rows == 1 && cols > 1 ? 360 : 480;
        void* panel_label = make_message_string_args(msg::partial_panel_label, int64_t{panel});
        // 5 cells, at most 9 pairs for the panel and 4 pairs for each of
        // its six slots.
        pxo_attribute cells[5 + 2 * (9 + 4 * 6)];
        int64_t n = 0;
        cells[n++] = cell_string(pxo_key::name, make_string("PartialPlot", -1));
        cells[n++] = cell_string(pxo_key::template_name, make_string("Vesk.Lfx.Graphics.PartialPanel", -1));
        cells[n++] = cell_counted(pxo_key::data_references, pxo_type::handle, 1, refs);
        cells[n++] = cell_string(pxo_key::label, make_message_string_args(msg::partial_panel_graph_label,
                                                                          int64_t{dep.name.length}, dep.name.text));
        cells[n++] = cell_string(pxo_key::description, panel_label);
        auto add = [&](const dynamic_pair& pair) {
            // A pair that would not fit is dropped whole instead of writing past the array. The
            // size above covers the pairs added now; enlarge it when adding more.
            if (n + 2 > static_cast<int64_t>(std::size(cells))) return;
            cells[n++] = pair.first;
            cells[n++] = pair.second;
        };
        if (panels > 1) add(dynamic("_PanelLabel", panel_label));
        add(dynamic_number("_NROWS", rows));
        add(dynamic_number("_NCOLS", cols));
        add(dynamic_number("_NPLOTS", in_panel));
        add(dynamic_number("_HEIGHT", height));
        add(dynamic("_SHRINKFONTS", make_string(in_panel <= 2 ? "FALSE" : "TRUE", -1)));
        add(dynamic("_SHORTYLABEL", string_of(dep.short_label)));
        add(dynamic("_DEPLABEL", string_of(dep.name)));
        if (s->plots.plots_modellabel && s->model_label_object != nullptr)
            add(dynamic("_MODELLABEL", s->model_label_object));
        // All six slots are filled even in a short panel. With 8 columns, slot 3 of the second
        // panel gets the name x_9, no short label and a missing slope, while _NPLOTS gives the
        // real count of 2.
        for (int32_t j = 1; j <= 6; ++j) {
            const int32_t i = 6 * (panel - 1) + j;
            char key[24], value[24];
            std::snprintf(key, sizeof key, "_XVAR%d", j);
            std::snprintf(value, sizeof value, "x_%d", i);
            add(dynamic(key, make_string(value, -1)));
            std::snprintf(key, sizeof key, "_YVAR%d", j);
            std::snprintf(value, sizeof value, "y_%d", i);
            add(dynamic(key, make_string(value, -1)));
            if (i <= l) {
                std::snprintf(key, sizeof key, "_SHORTXLABEL%d", j);
                add(dynamic(key, string_of(r.params[i - 1].short_label)));
            }
            std::snprintf(key, sizeof key, "PartialSlope%d", j);
            // The test keeps the index within the l plotted columns; an empty slot must not read
            // past the slopes.
            add(dynamic_number(key, j <= in_panel ? partial_slope(s, d, i - 1) : missing_dot()));
        }
        pxo_send(s->output_manager, pxo_op::render_graph, n, cells);
    }
}

// The partial plots of dependent index d: its level, tables, grids,
// observations, printed grids and graphs.
int32_t report_dependent_partials(partial_report& r, int32_t d, const double* ranges) {
    procedure_state* s = r.s;
    const int32_t m = r.m;
    column_texts dep;
    texts_of(s, m + d, dep);
    // Each dependent owns four runs of m doubles, so with m 3 the block of dependent 2 starts at
    // index 24.
    const double* block = ranges + 4 * int64_t{m} * d;
    // A missing first maximum means that there is nothing to plot for this dependent. The result
    // is still done, so the remaining dependents are reported.
    if (is_missing(block[0])) {
        if (d == 0) print_catalog_message(msg::partial_plots_without_observations);
        else print_catalog_message(msg::partial_plots_without_observations_of, int64_t{dep.name.length}, dep.name.text);
        return statement_result::done;
    }
    void* dependent_level = open_dependent_level(r, dep);
    // Cleared for each dependent, so that a table not wanted has a null handle and is never taken
    // for an earlier one.
    r.graph_table = table{};
    r.data_table = table{};
    if (r.graphs) create_table(s, r.graph_table, "PartialData");
    if (r.plot_data) {
        create_table(s, r.data_table, "PartialPlotData");
        r.data_table.define("Observation", 5, &r.observation, make_message_string(msg::observation_heading));
    }
    // Columns appear in the order of their definition: the data table has Observation before the
    // ID columns, the graph table after them.
    int32_t rc = define_id_columns(r);
    if (r.graphs) r.graph_table.define("Observation", 5, &r.observation, make_message_string(msg::observation_heading));
    if (rc == statement_result::done) rc = define_parameter_plots(r, dep, block);
    // The same condition under which read_partial_observations fills the frequency; change both
    // together.
    if (r.graphs && s->freq_count > 0 && rc == statement_result::done)
        r.graph_table.define("_freq", 5, &r.frequency, nullptr);
    if (rc == statement_result::done) rc = read_partial_observations(r, d);

    // The tables are ended even after an error, so that no open table is left in the output.
    if (r.plot_data) finish_table(s, r.data_table, false);
    void* data = r.graphs ? finish_table(s, r.graph_table, true) : nullptr;
    rc = print_partial_grids(r, dep, rc);
    // Graphs are left out, without a message, when more observations were read than max_points
    // allows; the count includes unused ones.
    if (r.graphs && data != nullptr && rc == statement_result::done &&
        s->plots.max_points >= static_cast<int64_t>(s->nobs_read)) {
        if (s->plots.plots_flags[40]) render_partial_graphs(r, dep, d, data);
        else render_partial_panels(r, dep, d, data);
    }
    if (dependent_level != nullptr) pxo_close(dependent_level);
    return rc;
}

}  // namespace

// Chooses the output forms, sets up the shared work areas and reports the dependents one after
// another. It takes over the ranges behind partial_ranges and the stored slopes: both are freed
// and their pointers cleared on return, so the caller must not use them afterwards.
int32_t report_partial_plots(void** partial_ranges) {
    procedure_state* s = current_state();
    if (s == nullptr) return 0;
    const model_option_bytes& o = s->model_options;
    const double* ranges = partial_ranges != nullptr ? static_cast<const double*>(*partial_ranges) : nullptr;
    partial_report r;
    r.s = s;
    r.data_only = o.partial_implied != 0;
    // Without a device the plots go to the listing. With one but with flag 39 off, neither form is
    // made, and only a PARTIALDATA table can come out.
    const bool device = s->graphics_on && s->print_enabled && !r.data_only;
    r.graphs = device && s->plots.plots_flags[39] != 0;
    r.printer = !device && !r.data_only;
    r.plot_data = o.partialdata != 0;
    // The pass's ranges and slopes are released here, whatever happens.
    struct pass_blocks {
        procedure_state* s;
        void** ranges;
        ~pass_blocks() {
            memory_pool* pool = context()->step_pool;
            if (ranges != nullptr && *ranges != nullptr) {
                pool_free(pool, *ranges);
                *ranges = nullptr;
            }
            // The slopes are an array of pointers, one block for each dependent; the blocks go
            // first, then the array. Clearing the pointer keeps later code from seeing freed
            // memory.
            if (double** e = s->obsstats.partial_estimates; e != nullptr) {
                for (int32_t d = 0; d < s->ndep; ++d)
                    if (e[d] != nullptr) pool_free(pool, e[d]);
                pool_free(pool, e);
                s->obsstats.partial_estimates = nullptr;
            }
        }
    } pass_releaser{s, partial_ranges};
    // Placed after the releaser is built, so even this early return frees what the pass left.
    if (ranges == nullptr || !(r.graphs || r.printer || r.plot_data)) return 0;

    // With nvars 6 and 2 dependents m is 5: columns 0 to 4 are plotted candidates and the
    // dependents are columns 5 and 6.
    const int32_t m = s->nvars + 1 - s->ndep;
    r.m = m;
    memory_pool* step = context()->step_pool;
    // At least one element is requested, so a model without such columns does not ask for an empty
    // block.
    r.columns = static_cast<int32_t*>(pool_alloc_2006(step, 4 * int64_t{std::max(m, 1)}));
    r.x = static_cast<double*>(pool_alloc_2006(step, 8 * int64_t{std::max(m, 1)}));
    r.y = static_cast<double*>(pool_alloc_2006(step, 8 * int64_t{std::max(m, 1)}));
    r.params =
        static_cast<column_texts*>(pool_alloc_flags(step, int64_t{sizeof(column_texts)} * std::max(m, 1), 0x2006));
    // Size and layout must agree with what the pass wrote; a different flag here would shift every
    // record read from the file.
    r.record_bytes = obs::record_bytes(m, true);
    r.record_doubles = obs::record_doubles(m, true);
    r.record = static_cast<double*>(pool_alloc_flags(step, r.record_bytes, 0x2004));
    r.grids = static_cast<pct_grid*>(pool_alloc_flags(step, int64_t{sizeof(pct_grid)} * std::max(m, 1), 0x2006));
    // Built before the null checks, so that if one allocation fails the others are still freed.
    struct release {
        void* blocks[6];
        ~release() {
            for (void* b : blocks)
                if (b != nullptr) pool_free(context()->step_pool, b);
        }
    } releaser{{r.columns, r.x, r.y, r.params, r.record, r.grids}};
    if (r.columns == nullptr || r.x == nullptr || r.y == nullptr || r.params == nullptr || r.record == nullptr ||
        r.grids == nullptr) {
        // A pending host condition is reported first, ahead of this module's own message.
        if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
        print_catalog_message(msg::no_memory_for_plot);
        return statement_result::error;
    }
    select_partial_columns(r);

    pxo_attribute reset[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_reset, 3)};
    pxo_send(s->output_manager, pxo_op::set_context, reset);
    void* level = nullptr;
    if (!r.data_only) {
        pxo_attribute cells[] = {cell_new_handle(pxo_key::new_handle),
                                 cell_string(pxo_key::name, make_string("PartialPlots", -1)),
                                 cell_string(pxo_key::label, make_message_string(msg::partial_plots_label))};
        pxo_send(s->output_manager, pxo_op::create_group, cells);
        level = cells[0].value.address;
    }
    // All three are needed: the symbol is taken from the bytes of the first ID value, so without a
    // buffer the grids fall back to counting digits.
    r.with_id = s->id_count > 0 && s->id_total_length > 0 && s->id_buffer != nullptr;
    int32_t rc = statement_result::done;
    // The first error stops the remaining dependents, but the group is still closed below.
    for (int32_t d = 0; d < s->ndep && rc == statement_result::done; ++d) rc = report_dependent_partials(r, d, ranges);
    if (level != nullptr) pxo_close(level);
    return rc;
}

}  // namespace lfx
