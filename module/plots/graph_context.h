// The graph renderer of device plots: its records (graph context, axes,
// tick sets, reference lines, legend, series) and operations.  A plot is
// opened (graph_open), begun per output destination (graph_begin), filled
// by its caller, laid out (graph_layout), drawn into a graph segment
// (graph_open_segment, graph_render), and finished (graph_finish); the
// context is closed once at the end of the step (graph_close).  Positions
// are in graph units (percent of the graph's width and height).
#pragma once

#include <cstddef>
#include <cstdint>

#include "contract/graphics_records.h"
#include "contract/host_context.h"

namespace lfx {

struct text_style {
    double angle;     // degrees
    double rotation;  // of the characters
    float height;     // 0: the partner's or the device's
    int32_t height_unit;
    int32_t color_handle;  // -1 none
    uint8_t device_text;
    char color[16];
    char font[8];
    char justification;  // 'L', 'C', 'R'
};

struct tick_spec {
    double data_min;  // 1.7976931348623157e308: unset
    double data_max;  // 2.2250738585072014e-308: unset
    int32_t intervals;
    int32_t flags;
    int32_t mantissa_count;
    double mantissas[10];
};

struct tick_set {
    text_style style;
    double* values;
    char* texts;  // 32 characters per tick
    gfx_legend_descriptor* descriptors;
    int32_t count;
    int16_t minor_count;
    uint8_t preset;
    uint8_t value_type;
};

struct tick_mark_style {
    double length;
    int16_t thickness;
    char color[16];
};

struct counted_label {
    int16_t length;
    char text[256];
};

// Axis flags.
namespace axis_flag {
inline constexpr uint32_t not_drawn = 0x2, no_label = 0x10, no_marks = 0x20, no_values = 0x40, no_minor = 0x80,
                          frame_line = 0x100;
}

struct graph_axis {
    int16_t line_pattern;
    int16_t line_thickness;
    char line_color[16];
    text_style label_style;
    tick_spec* spec;
    tick_set* ticks;
    tick_mark_style* marks;
    counted_label* label;
    double label_offset, label_gap, value_gap, start_offset, end_offset;  // -1 unset
    int32_t value_decimals;
    uint32_t flags;
    int32_t number;  // 1 vertical, 2 horizontal, 3 right, 4 top
    int16_t value_width;
};

struct reference_line_set {
    int16_t pattern;
    int16_t thickness;
    char color[16];
    double* values;
    uint8_t preset;
    int16_t count;
    uint8_t value_type;
};

struct legend_record {
    counted_label* title;      // the legend label
    char* buffers;             // 256 characters per entry
    gfx_legend_descriptor* descriptors;
    int32_t caller_value;      // handed to the host
    int16_t allocated;
    int16_t wanted;            // -1 one per series
    int16_t settings[2];
    char texts[3][16];         // the second is the CTEXT= colour
    int32_t options;
};

// The host variable record of an axis quantity.
struct plot_variable {
    int16_t name_length;
    char name[32];
    int16_t label_length;
    char label[256];
    uint8_t type;  // 1 numeric
    uint8_t has_format;
    char format[32];
    int16_t format_width;
    int16_t format_decimals;
};

struct graph_series {
    plot_variable* x_variable;
    double* x_values;
    int32_t count;
    uint8_t x_preset;
    plot_variable* y_variable;
    double* y_values;
    int32_t y_count;
    uint8_t y_preset;
    double baseline;
    int32_t legend_index;
    int16_t line_pattern;
    char line_color[16];
    char symbol_color[16];
    char symbol_name[8];
    char interpolation;  // '0' the definition's, 'J', 'N', 'T', else none
    int16_t label_length;
    char label[256];
    char status;  // 'n' not drawn
};

struct axis_slot {
    double length, spacing, label_across, label_along, value_across, value_along, scale, offset;
};

// Graph flags.
namespace graph_flag {
inline constexpr uint32_t frame_lines = 0x1, href = 0x2000, vref = 0x4000, no_legend = 0x80000,
                          no_annotate = 0x100000, preset_h = 0x200000, preset_v = 0x400000;
}

struct graph_work {
    double area[4];
    gfx_text_item text_item;
    double rotation[6];
    float extent[8];
    double* points;
    int64_t point_capacity;
    void* environment;
    void* device;
    void* segment;
    gfx_symbol_definition* symbols;
    int32_t symbol_capacity;
    gfx_symbol_request* symbol_request;
    axis_slot slots[4];
    int32_t slot_count;
    memory_pool* pool1;
    memory_pool* pool2;
    double x_origin, y_origin;
    uint32_t flags;
    uint32_t state;  // 0x1 context made by graph_open, 0x4 annotate on, 0x8 segment open
    int32_t series_allocated;
    char library[8];
    gfx_catalog_name catalog;
    char catalog_text[33];
    char entry_name[8];  // as the host made it
    gfx_destination* destination;
    // One filed entry per destination of the current plot.
    gfx_catalog_entry* entries;
    int32_t entry_capacity;
    void* graph_object;
};

struct graph_context {
    double frame_box[4];
    double inner_box[4];
    double plot_area[4];
    void* root_object;
    void* pxo_manager;
    double inset_left, inset_right, inset_bottom, inset_top;
    int32_t inset_units;
    graph_work* work;
    graph_axis* haxis;
    graph_axis* vaxis;
    graph_axis* raxis;
    graph_axis* taxis;
    reference_line_set* href_set;
    reference_line_set* vref_set;
    legend_record* legend;
    graph_series* series;
    memory_pool* pool;
    void* annotate_plot;
    void* annotate_proc;
    void* input_member;
    void* member_label;
    uint32_t graph_flags;
    int32_t series_count;
    int32_t member_label_length;
    uint32_t size_units;
    int16_t error_class;
    int16_t error_number;
    char description[256];
    char entry_name[8];
    int16_t name_length;
    char name_text[256];
    char graph_library[8];
    int16_t catalog_name_length[2];
    const char* catalog_name;
    char frame_fill[16];
    void* entry_name_string;
    void* description_string;
    gfx_destination_list* destinations;
    int32_t destination_index;
};

// A field of n characters that holds only blanks (or NULs): a colour,
// font or name field left unset.
inline bool blank_field(const char* field, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (field[i] != ' ' && field[i] != '\0') return false;
    return true;
}

// Tick result of nice_scale.
struct tick_result {
    double first;
    double last;
    double increment;
    int32_t mantissa_index;
};

// Renderer lifecycle.
int32_t graph_open(graph_context** context, void* root, void* manager, int32_t series_count, uint32_t flags);
int32_t graph_begin(graph_context** context);
int32_t graph_finish(graph_context** context);
int32_t graph_close(graph_context** context);

// Layout.
int32_t graph_layout(graph_context** context);
int32_t graph_text(graph_context* c, const text_style* style, const char* text, int32_t length, int32_t begin);
void graph_text_extent(const float* box, double angle, double* width, double* height);
int32_t graph_plot_area(graph_context* c);

// Axes and ticks.
int32_t graph_axis_layout(graph_context* c, graph_axis* axis, const plot_variable* variable);
// `decimals`: those the tick values will show (-1: chosen by the values).
int32_t graph_choose_ticks(graph_context* c, graph_axis* axis, int32_t decimals = -1);
int32_t nice_scale(double minimum, double maximum, int32_t intervals, int32_t mantissa_count, const double* mantissas,
                   tick_result* result);

// Drawing.
int32_t graph_open_segment(graph_context* c);
int32_t graph_render(graph_context** context);
// Whether a CFRAME= field asks for no fill: blank, NONE or EMPTY in any case.
bool frame_left_empty(const char* fill);

}  // namespace lfx
