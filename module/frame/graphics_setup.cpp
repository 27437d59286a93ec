// The step's graphics: the device-graphics descriptor (GOUT= catalog,
// entry name, ANNOTATE=) and the PLOTS= option decoded into one byte per
// plot, panel or option, which the plotting code reads instead of the PROC
// statement.
#include <algorithm>
#include <cstring>

#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/text.h"
#include "frame/subsystems.h"

namespace lfx {

namespace {

bool given(const statement_node* node, int c) { return c < node->cell_count && node->cells[c].flag != 0; }

void make_descriptor(procedure_state* state, statement_node* proc) {
    if (option_bit(proc, 27)) {
        print_catalog_message(msg::graphics_option_device);
        if (option_bit(proc, 30)) print_catalog_message(msg::graphics_and_lineprinter);
    }
    if (option_bit(proc, 30)) return;
    auto* g =
        static_cast<graphics_descriptor*>(pool_alloc_flags(context()->step_pool, sizeof(graphics_descriptor), 0x3006));
    if (g == nullptr) return;
    state->graphics = g;
    g->annotate_data_set = given(proc, 15) ? proc->cells[15].handle : nullptr;
    g->gout_catalog.capacity = g->gout_catalog.length = 0;
    g->gout_catalog.text = nullptr;
    std::memset(g->gout_library, ' ', sizeof g->gout_library);
    const char* text = "GSEG";
    int64_t length = 4;
    if (proc->cell_count > 17 && proc->cells[16].kind != 0) {
        const auto* library = static_cast<const counted_text*>(proc->cells[16].pointer);
        if (library != nullptr)
            std::memcpy(g->gout_library, library->text, std::min<size_t>(library->length, sizeof g->gout_library));
        const auto* catalog = static_cast<const counted_text*>(proc->cells[17].pointer);
        text = catalog != nullptr ? catalog->text : nullptr;
        length = catalog != nullptr ? catalog->length : 0;
    }
    if (length < 0) return;
    const int64_t capacity = length == 0 ? 32 : std::min<int64_t>(length, 32);
    char* buffer = static_cast<char*>(pool_alloc_flags(context()->procedure_pool, capacity, 0x2000));
    if (buffer == nullptr) return;
    std::memset(buffer, ' ', static_cast<size_t>(capacity));
    g->gout_catalog.text = buffer;
    g->gout_catalog.capacity = static_cast<int16_t>(capacity);
    g->gout_catalog.length = static_cast<int16_t>(std::min<int64_t>(length, 32));
    if (text == nullptr || length == 0 || text[0] == '\0') {
        buffer[0] = ' ';
    } else {
        copy_blank_padded(text, static_cast<int32_t>(g->gout_catalog.length), buffer,
                          static_cast<int32_t>(g->gout_catalog.length));
    }
    std::memcpy(g->plot_name, "LFX     ", 8);
    std::memset(g->plot_description, ' ', sizeof g->plot_description);
}

// The PLOTS= elements.
void decode_plots(procedure_state* state, statement_node* proc) {
    auto b = [&](int k) -> int { return option_bit(proc, k) ? 1 : 0; };
    uint8_t* e = state->plots_flags;
    const bool plots = b(132) != 0;
    if (!state->graphics_on && plots && !b(36)) print_catalog_message(msg::plots_with_graphics_off);
    if (state->graphics_on && state->proc_noprint) {
        state->graphics_on = 0;
        if (plots) print_catalog_message(msg::graphics_with_noprint);
    }
    if (b(36)) state->graphics_on = 0;

    const int A = b(35);
    const int D = b(37) ? A : 1;
    const int U = b(32);
    const int L = b(153);
    state->plots_modellabel = static_cast<uint8_t>(b(133));
    state->plots_useall = static_cast<uint8_t>(b(134));
    state->max_points = given(proc, 18) ? static_cast<int32_t>(proc->cells[18].number) : 5000;
    state->max_points_secondary = given(proc, 25) ? static_cast<int32_t>(proc->cells[25].number) : 150000;
    if (b(31)) state->max_points = state->max_points_secondary = 2147483647;

    auto set = [&](int k, int v) { e[k] = static_cast<uint8_t>(v); };
    set(0, b(39) + D);
    set(1, b(44) + U);
    set(2, b(131));
    const int diagnostics = b(38) + D;
    const int unpacked = diagnostics != 0 ? b(43) + U : 0;
    set(3, unpacked != 0 && A == 0 ? 0 : diagnostics);
    set(4, unpacked);
    set(5, b(156) + L);
    const int E = (unpacked != 0 || A) ? 1 : 0;
    static constexpr int singles[][2] = {{6, 47}, {7, 48}, {8, 49}, {10, 50}, {12, 51}, {14, 52}, {15, 53}, {17, 54}};
    for (auto [k, keyword] : singles) set(k, b(keyword) + E);
    static constexpr int labels[][2] = {{9, 157}, {11, 158}, {13, 159}, {16, 151}, {18, 152}};
    for (auto [k, keyword] : labels) set(k, b(keyword) + L);
    const bool diagnostics_none = b(105) || b(55);
    set(19, b(142) + A + (unpacked != 0 && diagnostics_none ? 1 : 0));
    set(20, b(160) + L);

    // The statistics of an inset: the plot's own STATS= or the global one.
    auto inset = [&](int own, int first_element, int mode_element, int mode_default, int mode_none) {
        const int base = b(own) ? own : 55;  // given bit; NONE, DEFAULT, ALL, ( follow it
        const int none = b(own) ? own + 1 : 55;
        const int all = b(own) ? own + 3 : 57;
        const int list = b(own) ? own + 4 : 58;
        const int first = b(own) ? own + 5 : 59;
        const int list_default = b(own) ? own + 22 : 76;
        (void)base;
        set(mode_element, b(none) ? mode_none : mode_default);
        const int S = (b(list_default) || !b(list)) ? 1 : 0;
        const int T = b(all);
        for (int i = 0; i < 17; ++i) set(first_element + i, b(first + i) + (i < 6 ? S : T));
    };
    inset(104, 22, 21, 1, 2);
    set(39, b(40) + D);
    set(40, b(45) + U);
    set(48, b(42) + D);
    set(49, b(150) + U);
    set(50, b(149));
    set(51, b(154));
    set(52, b(155));
    set(96, b(41) + D);
    set(97, b(41));
    set(98, b(127) || b(128) ? 1 : 0);
    set(99, b(127) || b(129) ? 1 : 0);
    inset(79, 101, 100, 1, 0);
    if (b(135)) {
        set(120, 1);
        if (!b(136)) {
            print_catalog_message(msg::predictions_plot_needs_x);
            set(120, 0);
        }
        set(128, b(137) || b(138) ? 1 : 0);
        set(129, b(137) || b(139) ? 1 : 0);
        set(130, e[120] != 0 ? b(140) + U : 0);
        set(131, b(141));
    }
    set(132, b(143) + A);
    set(133, b(144) + U);
    set(134, b(145) + L);
    set(135, b(146));
    set(136, b(147) + A);
    set(137, b(148) + L);
    set(138, b(161) + A);
    set(141, b(162) + U);
    set(142, b(161));
    int label_mode = (b(163) || L) ? 1 : b(164) ? 2 : 0;
    if (label_mode == 2 && e[141] == 0) {
        label_mode = 1;
        print_catalog_message(msg::criterion_labels_need_plots);
    }
    set(144, label_mode);
    set(140, A || (b(183) && e[141] == 0) ? 1 : 0);
    const int P = (A || e[141] != 0) ? 1 : 0;
    const int Q = e[141] != 0 ? e[144] : 0;
    static constexpr int criteria[][4] = {{145, 165, 166, 167}, {147, 168, 169, 170}, {149, 171, 172, 173},
                                          {151, 174, 175, 176}, {153, 177, 178, 179}, {155, 180, 181, 182}};
    bool any_label = b(163) || b(164);
    for (auto [k, keyword, label, labelvars] : criteria) {
        set(k, b(keyword) + P);
        set(k + 1, b(label) ? 1 : b(labelvars) ? 2 : Q);
        any_label = any_label || b(label) || b(labelvars);
    }
    set(143, any_label ? 1 : 0);

    state->ridge_plot_max_vars = b(130) ? -1 : given(proc, 20) ? static_cast<int32_t>(proc->cells[20].number) : 0;
    if (b(135) && b(136)) {
        const statement_cell& x = proc->cells[19];
        if (x.pointer == nullptr) end_step(1012, 0);
        state->prediction_x_variable = static_cast<const int32_t*>(x.pointer)[0];
    }
    if (!state->graphics_on)
        for (int k : {0, 3, 6, 7, 8, 10, 12, 14, 15, 17, 19, 39, 48, 96, 120, 132, 136, 138}) e[k] = 0;
}

}  // namespace

void setup_graphics(procedure_state* state, statement_node* proc) {
    if (!state->is_lfx_proc) {
        state->max_points = 5000;
        state->max_points_secondary = 150000;
        return;
    }
    make_descriptor(state, proc);
    decode_plots(state, proc);
}

void late_plot_adjustments(procedure_state* state) {
    if (state->freq_count > 0) {
        if (state->plots_flags[2]) {
            state->plots_flags[2] = 0;
            print_catalog_message(msg::diagnostics_panel_with_freq);
        }
        if (state->plots_flags[131]) {
            state->plots_flags[131] = 0;
            print_catalog_message(msg::residual_plot_with_freq);
        }
    }
    if (state->in_database && state->graphics_on) {
        state->graphics_on = 0;
        state->indb_note_counts[indb_counter(msg::indb_graphics_off)] = 1;
    }
}

}  // namespace lfx
