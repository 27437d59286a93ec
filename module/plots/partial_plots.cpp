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
    char text[64] = {};
    int32_t length = 0;
    void set(const char* t, int64_t n) {
        length = static_cast<int32_t>(std::clamp<int64_t>(n, 0, sizeof text));
        if (length > 0) std::memcpy(text, t, static_cast<size_t>(length));
    }
};

// The names and labels of one plotted column: its name, its display label
// (the label, else the name), its short label (the label when shorter than
// the name, else the name).
struct column_texts {
    text_field name, label, display, short_label;
};

void texts_of(const procedure_state* s, int32_t column, column_texts& t) {
    const char* name = s->column_names[column];
    t.name.set(name, trimmed_length(name, s->name_width));
    if (s->label_width > 0 && s->column_labels != nullptr) {
        const char* label = s->column_labels[s->name_index[column]];
        t.label.set(label, trimmed_length(label, s->label_width));
    }
    if (column == 0 && s->has_intercept) {
        t.name.set("Intercept", 9);
        t.label.length = 0;
    }
    t.display = t.label.length > 0 ? t.label : t.name;
    t.short_label = t.label.length > 0 && t.label.length < t.name.length ? t.label : t.name;
}

void* string_of(const text_field& t) { return make_string(t.text, t.length); }

