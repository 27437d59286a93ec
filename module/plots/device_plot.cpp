// The PLOT statement drawn as device graphics: per dependent, one graph per
// observation request (y * x), with the fitted line of a one-regressor
// model, zero lines for residuals, normal quantiles and probabilities
// (NQQ., NPP.), model-statistics plots with the Cp lines, the ridge trace
// (one joined series per regressor from the ridge records), the model
// equation at the top and the statistics box at the right, drawn by the
// graph renderer and filed in the GOUT= catalogue.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "contract/catalogue_ids.h"
#include "contract/data_records.h"
#include "contract/missing.h"
#include "contract/statement_records.h"
#include "distributions/normal.h"
#include "frame/host_binding.h"
#include "frame/interrupt.h"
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
#include "report/fit_results.h"
#include "statements/model.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

// A cell counts as given only when the node is long enough to hold it and its flag is set, so a
// node with fewer cells reads as one whose later options were left out. The helpers below test
// this before they touch the cell's pointer.
bool given(const statement_node* node, int c) { return c < node->cell_count && node->cells[c].flag != 0; }

// A text cell copied into a field of `width` characters, blank-padded and
// cut: every user text is copied bounded.
void copy_cell(const statement_node* node, int c, char* field, int32_t width) {
    // The blanks go in first, so a cell that is not given, or one without a text, leaves an
    // all-blank field. Callers test for blanks with blank_field or blank8 instead of asking again
    // whether the option was there.
    std::memset(field, ' ', static_cast<size_t>(width));
    if (!given(node, c)) return;
    const auto* t = static_cast<const counted_text*>(node->cells[c].pointer);
    if (t == nullptr) return;
    // No NUL is written: the field is read by its width alone. A 20-character text in a field of
    // 16 keeps its first 16 characters.
    std::memcpy(field, t->text, std::min<size_t>(t->length, static_cast<size_t>(width)));
}

// The length copy_cell would put in a field of the same width, by the same tests. fill_appearance
// uses it to decide between the user's graph name and the default one before it copies.
int32_t copy_cell_length(const statement_node* node, int c, int32_t width) {
    if (!given(node, c)) return 0;
    const auto* t = static_cast<const counted_text*>(node->cells[c].pointer);
    return t == nullptr ? 0 : std::min<int32_t>(t->length, width);
}

// The list stays in the statement's own storage and is not copied, so the pointer holds only as
// long as the node does. A cell that is not given yields null and a count of 0.
const double* list_of(const statement_node* node, int c, int32_t* count) {
    *count = 0;
    if (!given(node, c)) return nullptr;
    *count = node->cells[c].count;
    return static_cast<const double*>(node->cells[c].pointer);
}

// v as the host writes a number in a field of `width` characters (1 to 15),
// as many digits as fit (E notation where that keeps more of them), without
// the blanks around it.
int32_t short_number(double v, int32_t width, char* out) {
    // out receives the digits without a NUL and needs room for the clamped width, at most 15
    // characters; the returned length is the only mark of where the number ends.
    char field[16];
    // The clamp keeps w inside the 16-byte field whatever the caller asks for, so the write below
    // cannot run past it.
    const int32_t w = std::clamp(width, 1, 15);
    std::memset(field, ' ', sizeof field);
    format_number(v, w, 99, field);
    int32_t first = 0;
    while (first < w && field[first] == ' ') ++first;
    // With a field of blanks only, first has reached w, n starts at 0 and the result is empty.
    int32_t n = w - first;
    while (n > 0 && field[first + n - 1] == ' ') --n;
    std::memcpy(out, field + first, static_cast<size_t>(n));
    return n;
}

struct axis_text {
    int16_t name_length = 0;
    char name[32] = {};
    int16_t label_length = 0;
    char label[256] = {};
};

// Indexed by -code - 1, so code -1 takes the first entry and -16 the last. The order is shared
// with statistic_labels and with is_residual, whose codes -7, -9, -12 and -13 are the residual,
// student, press and rstudent entries here. Entries 2 to 5, the four limits, are message formats
// that take the confidence percent.
const catalogue_message statistic_names[16] = {
    msg::plot_name_predicted,        msg::plot_name_stdp,    msg::plot_name_lower_mean, msg::plot_name_upper_mean,
    msg::plot_name_lower_individual, msg::plot_name_upper_individual, msg::plot_name_residual,
    msg::plot_name_stdr,             msg::plot_name_student, msg::plot_name_cookd,      msg::plot_name_leverage,
    msg::plot_name_press,            msg::plot_name_rstudent, msg::plot_name_dffits,    msg::plot_name_covratio,
    msg::plot_name_stdi};

// Same order and index as statistic_names; an entry moved in one table has to move in the other.
const catalogue_message statistic_labels[16] = {
    msg::predicted_value_label,      msg::std_error_mean_predicted_label, msg::lower_mean_limit_label,
    msg::upper_mean_limit_label,     msg::lower_prediction_limit_label,   msg::upper_prediction_limit_label,
    msg::residual_label,             msg::std_error_residual_label,       msg::studentized_residual_label,
    msg::cooks_d_label,              msg::leverage_label,                 msg::press_residual_label,
    msg::rstudent_label,             msg::dffits_label,                   msg::covratio_label,
    msg::std_error_individual_label};

// Indexed by -33 - code, so code -33 is the first entry and -48 the last. collect_points uses the
// same index into the 16 doubles of a model-statistics record, so this order is also the order of
// that record: code -41 is C(p), entry 8, and code -35 is the parameter count, entry 2.
const catalogue_message model_statistic_names[16] = {
    msg::model_stat_name_rmse, msg::model_stat_name_in,    msg::model_stat_name_np,    msg::model_stat_name_edf,
    msg::model_stat_name_sse,  msg::model_stat_name_mse,   msg::model_stat_name_rsq,   msg::model_stat_name_adjrsq,
    msg::model_stat_name_cp,   msg::model_stat_name_sp,    msg::model_stat_name_jp,    msg::model_stat_name_pc,
    msg::model_stat_name_gmsep, msg::aic_short_label,      msg::bic_short_label,       msg::sbc_short_label};

// Fills v with the name, label and, for a column, the tick format of a plotted quantity. Positive
// codes up to nvars are columns; the others are looked up in the message catalogue. Since v is
// zeroed first, a text that cannot be had leaves its length at 0 and the graph goes on without it.
void name_of(const procedure_state* s, int32_t code, plot_variable& v) {
    std::memset(&v, 0, sizeof v);
    v.type = 1;
    if (code > 0 && code <= s->nvars) {
        const char* name = s->column_names[code];
        v.name_length = static_cast<int16_t>(std::min<int64_t>(trimmed_length(name, s->name_width), 32));
        std::memcpy(v.name, name, static_cast<size_t>(v.name_length));
        // Labels are stored by name_index[code], while names are stored by the column number
        // itself; mixing the two would label an axis with another variable's text.
        if (s->label_width > 0 && s->column_labels != nullptr) {
            const char* label = s->column_labels[s->name_index[code]];
            v.label_length = static_cast<int16_t>(std::min<int64_t>(trimmed_length(label, s->label_width), 256));
            std::memcpy(v.label, label, static_cast<size_t>(v.label_length));
        }
        // The variable's format shows its tick values.
        void* d = nullptr;
        // Only a column tied to an input variable has a descriptor to ask for. When there is none,
        // or the lookup fails, has_format stays 0.
        if (s->column_variables != nullptr && s->column_variables[code] > 0 &&
            get_variable_descriptor(s->input_member, s->column_variables[code], &d) >= 0 && d != nullptr) {
            const auto* descriptor = static_cast<const variable_descriptor*>(d);
            // A width of 0 means that the variable carries no format. A format with a width but no
            // name is still taken, with its name field left zeroed.
            if (descriptor->format_width != 0) {
                v.has_format = 1;
                v.format_width = descriptor->format_width;
                v.format_decimals = descriptor->format_decimals;
                if (descriptor->format_name != nullptr && descriptor->format_name_length > 0)
                    std::memcpy(v.format, descriptor->format_name,
                                static_cast<size_t>(std::min<int16_t>(descriptor->format_name_length, 32)));
            }
        }
        return;
    }
    // A null text or a length of 0 is the common sign of failure for the branches below; the test
    // after them returns with an empty name.
    const char* text = nullptr;
    int32_t length = 0;
    char buffer[64];
    if (code == plot_code::normal_quantile || code == plot_code::normal_probability) {
        text = code == plot_code::normal_quantile ? "NQQ" : "NPP";
        length = 3;
    } else if (code == plot_code::ridge_x || code == plot_code::ridge_y) {
        // The ridge trace's axes: the name is the label too.
        if (get_catalog_text(code == plot_code::ridge_x ? msg::ridge_value_axis_name : msg::ridge_estimate_axis_name,
                             &text, &length) != 0 || text == nullptr || length <= 0)
            return;
        // One catalogue text fills both fields, cut to 32 characters as the name and to 256 as the
        // label, and the function is done: the label steps further down do not apply to the ridge
        // axes.
        v.name_length = static_cast<int16_t>(std::min(length, 32));
        std::memcpy(v.name, text, static_cast<size_t>(v.name_length));
        v.label_length = static_cast<int16_t>(std::min(length, 256));
        std::memcpy(v.label, text, static_cast<size_t>(v.label_length));
        return;
    } else if (code == plot_code::observation) {
        if (get_catalog_text(msg::observation_axis_name, &text, &length) != 0) text = nullptr;
    } else if (is_model_statistic(code)) {
        if (get_catalog_text(model_statistic_names[-33 - code], &text, &length) != 0) text = nullptr;
    } else if (is_observation_statistic(code)) {
        const int k = -code;
        // Codes -3 to -6 are the confidence and prediction limits. Their names hold the percent,
        // so they are formatted into the buffer; code -3 gives k = 3 and entry 2, the lower mean
        // limit. The other names are used as the catalogue has them.
        if (k >= 3 && k <= 6) {
            length = format_catalog_message(buffer, sizeof buffer, statistic_names[k - 1],
                                            static_cast<int64_t>(s->confidence_percent));
            text = buffer;
        } else if (get_catalog_text(statistic_names[k - 1], &text, &length) != 0) {
            text = nullptr;
        }
    }
    if (text == nullptr || length <= 0) return;
    // The name must be copied before the label is made, because for the limits text points into
    // the buffer that the label's formatting overwrites.
    v.name_length = static_cast<int16_t>(std::min(length, 32));
    std::memcpy(v.name, text, static_cast<size_t>(v.name_length));
    // The label of a statistic or of the observation number.
    const catalogue_message* label_message = nullptr;
    // A model statistic finds no label message here and keeps a label length of 0.
    if (code == plot_code::observation) label_message = &msg::observation_number_label;
    else if (is_observation_statistic(code)) label_message = &statistic_labels[-code - 1];
    if (label_message != nullptr) {
        const int32_t n = format_catalog_message(buffer, sizeof buffer, *label_message,
                                                 static_cast<int64_t>(s->confidence_percent));
        if (n > 0) {
            v.label_length = static_cast<int16_t>(std::min(n, 256));
            std::memcpy(v.label, buffer, static_cast<size_t>(v.label_length));
        }
    }
    if (code == plot_code::normal_quantile || code == plot_code::normal_probability) {
        const char* label = nullptr;
        int32_t n = 0;
        if (get_catalog_text(code == plot_code::normal_quantile ? msg::normal_quantile_label : msg::normal_probability_label,
                             &label, &n) == 0 &&
            label != nullptr && n > 0) {
            v.label_length = static_cast<int16_t>(std::min(n, 256));
            std::memcpy(v.label, label, static_cast<size_t>(v.label_length));
        }
    }
}

// The text a quantity takes in a legend label: its name, but for the
// normal quantiles and probabilities their own legend texts.
void legend_text_of(const procedure_state* s, int32_t code, plot_variable& v) {
    // name_of runs first so that the label and the fallback name are set; only the name is then
    // replaced. When the legend text is not to be had, the legend shows NQQ or NPP.
    name_of(s, code, v);
    if (code != plot_code::normal_quantile && code != plot_code::normal_probability) return;
    const char* text = nullptr;
    int32_t length = 0;
    if (get_catalog_text(code == plot_code::normal_quantile ? msg::normal_quantile_legend : msg::normal_probability_legend,
                         &text, &length) != 0 ||
        text == nullptr || length <= 0)
        return;
    v.name_length = static_cast<int16_t>(std::min(length, 32));
    std::memcpy(v.name, text, static_cast<size_t>(v.name_length));
}

