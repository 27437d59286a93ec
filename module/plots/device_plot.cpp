// The PLOT statement drawn as device graphics: per dependent, one graph per
// observation request (y * x), with the fitted line of a one-regressor
// model, zero lines for residuals, normal quantiles and probabilities
// (NQQ., NPP.), the model equation at the top and the statistics box at
// the right, drawn by the graph renderer and filed in the GOUT= catalogue.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "contract/catalogue_ids.h"
#include "contract/missing.h"
#include "contract/statement_records.h"
#include "distributions/normal.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/statement_result.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "matrix/packed.h"
#include "obsstats/obs_internal.h"
#include "plots/device_plot.h"
#include "plots/graph_context.h"
#include "plots/plot_requests.h"
#include "plots/plots.h"
#include "statements/model.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

bool given(const statement_node* node, int c) { return c < node->cell_count && node->cells[c].flag != 0; }

// A text cell copied into a field of `width` characters, blank-padded and
// cut: every user text is copied bounded.
void copy_cell(const statement_node* node, int c, char* field, int32_t width) {
    std::memset(field, ' ', static_cast<size_t>(width));
    if (!given(node, c)) return;
    const auto* t = static_cast<const counted_text*>(node->cells[c].pointer);
    if (t == nullptr) return;
    std::memcpy(field, t->text, std::min<size_t>(t->length, static_cast<size_t>(width)));
}

int32_t copy_cell_length(const statement_node* node, int c, int32_t width) {
    if (!given(node, c)) return 0;
    const auto* t = static_cast<const counted_text*>(node->cells[c].pointer);
    return t == nullptr ? 0 : std::min<int32_t>(t->length, width);
}

const double* list_of(const statement_node* node, int c, int32_t* count) {
    *count = 0;
    if (!given(node, c)) return nullptr;
    *count = node->cells[c].count;
    return static_cast<const double*>(node->cells[c].pointer);
}

// The shortest text of v in at most `width` characters.
int32_t short_number(double v, int32_t width, char* out) {
    char buffer[40];
    for (int digits = 8; digits >= 1; --digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
        if (static_cast<int32_t>(std::strlen(buffer)) <= width) break;
    }
    const auto n = static_cast<int32_t>(std::min<size_t>(std::strlen(buffer), static_cast<size_t>(width)));
    std::memcpy(out, buffer, static_cast<size_t>(n));
    return n;
}

struct axis_text {
    int16_t name_length = 0;
    char name[32] = {};
    int16_t label_length = 0;
    char label[256] = {};
};

const catalogue_message statistic_names[16] = {
    msg::plot_name_predicted,        msg::plot_name_stdp,    msg::plot_name_lower_mean, msg::plot_name_upper_mean,
    msg::plot_name_lower_individual, msg::plot_name_upper_individual, msg::plot_name_residual,
    msg::plot_name_stdr,             msg::plot_name_student, msg::plot_name_cookd,      msg::plot_name_leverage,
    msg::plot_name_press,            msg::plot_name_rstudent, msg::plot_name_dffits,    msg::plot_name_covratio,
    msg::plot_name_stdi};

void name_of(const procedure_state* s, int32_t code, plot_variable& v) {
    std::memset(&v, 0, sizeof v);
    v.type = 1;
    if (code > 0 && code <= s->nvars) {
        const char* name = s->column_names[code];
        v.name_length = static_cast<int16_t>(std::min<int64_t>(trimmed_length(name, s->name_width), 32));
        std::memcpy(v.name, name, static_cast<size_t>(v.name_length));
        if (s->label_width > 0 && s->column_labels != nullptr) {
            const char* label = s->column_labels[s->name_index[code]];
            v.label_length = static_cast<int16_t>(std::min<int64_t>(trimmed_length(label, s->label_width), 256));
            std::memcpy(v.label, label, static_cast<size_t>(v.label_length));
        }
        return;
    }
    const char* text = nullptr;
    int32_t length = 0;
    char buffer[64];
    if (code == plot_code::normal_quantile || code == plot_code::normal_probability) {
        text = code == plot_code::normal_quantile ? "NQQ" : "NPP";
        length = 3;
    } else if (code == plot_code::observation) {
        text = "Observation", length = 11;
    } else if (is_observation_statistic(code)) {
        const int k = -code;
        if (k >= 3 && k <= 6) {
            length = format_catalog_message(buffer, sizeof buffer, statistic_names[k - 1],
                                            static_cast<int64_t>(s->confidence_percent));
            text = buffer;
        } else if (get_catalog_text(statistic_names[k - 1], &text, &length) != 0) {
            text = nullptr;
        }
    }
    if (text == nullptr || length <= 0) return;
    v.name_length = static_cast<int16_t>(std::min(length, 32));
    std::memcpy(v.name, text, static_cast<size_t>(v.name_length));
}