struct table {
    void* handle = nullptr;
    void define(const char* name, int32_t kind, void* slot, void* label, const char* template_name = nullptr,
                const variable_descriptor* descriptor = nullptr, int32_t width = 0) {
        pxo_attribute cells[8] = {cell_integer(pxo_key::value_kind, kind),
                                  cell_string(pxo_key::name, make_string(name, -1)),
                                  cell_address(pxo_key::column_slot, pxo_type::slot, slot)};
        int64_t count = 3;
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
    t.handle = cells[2].value.address;
}

// Applies the template, ends and releases the table; with graph set the
// table is the data of graphs, returned.
void* finish_table(procedure_state* s, table& t, bool graph) {
    if (t.handle == nullptr) return nullptr;
    void* data = nullptr;
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(t.handle, pxo_op::end_columns, 0, none);
    pxo_attribute apply[] = {cell_new_handle(pxo_key::template_handle),
                             cell_address(pxo_key::data_object, pxo_type::handle, t.handle),
                             cell_string(pxo_key::template_name, make_string("Vesk.Lfx.PartialData", -1)),
                             cell_flag(pxo_key::graph_data, graph),
                             cell_address(pxo_key::data_reference_slot, pxo_type::slot, &data)};
    pxo_send(s->output_manager, pxo_op::apply_template, graph ? 5 : 3, apply);
    pxo_send(t.handle, pxo_op::end_table, 0, none);
    pxo_attribute release[] = {cell_handle(pxo_key::template_handle, apply[0].value.address)};
    pxo_send(s->output_manager, pxo_op::release, release);
    t.handle = nullptr;
    return data;
}

// The y column of PARTIALDATA: "part_" + dependent + "_" + parameter, in at
// most 32 characters.
int32_t y_column_name(const text_field& dep, const text_field& param, char out[40]) {
    int32_t a = dep.length, b = param.length;
    if (5 + a + 1 + b > 32) {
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
    out[6 + a + b] = '\0';
    return 6 + a + b;
}

// The symbol rule of the printer form: counting digits without ID
// variables, the first character of the first ID value with them.
void mark(char* cell, char id_symbol, bool with_id) {
    if (with_id) {
        if (*cell == ' ') *cell = id_symbol;
        else if (*cell != id_symbol) *cell = '?';
        return;
    }
    const char c = *cell;
    if (c == ' ') *cell = '1';
    else if (c == '9') *cell = '*';
    else if (c != '*') *cell = static_cast<char>(c + 1);
}

}  // namespace

int32_t report_partial_plots(void** partial_ranges) {
    procedure_state* s = current_state();
    if (s == nullptr) return 0;
    const model_option_bytes& o = s->model_options;
    const double* ranges = partial_ranges != nullptr ? static_cast<const double*>(*partial_ranges) : nullptr;
    const bool data_only = o.partial_implied != 0;
    const bool device = s->graphics_on && s->print_enabled && !data_only;
    const bool graphs = device && s->plots.plots_flags[39] != 0;
    const bool printer = !device && !data_only;
    const bool plot_data = o.partialdata != 0;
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
            if (double** e = s->obsstats.partial_estimates; e != nullptr) {
                for (int32_t d = 0; d < s->ndep; ++d)
                    if (e[d] != nullptr) pool_free(pool, e[d]);
                pool_free(pool, e);
                s->obsstats.partial_estimates = nullptr;
            }
        }
    } pass_releaser{s, partial_ranges};
    if (ranges == nullptr || !(graphs || printer || plot_data)) return 0;

    const int32_t m = s->nvars + 1 - s->ndep;
    // The plotted columns, as the observation statistics pass counted them:
    // the intercept, every regressor of the MODEL statement, every further
    // column swept in.
    memory_pool* step = context()->step_pool;
    auto* columns = static_cast<int32_t*>(pool_alloc_2006(step, 4 * int64_t{std::max(m, 1)}));
    auto* x = static_cast<double*>(pool_alloc_2006(step, 8 * int64_t{std::max(m, 1)}));
    auto* y = static_cast<double*>(pool_alloc_2006(step, 8 * int64_t{std::max(m, 1)}));
    auto* params = static_cast<column_texts*>(pool_alloc_flags(step, int64_t{sizeof(column_texts)} * std::max(m, 1), 0x2006));
    const int64_t record_bytes = obs::record_bytes(m, true);
    const int64_t record_doubles = obs::record_doubles(m, true);
    auto* record = static_cast<double*>(pool_alloc_flags(step, record_bytes, 0x2004));
    auto* grids = static_cast<pct_grid*>(pool_alloc_flags(step, int64_t{sizeof(pct_grid)} * std::max(m, 1), 0x2006));
    struct release {
        void* blocks[6];
        ~release() {
            for (void* b : blocks)
                if (b != nullptr) pool_free(context()->step_pool, b);
        }
    } releaser{{columns, x, y, params, record, grids}};
    if (columns == nullptr || x == nullptr || y == nullptr || params == nullptr || record == nullptr ||
        grids == nullptr) {
        if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
        print_catalog_message(msg::no_memory_for_plot);
        return statement_result::error;
    }
    int32_t l = 0;
    {
        const char* status = obs::dependent_status(s, 0);
        if (s->has_intercept) columns[l++] = 0;
        for (int32_t c = 1; c <= s->nregressors && c < m; ++c) columns[l++] = c;
        for (int32_t c = s->nregressors + 1; c < m; ++c)
            if (status[c] != '0') columns[l++] = c;
    }
    for (int32_t k = 0; k < l; ++k) texts_of(s, columns[k], params[k]);

    pxo_attribute reset[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_reset, 3)};
    pxo_send(s->output_manager, pxo_op::set_context, reset);
    void* level = nullptr;
    if (!data_only) {
        pxo_attribute cells[] = {cell_new_handle(pxo_key::new_handle),
                                 cell_string(pxo_key::name, make_string("PartialPlots", -1)),
                                 cell_string(pxo_key::label, make_message_string(msg::partial_plots_label))};
        pxo_send(s->output_manager, pxo_op::create_group, cells);
        level = cells[0].value.address;
    }

    int32_t rc = statement_result::done;
    void* file = s->obs_stats_file;
    const auto nobs = static_cast<int64_t>(s->nobs_read);
    const int64_t id_length = s->id_total_length;
    const bool with_id = s->id_count > 0 && id_length > 0 && s->id_buffer != nullptr;
    double observation = 0, frequency = 0;
    for (int32_t d = 0; d < s->ndep && rc == statement_result::done; ++d) {
        const int32_t dependent = m + d;
        column_texts dep;
        texts_of(s, dependent, dep);
        const double* block = ranges + 4 * int64_t{m} * d;
        if (is_missing(block[0])) {
            if (d == 0) print_catalog_message(msg::partial_plots_without_observations);
            else print_catalog_message(msg::partial_plots_without_observations_of, int64_t{dep.name.length}, dep.name.text);
            continue;
        }
        void* dependent_level = nullptr;
        if (!data_only) {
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
            dependent_level = cells[0].value.address;
        }
        table graph_table, data_table;
        if (graphs) create_table(s, graph_table, "PartialData");
        if (plot_data) {
            create_table(s, data_table, "PartialPlotData");
            data_table.define("Observation", 5, &observation, make_message_string(msg::observation_heading));
        }
        // ID columns: their values in the record's ID block.
        int64_t id_offset = 0;
        for (int32_t i = 0; i < s->id_count && (graphs || plot_data); ++i) {
            void* descriptor = nullptr;
            if (get_variable_descriptor(s->input_member, s->id_variables[i], &descriptor) != 0 ||
                descriptor == nullptr) {
                print_catalog_message(msg::plot_variables_unreadable);
                rc = statement_result::error;
                break;
            }
            const auto* v = static_cast<const variable_descriptor*>(descriptor);
            const bool numeric = s->id_types[i] == variable_numeric;
            if (numeric) id_offset = (id_offset + 7) / 8 * 8;
            void* slot = s->id_buffer + id_offset;
            char name[40];
            const int32_t vn = v->name == nullptr ? 0 : v->name_length < 0 ? static_cast<int32_t>(std::strlen(v->name))
                                                                         : v->name_length;
            std::snprintf(name, sizeof name, "%.*s", std::min(vn, 32), v->name != nullptr ? v->name : "");
            const char* templ = numeric ? "IDNumVariable" : "IDCharVariable";
            const int32_t width = numeric ? 0 : s->id_lengths[i];
            if (plot_data) data_table.define(name, numeric ? 5 : 6, slot, nullptr, templ, v, width);
            if (graphs) {
                char id_name[16];
                std::snprintf(id_name, sizeof id_name, "id%d", i + 1);
                const int32_t ln = v->label != nullptr && v->label_length != 0
                                       ? (v->label_length < 0 ? static_cast<int32_t>(std::strlen(v->label))
                                                              : v->label_length)
                                       : 0;
                void* label = ln > 0 ? make_string(v->label, ln) : make_string(name, -1);
                graph_table.define(id_name, numeric ? 5 : 6, slot, label, templ, v, width);
            }
            id_offset += numeric ? 8 : s->id_lengths[i];
        }
        if (graphs) graph_table.define("Observation", 5, &observation, make_message_string(msg::observation_heading));
        memory_pool* plot_pool = nullptr;
        for (int32_t k = 0; k < l && rc == statement_result::done; ++k) {
            const column_texts& t = params[k];
            if (plot_data) {
                char xname[40];
                std::snprintf(xname, sizeof xname, "part_%.*s", std::min(t.name.length, 27), t.name.text);
                data_table.define(xname, 5, &x[k],
                                  make_message_string_args(msg::partial_x_column_label, int64_t{t.name.length}, t.name.text));
                char yname[40];
                y_column_name(dep.name, t.name, yname);
                data_table.define(yname, 5, &y[k],
                                  make_message_string_args(msg::partial_y_column_label, int64_t{dep.name.length},
                                                           dep.name.text, int64_t{t.name.length}, t.name.text),
                                  "Variable");
            }
            if (graphs) {
                char name[24];
                std::snprintf(name, sizeof name, "x_%d", k + 1);
                graph_table.define(name, 5, &x[k], string_of(t.display), "Variable");
                std::snprintf(name, sizeof name, "y_%d", k + 1);
                graph_table.define(name, 5, &y[k], string_of(dep.display), "Variable");
            }
            if (printer) {
                if (plot_pool == nullptr) {
                    plot_pool = pool_create(nullptr, 1024, 4096);
                    if (plot_pool == nullptr) {
                        print_catalog_message(msg::no_memory_for_plot);
                        rc = statement_result::error;
                        break;
                    }
                    new_listing_page(nullptr);
                }
                pct_grid& g = grids[k];
                std::memset(&g, 0, sizeof g);
                g.pool = plot_pool;
                pct_scale xs{}, ys{};
                xs.minimum = block[m + k];
                xs.maximum = block[k];
                ys.minimum = block[3 * m + k];
                ys.maximum = block[2 * m + k];
                xs.flags = ys.flags = scale_flag::frame;
                pct_axis_text xt{t.name.text, t.name.length, t.label.text, t.label.length, -1};
                pct_axis_text yt{dep.name.text, dep.name.length, dep.label.text, dep.label.length, -1};
                if (pct_draw_grid(&g, &xt, &xs, &yt, &ys) != 0) rc = statement_result::error;
            }
        }
        if (graphs && s->freq_count > 0 && rc == statement_result::done)
            graph_table.define("_freq", 5, &frequency, nullptr);

        // The observations of this dependent.
        const double start = static_cast<double>(d) * static_cast<double>(id_length + record_bytes) *
                             static_cast<double>(nobs);
        if (rc == statement_result::done && xcpntd(file, start) != 0) {
            print_catalog_message(msg::fit_statistics_file_not_positioned);
            rc = statement_result::error;
        }
        stream_cursor cursor{};
        if (rc == statement_result::done && s->freq_count > 0 && graphs) obs::rewind_input(s);
        observation = 0;
        for (int64_t i = 0; i < nobs && rc == statement_result::done; ++i) {
            if ((id_length > 0 && (s->id_buffer == nullptr || xcread(file, s->id_buffer, id_length) != 0)) ||
                xcread(file, record, record_bytes) != 0) {
                print_catalog_message(msg::obs_file_record_unreadable);
                rc = statement_result::error;
                break;
            }
            if (s->freq_count > 0 && graphs) {
                if (!obs::next_input_record(s, &cursor)) {
                    print_catalog_message(msg::obs_input_record_missing);
                    rc = statement_result::error;
                    break;
                }
                double f = missing_dot();
                if (stream_get_number(s->input_member, s->freq_variable[0], &f) != 0) f = missing_dot();
                frequency = is_missing(f) ? f : std::floor(f);
            }
            if (!(record[record_doubles - 1] > 0)) continue;
            observation += 1;
            for (int32_t k = 0; k < l; ++k) {
                x[k] = record[1 + obs::statistic_count + m + k];
                y[k] = record[1 + obs::statistic_count + 2 * m + k];
            }
            pxo_attribute none[1] = {pxo_cell(0, 0)};
            if (plot_data) pxo_send(data_table.handle, pxo_op::add_row, 0, none);
            if (graphs) pxo_send(graph_table.handle, pxo_op::add_row, 0, none);
            if (printer) {
                char id_symbol = '.';
                if (with_id) {
                    if (s->id_types[0] == variable_numeric) {
                        double v = 0;
                        std::memcpy(&v, s->id_buffer, 8);
                        char field[32];
                        const int32_t n = is_missing(v) ? 0 : format_tick_value(v, 30, -1, field);
                        id_symbol = n > 0 ? field[0] : '.';
                    } else {
                        for (int32_t j = 0; j < s->id_lengths[0]; ++j)
                            if (s->id_buffer[j] != ' ') {
                                id_symbol = static_cast<char>(s->id_buffer[j]);
                                break;
                            }
                    }
                }
                for (int32_t k = 0; k < l; ++k) {
                    if (is_missing(x[k]) || is_missing(y[k])) continue;
                    char* cell = pct_plot_symbol(&grids[k], x[k], y[k], ' ');
                    if (cell != nullptr) mark(cell, id_symbol, with_id);
                }
            }
        }

        // Finish the dependent.
        if (plot_data) finish_table(s, data_table, false);
        void* data = graphs ? finish_table(s, graph_table, true) : nullptr;
        if (printer && plot_pool != nullptr) {
            for (int32_t k = 0; k < l && rc == statement_result::done; ++k) {
                char label[160];
                const int n = std::snprintf(label, sizeof label, "%.*s*%.*s", dep.name.length, dep.name.text,
                                            params[k].name.length, params[k].name.text);
                const int32_t status = pct_print_plot(&grids[k], "PartialPlot", make_string(label, n));
                if (status < 0 && check_host_rc(status) < 0) rc = statement_result::error;
            }
            pool_destroy(plot_pool);
        }
        if (graphs && data != nullptr && rc == statement_result::done && s->plots.max_points >= nobs) {
            const double* slopes =
                s->obsstats.partial_estimates != nullptr ? s->obsstats.partial_estimates[d] : nullptr;
            auto slope = [&](int32_t k) { return slopes != nullptr ? slopes[k] : missing_dot(); };
            auto dynamic = [](const char* name, void* value) {
                return std::pair<pxo_attribute, pxo_attribute>{
                    cell_string(pxo_key::dynamic_name, make_string(name, -1)), cell_string(pxo_key::value, value)};
            };
            auto dynamic_number = [](const char* name, double value) {
                return std::pair<pxo_attribute, pxo_attribute>{
                    cell_string(pxo_key::dynamic_name, make_string(name, -1)), cell_number(pxo_key::value, value)};
            };
            void* refs[1] = {data};
            if (s->plots.plots_flags[40]) {
                for (int32_t k = 0; k < l; ++k) {
                    char xv[24], yv[24];
                    std::snprintf(xv, sizeof xv, "x_%d", k + 1);
                    std::snprintf(yv, sizeof yv, "y_%d", k + 1);
                    const std::pair<pxo_attribute, pxo_attribute> pairs[] = {
                        dynamic("_XVAR", make_string(xv, -1)),
                        dynamic("_YVAR", make_string(yv, -1)),
                        dynamic("_SHORTXLABEL", string_of(params[k].short_label)),
                        dynamic("_SHORTYLABEL", string_of(dep.short_label)),
                        dynamic("_XLABEL", make_message_string_args(msg::partial_axis_label,
                                                                    int64_t{params[k].display.length},
                                                                    params[k].display.text)),
                        dynamic("_YLABEL", make_message_string_args(msg::partial_axis_label, int64_t{dep.display.length},
                                                                    dep.display.text)),
                        dynamic("_DEPLABEL", string_of(dep.name)),
                        dynamic_number("PartialSlope", slope(k))};
                    pxo_attribute cells[5 + 2 * (std::size(pairs) + 1)];
                    int64_t n = 0;
                    cells[n++] = cell_string(pxo_key::name, make_string("PartialPlot", -1));
                    cells[n++] = cell_string(pxo_key::template_name, make_string("Vesk.Lfx.Graphics.PartialPlot", -1));
                    cells[n++] = cell_counted(pxo_key::data_references, pxo_type::handle, 1, refs);
                    cells[n++] = cell_string(
                        pxo_key::label, make_message_string_args(msg::partial_plot_graph_label, int64_t{dep.name.length},
                                                                 dep.name.text, int64_t{params[k].display.length},
                                                                 params[k].display.text));
                    cells[n++] = cell_string(pxo_key::description, string_of(params[k].name));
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
            } else {
                const int32_t panels = l < 5 ? 1 : (l + 5) / 6;
                for (int32_t panel = 1; panel <= panels; ++panel) {
                    const int32_t in_panel = std::min(6, l - 6 * (panel - 1));
                    const int32_t rows = l == 1 || l == 2 ? 1 : 2;
                    const int32_t cols = l == 1 ? 1 : l <= 4 ? 2 : 3;
                    const double height = panel == 1 && rows == 1 && cols > 1 ? 360 : 480;
                    void* panel_label = make_message_string_args(msg::partial_panel_label, int64_t{panel});
                    // 5 cells, at most 9 pairs for the panel and 4 pairs
                    // for each of its six slots.
                    pxo_attribute cells[5 + 2 * (9 + 4 * 6)];
                    int64_t n = 0;
                    cells[n++] = cell_string(pxo_key::name, make_string("PartialPlot", -1));
                    cells[n++] = cell_string(pxo_key::template_name, make_string("Vesk.Lfx.Graphics.PartialPanel", -1));
                    cells[n++] = cell_counted(pxo_key::data_references, pxo_type::handle, 1, refs);
                    cells[n++] = cell_string(pxo_key::label,
                                             make_message_string_args(msg::partial_panel_graph_label,
                                                                      int64_t{dep.name.length}, dep.name.text));
                    cells[n++] = cell_string(pxo_key::description, panel_label);
                    auto add = [&](const std::pair<pxo_attribute, pxo_attribute>& pair) {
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
                            add(dynamic(key, string_of(params[i - 1].short_label)));
                        }
                        std::snprintf(key, sizeof key, "PartialSlope%d", j);
                        add(dynamic_number(key, j <= in_panel ? slope(i - 1) : missing_dot()));
                    }
                    pxo_send(s->output_manager, pxo_op::render_graph, n, cells);
                }
            }
        }
        if (dependent_level != nullptr) pxo_close(dependent_level);
    }
    if (level != nullptr) pxo_close(level);
    return rc;
}

}  // namespace lfx