// The fit statistics of the current dependent: the box's entries.
struct box_statistics {
    // The order matters to fit_statistics, which initialises the members by position: n first,
    // then 16 missing values.
    double n, rsquare, adjrsq, rmse, aic, bic, cp, edf, gmsep, in, jp, mse, np, pc, sbc, sp, sse;
};

// Computes the statistics of dependent column c, number d counted from 0, from the swept matrix.
// It must run after the sweep for that dependent, since nswept and the swept diagonal belong to
// the fit at hand.
box_statistics fit_statistics(const procedure_state* s, int32_t c, int32_t d, bool nostat) {
    const double m = missing_value('.');
    // Every statistic but n starts out missing and is overwritten only where its conditions hold.
    // draw_box shows a missing one as a period, so a branch not taken needs no further care.
    box_statistics b{s->sum_freqs_used, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m};
    // Here g is 1 with an intercept, p counts the swept columns and in is the regressors alone.
    // With 20 observations, an intercept and 3 regressors, p = 4, in = 3 and edf = 20 - 1 - 3 =
    // 16.
    const double g = s->has_intercept, p = s->nswept, in = p - g, edf = b.n - g - in;
    // Sums of squares below this small share of the dependent's original diagonal are rounding
    // noise and are set to 0. An exact fit then shows an SSE of 0, and the logarithms below are
    // skipped instead of being taken of noise.
    const double t = 1.110223024625157e-14 * s->original_diagonal[c];
    double sse = s->swept[packed_index(c, c)];
    if (t > sse) sse = 0;
    // Without a restricted intercept the total is total_ss; with one it is the uncorrected total,
    // and R-square is measured against that.
    double sst = s->restrict_intercept <= 0 ? s->total_ss[c] : s->uncorrected_total[c];
    if (t > sst) sst = 0;
    // The printed IN also counts a restricted intercept; the local in used by the formulas does
    // not.
    b.edf = edf, b.in = in + s->restrict_intercept, b.np = p, b.sse = sse;
    double selection = s->dependent_selection_value != nullptr ? s->dependent_selection_value[d] : m;
    double r = m, q = 0;
    if (sst > 0) {
        // r is the unexplained share SSE / SST. When it exceeds 1, R-square stays missing and so
        // does the adjusted one, which tests for it. When SST is 0, r itself stays missing and
        // takes C(p), PC and BIC with it.
        r = sse / sst;
        if (r <= 1) b.rsquare = 1 - r;
        if (edf > 0) q = r / edf;
    }
    // Without a selection value, or with 0, the model serves as its own reference. C(p) then comes
    // out as p: for n = 20, an intercept and 3 regressors, r / selection is edf = 16, and 16 + 1 -
    // 19 + 6 = 4.
    if (is_missing(selection) || selection == 0) selection = q;
    if (selection > 0 && !is_missing(r)) b.cp = r / selection + g - (b.n - g) + 2 * in;
    // With no error degrees of freedom left, the statistics that divide by edf stay missing.
    if (edf > 0) {
        b.mse = sse / edf;
        b.rmse = std::sqrt(b.mse);
        // For n = 20, an intercept, edf = 16 and r = 0.2 this gives 1 - 0.2 * 19 / 16 = 0.7625. A
        // restricted intercept adds one to the numerator, in step with the uncorrected total used
        // for r.
        if (!nostat && !is_missing(b.rsquare)) b.adjrsq = 1 - r * (b.n - g + s->restrict_intercept) / edf;
        b.jp = (b.n + p) * b.mse / b.n;
        if (!is_missing(r)) b.pc = (b.n + p) * r / edf;
        // S(p) divides by edf - 1, so one degree of freedom is not enough; GMSEP is built from
        // S(p) and shares the condition.
        if (edf > 1) {
            b.sp = b.mse / (edf - 1);
            b.gmsep = (b.n + 1) * (b.n - 2) * b.sp / b.n;
        }
    }
    if (sse > 0) {
        const double l = b.n * std::log(sse / b.n);
        b.aic = l + 2 * p;
        b.sbc = l + p * std::log(b.n);
        if (!is_missing(r) && r > 0) {
            // u is n times the selection ratio over the model's own. With the default selection it
            // is n / edf: for n = 20, p = 4 and edf = 16, u = 1.25 and BIC is l + 2.5 * 4.75 = l +
            // 11.875.
            const double u = b.n * selection / r;
            b.bic = l + 2 * u * (p + 2 - u);
        }
    }
    return b;
}

// One text measured at a height (and font): its width in graph units.
double measure(gfx_text_item& item, const char* text, int64_t length, double h, const char* font) {
    // Takes the same steps as draw_text up to gfx_text_draw, which sets item.width, but gives no
    // position or colour and does not apply the item. A null font leaves the item's font as it was
    // set up; otherwise font is 8 blank-padded characters.
    gfx_text_begin(&item, nullptr, text, length, h);
    if (font != nullptr) std::memcpy(item.font, font, 8);
    gfx_set_text_attributes(0, &item, 0);
    gfx_text_draw(0, &item);
    return item.width;
}

// The width of a text as drawn, each "*" a gap of `star` in place of the
// character.
double width_less_stars(gfx_text_item& item, const char* text, int64_t length, double h, const char* font,
                        double star) {
    // The caller passes half the width of a "*" as star, so taking it off once per star leaves a
    // gap of the other half. draw_equation moves on by that same half, which keeps the planned and
    // the drawn width equal.
    const double w = measure(item, text, length, h, font);
    int64_t stars = 0;
    for (int64_t k = 0; k < length; ++k) stars += text[k] == '*' ? 1 : 0;
    return w - star * static_cast<double>(stars);
}

// Draws one text and leaves its width in item.width. draw_equation reads it straight afterwards to
// place the next piece, so no other text may be measured in between with the same item.
void draw_text(gfx_text_item& item, const char* text, int64_t length, double h, const char* font, int32_t color,
               double x, double y) {
    gfx_text_begin(&item, nullptr, text, length, h);
    if (font != nullptr) std::memcpy(item.font, font, 8);
    gfx_set_text_attributes(0, &item, 0);
    item.color = color;
    item.x = static_cast<float>(x), item.y = static_cast<float>(y);
    gfx_text_draw(0, &item);
    gfx_apply_attributes(0, &item);
}

bool blank8(const char* field) { return blank_field(field, 8); }

// The room at the top of a graph and the model equation in it.
struct equation_state {
    // False until the equation's text is complete. An early return from plan_equation leaves it
    // so, and draw_equation then does nothing.
    bool drawn = false;
    // h is the text height, g the gap above the text and a the margin at the top of the graph.
    // star is half the width of a "*", indent the width of the dependent's name with its equals
    // sign, and e_width the gap between the model label and the equation.
    double h = 0, g = 0, a = 0, star = 0, indent = 0, label_width = 0, e_width = 0;
    double T = 0;     // the height of the equation block
    double H = 100;   // the available height
    double Wa = 0;    // the available width
    double x0 = 0, y0 = 0, x1 = 100, y1 = 100;
    bool indent_on = false;
    bool label = false, label_own_line = false;
    char font[8];
    char* text = nullptr;
    // used counts the characters in the text, which has no NUL; capacity is what the pool block
    // holds.
    int64_t used = 0, capacity = 0;
    int32_t lines = 0;
    // 64 lines at most; plan_equation passes the same number to break_equation as the capacity,
    // and the two have to stay equal.
    int64_t line_start[64];
    int64_t line_length[64];
};

// Adds k characters to the equation. After a failed allocation e.text is null, so later calls
// return false at once and the caller can chain them and test only the end result.
bool append_text(memory_pool* pool, equation_state& e, const char* t, int64_t k) {
    if (e.text == nullptr) return false;
    // Room for the text, the "..." of a shortened last line and a NUL.
    if (e.used + k + 4 > e.capacity) {
        // Growth is by at least 256 characters, so a long equation does not reallocate per term.
        // With capacity 256 and 250 used, adding 3 needs 250 + 3 + 4 = 257 and the block grows to
        // 512. The old block stays in the pool until the statement destroys it.
        const int64_t grown = std::max(e.capacity + 256, e.used + k + 4);
        char* bigger = static_cast<char*>(pool_alloc_flags(pool, grown, 0x2004));
        if (bigger == nullptr) {
            e.text = nullptr;
            return false;
        }
        std::memcpy(bigger, e.text, static_cast<size_t>(e.used));
        e.text = bigger, e.capacity = grown;
    }
    std::memcpy(e.text + e.used, t, static_cast<size_t>(k));
    e.used += k;
    return true;
}