// The fit statistics of the box.
struct box_statistics {
    double n, rsquare, adjrsq, rmse;
};

box_statistics fit_statistics(const procedure_state* s, int32_t c) {
    box_statistics b{s->sum_freqs_used, missing_value('.'), missing_value('.'), missing_value('.')};
    const double g = s->has_intercept, p = s->nswept, in = p - g, edf = b.n - g - in;
    const double t = 1.110223024625157e-14 * s->original_diagonal[c];
    double sse = s->swept[packed_index(c, c)];
    if (t > sse) sse = 0;
    double sst = s->restrict_intercept <= 0 ? s->total_ss[c] : s->original_diagonal[c];
    if (t > sst) sst = 0;
    double r = missing_value('.');
    if (sst > 0) {
        r = sse / sst;
        if (r <= 1) b.rsquare = 1 - r;
    }
    if (edf > 0) {
        const double mse = sse / edf;
        b.rmse = std::sqrt(mse);
        if (!is_missing(b.rsquare)) b.adjrsq = 1 - r * (b.n - g + s->restrict_intercept) / edf;
    }
    return b;
}

}  // namespace

int32_t check_axis_list(const statement_node* node, int cell) {
    const char* option = cell == plot_cell::haxis ? "HAXIS   " : "VAXIS   ";
    int32_t n = 0;
    const double* v = list_of(node, cell, &n);
    if (n < 2 || v == nullptr) {
        print_catalog_message(msg::axis_list_too_short, int64_t{5}, option);
        return 1;
    }
    for (int32_t i = 1; i < n; ++i)
        if (v[i - 1] >= v[i] || !std::isfinite(v[i]) || !std::isfinite(v[i - 1])) {
            print_catalog_message(msg::axis_list_uneven, int64_t{5}, option);
            return 1;
        }
    const double step = v[1] - v[0];
    const double tol = std::max(1.110223024625157e-13 * std::max(std::fabs(v[0]), std::fabs(v[n - 1])),
                                1.110223024625157e-16);
    for (int32_t j = 1; j < n; ++j)
        if (std::fabs(v[j] - step - v[j - 1]) > tol) {
            print_catalog_message(msg::axis_list_uneven, int64_t{5}, option);
            return 1;
        }
    return 0;
}

void normal_scores(double* data, double* scores, int32_t n, bool probability) {
    // Ranks by an index sort with missing values last.
    int32_t* order = static_cast<int32_t*>(pool_alloc_2002(context()->step_pool, 4 * std::max(n, 1)));
    if (order == nullptr) return;
    for (int32_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order, order + n, [&](int32_t a, int32_t b) {
        const bool ma = is_missing(data[a]), mb = is_missing(data[b]);
        if (ma != mb) return mb;
        return !ma && data[a] < data[b];
    });
    int32_t m = 0;
    double mean = 0, ss = 0;
    for (int32_t i = 0; i < n; ++i)
        if (!is_missing(data[i])) {
            ++m;
            const double d = data[i] - mean;
            mean += d / m;
            ss += d * (data[i] - mean);
        }
    if (!probability) {
        int32_t rank = 0;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t i = order[k];
            scores[i] = is_missing(data[i]) ? missing_value('.') : normal_quantile((rank++ + 0.625) / (m + 0.25));
        }
        return;
    }
    const double variance = m >= 2 ? ss / (m - 1) : 0;
    const double scale = variance > 0 ? 1 / std::sqrt(variance) : 1;
    int32_t r = m;
    double previous = missing_value('.');
    double previous_axis = 0, previous_score = 0;
    for (int32_t k = m - 1; k >= 0; --k) {
        const int32_t i = order[k];
        const double v = data[i];
        if (k < m - 1 && v == previous) {
            data[i] = previous_axis, scores[i] = previous_score;
        } else {
            previous = v;
            previous_axis = static_cast<double>(r) / m;
            previous_score = normal_cdf(scale * (v - mean));
            data[i] = previous_axis, scores[i] = previous_score;
        }
        --r;
    }
}