// The equation's text, its height and its lines: the top inset of the
// graph (e.T).  `legend` selects the room kept for the plot.
void plan_equation(procedure_state* s, const statement_node* node, memory_pool* pool, gfx_text_item& item,
                   int32_t c, const char* flags_text, bool legend, equation_state& e) {
    // The height of one character cell in graph units, the text height when the modelht cell is
    // not given.
    const double h0 = gfx_size_to_units(0, gfx_unit::cells, 2, 1.0);
    double box[4] = {0, 0, 100, 100};
    gfx_axis_setup(0, box, 0, nullptr);
    e = equation_state{};
    e.x0 = box[0], e.y0 = box[1], e.x1 = box[2], e.y1 = box[3];
    // The 2.5 margin is kept only when the area reaches the top of the graph; an area that ends
    // below 100 already has room above it.
    e.a = e.y1 != 100 ? 0 : 2.5;
    e.H = e.y1 - e.y0;
    e.Wa = e.x1 - 2.5 - e.x0;
    // Set before the first return, so that a graph without an equation still gets its top margin.
    e.T = e.a;
    std::memset(e.font, ' ', 8);
    // The height that must be left for the plot: 40 with a legend, 25 without. Each text line
    // below is granted only when this much remains.
    const double M = legend ? 40 : 25;
    if (s->plots.plot_options.nomodel != 0) return;
    copy_cell(node, plot_cell::modelfont, e.font, 8);
    const char* font = blank8(e.font) ? nullptr : e.font;
    if (given(node, plot_cell::modelht)) {
        const double v = node->cells[plot_cell::modelht].number;
        // Written as a negated comparison so that a missing height fails it too. The 1.2 is one
        // line plus the gap of a fifth of its height: with H = 100, a margin of 2.5 and 40 kept,
        // the largest height is 57.5 / 1.2, about 47.9.
        if (!(v >= 0.1) || e.H - e.a - 1.2 * v < M) {
            print_catalog_message(msg::model_height_unusable, v);
            return;
        }
        e.h = v;
    } else {
        if (h0 < 0.1 || e.H - 1.2 * h0 - e.a < M) {
            print_catalog_message(msg::model_default_height_unusable, h0);
            return;
        }
        e.h = h0;
    }
    e.g = std::max(0.2 * e.h, 0.2);
    // Half of a star's width: a "*" in the text is not drawn but becomes a gap of this size
    // between coefficient and name.
    e.star = measure(item, "*", 1, e.h, font) / 2;
    // Margin and gap only; the label line and the equation's lines are added as they are settled.
    e.T = e.a + e.g;

    e.capacity = 256;
    e.text = static_cast<char*>(pool_alloc_flags(pool, e.capacity, 0x2004));
    const char* dep = s->column_names[c];
    bool ok = append_text(pool, e, dep, trimmed_length(dep, s->name_width)) && append_text(pool, e, " = ", 3);
    // Measured while the text holds nothing but the dependent's name and " = ", so that
    // continuation lines can start under the first term.
    if (ok) e.indent = measure(item, e.text, e.used, e.h, font);
    // The coefficients as the estimates table shows them: an exact fit's
    // rounding noise is 0 there, so it is here.
    const dependent_fit_results* fit = nullptr;
    // The fit results are used only when they belong to this very dependent and could be computed;
    // otherwise the coefficients come raw from the swept matrix.
    if (s->current_dependent == c && compute_fit_results(s, fit_request{}) == 0 && s->fit_results->valid)
        fit = s->fit_results;
    // A column that is not among the fitted parameters also falls back to the swept matrix, where
    // row c starts at packed_index(c, 0) and position k is the coefficient of column k, 0 being
    // the intercept.
    auto coefficient = [&](int32_t k) {
        if (fit != nullptr)
            for (int32_t i = 0; i < fit->regressor_count; ++i)
                if (fit->parameters[i].column == k) return fit->parameters[i].estimate;
        return s->swept[packed_index(c, 0) + k];
    };
    bool any = false;
    // Column 0 is the intercept and the last one taken is the column before the first dependent. A
    // '0' in flags_text marks a column that was not swept, which has no term.
    for (int32_t k = 0; ok && k <= s->nvars - s->ndep; ++k) {
        if (flags_text[k] == '0') continue;
        const double b = coefficient(k);
        if (b == 0) continue;
        char number[16];
        // A positive term after the first gets its plus sign here, a negative one brings its own
        // minus, as in "Y = 2 +3*A -4*B". The blank in front of each term matters beyond looks:
        // break_equation ends lines only at blanks.
        if (b > 0 && any) ok = append_text(pool, e, " +", 2);
        if (!(b > 0) && any) ok = ok && append_text(pool, e, " ", 1);
        // A negative number gets 7 characters and a positive one 6, so the minus sign does not
        // cost a digit.
        ok = ok && append_text(pool, e, number, short_number(b, b > 0 ? 6 : 7, number));
        if (k >= 1) {
            ok = ok && append_text(pool, e, "*", 1);
            ok = ok && append_text(pool, e, s->column_names[k], trimmed_length(s->column_names[k], s->name_width));
        }
        any = true;
    }
    // When each coefficient was 0 or not swept, the equation reads "Y = 0" and not just "Y =".
    if (ok && !any) ok = append_text(pool, e, "0", 1);
    if (!ok) {
        print_catalog_message(msg::model_equation_no_memory);
        return;
    }
    e.drawn = true;
    // The width of the equation on one line, needed to decide whether the model label fits beside
    // it.
    const double E = width_less_stars(item, e.text, e.used, e.h, font, e.star);

    if (given(node, plot_cell::modellab)) {
        const auto* t = static_cast<const counted_text*>(node->cells[plot_cell::modellab].pointer);
        if (t != nullptr && t->length > 0) {
            e.label_width = measure(item, t->text, t->length, e.h, font);
            // A label too wide for a line of its own is left out with a message; the equation is
            // drawn without it.
            if (e.label_width + 2 + e.x0 > e.Wa) {
                print_catalog_message(msg::model_label_too_wide);
            } else {
                e.e_width = measure(item, "E", 1, e.h, font);
                e.label = true;
                // The label goes beside the equation when both fit on one line. With Wa = 97.5, x0
                // = 0, a label of 20, a gap of 2 and an equation of 80, the need is 104, so the
                // label gets its own line.
                if (e.Wa < e.e_width + e.label_width + 2 + e.x0 + E) {
                    // Two lines must fit, the label's and at least one of the equation, with M
                    // still left for the plot; otherwise the label is dropped and the equation
                    // kept.
                    if (e.H - 2 * e.h - e.T < M) {
                        print_catalog_message(given(node, plot_cell::modelht) ? msg::model_label_no_room
                                                                               : msg::model_label_no_room_default,
                                              e.h);
                        e.label = false;
                    } else {
                        e.label_own_line = true;
                        // Counted before the equation is broken, so that the lines available below
                        // no longer include the label's.
                        e.T += e.h;
                    }
                }
            }
        }
    }

    // Whole lines that fit above the kept height. With H = 100, M = 40, a text height of 3 and T =
    // 2.5 + 0.6 = 3.1, it is 56.9 / 3, cut to 18.
    const int64_t available = static_cast<int64_t>((e.H - M - e.T) / e.h);
    equation_layout layout{};
    layout.available_width = e.Wa;
    layout.indent = e.indent;
    layout.height = e.H, layout.line_height = e.h, layout.kept = M, layout.top = e.T;
    // An indent is of use only when a second line can follow.
    layout.indent_on = available >= 2;
    layout.lines_available = available;
    layout.capacity = 64;
    layout.starts = e.line_start, layout.lengths = e.line_length;
    // break_equation calls a plain function with a context pointer, so what the measuring needs
    // travels in this record. It points at e, whose height and star gap must not change until the
    // breaking is done.
    struct measuring {
        gfx_text_item* item;
        const equation_state* e;
        const char* font;
    } m{&item, &e, font};
    break_equation(
        e.text, e.used,
        [](const char* t, int64_t n, void* c) {
            const auto* w = static_cast<measuring*>(c);
            return width_less_stars(*w->item, t, n, w->e->h, w->font, w->e->star);
        },
        &m, layout);
    // break_equation may have switched the indent off; the drawing must use its answer and not the
    // one planned above.
    e.lines = layout.lines;
    e.indent_on = layout.indent_on;
    e.T = layout.top;
    if (layout.shortened) print_catalog_message(msg::equation_shortened);
}

void draw_equation(const statement_node* node, const graph_context* g, gfx_text_item& item, int32_t color,
                   const equation_state& e) {
    if (!e.drawn || e.text == nullptr) return;
    const char* font = blank8(e.font) ? nullptr : e.font;
    double x = g->frame_box[0] + 2;
    double y = e.g + (g->frame_box[3] - e.a) - e.h;
    if (e.label) {
        const auto* t = static_cast<const counted_text*>(node->cells[plot_cell::modellab].pointer);
        draw_text(item, t->text, t->length, e.h, font, color, x, y);
        // Past the label and one gap. When the label has a line of its own, the next statement
        // undoes this and goes down a line instead.
        x += e.label_width + e.e_width;
        if (e.label_own_line) y -= e.h, x = g->frame_box[0] + 2;
    }
    // Each line is drawn in pieces between its stars. For "3*A" it draws "3", moves on by that
    // width and the star gap, and draws "A". k runs up to n itself so that the end of the line
    // closes the last piece.
    for (int32_t l = 0; l < e.lines; ++l) {
        const char* line = e.text + e.line_start[l];
        const int64_t n = e.line_length[l];
        int64_t piece = 0;
        for (int64_t k = 0; k <= n; ++k) {
            if (k < n && line[k] != '*') continue;
            // Two stars in a row, or one at the start, give an empty piece: nothing is drawn, but
            // the gap is still taken, as width_less_stars counted it.
            if (k > piece) {
                draw_text(item, line + piece, k - piece, e.h, font, color, x, y);
                x += item.width;
            }
            if (k < n) x += e.star;
            piece = k + 1;
        }
        // Lines after the first start at the indent, under the first term, unless the breaking
        // switched the indent off.
        x = g->frame_box[0] + 2 + (e.indent_on ? e.indent : 0);
        y -= e.h;
    }
}

// The statistics box at the right: its entries, text height and width.
struct box_state {
    // 0 means no box: draw_box returns at once and the right inset stays 0.
    int32_t entries = 0;
    // Text height, average character width and the full width reserved for the box; a column of
    // entries is 7 times w.
    double h = 0, w = 0, width = 0;
    char font[8];
};

struct box_entry {
    // Exactly 6 characters with its blanks, since draw_box draws 6 without looking for an end.
    const char* label;
    double value;
    // 4 is fixed with four decimals; another value than 0 or 4 leaves the digits to short_number.
    int decimals;  // 0 an integer
    bool shown;
};

// Planning and drawing both take their list from here, so the count used for the width matches the
// entries drawn. out must hold 17, the number of rows in the table. The first four are shown
// unless the nostat option is on, the others by their own options.
int32_t box_entries(const plot_option_bytes& o, const box_statistics& b, box_entry* out) {
    const bool stat = o.nostat == 0;
    const box_entry all[] = {{"N     ", b.n, 0, stat},        {"Rsq   ", b.rsquare, 4, stat},
                             {"AdjRsq", b.adjrsq, 4, stat},   {"RMSE  ", b.rmse, 99, stat},
                             {"AIC   ", b.aic, 99, o.aic != 0}, {"BIC   ", b.bic, 99, o.bic != 0},
                             {"C(p)  ", b.cp, 99, o.cp != 0},   {"EDF   ", b.edf, 0, o.edf != 0},
                             {"GMSEP ", b.gmsep, 99, o.gmsep != 0}, {"IN    ", b.in, 0, o.in != 0},
                             {"J(p)  ", b.jp, 99, o.jp != 0},   {"MSE   ", b.mse, 99, o.mse != 0},
                             {"P     ", b.np, 0, o.np != 0},    {"PC    ", b.pc, 99, o.pc != 0},
                             {"SBC   ", b.sbc, 99, o.sbc != 0}, {"S(p)  ", b.sp, 99, o.sp != 0},
                             {"SSE   ", b.sse, 99, o.sse != 0}};
    int32_t n = 0;
    for (const box_entry& e : all)
        if (e.shown) out[n++] = e;
    return n;
}

void plan_box(const statement_node* node, const plot_option_bytes& o, gfx_text_item& item, const equation_state& eq,
              box_state& b) {
    b = box_state{};
    std::memset(b.font, ' ', 8);
    box_entry list[17];
    // Only the count matters here, so empty statistics will do.
    b.entries = box_entries(o, box_statistics{}, list);
    if (b.entries == 0) return;
    const double h0 = gfx_size_to_units(0, gfx_unit::cells, 2, 1.0);
    const bool statht = given(node, plot_cell::statht);
    b.h = statht ? node->cells[plot_cell::statht].number : h0;
    copy_cell(node, plot_cell::statfont, b.font, 8);
    // Ends the planning without a box; the message depends on whether the height came from the
    // user or was the default.
    const auto refuse = [&] {
        if (statht) print_catalog_message(msg::statistics_height_unusable, b.h);
        else print_catalog_message(msg::statistics_default_height_unusable, eq.drawn ? eq.h : h0);
        b.entries = 0;
    };
    if (!(b.h >= 0.1)) return refuse();
    // Seven wide letters: six for the label or number and one as space between columns.
    const double W = measure(item, "EEEEEEE", 7, b.h, blank8(b.font) ? nullptr : b.font);
    // An entry takes 2.4 text heights, 1.4 down to its label and 1 more to its number, the same
    // steps draw_box makes. With H = 100, T = 10 and a height of 3, 90 / 7.2 gives 12 rows.
    const double rows = std::floor((eq.H - eq.T) / (2.4 * b.h));
    if (rows < 1 || W > 40) return refuse();
    b.w = W / 7;
    // Entries over rows, rounded up: 17 entries in 12 rows give 16 / 12 + 1 = 2 columns.
    b.width = W * static_cast<double>((b.entries - 1) / static_cast<int64_t>(rows) + 1);
    // The box may take at most 40 of the width. Whole columns are removed, so three columns of 15
    // shrink from 45 to 30. One column is left in any case because W itself was tested against 40
    // above.
    if (b.width > 40) {
        print_catalog_message(statht ? msg::statistics_box_narrowed : msg::statistics_box_narrowed_default, b.h);
        while (b.width > 40) b.width -= W;
    }
}

void draw_box(const plot_option_bytes& o, const box_statistics& stats, const graph_context* g, gfx_text_item& item,
              int32_t color, const box_state& b) {
    if (b.entries == 0) return;
    box_entry list[17];
    const int32_t n = box_entries(o, stats, list);
    const char* font = blank8(b.font) ? nullptr : b.font;
    // Starts a tenth of a text height above the top, so that the first step down of 1.4 lands 1.3
    // below it, exactly where a new column starts too.
    double x = g->inner_box[2], y = g->inner_box[3] + 0.1 * b.h;
    for (int32_t k = 0; k < n; ++k) {
        const box_entry& e = list[k];
        y -= 1.4 * b.h;
        // A new column begins when the number under this label would fall below the inner box.
        if (g->inner_box[1] + b.h > y) y = g->inner_box[3] - 1.3 * b.h, x += 7 * b.w;
        // Columns that plan_box cut from the width lie past the frame's right edge; their entries
        // are left out here.
        if (g->frame_box[2] < x + 6 * b.w) continue;
        draw_text(item, e.label, 6, b.h, font, color, x, y);
        char number[32];
        int32_t length = 0;
        if (is_missing(e.value)) number[0] = '.', length = 1;
        else if (e.decimals == 0) length = std::snprintf(number, sizeof number, "%.0f", std::trunc(e.value));
        else if (e.decimals == 4) length = std::snprintf(number, sizeof number, "%.4f", e.value);
        else length = short_number(e.value, 6, number);
        y -= b.h;
        draw_text(item, number, std::min(length, 6), b.h, font, color, x, y);
    }
}

// Values of one request's quantities.
struct request_codes {
    int32_t y, x;
};

// By the order of statistic_names: the residual, the studentized one, the press residual and
// rstudent. These are the quantities that get a zero line.
bool is_residual(int32_t code) { return code == -7 || code == -9 || code == -12 || code == -13; }

// Sorts the points of a series by x, ascending (missing x last), keeping
// the pairs together.  A million points take seconds: an interrupt stops
// the step here (looked for every 65,536 comparisons).
void sort_by_x(double* xs, double* ys, int32_t n) {
    // A Shell sort in place, with no storage of its own. The gaps are powers of two from the first
    // one not below n: for 5 points 8, 4, 2 and 1, of which 8 moves nothing. Points of equal x may
    // change their order.
    uint32_t compared = 0;
    for (int32_t gap = std::bit_ceil(static_cast<uint32_t>(std::max(n, 1))); gap >= 1; gap /= 2)
        for (int32_t i = gap; i < n; ++i)
            for (int32_t j = i - gap; j >= 0; j -= gap) {
                if ((++compared & 0xffff) == 0) stop_step_if_interrupted();
                const double a = xs[j], b = xs[j + gap];
                // A missing x counts as larger than a value, and two missing ones as equal;
                // without the second rule the inner loop would keep swapping missing pairs.
                const bool out_of_order = is_missing(a) ? !is_missing(b) : !is_missing(b) && a > b;
                if (!out_of_order) break;
                std::swap(xs[j], xs[j + gap]);
                std::swap(ys[j], ys[j + gap]);
            }
}

}  // namespace

// Returns 0 for a usable tick list: at least two finite values, strictly ascending and evenly
// spaced. Otherwise it prints the reason and returns 1, and the caller goes on as if the axis list
// had not been given.
int32_t check_axis_list(const statement_node* node, int cell) {
    const char* option = cell == plot_cell::haxis ? "HAXIS   " : "VAXIS   ";
    int32_t n = 0;
    const double* v = list_of(node, cell, &n);
    if (n < 2 || v == nullptr) {
        print_catalog_message(msg::axis_list_too_short, int64_t{5}, option);
        return 1;
    }
    // The finiteness tests are needed beside the comparison, because a comparison with a NaN is
    // false and would let it pass.
    for (int32_t i = 1; i < n; ++i)
        if (v[i - 1] >= v[i] || !std::isfinite(v[i]) || !std::isfinite(v[i - 1])) {
            print_catalog_message(msg::axis_list_uneven, int64_t{5}, option);
            return 1;
        }
    const double step = v[1] - v[0];
    // The allowed error grows with the larger end of the list, which bounds the values between
    // since they ascend. For 0, 0.1, 0.2, 0.3 the step from 0.1 to 0.3 misses 0.2 by about 3e-17,
    // well below the tolerance of 3.3e-14. The second term keeps it above 0.
    const double tol = std::max(1.110223024625157e-13 * std::max(std::fabs(v[0]), std::fabs(v[n - 1])),
                                1.110223024625157e-16);
    // Each value is compared with its neighbour and not with the start plus a multiple of the
    // step, so rounding in a long list does not add up.
    for (int32_t j = 1; j < n; ++j)
        if (std::fabs(v[j] - step - v[j - 1]) > tol) {
            print_catalog_message(msg::axis_list_uneven, int64_t{5}, option);
            return 1;
        }
    return 0;
}
// Splits the text into lines at blanks, each as long as the width allows, and records their starts
// and lengths in L; L.top grows by a line height per line. When the text does not fit, the last
// line ends in "...". The text is changed only then, and its buffer must have three characters to
// spare after the end, which append_text provides.
void break_equation(char* text, int64_t length, text_width width, void* context, equation_layout& L) {
    L.lines = 0;
    L.shortened = false;
    if (L.capacity < 1) return;
    // Needs a free entry in the arrays; the tests below stop before L.lines reaches the capacity
    // and another line is recorded.
    const auto record = [&](int64_t start, int64_t n) {
        L.starts[L.lines] = start, L.lengths[L.lines] = n, ++L.lines;
        L.top += L.line_height;
    };
    if (width(text, length, context) <= L.available_width) {
        record(0, length);
        return;
    }
    int64_t start = 0;
    for (;;) {
        const int64_t rest = length - start;
        // The longest start of the remaining text, ending before a blank,
        // that fits; else the last one tried.
        int64_t chosen = -1, previous = -1;
        double D = 0, previous_width = 0;
        // Tries the longest part first and works back from blank to blank. For "Y = 2 +3*A -4*B"
        // these are "Y = 2 +3*A", then "Y = 2", "Y =" and "Y". Starting at 1 as the least length
        // rules out an empty line.
        for (int64_t l = rest - 1; l >= 1; --l) {
            if (text[start + l] != ' ') continue;
            double d = width(text + start, l, context);
            // Lines after the first lose the indent from their room, so it is added to what they
            // measure.
            if (L.indent_on && L.lines > 0) {
                d += L.indent;
            } else if (d < L.indent) {
                // A line shorter than the indent: continuation lines start
                // at the margin, and a single line keeps the longer text.
                L.indent_on = false;
                // With a single line to fill, going on to shorter parts would only waste room: the
                // longer part tried before is taken, or the whole rest, and the shortening at the
                // end cuts it to fit.
                if (L.lines_available <= 1) {
                    if (previous < 0) chosen = rest, D = width(text + start, rest, context);
                    else chosen = previous, D = previous_width;
                    break;
                }
            }
            // Kept even when it is too wide. If no part fits, the shortest one remains chosen with
            // its width in D, and the test after the recording turns that into a shortened last
            // line.
            chosen = l, D = d;
            if (D <= L.available_width) break;
            previous = l, previous_width = d;
        }
        if (chosen < 0) {
            // No blank: the whole remaining text.
            chosen = rest;
            D = width(text + start, rest, context) + (L.indent_on && L.lines > 0 ? L.indent : 0);
        }
        record(start, chosen);
        // Stops when the line is too wide, when one more line would leave less than L.kept for the
        // plot, or when the arrays are full. L.top already includes the line just recorded.
        if (D > L.available_width || L.height - L.line_height - L.top < L.kept || L.lines >= L.capacity) {
            L.shortened = true;
            break;
        }
        if (start + chosen >= length) break;
        // The blank at the break belongs to neither line.
        start += chosen + 1;
        // If the rest fits on one line it is the last one, and the search for a break is not
        // entered again.
        const double last = width(text + start, length - start, context) + (L.indent_on ? L.indent : 0);
        if (last <= L.available_width) {
            if (L.lines >= L.capacity) {
                L.shortened = true;
                break;
            }
            record(start, length - start);
            return;
        }
    }
    if (!L.shortened) return;
    // The last line ends in "...", moved left until the line fits.
    const int32_t last = L.lines - 1;
    const int64_t ls = L.starts[last];
    int64_t& ll = L.lengths[last];
    // The dots overwrite what follows the line, which is free to go because no later line is
    // drawn.
    std::memcpy(text + ls + ll, "...", 3);
    ll += 3;
    const double indent = L.indent_on && last > 0 ? L.indent : 0;
    // Drops one character at a time and writes the dots one place further left: "-4*B..." becomes
    // "-4*...", then "-4...". At three characters only the dots are left and the loop ends,
    // whatever the width.
    while (ll > 3 && width(text + ls, ll, context) + indent > L.available_width) {
        --ll;
        std::memcpy(text + ls + ll - 3, "...", 3);
    }
}

namespace {

// The count, mean and sum of squared deviations of the non-missing values,
// updated one value at a time.
void running_moments(const double* data, int32_t n, int32_t& m, double& mean, double& ss) {
    // The caller sets m, mean and ss to 0. For 1, 2, 6 the mean goes 1, 1.5, 3 and the sum 0, 0.5,
    // 14. Equal values give a deviation of exactly 0 after the first, so the sum of a constant
    // series is exactly 0, which derive_normal_scores relies on.
    for (int32_t i = 0; i < n; ++i)
        if (!is_missing(data[i])) {
            ++m;
            const double d = data[i] - mean;
            mean += d / m;
            ss += d * (data[i] - mean);
        }
}

}  // namespace

// Fills scores with what belongs on the normal axis. For quantiles the data stay as they are; for
// probabilities the data are replaced too, by their cumulative share, so the caller must not need
// the original values afterwards.
void normal_scores(double* data, double* scores, int32_t n, bool probability) {
    // Ranks by an index sort with missing values last.
    int32_t* order = static_cast<int32_t*>(pool_alloc_2002(context()->step_pool, 4 * std::max(n, 1)));
    if (order == nullptr) return;
    for (int32_t i = 0; i < n; ++i) order[i] = i;
    // A million values take a second: an interrupt stops the step here.
    uint32_t compared = 0;
    // The sort is stable, so equal values keep their input order and the quantiles they get are
    // the same from run to run.
    std::stable_sort(order, order + n, [&](int32_t a, int32_t b) {
        if ((++compared & 0xffff) == 0) stop_step_if_interrupted();
        const bool ma = is_missing(data[a]), mb = is_missing(data[b]);
        // When just one of the two is missing, the other comes first. The values are then in
        // places 0 to m - 1, and the second half of the function walks only those.
        if (ma != mb) return mb;
        return !ma && data[a] < data[b];
    });
    int32_t m = 0;
    double mean = 0, ss = 0;
    running_moments(data, n, m, mean, ss);
    if (!probability) {
        int32_t rank = 0;
        for (int32_t k = 0; k < n; ++k) {
            if ((k & 0xffff) == 0) stop_step_if_interrupted();
            const int32_t i = order[k];
            // With ranks counted from 0 this is (i - 3/8) / (m + 1/4) for the i-th smallest of m
            // values. The smallest of 10 gets 0.625 / 10.25 = 0.061, a quantile of about -1.55.
            // Tied values get different quantiles.
            scores[i] = is_missing(data[i]) ? missing_value('.') : normal_quantile((rank++ + 0.625) / (m + 0.25));
        }
        return;
    }
    const double variance = m >= 2 ? ss / (m - 1) : 0;
    // Without spread the scale is 1, which avoids a division by 0; the caller has already turned
    // constant data away.
    const double scale = variance > 0 ? 1 / std::sqrt(variance) : 1;
    // The walk goes from the largest value down, so that a group of ties takes the share of its
    // highest rank. For 1, 2, 2, 5 the shares are 0.25, 0.75, 0.75 and 1.
    int32_t r = m;
    double previous = missing_value('.');
    double previous_axis = 0, previous_score = 0;
    for (int32_t k = m - 1; k >= 0; --k) {
        if ((k & 0xffff) == 0) stop_step_if_interrupted();
        const int32_t i = order[k];
        const double v = data[i];
        if (k < m - 1 && v == previous) {
            data[i] = previous_axis, scores[i] = previous_score;
        } else {
            // The original value is kept here because data[i] is overwritten just below, and the
            // next value must be compared with the original and not with a share.
            previous = v;
            previous_axis = static_cast<double>(r) / m;
            previous_score = normal_cdf(scale * (v - mean));
            data[i] = previous_axis, scores[i] = previous_score;
        }
        --r;
    }
}

// Returns the sum of squared deviations without dividing by a count, which is enough for the
// caller's test against 0. It is also 0 when fewer than two values are present.
double data_variance(const double* data, int32_t n) {
    int32_t m = 0;
    double mean = 0, ss = 0;
    running_moments(data, n, m, mean, ss);
    return ss;
}