double data_variance(const double* data, int32_t n) {
    int32_t m = 0;
    double mean = 0, ss = 0;
    for (int32_t i = 0; i < n; ++i)
        if (!is_missing(data[i])) {
            ++m;
            const double d = data[i] - mean;
            mean += d / m;
            ss += d * (data[i] - mean);
        }
    return ss;
}

int32_t draw_plot_statement() {
    procedure_state* s = current_state();
    if (s == nullptr || s->current_statement == nullptr) return statement_result::error;
    statement_node* node = s->current_statement;
    plots_state& p = s->plots;
    if (s->sum_freqs_used == 0) {
        print_catalog_message(msg::plot_without_observations);
        return statement_result::done;
    }
    // What the device graphics draw: observation plots, one graph each.
    bool drawable = p.plot_options.overlay == 0 && p.plot_options.pred == 0 && p.plot_options.conf == 0;
    for (int32_t i = 0; i < p.plot_request_count && drawable; ++i)
        drawable = p.plot_x_codes[i] == 0 || p.plot_kinds[i] == plot_kind::observation;
    if (!drawable) {
        print_catalog_message(msg::device_plot_drawn_in_listing);
        return print_plot_statement();
    }
    uint32_t flags = 0x6001;
    const bool haxis = given(node, plot_cell::haxis) && check_axis_list(node, plot_cell::haxis) == 0;
    if (given(node, plot_cell::haxis) && !haxis) print_catalog_message(msg::axis_list_rejected);
    const bool vaxis = given(node, plot_cell::vaxis) && check_axis_list(node, plot_cell::vaxis) == 0;
    if (given(node, plot_cell::vaxis) && !vaxis) print_catalog_message(msg::axis_list_rejected);
    if (haxis) flags |= graph_flag::preset_h;
    if (vaxis) flags |= graph_flag::preset_v;
    const bool noline = option_bit(node, plot_bit::noline);
    const bool nolegend = option_bit(node, plot_bit::nolegend);

    begin_model_output_mode(-1);
    pxo_attribute group_cells[] = {cell_new_handle(pxo_key::new_handle),
                                   cell_string(pxo_key::name, make_string("Plots", 5)),
                                   cell_string(pxo_key::label, make_message_string(msg::plots_level_label))};
    pxo_send(s->output_manager, pxo_op::create_group, group_cells);
    void* plots_group = group_cells[0].value.address;

    const int32_t c0 = s->nvars - s->ndep + 1;
    const obs::statistics_file source = obs::current_statistics_file(s);
    const int64_t record_bytes = obs::record_bytes(c0, source.partial);
    const int64_t weight_slot = obs::record_doubles(c0, source.partial) - 1;
    memory_pool* pool = pool_create(nullptr, 1024, 0x1006);
    auto* record = pool != nullptr ? static_cast<double*>(pool_alloc_flags(pool, record_bytes, 0x2004)) : nullptr;
    const int64_t nobs = s->nobs_read;
    auto* xs = pool != nullptr ? static_cast<double*>(pool_alloc_flags(pool, 8 * std::max<int64_t>(nobs, 1), 0x2000)) : nullptr;
    auto* ys = pool != nullptr ? static_cast<double*>(pool_alloc_flags(pool, 8 * std::max<int64_t>(nobs, 1), 0x2000)) : nullptr;
    int32_t rc = statement_result::done;
    if (record == nullptr || xs == nullptr || ys == nullptr) {
        print_catalog_message(msg::no_memory_for_plot);
        rc = statement_result::error;
    }
    auto* context = static_cast<graph_context*>(s->graphics->graph_context);
    for (int32_t d = 0; d < s->ndep && rc == statement_result::done; ++d) {
        const int32_t c = c0 + d;
        s->current_dependent = c;
        if (scan_plot_ranges() != 0) {
            rc = statement_result::error;
            break;
        }
        const char* flags_text = s->common_model == 1 ? s->swept_flags : s->saved_swept_flags + d * (s->nvars + 1);
        const box_statistics box = fit_statistics(s, c);
        for (int32_t i = 0; i < p.plot_request_count && rc == statement_result::done; ++i) {
            const int32_t y = p.plot_y_codes[i], x = p.plot_x_codes[i];
            if (x == 0) continue;
            const bool y_dep = y > 0 && y >= c0, x_dep = x > 0 && x >= c0;
            const int deps = (y_dep ? 1 : 0) + (x_dep ? 1 : 0);
            if (deps == 1 && y != c && x != c) continue;
            if (deps == 2 && y != c) continue;
            if (deps == 0 && d > 0 && y > 0 && x > 0) continue;
            // Points.
            if (xcpntd(source.file, static_cast<double>(d) * static_cast<double>(s->id_total_length + record_bytes) *
                                        static_cast<double>(nobs)) != 0) {
                print_catalog_message(msg::fit_statistics_file_not_positioned);
                rc = statement_result::error;
                break;
            }
            obs::rewind_input(s);
            stream_cursor cursor{};
            int32_t n = 0;
            for (int64_t j = 1; j <= nobs; ++j) {
                if ((s->id_total_length > 0 &&
                     (s->id_buffer == nullptr || xcread(source.file, s->id_buffer, s->id_total_length) != 0)) ||
                    xcread(source.file, record, record_bytes) != 0) {
                    print_catalog_message(msg::obs_file_record_unreadable);
                    rc = statement_result::error;
                    break;
                }
                if (!obs::next_input_record(s, &cursor)) {
                    print_catalog_message(msg::obs_input_record_missing);
                    rc = statement_result::error;
                    break;
                }
                accessor_fill(s->main_accessor, 0);
                const double w = record[weight_slot];
                if (!(w > 0 || (w == -99 && p.plot_options.useall))) continue;
                auto value = [&](int32_t code) {
                    if (code > 0) return s->x_row[s->name_index[code]];
                    if (code == plot_code::observation) return static_cast<double>(j);
                    if (is_observation_statistic(code)) return record[-code];
                    return 0.0;
                };
                xs[n] = value(x), ys[n] = value(y);
                ++n;
            }
            if (rc != statement_result::done) break;
            const bool nqq_x = x == plot_code::normal_quantile, nqq_y = y == plot_code::normal_quantile;
            const bool npp_x = x == plot_code::normal_probability, npp_y = y == plot_code::normal_probability;
            double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
            if (nqq_x || nqq_y || npp_x || npp_y) {
                double* data = nqq_x || npp_x ? ys : xs;
                double* scores = nqq_x || npp_x ? xs : ys;
                if (data_variance(data, n) == 0) {
                    plot_variable v;
                    name_of(s, nqq_x || npp_x ? y : x, v);
                    print_catalog_message(nqq_x || nqq_y ? msg::normal_quantiles_constant : msg::normal_probabilities_constant,
                                          int64_t{v.name_length}, v.name);
                    continue;
                }
                normal_scores(data, scores, n, npp_x || npp_y);
            }
            bool first = true;
            for (int32_t k = 0; k < n; ++k) {
                if (is_missing(xs[k]) || is_missing(ys[k])) continue;
                if (first) xmin = xmax = xs[k], ymin = ymax = ys[k], first = false;
                xmin = std::min(xmin, xs[k]), xmax = std::max(xmax, xs[k]);
                ymin = std::min(ymin, ys[k]), ymax = std::max(ymax, ys[k]);
            }
            if (npp_x || npp_y) xmin = ymin = 0, xmax = ymax = 1;
            if (first) {
                print_catalog_message(msg::plot_axis_without_values, int64_t{i + 1});
                continue;
            }
            // Extra lines: the fitted line of a one-regressor model, zero
            // lines of residuals.
            const bool single = s->has_intercept == s->nswept - 1 || (s->restrict_intercept > 0 && s->nswept == 1);
            const bool fitted = x > 0 && x < c0 && s->in_model[x] != 0 && y == c && !noline && single;
            const auto residual = [](int32_t code) { return code == -7 || code == -9 || code == -12 || code == -13; };
            const bool vzero = !fitted && !noline && residual(x) && !npp_y, hzero = !fitted && !noline && residual(y) && !npp_x;
            const int32_t lines = (fitted ? 1 : 0) + (vzero ? 1 : 0) + (hzero ? 1 : 0);
            double lx[4], ly[4];
            if (fitted) {
                const double b0 = flags_text[0] != '0' ? s->swept[packed_index(c, 0)] : 0;
                const double b1 = flags_text[x] != '0' ? s->swept[packed_index(c, x)] : 0;
                const double m = s->column_means[x];
                double lo = xmin, hi = xmax;
                if (lo == hi) lo = -1000 * std::fabs(lo), hi = 1000 * std::fabs(hi);
                const double e = 2 * (std::max(hi, m) - std::min(lo, m));
                lx[0] = m - e, lx[1] = m + e, ly[0] = b0 + b1 * lx[0], ly[1] = b0 + b1 * lx[1];
            }
            int32_t next_line = 0;
            if (vzero) lx[0] = lx[1] = 0, ly[0] = 2 * ymin - ymax, ly[1] = 2 * ymax - ymin, next_line = 2;
            if (hzero) lx[next_line] = 2 * xmin - xmax, lx[next_line + 1] = 2 * xmax - xmin, ly[next_line] = ly[next_line + 1] = 0;
            const int32_t series = 1 + lines;
            uint32_t f = flags;
            if (nolegend || series < 2) f |= graph_flag::no_legend;
            int32_t status = graph_open(&context, s->output_root, s->output_manager, series, f);
            s->graphics->graph_context = context;
            if (status != 0) {
                rc = statement_result::error;
                break;
            }
            if (context->destinations->count < 1) {
                print_catalog_message(msg::no_graph_destination);
                graph_finish(&context);
                break;
            }
            plot_variable xv, yv;
            name_of(s, x, xv);
            name_of(s, y, yv);
            for (context->destination_index = 0; context->destination_index < context->destinations->count;
                 ++context->destination_index) {
                status = graph_begin(&context);
                if (status == -80) continue;
                if (status != 0) {
                    rc = statement_result::error;
                    break;
                }
                graph_context* g = context;
                int32_t count = 0;
                if (haxis) {
                    const double* v = list_of(node, plot_cell::haxis, &count);
                    g->haxis->ticks->values = const_cast<double*>(v);
                    g->haxis->ticks->count = count;
                    g->haxis->ticks->preset = 1;
                } else {
                    g->haxis->spec->data_min = xmin, g->haxis->spec->data_max = xmax, g->haxis->spec->intervals = 8;
                }
                if (vaxis) {
                    const double* v = list_of(node, plot_cell::vaxis, &count);
                    g->vaxis->ticks->values = const_cast<double*>(v);
                    g->vaxis->ticks->count = count;
                    g->vaxis->ticks->preset = 1;
                } else {
                    g->vaxis->spec->data_min = ymin, g->vaxis->spec->data_max = ymax, g->vaxis->spec->intervals = 6;
                }
                for (auto [set, cell, pattern_cell, color_cell] :
                     {std::tuple<reference_line_set*, int, int, int>{g->href_set, plot_cell::href, plot_cell::lhref, plot_cell::chref},
                      std::tuple<reference_line_set*, int, int, int>{g->vref_set, plot_cell::vref, plot_cell::lvref, plot_cell::cvref}}) {
                    if (set == nullptr || !given(node, cell)) continue;
                    int32_t k = 0;
                    set->values = const_cast<double*>(list_of(node, cell, &k));
                    set->count = static_cast<int16_t>(std::min(k, 32767));
                    set->preset = 1;
                    set->value_type = 1;
                    set->pattern = given(node, pattern_cell) ? static_cast<int16_t>(node->cells[pattern_cell].number) : 2;
                    copy_cell(node, color_cell, set->color, 16);
                }
                copy_cell(node, plot_cell::cframe, g->frame_fill, 16);
                char caxis[16];
                copy_cell(node, plot_cell::caxis, caxis, 16);
                std::memcpy(g->haxis->line_color, caxis, 16);
                std::memcpy(g->vaxis->line_color, caxis, 16);
                char ctext[16];
                copy_cell(node, plot_cell::ctext, ctext, 16);
                for (graph_axis* a : {g->haxis, g->vaxis}) {
                    std::memcpy(a->label_style.color, ctext, 16);
                    std::memcpy(a->ticks->style.color, ctext, 16);
                }
                g->annotate_plot = given(node, plot_cell::annotate) ? node->cells[plot_cell::annotate].handle : nullptr;
                g->annotate_proc = s->graphics->annotate_data_set;
                g->input_member = s->input_member;
                g->name_length = static_cast<int16_t>(copy_cell_length(node, plot_cell::name, 256));
                if (g->name_length > 0) copy_cell(node, plot_cell::name, g->name_text, 256);
                else std::memcpy(g->entry_name, s->graphics->plot_name, 8);
                copy_cell(node, plot_cell::description, g->description, 256);
                std::memcpy(g->graph_library, s->graphics->gout_library, 8);
                if (s->graphics->gout_catalog.text != nullptr) {
                    g->catalog_name = s->graphics->gout_catalog.text;
                    g->catalog_name_length[0] = g->catalog_name_length[1] = s->graphics->gout_catalog.length;
                }
                for (int32_t k = 0; k < series; ++k) {
                    graph_series& e = g->series[k];
                    e.x_variable = &xv, e.y_variable = &yv;
                    e.x_preset = e.y_preset = 1;
                    if (k == 0) {
                        e.x_values = xs, e.y_values = ys, e.count = e.y_count = n;
                        e.label_length = static_cast<int16_t>(std::min(yv.name_length + 1 + xv.name_length, 256));
                        std::memcpy(e.label, yv.name, static_cast<size_t>(yv.name_length));
                        e.label[yv.name_length] = '*';
                        std::memcpy(e.label + yv.name_length + 1, xv.name, static_cast<size_t>(xv.name_length));
                        continue;
                    }
                    e.x_values = lx + 2 * (k - 1), e.y_values = ly + 2 * (k - 1), e.count = e.y_count = 2;
                    e.interpolation = 'J';
                    e.line_pattern = given(node, plot_cell::lline) ? static_cast<int16_t>(node->cells[plot_cell::lline].number) : 2;
                    copy_cell(node, plot_cell::cline, e.line_color, 16);
                    std::memcpy(e.symbol_name, "NONE    ", 8);
                    e.legend_index = 1;
                    g->series[0].legend_index = 1;
                }
                if (g->legend != nullptr) {
                    g->legend->title->length = 4;
                    std::memcpy(g->legend->title->text, "Plot", 4);
                    g->legend->wanted = 1;
                }
                // Room for the equation at the top and the box at the right.
                const double h = gfx_size_to_units(0, gfx_unit::cells, 2, 1.0);
                const bool nostat = p.plot_options.nostat != 0, nomodel = p.plot_options.nomodel != 0;
                gfx_text_item& item = g->work->text_item;
                gfx_text_begin(&item, nullptr, "EEEEEEE", 7, h);
                gfx_set_text_attributes(0, &item, 0);
                gfx_text_draw(0, &item);
                const double box_width = nostat ? 0 : item.width;
                g->inset_units = static_cast<int32_t>(gfx_unit::percent);
                g->inset_right = box_width;
                g->inset_top = nomodel ? 0 : h * 1.4;
                status = graph_layout(&context);
                if (status != 0) {
                    rc = statement_result::error;
                    break;
                }
                if (g->plot_area[3] - g->plot_area[1] <= 0) print_catalog_message(msg::plot_area_without_height);
                graph_open_segment(g);
                const int32_t text_color = gfx_resolve_name(0, ctext[0] != ' ' ? ctext : "BLACK           ", nullptr);
                if (!nomodel) {
                    // The equation: dependent = b0 +b1*x1 ...; "*" shown
                    // as a gap.  The buffer grows to fit every term.
                    int64_t capacity = 256, used = 0;
                    char* text = static_cast<char*>(pool_alloc_flags(pool, capacity, 0x2004));
                    auto append = [&](const char* t, int64_t k) {
                        if (text == nullptr) return;
                        if (used + k + 1 > capacity) {
                            const int64_t grown = std::max(capacity + 256, used + k + 1);
                            char* bigger = static_cast<char*>(pool_alloc_flags(pool, grown, 0x2004));
                            if (bigger != nullptr) std::memcpy(bigger, text, static_cast<size_t>(used));
                            text = bigger, capacity = grown;
                            if (text == nullptr) return;
                        }
                        std::memcpy(text + used, t, static_cast<size_t>(k));
                        used += k;
                    };
                    const char* dep = s->column_names[c];
                    append(dep, trimmed_length(dep, s->name_width));
                    append(" = ", 3);
                    bool any = false;
                    for (int32_t k = 0; k <= s->nvars - s->ndep; ++k) {
                        if (flags_text[k] == '0') continue;
                        const double b = s->swept[packed_index(c, 0) + k];
                        if (b == 0) continue;
                        char number[16];
                        if (b > 0 && any) append(" +", 2);
                        if (!(b > 0) && any) append(" ", 1);
                        append(number, short_number(b, b > 0 ? 6 : 7, number));
                        if (k >= 1) {
                            append("*", 1);
                            append(s->column_names[k], trimmed_length(s->column_names[k], s->name_width));
                        }
                        any = true;
                    }
                    if (!any) append("0", 1);
                    if (text != nullptr) {
                        const double available = g->frame_box[2] - g->frame_box[0] - 2.5 - box_width;
                        gfx_text_begin(&item, nullptr, text, used, h);
                        gfx_set_text_attributes(0, &item, 0);
                        gfx_text_draw(0, &item);
                        if (item.width > available) {
                            while (used > 3 && item.width > available) {
                                used -= 1;
                                std::memcpy(text + used - 3, "...", 3);
                                item.length = static_cast<int16_t>(used);
                                gfx_text_draw(0, &item);
                            }
                            print_catalog_message(msg::equation_shortened);
                        }
                        // Drawn in pieces: each "*" is a gap.
                        float xpos = static_cast<float>(g->frame_box[0] + 2);
                        const float ypos = static_cast<float>(g->frame_box[3] - h * 1.2);
                        int64_t start = 0;
                        for (int64_t k = 0; k <= used; ++k) {
                            if (k < used && text[k] != '*') continue;
                            gfx_text_begin(&item, nullptr, text + start, k - start, h);
                            gfx_set_text_attributes(0, &item, 0);
                            item.color = text_color;
                            item.x = xpos, item.y = ypos;
                            if (k > start) {
                                gfx_apply_attributes(0, &item);
                                gfx_text_draw(0, &item);
                                xpos += item.width;
                            }
                            xpos += static_cast<float>(h * 0.25);
                            start = k + 1;
                        }
                    }
                }
                if (!nostat) {
                    struct {
                        const char* label;
                        double value;
                        int decimals;
                    } entries[] = {{"N", box.n, 0}, {"Rsq", box.rsquare, 4}, {"AdjRsq", box.adjrsq, 4}, {"RMSE", box.rmse, 99}};
                    float ypos = static_cast<float>(g->inner_box[3] + 0.1 * h);
                    for (const auto& e : entries) {
                        char number[24];
                        if (is_missing(e.value)) std::snprintf(number, sizeof number, ".");
                        else if (e.decimals == 0) std::snprintf(number, sizeof number, "%.0f", e.value);
                        else if (e.decimals == 4) std::snprintf(number, sizeof number, "%.4f", e.value);
                        else short_number(e.value, 6, number), number[std::min<size_t>(6, std::strlen(number))] = '\0';
                        for (const char* t : {e.label, static_cast<const char*>(number)}) {
                            ypos -= static_cast<float>(t == e.label ? 1.4 * h : h);
                            gfx_text_begin(&item, nullptr, t, static_cast<int64_t>(std::strlen(t)), h * 0.9);
                            gfx_set_text_attributes(0, &item, 0);
                            item.color = text_color;
                            item.x = static_cast<float>(g->inner_box[2] + 0.5), item.y = ypos;
                            gfx_apply_attributes(0, &item);
                        }
                    }
                }
                g->description_string = nullptr;
                status = graph_render(&context);
                if (g->error_class == 11) print_catalog_message(msg::reference_values_outside_axis);
            }
            graph_finish(&context);
        }
    }
    pxo_close(plots_group);
    if (pool != nullptr) pool_destroy(pool);
    return rc;
}

}  // namespace lfx