namespace {

// One graph of the request walk: its requests, kind and extra lines.
struct graph_plan {
    // Points to the one array of the statement that plan_graph fills, so a plan is valid only
    // until the next graph is planned.
    int32_t* members;  // request indices, member_count of them
    int32_t member_count;
    int32_t kind;
    bool band;
    bool fitted, vzero, hzero;  // a fitted line, zero lines
    int32_t cp_lines;           // 1 the Cp = p line, 2 also the Hocking line
    int32_t lines;              // extra line series
    int32_t series;             // series of the graph
    int32_t code;               // the series code: 1, -2, -3, or n >= 2
    int32_t data_series;        // series of points: one per request, one per regressor of a ridge trace
};

// The ridge records of the current fit: each holds, for one ridge constant
// and one dependent, the estimates (after the variance inflation factors
// when the ridge graphs of the statistical graphics are asked for too) and
// last the constant.
struct ridge_layout {
    int64_t doubles = 0;          // per record
    int64_t estimates = 0;        // offset of the estimates in a record
    int32_t regressors = 0;       // regressors in the model
    int32_t* columns = nullptr;   // their columns, in column order
    double* record = nullptr;
};

// The value of a request's code in an observation record.
double observation_value(const procedure_state* s, const double* record, int32_t code, int64_t j) {
    // x_row holds the current observation only while the walk reads the input along, which
    // collect_points asks for when a request names a column. Statistic -k is at record[k]. Other
    // codes read as 0.0; for the normal axes derive_normal_scores writes the scores later.
    if (code > 0) return s->x_row[s->name_index[code]];
    if (code == plot_code::observation) return static_cast<double>(j);
    if (is_observation_statistic(code)) return record[-code];
    return 0.0;
}

// The points of a graph's requests: xs[k], ys[k] of member k, n each.
int32_t collect_points(procedure_state* s, const graph_plan& plan, int32_t d, double* record,
                       const ridge_layout& ridge, double** xs, double** ys, int32_t* n) {
    const plots_state& p = s->plots;
    *n = 0;
    if (plan.kind == plot_kind::ridge_trace) {
        // Records of the dependents alternate: record j is dependent j mod ndep's.
        if (s->ridge_file == nullptr || s->outest.ridge_record_count <= 0) return 0;
        // The records are read in sequence, so the file is set back to its start for each graph
        // that uses it.
        if (const int32_t rc = xcpoint(s->ridge_file, 0); rc != 0) {
            if (s->debug_rc) print_log_line("ERROR: xcpoint rc = %i", rc);
            else print_catalog_message(msg::fit_statistics_file_not_positioned);
            return 1;
        }
        int32_t count = 0;
        for (int32_t j = 0; j < s->outest.ridge_record_count; ++j) {
            if (const int32_t rc = xcread(s->ridge_file, ridge.record, 8 * ridge.doubles); rc != 0) {
                if (s->debug_rc) print_log_line("ERROR: xcread rc = %i", rc);
                else print_catalog_message(msg::obs_file_record_unreadable);
                return 1;
            }
            // Records of other dependents are read and passed over, since the next read has to
            // start behind them. With two dependents, the second one takes records 1, 3, 5 and so
            // on.
            if (j % s->ndep != d) continue;
            for (int32_t k = 0; k < ridge.regressors; ++k) {
                // The constant is the last double of a record; each regressor gets its own copy of
                // it as x, beside its estimate as y.
                xs[k][count] = ridge.record[ridge.doubles - 1];
                ys[k][count] = ridge.record[ridge.estimates + s->name_index[ridge.columns[k]]];
            }
            ++count;
        }
        *n = count;
        return 0;
    }
    if (plan.kind == plot_kind::model_statistics) {
        if (s->fit_stats_file == nullptr || s->fit_stats_count <= 0) return 0;
        // Here the records of one dependent lie together, unlike those of the ridge trace: 128
        // bytes are the 16 doubles of a row, so with 5 models the third dependent starts at 2 * 5
        // * 128 = 1280.
        if (const int32_t rc = xcpoint(s->fit_stats_file, int64_t{d} * s->fit_stats_count * 128); rc != 0) {
            if (s->debug_rc) print_log_line("ERROR: xcpoint rc = %i", rc);
            else print_catalog_message(msg::fit_statistics_file_not_positioned);
            return 1;
        }
        double row[16];
        for (int32_t r = 0; r < s->fit_stats_count; ++r) {
            if (const int32_t rc = xcread(s->fit_stats_file, row, sizeof row); rc != 0) {
                if (s->debug_rc) print_log_line("ERROR: xcread rc = %i", rc);
                else print_catalog_message(msg::obs_file_record_unreadable);
                return 1;
            }
            for (int32_t k = 0; k < plan.member_count; ++k) {
                const int32_t i = plan.members[k];
                const auto value = [&](int32_t code) { return is_model_statistic(code) ? row[-33 - code] : 0.0; };
                xs[k][r] = value(p.plot_x_codes[i]), ys[k][r] = value(p.plot_y_codes[i]);
            }
        }
        *n = s->fit_stats_count;
        return 0;
    }
    const int32_t c0 = s->nvars - s->ndep + 1;
    const obs::statistics_file source = obs::current_statistics_file(s);
    const int64_t record_bytes = obs::record_bytes(c0, source.partial);
    // The weight is the last double of an observation record, wherever the record's length puts
    // it.
    const int64_t weight_slot = obs::record_doubles(c0, source.partial) - 1;
    const int64_t nobs = s->nobs_read;
    // The input is read along only for requests of its variables.
    bool variables = false;
    for (int32_t k = 0; k < plan.member_count; ++k)
        variables = variables || p.plot_x_codes[plan.members[k]] > 0 || p.plot_y_codes[plan.members[k]] > 0;
    statistics_walk walk(s, source.file, record, record_bytes, variables);
    if (!walk.begin(d)) return 1;
    int32_t count = 0;
    // Counts from 1 because j is also the observation number that may be plotted. It moves on for
    // skipped observations as well, so the numbers shown are those of the input and not of the
    // points.
    for (int64_t j = 1; j <= nobs; ++j) {
        if ((j & 0xffff) == 0) stop_step_if_interrupted();
        if (!walk.next()) return 1;
        const double w = record[weight_slot];
        // Only a positive weight counts, or -99 when the useall option is on. A zero, another
        // negative or a missing weight leaves the observation out. The test comes after walk.next,
        // which must be called for every observation to stay in step with the file.
        if (!(w > 0 || (w == -99 && p.plot_options.useall))) continue;
        for (int32_t k = 0; k < plan.member_count; ++k) {
            const int32_t i = plan.members[k];
            xs[k][count] = observation_value(s, record, p.plot_x_codes[i], j);
            ys[k][count] = observation_value(s, record, p.plot_y_codes[i], j);
        }
        ++count;
    }
    *n = count;
    return 0;
}

// The series label "y*x" of a request.
void request_label(const plot_variable& yv, const plot_variable& xv, graph_series& e) {
    // Cut to 127 characters each, so the label with its star is at most 255 long.
    const int32_t yl = std::min<int32_t>(yv.name_length, 127), xl = std::min<int32_t>(xv.name_length, 127);
    std::memcpy(e.label, yv.name, static_cast<size_t>(yl));
    e.label[yl] = '*';
    std::memcpy(e.label + yl + 1, xv.name, static_cast<size_t>(xl));
    e.label_length = static_cast<int16_t>(yl + 1 + xl);
}

// The data axis's label of a normal probability plot: from a column's
// name, or a statistic's label (its name when the label is long).
void probability_axis_label(plot_variable& v, bool statistic) {
    char buffer[64];
    // A statistic's own label is used only from 1 to 32 characters; a longer one gives way to the
    // name.
    const bool by_label = statistic && v.label_length > 0 && v.label_length < 33;
    const int64_t length = by_label ? v.label_length : v.name_length;
    const char* text = by_label ? v.label : v.name;
    // Chooses between the two wordings: under 15 characters the first one is used, from 15 on the
    // short one, to stay within the 40 characters allowed. For a statistic the label's length
    // decides, even when the name is shown.
    const int64_t measured = statistic ? v.label_length : v.name_length;
    const int32_t n = format_catalog_message(buffer, 40, measured < 15 ? msg::npp_axis_label : msg::npp_axis_label_short,
                                             length, text);
    if (n <= 0) return;
    v.label_length = static_cast<int16_t>(std::min(n, 40));
    // The text is built in the buffer and then copied, because the message may have been made from
    // v.label itself.
    std::memcpy(v.label, buffer, static_cast<size_t>(v.label_length));
}

// What the whole statement shares: its options, the working storage of the
// private pool and the note of dropped bands.
struct plot_statement {
    procedure_state* s = nullptr;
    statement_node* node = nullptr;
    plots_state* p = nullptr;
    uint32_t flags = 0x6001;
    bool haxis = false, vaxis = false, noline = false, nolegend = false, overlay = false, bands = false;
    // The number of consecutive requests that make up one graph with its bands;
    // read_statement_options sets it to 1, 4 or 6.
    int32_t group = 1;
    int32_t legend_reference = 0;
    int32_t c0 = 0;     // first dependent column
    int32_t count = 0;  // requests
    bool single = false;  // the model has one regressor
    memory_pool* pool = nullptr;
    double* record = nullptr;
    // A 0 means that the request is not drawn in the pass at hand. The codes in the plots state
    // stay untouched, so the next dependent starts again from the full list.
    int32_t* xc = nullptr;  // working copy of the x codes
    // Set when a request has been taken into a graph, so that an overlay or a band group is not
    // drawn again from its later members.
    uint8_t* done = nullptr;
    int32_t* members = nullptr;
    ridge_layout ridge;
    bool bands_dropped = false;
    void* plots_group = nullptr;
    // One bit per cell number, which has to stay below 32 for the colour cells.
    uint32_t unknown_colors = 0;  // bit c: the colour of cell c is not one the host knows

    // True for a column before the first dependent that is in the model.
    bool regressor(int32_t x) const { return x > 0 && x < c0 && s->in_model[x] != 0; }
    // How many of the two axes are dependents, 0 to 2; codes of statistics are negative and do not
    // count.
    int32_t dependents(int32_t y, int32_t x) const { return (y >= c0 ? 1 : 0) + (x >= c0 ? 1 : 0); }
};

// The dependent being drawn: its column, swept flags and statistics box.
struct dependent_pass {
    // d counts the dependents from 0, c is the column, c0 + d. A '0' in flags_text at a column's
    // place means that it was not swept.
    int32_t d = 0, c = 0;
    const char* flags_text = nullptr;
    box_statistics stats{};
};

// The points of one graph and its extra lines, with their ranges.
struct graph_points {
    // The only allocation of a graph's points: the pointers below all lead into it, so freeing it
    // releases them together.
    double* block = nullptr;
    double** xs = nullptr;
    double** ys = nullptr;
    double* lx = nullptr;  // the extra lines' end points, two per line
    double* ly = nullptr;
    int32_t n = 0;
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
};

// The colour options, each noted once per statement when the host does not
// know its name: the graphs then use the option's default, as if it were
// not given (CFRAME=NONE and EMPTY, in any case, are no fill).
void check_colors(plot_statement& t) {
    static const std::pair<int, const char*> options[] = {
        {plot_cell::cframe, "CFRAME"}, {plot_cell::ctext, "CTEXT"},     {plot_cell::caxis, "CAXIS"},
        {plot_cell::chref, "CHREF"},   {plot_cell::cvref, "CVREF"},     {plot_cell::cline, "CLINE"},
        {plot_cell::cmallows, "CMALLOWS"}, {plot_cell::chocking, "CHOCKING"}};
    for (const auto& [cell, option] : options) {
        char field[16];
        copy_cell(t.node, cell, field, 16);
        // A blank field also covers a cell without a text, so the text read below is present.
        if (blank_field(field, 16) || (cell == plot_cell::cframe && frame_left_empty(field))) continue;
        const auto* text = static_cast<const counted_text*>(t.node->cells[cell].pointer);
        // A name longer than 16 characters is unknown even if its first 16 are a colour, because
        // the field holds only the cut name.
        if (text->length <= 16 && gfx_resolve_name(0, field, nullptr) >= 0) continue;
        t.unknown_colors |= 1u << cell;
        print_catalog_message(msg::plot_color_unknown, int64_t{text->length}, text->text,
                              static_cast<int64_t>(std::strlen(option)), option);
    }
}

// A colour option's name, blank (the default) when the host does not know it.
void color_cell(const plot_statement& t, int c, char* field) {
    // field must be 16 characters. Colours are read through this function after check_colors has
    // run, so an unknown name falls back to the default without a second message.
    copy_cell(t.node, c, field, 16);
    if ((t.unknown_colors & (1u << c)) != 0) std::memset(field, ' ', 16);
}

// Start of the statement: the axis lists, the option state, the legend
// reference and the colour names.
void read_statement_options(plot_statement& t) {
    statement_node* node = t.node;
    const bool haxis_given = given(node, plot_cell::haxis), vaxis_given = given(node, plot_cell::vaxis);
    // A list that fails the check is treated as not given: no preset flag is set, and fill_axes
    // takes the data range for that axis.
    t.haxis = haxis_given && check_axis_list(node, plot_cell::haxis) == 0;
    if (haxis_given && !t.haxis) print_catalog_message(msg::axis_list_rejected);
    t.vaxis = vaxis_given && check_axis_list(node, plot_cell::vaxis) == 0;
    if (vaxis_given && !t.vaxis) print_catalog_message(msg::axis_list_rejected);
    if (t.haxis) t.flags |= graph_flag::preset_h;
    if (t.vaxis) t.flags |= graph_flag::preset_v;
    t.noline = option_bit(node, plot_bit::noline);
    t.nolegend = option_bit(node, plot_bit::nolegend);
    t.overlay = t.p->plot_options.overlay != 0;
    t.bands = t.p->plot_options.pred != 0 || t.p->plot_options.conf != 0;
    // The first request of a group is the plot itself and the others are its bands. With one of
    // the two band options, requests 0 to 3 are one graph and 4 to 7 the next.
    t.group = t.p->plot_options.pred != 0 && t.p->plot_options.conf != 0 ? 6 : t.bands ? 4 : 1;
    // The host keeps no legend definitions: LEGEND= asks for the default
    // legend on every graph.
    t.legend_reference = given(node, plot_cell::legend) ? 1 : 0;
    const procedure_state* s = t.s;
    // One regressor beside the intercept, if there is one: two swept columns with an intercept,
    // one without, or one with a restricted intercept. Fitted lines and bands depend on it, since
    // they are curves in x only then.
    t.single = s->has_intercept == s->nswept - 1 || (s->restrict_intercept > 0 && s->nswept == 1);
    check_colors(t);
}

// The working storage: record buffer, request arrays and, for a ridge
// trace, the ridge record and the regressors it draws.  False when memory
// ran out.
bool allocate_working_storage(plot_statement& t) {
    procedure_state* s = t.s;
    const obs::statistics_file source = obs::current_statistics_file(s);
    const int64_t record_bytes = obs::record_bytes(t.c0, source.partial);
    const int32_t n = std::max(t.count, 1);
    // A pool for this statement alone, destroyed by draw_plot_statement at the end; on a failure
    // below, what was allocated is released there as well.
    t.pool = pool_create(nullptr, 1024, 0x1006);
    if (t.pool == nullptr) return false;
    t.record = static_cast<double*>(pool_alloc_flags(t.pool, record_bytes, 0x2004));
    t.xc = static_cast<int32_t*>(pool_alloc_flags(t.pool, 4 * n, 0x2002));
    t.done = static_cast<uint8_t*>(pool_alloc_flags(t.pool, n, 0x2002));
    t.members = static_cast<int32_t*>(pool_alloc_flags(t.pool, 4 * n, 0x2002));
    if (t.record == nullptr || t.xc == nullptr || t.done == nullptr || t.members == nullptr) return false;
    // Only the first request is looked at, so the ridge buffers exist only when the ridge trace
    // comes first in the list.
    if (t.count == 0 || t.p->plot_kinds[0] != plot_kind::ridge_trace) return true;
    constexpr int ridge_graphs_flag = 48;
    ridge_layout& ridge = t.ridge;
    const int64_t ncols = int64_t{s->nvars} + 1;
    const bool wide = t.p->plots_flags[ridge_graphs_flag] != 0;
    // The wide record has three runs of nvars + 1 doubles and the constant, and the estimates are
    // the second run. With 4 variables it is 16 doubles with estimates from 5 and the constant at
    // 15; the narrow one is 6 doubles with the constant at 5.
    ridge.doubles = wide ? 3 * ncols + 1 : ncols + 1;
    ridge.estimates = wide ? ncols : 0;
    ridge.record = static_cast<double*>(pool_alloc_flags(t.pool, 8 * ridge.doubles, 0x2002));
    ridge.columns = static_cast<int32_t*>(pool_alloc_flags(t.pool, 4 * std::max(t.c0, 1), 0x2002));
    if (ridge.record == nullptr || ridge.columns == nullptr) return false;
    // Only regressors in the model get a series; the counter ends up as the number of series of
    // the trace.
    for (int32_t j = 1; j < t.c0; ++j)
        if (s->in_model[j] != 0) ridge.columns[ridge.regressors++] = j;
    return true;
}

// The requests of dependent d (column c): band groups keep their bands only
// on a one-regressor model of that dependent; other requests stay in the
// pass of the dependent they name, or the first pass when they name none.
void select_dependent_requests(plot_statement& t, int32_t d, int32_t c) {
    const plots_state& p = *t.p;
    int32_t* xc = t.xc;
    const int32_t count = t.count, group = t.group;
    // Taken afresh for each dependent, as the pass before has zeroed the requests that were not
    // its own.
    std::memcpy(xc, p.plot_x_codes, 4 * static_cast<size_t>(count));
    std::memset(t.done, 0, static_cast<size_t>(count));
    const auto drop = [&](int32_t from, int32_t to) {
        // The limit on count guards a last group that is shorter than the group size.
        for (int32_t j = from; j < to && j < count; ++j) xc[j] = 0;
    };
    for (int32_t i = 0; i < count; i += t.bands ? group : 1) {
        const int32_t y = p.plot_y_codes[i], x = xc[i];
        if (x == 0) {
            drop(i, i + group);
            continue;
        }
        const int32_t k = t.dependents(y, x);
        if (t.bands) {
            // The only case that keeps the bands: this dependent against the one regressor of its
            // model.
            if (k == 1 && t.regressor(x) && t.single && y == c) continue;
            // The same plot for another dependent: the whole group waits for that dependent's
            // pass, and no band counts as dropped.
            if (k == 1 && t.regressor(x) && t.single && y >= t.c0) {
                drop(i, i + group);
                continue;
            }
            // The bands go and the first request may stay as a plain plot; the note is printed
            // once, at the end of the statement.
            drop(i + 1, i + group);
            t.bands_dropped = true;
            const bool stays =
                (k == 0 && (d == 0 || x < 1 || y < 1)) || (k == 1 && (y == c || x == c)) || (k == 2 && y == c);
            if (!stays) xc[i] = 0;
            continue;
        }
        const bool stays = (k == 1 && (y == c || x == c)) || (k == 2 && y == c) || (k == 0 && (d == 0 || y < 1 || x < 1));
        if (!stays) xc[i] = 0;
    }
}

// The graph of request i: its member requests, its extra lines and its
// series code.
graph_plan plan_graph(plot_statement& t, int32_t c, int32_t i) {
    const plots_state& p = *t.p;
    const int32_t count = t.count;
    graph_plan plan{};
    plan.members = t.members;
    plan.kind = p.plot_kinds[i];
    // select_dependent_requests zeroes the bands it drops, so a code left in the second request
    // shows that this group still has them.
    plan.band = t.bands && i % t.group == 0 && i + 1 < count && t.xc[i + 1] != 0;
    const int32_t last = plan.band ? std::min(count, i + t.group) : t.overlay ? count : i + 1;
    // An overlay gathers the later requests of the same kind only, because the kinds are read from
    // different files; those of another kind start a graph of their own. Marking them done here
    // keeps the loop over the requests from drawing them twice.
    for (int32_t j = i; j < last; ++j)
        if (t.xc[j] != 0 && t.done[j] == 0 && p.plot_kinds[j] == plan.kind) {
            t.members[plan.member_count++] = j;
            t.done[j] = 1;
        }
    const int32_t y = p.plot_y_codes[i], x = t.xc[i];
    const bool npp = x == plot_code::normal_probability || y == plot_code::normal_probability;
    const bool plain = !plan.band && !t.overlay;
    // A fitted line needs a plain plot of the dependent against the single regressor; zero lines
    // are considered only when there is none.
    plan.fitted = plain && t.regressor(x) && y == c && !t.noline && t.single;
    const bool zero_lines = plain && !plan.fitted && plan.kind == plot_kind::observation && !t.noline && !npp;
    plan.vzero = zero_lines && is_residual(x);
    plan.hzero = zero_lines && is_residual(y);
    // C(p) against the number of parameters. The Hocking colour asks for both lines, the Mallows
    // colour alone for the first.
    if (!t.overlay && plan.kind == plot_kind::model_statistics && y == -41 && x == -35)
        plan.cp_lines = given(t.node, plot_cell::chocking) ? 2 : given(t.node, plot_cell::cmallows) ? 1 : 0;
    plan.lines = (plan.fitted ? 1 : 0) + (plan.vzero ? 1 : 0) + (plan.hzero ? 1 : 0) + plan.cp_lines;
    plan.series = plan.member_count + plan.lines;
    // Negative for a plain plot with a fitted or zero lines, which by itself gets no legend: a
    // residual plot with one zero line has 2 series and code -2. The C(p) plot with both lines has
    // code 3 and, like overlays of two or more, keeps its legend.
    plan.code = plan.band || t.overlay ? plan.member_count
                : plan.cp_lines > 0    ? 1 + plan.cp_lines
                : plan.lines > 0       ? -(1 + plan.lines)
                                       : 1;
    plan.data_series = plan.member_count;
    if (plan.kind == plot_kind::ridge_trace) {
        plan.data_series = t.ridge.regressors;
        plan.series = t.ridge.regressors;
        plan.code = t.ridge.regressors;
    }
    return plan;
}

// The point arrays of a graph: one x and one y array per series of points,
// the lines' end points, and the tables of the arrays after them.
bool allocate_points(plot_statement& t, const graph_plan& plan, graph_points& g) {
    const procedure_state* s = t.s;
    // The most points a series can have, which collect_points must not exceed. Ridge records are
    // shared out among the dependents, rounded up: 5 records for 2 dependents need 3 places.
    const int32_t capacity = std::max(
        plan.kind == plot_kind::model_statistics ? s->fit_stats_count
        : plan.kind == plot_kind::ridge_trace    ? (s->outest.ridge_record_count + s->ndep - 1) / std::max(s->ndep, 1)
                                                 : static_cast<int32_t>(s->nobs_read),
        1);
    const int32_t m = plan.data_series;
    // The block holds the points, then 16 doubles for the lines, then the two pointer tables, each
    // pointer in the space of a double. With 2 series of 100 points, that is 400 + 16 + 4 doubles:
    // the second series has x at 200 and y at 300, the lines start at 400 and the tables at 416.
    g.block = static_cast<double*>(
        pool_alloc_flags(t.pool, 8 * (2 * int64_t{m} * capacity + 16 + 2 * int64_t{std::max(m, 1)}), 0x2002));
    if (g.block == nullptr) return false;
    g.xs = reinterpret_cast<double**>(g.block + 2 * int64_t{m} * capacity + 16);
    g.ys = g.xs + std::max(m, 1);
    for (int32_t k = 0; k < m; ++k) g.xs[k] = g.block + 2 * int64_t{k} * capacity, g.ys[k] = g.xs[k] + capacity;
    g.lx = g.block + 2 * int64_t{m} * capacity;
    // 8 places for x and 8 for y, where at most two lines with two ends each are drawn.
    g.ly = g.lx + 8;
    return true;
}

// Normal quantiles and probabilities in place of the NQQ. and NPP. axes;
// false (after its message) when the data are constant.
bool derive_normal_scores(plot_statement& t, const graph_plan& plan, graph_points& g) {
    // Only series that are requests can name the normal axes (a ridge
    // trace has a series per regressor).
    if (plan.kind == plot_kind::ridge_trace) return true;
    for (int32_t k = 0; k < std::min(plan.data_series, plan.member_count); ++k) {
        const int32_t ky = t.p->plot_y_codes[plan.members[k]], kx = t.xc[plan.members[k]];
        const bool on_x = kx == plot_code::normal_quantile || kx == plot_code::normal_probability;
        const bool on_y = ky == plot_code::normal_quantile || ky == plot_code::normal_probability;
        if (!on_x && !on_y) continue;
        // The data are on the axis opposite the normal one, and the scores go where collect_points
        // left the placeholder values.
        double* data = on_x ? g.ys[k] : g.xs[k];
        double* scores = on_x ? g.xs[k] : g.ys[k];
        const bool probability = kx == plot_code::normal_probability || ky == plot_code::normal_probability;
        // Constant data have no distribution to compare with. The whole graph is skipped, even in
        // an overlay where other series would do.
        if (data_variance(data, g.n) == 0) {
            plot_variable v;
            name_of(t.s, on_x ? ky : kx, v);
            print_catalog_message(probability ? msg::normal_probabilities_constant : msg::normal_quantiles_constant,
                                  int64_t{v.name_length}, v.name);
            return false;
        }
        // This must come before graph_ranges: the axis range has to cover the scores, and for
        // probabilities the data values change too.
        normal_scores(data, scores, g.n, probability);
    }
    return true;
}

// The ranges of a graph: the union of its requests' points; a request
// without a value is dropped (message 371).  False when nothing is left.
bool graph_ranges(const plot_statement& t, graph_plan& plan, int32_t i, graph_points& g) {
    const bool trace = plan.kind == plot_kind::ridge_trace;
    const int32_t m = plan.data_series;
    bool first = true;
    int32_t kept = 0;
    for (int32_t k = 0; k < m; ++k) {
        bool any = false;
        for (int32_t q = 0; q < g.n; ++q) {
            const double x = g.xs[k][q], y = g.ys[k][q];
            // A point counts only with both values present, so a y without its x does not stretch
            // the range.
            if (is_missing(x) || is_missing(y)) continue;
            any = true;
            if (first) g.xmin = g.xmax = x, g.ymin = g.ymax = y, first = false;
            g.xmin = std::min(g.xmin, x), g.xmax = std::max(g.xmax, x);
            g.ymin = std::min(g.ymin, y), g.ymax = std::max(g.ymax, y);
        }
        // The regressors of a ridge trace share its one request.
        if (trace) continue;
        // A band without values stays in the graph, as long as it is not the first member;
        // removing it would not be worth a message of its own.
        if (!any && !(plan.band && k > 0)) {
            print_catalog_message(msg::plot_axis_without_values, int64_t{plan.members[k] + 1});
            continue;
        }
        // Closes the gaps in place. kept is never larger than k, so nothing that is still to be
        // read gets overwritten.
        plan.members[kept] = plan.members[k], g.xs[kept] = g.xs[k], g.ys[kept] = g.ys[k], ++kept;
    }
    if (trace) {
        kept = m;
        if (first) {
            print_catalog_message(msg::plot_axis_without_values, int64_t{i + 1});
            kept = 0;
        }
    }
    // A band group that lost its first request has no plot left for the bands to belong to.
    if (kept == 0 || (plan.band && plan.members[0] != i)) return false;
    // The counts follow the requests that are left. Without this, fill_series would fill places
    // beyond them and the extra lines would land at the wrong series.
    if (kept < m && !trace) {
        plan.member_count = plan.data_series = kept;
        plan.series = kept + plan.lines;
        if (plan.band || t.overlay) plan.code = kept;
    }
    return true;
}

// The fitted line b0 + b1 x around the mean of x and the zero lines; the
// Cp lines come after the layout, from the ticks.
void place_extra_lines(const plot_statement& t, const dependent_pass& dp, const graph_plan& plan, int32_t x,
                       graph_points& g) {
    const procedure_state* s = t.s;
    int32_t next = 0;
    if (plan.fitted) {
        const double b0 = dp.flags_text[0] != '0' ? s->swept[packed_index(dp.c, 0)] : 0;
        const double b1 = dp.flags_text[x] != '0' ? s->swept[packed_index(dp.c, x)] : 0;
        const double mean = s->column_means[x];
        double lo = g.xmin, hi = g.xmax;
        // With a single x there is no range to extend, so the line is stretched to a thousand
        // times its size each way: x = 5 gives -5000 to 5000.
        if (lo == hi) lo = -1000 * std::fabs(lo), hi = 1000 * std::fabs(hi);
        // Twice the span of the data and the mean, to each side of the mean, so the line passes
        // the axis on both ends. For x from 0 to 10 with mean 4 it runs from -16 to 24.
        const double e = 2 * (std::max(hi, mean) - std::min(lo, mean));
        g.lx[0] = mean - e, g.lx[1] = mean + e, g.ly[0] = b0 + b1 * g.lx[0], g.ly[1] = b0 + b1 * g.lx[1];
        next = 2;
    }
    if (plan.vzero) {
        // One data range beyond each end: y from -2 to 3 gives a line from -7 to 8. The pairs are
        // filled in the order fitted, vertical, horizontal, because fill_series takes line k from
        // position 2k.
        g.lx[next] = g.lx[next + 1] = 0, g.ly[next] = 2 * g.ymin - g.ymax, g.ly[next + 1] = 2 * g.ymax - g.ymin;
        next += 2;
    }
    if (plan.hzero) g.lx[next] = 2 * g.xmin - g.xmax, g.lx[next + 1] = 2 * g.xmax - g.xmin, g.ly[next] = g.ly[next + 1] = 0;
}

// The axes of one destination: preset tick lists or the data ranges.
void fill_axes(const plot_statement& t, graph_context* g, const graph_points& pts) {
    int32_t ticks = 0;
    if (t.haxis) {
        const double* v = list_of(t.node, plot_cell::haxis, &ticks);
        // The renderer is handed the statement's own list, hence the cast; preset marks the values
        // as given, so the data range is not set for this axis.
        g->haxis->ticks->values = const_cast<double*>(v);
        g->haxis->ticks->count = ticks;
        g->haxis->ticks->preset = 1;
    } else {
        g->haxis->spec->data_min = pts.xmin, g->haxis->spec->data_max = pts.xmax, g->haxis->spec->intervals = 8;
    }
    if (t.vaxis) {
        const double* v = list_of(t.node, plot_cell::vaxis, &ticks);
        g->vaxis->ticks->values = const_cast<double*>(v);
        g->vaxis->ticks->count = ticks;
        g->vaxis->ticks->preset = 1;
    } else {
        g->vaxis->spec->data_min = pts.ymin, g->vaxis->spec->data_max = pts.ymax, g->vaxis->spec->intervals = 6;
    }
}

// The reference lines, colours, annotation and entry name of one
// destination; the text colour in ctext.
void fill_appearance(const plot_statement& t, graph_context* g, char (&ctext)[16]) {
    const statement_node* node = t.node;
    // The horizontal and vertical reference lines are handled alike: the tuple names the set, the
    // cell of the values, the cell of the line pattern and the cell of the colour.
    for (auto [set, cell, pattern_cell, color_index] :
         {std::tuple<reference_line_set*, int, int, int>{g->href_set, plot_cell::href, plot_cell::lhref, plot_cell::chref},
          std::tuple<reference_line_set*, int, int, int>{g->vref_set, plot_cell::vref, plot_cell::lvref, plot_cell::cvref}}) {
        if (set == nullptr || !given(node, cell)) continue;
        int32_t k = 0;
        set->values = const_cast<double*>(list_of(node, cell, &k));
        // The set counts in 16 bits, so a longer list is cut at 32767 values.
        set->count = static_cast<int16_t>(std::min(k, 32767));
        set->preset = 1;
        set->value_type = 1;
        set->pattern = given(node, pattern_cell) ? static_cast<int16_t>(node->cells[pattern_cell].number) : 2;
        color_cell(t, color_index, set->color);
    }
    // A frame colour that asks for no fill passes through here unchanged, since check_colors does
    // not mark it as unknown.
    color_cell(t, plot_cell::cframe, g->frame_fill);
    char caxis[16];
    color_cell(t, plot_cell::caxis, caxis);
    std::memcpy(g->haxis->line_color, caxis, 16);
    std::memcpy(g->vaxis->line_color, caxis, 16);
    color_cell(t, plot_cell::ctext, ctext);
    for (graph_axis* a : {g->haxis, g->vaxis}) {
        std::memcpy(a->label_style.color, ctext, 16);
        std::memcpy(a->ticks->style.color, ctext, 16);
    }
    if (g->legend != nullptr) std::memcpy(g->legend->texts[1], ctext, 16);
    const procedure_state* s = t.s;
    g->annotate_plot = given(node, plot_cell::annotate) ? node->cells[plot_cell::annotate].handle : nullptr;
    g->annotate_proc = s->graphics->annotate_data_set;
    g->input_member = s->input_member;
    // A length of 0 means that no name was given; the 8-character plot name of the graphics state
    // is then used as the entry name.
    g->name_length = static_cast<int16_t>(copy_cell_length(node, plot_cell::name, 256));
    if (g->name_length > 0) copy_cell(node, plot_cell::name, g->name_text, 256);
    else std::memcpy(g->entry_name, s->graphics->plot_name, 8);
    copy_cell(node, plot_cell::description, g->description, 256);
}

// The series of one destination: the requests' points, then the extra
// lines.
void fill_series(const plot_statement& t, const graph_plan& plan, graph_context* g, const graph_points& pts,
                 plot_variable& xv, plot_variable& yv, const plot_variable* labels) {
    const procedure_state* s = t.s;
    const statement_node* node = t.node;
    for (int32_t k = 0; k < plan.data_series; ++k) {
        // The series only point at the points, at xv and at yv. These must therefore live until
        // the graph is rendered, and values written later, as by place_cp_lines and sort_by_x,
        // still reach the drawing.
        graph_series& e = g->series[k];
        e.x_variable = &xv, e.y_variable = &yv;
        e.x_preset = e.y_preset = 1;
        e.x_values = pts.xs[k], e.y_values = pts.ys[k], e.count = e.y_count = pts.n;
        if (plan.kind == plot_kind::ridge_trace) {
            // One joined series per regressor, labelled with its name.
            const char* name = s->column_names[t.ridge.columns[k]];
            e.label_length = static_cast<int16_t>(std::min<int64_t>(trimmed_length(name, s->name_width), 256));
            std::memcpy(e.label, name, static_cast<size_t>(e.label_length));
            e.interpolation = 'J';
            e.line_pattern = 2;
            continue;
        }
        // The labels come in pairs, x at 2k and y at 2k + 1, while the label reads y*x.
        request_label(labels[2 * k + 1], labels[2 * k], e);
        // The members after the first are the bands, drawn as joined lines. Joining follows the
        // order of the points, which is why draw_destination sorts them by x before rendering.
        if (plan.band && k > 0) {
            e.interpolation = 'J';
            e.line_pattern = 1;
            std::memcpy(e.symbol_name, "POINT   ", 8);
        }
    }
    for (int32_t k = 0; k < plan.lines; ++k) {
        graph_series& e = g->series[plan.member_count + k];
        e.x_variable = &xv, e.y_variable = &yv;
        e.x_preset = e.y_preset = 1;
        e.x_values = pts.lx + 2 * k, e.y_values = pts.ly + 2 * k, e.count = e.y_count = 2;
        e.interpolation = 'J';
        if (plan.cp_lines > 0) {
            // Cp = p, then the Hocking line.
            const bool hocking = k == 1;
            e.line_pattern = hocking ? 2 : 1;
            std::memcpy(e.symbol_name, "POINT   ", 8);
            // The first line takes the Mallows colour when there is one and otherwise the Hocking
            // colour, which must then be given for the lines to exist.
            const int cell = hocking || !given(node, plot_cell::cmallows) ? plot_cell::chocking : plot_cell::cmallows;
            color_cell(t, cell, e.line_color);
            std::memcpy(e.symbol_color, e.line_color, 16);
            const char* text = "CP = P";
            int32_t length = 6;
            if (hocking &&
                get_catalog_text(s->has_intercept != 0 ? msg::hocking_line_label : msg::hocking_line_label_no_intercept,
                                 &text, &length) != 0)
                text = "", length = 0;
            e.label_length = static_cast<int16_t>(std::clamp(length, 0, 256));
            std::memcpy(e.label, text, static_cast<size_t>(e.label_length));
            continue;
        }
        e.line_pattern = given(node, plot_cell::lline) ? static_cast<int16_t>(node->cells[plot_cell::lline].number) : 2;
        color_cell(t, plot_cell::cline, e.line_color);
        std::memcpy(e.symbol_name, "NONE    ", 8);
        // The line and the points share one legend index and one label, so the fitted or zero line
        // does not appear as a quantity of its own.
        e.legend_index = 1;
        g->series[0].legend_index = 1;
        std::memcpy(e.label, g->series[0].label, static_cast<size_t>(g->series[0].label_length));
        e.label_length = g->series[0].label_length;
    }
    if (g->legend != nullptr) {
        g->legend->title->length = 4;
        std::memcpy(g->legend->title->text, "Plot", 4);
        g->legend->caller_value = t.legend_reference;
        if (plan.code < 2) g->legend->wanted = 1;
    }
}

// The Cp = p and Hocking lines across the laid-out horizontal axis, a step
// beyond its end ticks.
void place_cp_lines(const procedure_state* s, const graph_context* g, graph_points& pts) {
    // The lines need the final ticks, so this runs after graph_layout; with fewer than two ticks
    // there is no step to take.
    if (g->haxis->ticks == nullptr || g->haxis->ticks->count < 2) return;
    const double* v = g->haxis->ticks->values;
    const double step = v[1] - v[0];
    const double lo = v[0] - step, hi = v[g->haxis->ticks->count - 1] + step;
    // The number of columns before the first dependent, the intercept's column 0 included.
    const double pfull = s->nvars - s->ndep + 1;
    pts.lx[0] = lo, pts.lx[1] = hi, pts.ly[0] = lo, pts.ly[1] = hi;
    // The second line is y = 2x + 1 - pfull and ends where it meets y = x, at pfull - 1. With
    // pfull = 5 it passes through (1, -2) and ends at (4, 4). It is written even when only one
    // line is drawn; the arrays have the room.
    pts.lx[2] = lo, pts.ly[2] = 2 * lo + 1 - pfull, pts.lx[3] = pts.ly[3] = pfull - 1;
}

// One destination of a graph: fill it, reserve room for the equation and
// the box, lay it out, draw them and render.  0, or 1 on a failure.
int32_t draw_destination(plot_statement& t, const dependent_pass& dp, const graph_plan& plan, graph_context** context,
                         graph_points& pts, plot_variable& xv, plot_variable& yv, const plot_variable* labels) {
    procedure_state* s = t.s;
    graph_context* g = *context;
    fill_axes(t, g, pts);
    char ctext[16];
    fill_appearance(t, g, ctext);
    fill_series(t, plan, g, pts, xv, yv, labels);
    // Room for the equation at the top and the box at the right.
    gfx_text_item& item = g->work->text_item;
    equation_state equation;
    // The equation is planned before the box, as the box gets only the height that is left below
    // it.
    plan_equation(s, t.node, t.pool, item, dp.c, dp.flags_text, g->legend != nullptr, equation);
    box_state box;
    plan_box(t.node, t.p->plot_options, item, equation, box);
    g->inset_units = static_cast<int32_t>(gfx_unit::percent);
    g->inset_left = g->inset_bottom = 0;
    // The insets must be set before graph_layout, which places the plot in what they leave; both
    // are in percent, the unit the plans were measured in.
    g->inset_right = box.width;
    g->inset_top = equation.T;
    for (graph_axis* a : {g->haxis, g->vaxis}) {
        if (a->spec == nullptr) continue;
        // Only a range above 0 and no wider than 1e-12 gets this format for its tick values; a
        // constant axis, with width 0, keeps its usual one.
        const double width = std::fabs(a->spec->data_max - a->spec->data_min);
        if (width > 0 && width <= 1e-12) a->value_decimals = -99, a->value_width = 9;
    }
    if (graph_layout(context) != 0) return 1;
    if (plan.cp_lines > 0) place_cp_lines(s, g, pts);
    if (g->plot_area[3] - g->plot_area[1] <= 0) print_catalog_message(msg::plot_area_without_height);
    // Without a frame to the right of 0 there is nothing to place the text against, and the
    // destination counts as failed.
    if (g->frame_box[2] <= 0) return 1;
    graph_open_segment(g);
    char color_name[16];
    // A blank text colour, whether not given or unknown, is replaced by the default attribute's
    // name before it is resolved.
    if (ctext[0] != ' ') std::memcpy(color_name, ctext, 16);
    else gfx_default_attributes(0, 1, color_name);
    const int32_t text_color = gfx_resolve_name(0, color_name, nullptr);
    draw_equation(t.node, g, item, text_color, equation);
    draw_box(t.p->plot_options, dp.stats, g, item, text_color, box);
    // x and y are sorted together, so the pairs stay intact. On a further destination the points
    // are in order already and the sort only checks them.
    if (plan.band)
        for (int32_t k = 0; k < plan.member_count; ++k) sort_by_x(pts.xs[k], pts.ys[k], pts.n);
    g->description_string = nullptr;
    graph_render(context);
    if (g->error_class == 11) print_catalog_message(msg::reference_values_outside_axis);
    return 0;
}

// skipped goes on with the next graph, no_destination ends the statement without an error, and
// failed ends it with one.
enum class graph_result { drawn, skipped, no_destination, failed };

// One graph of dependent pass dp from request i: points, ranges and lines,
// then the renderer's open, its destinations and finish.
graph_result draw_graph(plot_statement& t, const dependent_pass& dp, int32_t i) {
    procedure_state* s = t.s;
    // Planning marks the requests as done, so a graph that is skipped below is not tried again
    // from another of its members.
    graph_plan plan = plan_graph(t, dp.c, i);
    const int32_t y = t.p->plot_y_codes[i], x = t.xc[i];
    graph_points pts;
    if (!allocate_points(t, plan, pts)) {
        print_catalog_message(msg::no_memory_for_plot);
        return graph_result::failed;
    }
    // Every way out after the allocation goes through here, so that the points of one graph do not
    // pile up in the pool during the statement.
    const auto release = [&](graph_result r) {
        pool_free_unsized(t.pool, pts.block);
        return r;
    };
    if (collect_points(s, plan, dp.d, t.record, t.ridge, pts.xs, pts.ys, &pts.n) != 0) return release(graph_result::failed);
    // The scores come before the ranges and the ranges before the extra lines, which are built
    // from them.
    if (!derive_normal_scores(t, plan, pts)) return release(graph_result::skipped);
    if (!graph_ranges(t, plan, i, pts)) return release(graph_result::skipped);
    // Both axes of a probability plot are shares, so the full range from 0 to 1 replaces that of
    // the data.
    if (x == plot_code::normal_probability || y == plot_code::normal_probability)
        pts.xmin = pts.ymin = 0, pts.xmax = pts.ymax = 1;
    place_extra_lines(t, dp, plan, x, pts);

    uint32_t f = t.flags;
    // A graph of one quantity has no use for a legend unless LEGEND= asks for it; NOLEGEND wins
    // over both.
    if (t.nolegend || (plan.code < 2 && t.legend_reference < 1)) f |= graph_flag::no_legend;
    auto* context = static_cast<graph_context*>(s->graphics->graph_context);
    int32_t status = graph_open(&context, s->output_root, s->output_manager, plan.series, f);
    // The context is kept between graphs, and graph_open may hand back another one. It is stored
    // before the status is looked at, so the state does not hold an old pointer after a failure.
    s->graphics->graph_context = context;
    if (status != 0) return release(graph_result::failed);
    if (context->destinations->count < 1) {
        print_catalog_message(msg::no_graph_destination);
        // The graph was opened, so it has to be finished even with nothing to draw to.
        graph_finish(&context);
        return release(graph_result::no_destination);
    }
    // The GOUT= catalogue, before the destinations are begun.
    std::memcpy(context->graph_library, s->graphics->gout_library, 8);
    if (s->graphics->gout_catalog.text != nullptr) {
        context->catalog_name = s->graphics->gout_catalog.text;
        context->catalog_name_length[0] = context->catalog_name_length[1] = s->graphics->gout_catalog.length;
    }
    plot_variable xv, yv;
    name_of(s, x, xv);
    name_of(s, y, yv);
    // The label belongs to the data axis, the one opposite the probabilities; a code below 1 tells
    // a statistic from a column.
    if (x == plot_code::normal_probability) probability_axis_label(yv, y < 1);
    if (y == plot_code::normal_probability) probability_axis_label(xv, x < 1);
    auto* labels = static_cast<plot_variable*>(
        pool_alloc_flags(t.pool, 2 * sizeof(plot_variable) * std::max(plan.data_series, 1), 0x2002));
    if (labels == nullptr) {
        graph_finish(&context);
        return release(graph_result::failed);
    }
    // Filled per request only. A ridge trace labels its series with the regressor names and does
    // not read these.
    for (int32_t k = 0; k < plan.member_count; ++k) {
        legend_text_of(s, t.xc[plan.members[k]], labels[2 * k]);
        legend_text_of(s, t.p->plot_y_codes[plan.members[k]], labels[2 * k + 1]);
    }
    graph_result result = graph_result::drawn;
    for (context->destination_index = 0; context->destination_index < context->destinations->count;
         ++context->destination_index) {
        status = graph_begin(&context);
        // This status passes over one destination; the others are still drawn and the graph is no
        // failure.
        if (status == -80) continue;
        if (status != 0 || draw_destination(t, dp, plan, &context, pts, xv, yv, labels) != 0) {
            result = graph_result::failed;
            break;
        }
    }
    // Also reached after a failed destination, so the graph opened above is closed in every case.
    graph_finish(&context);
    pool_free_unsized(t.pool, labels);
    return release(result);
}

// Opens the output level of dependent column c inside "Plots".
void* open_dependent_level(procedure_state* s, int32_t c) {
    const char* name = s->column_names[c];
    // The new handle must stay the first cell, since it is read back from there after the group is
    // created. The caller closes the level.
    pxo_attribute cells[] = {cell_new_handle(pxo_key::new_handle),
                             cell_string(pxo_key::name, make_string(name, trimmed_length(name, s->name_width)))};
    pxo_send(s->output_manager, pxo_op::create_group, cells);
    return cells[0].value.address;
}

}  // namespace

int32_t draw_plot_statement() {
    procedure_state* s = current_state();
    if (s == nullptr || s->current_statement == nullptr) return statement_result::error;
    // A fit without observations has nothing to plot; it is noted, but the statement counts as
    // done.
    if (s->sum_freqs_used == 0) {
        print_catalog_message(msg::plot_without_observations);
        return statement_result::done;
    }
    plot_statement t;
    t.s = s;
    t.node = s->current_statement;
    t.p = &s->plots;
    t.c0 = s->nvars - s->ndep + 1;
    t.count = s->plots.plot_request_count;
    read_statement_options(t);

    begin_model_output_mode(-1);
    pxo_attribute group_cells[] = {cell_new_handle(pxo_key::new_handle),
                                   cell_string(pxo_key::name, make_string("Plots", 5)),
                                   cell_string(pxo_key::label, make_message_string(msg::plots_level_label))};
    pxo_send(s->output_manager, pxo_op::create_group, group_cells);
    t.plots_group = group_cells[0].value.address;

    int32_t rc = statement_result::done;
    // On failure the loop below does not run, but the group is still closed and the pool
    // destroyed.
    if (!allocate_working_storage(t)) {
        print_catalog_message(msg::no_memory_for_plot);
        rc = statement_result::error;
    }
    bool no_destination = false;
    for (int32_t d = 0; d < s->ndep && rc == statement_result::done; ++d) {
        dependent_pass dp;
        dp.d = d;
        dp.c = t.c0 + d;
        s->current_dependent = dp.c;
        // With one common model the dependents share the swept flags; otherwise each has its own
        // row of nvars + 1 characters in the saved ones.
        dp.flags_text = s->common_model == 1 ? s->swept_flags : s->saved_swept_flags + d * (s->nvars + 1);
        // Each dependent's graphs come under its own title; several
        // dependents are each drawn from their own fit, in a level of their
        // own.
        dependent_title(s, dp.c);
        void* level = nullptr;
        if (s->ndep > 1) {
            // Several dependents are swept again one by one. This has to precede fit_statistics
            // and the fitted lines, which read the swept matrix, and the flags are then taken from
            // the fresh sweep.
            rc = refit_model_sweep(1, 0);
            if (rc != statement_result::done) break;
            dp.flags_text = s->swept_flags;
            level = open_dependent_level(s, dp.c);
        }
        select_dependent_requests(t, d, dp.c);
        // An error here stops the graphs through the loop condition and not by a return, so the
        // level opened above is still closed.
        if (scan_plot_ranges() != 0) rc = statement_result::error;
        dp.stats = fit_statistics(s, dp.c, d, t.p->plot_options.nostat != 0);
        for (int32_t i = 0; i < t.count && rc == statement_result::done; ++i) {
            // Skips requests of other dependents and those already drawn as part of an earlier
            // graph.
            if (t.xc[i] == 0 || t.done[i] != 0) continue;
            const graph_result r = draw_graph(t, dp, i);
            if (r == graph_result::failed) rc = statement_result::error;
            if (r == graph_result::no_destination) no_destination = true;
            if (no_destination) break;
        }
        if (level != nullptr) pxo_close(level);
        if (no_destination) break;
    }
    pxo_close(t.plots_group);
    // Without a destination no graph came out, so a note on missing bands would only mislead.
    if (t.bands_dropped && !no_destination) print_catalog_message(msg::bands_dropped);
    if (t.pool != nullptr) pool_destroy(t.pool);
    return rc;
}

}  // namespace lfx
