// Records of the host's device graphics that the graph renderer hands to the
// graphics routines (table 116) and the annotate processor (table 117), and
// the host's destination list that the output manager gives the renderer.
// Sizes and positions are in graph units: percent of the graph's width (x)
// and height (y), origin at the bottom left.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfx {

// Unit codes of gfx_size_to_units.
namespace gfx_unit {
inline constexpr int64_t percent = 1;  // graph units
inline constexpr int64_t points = 2;   // text heights in points
inline constexpr int64_t cells = 4;    // character cells of the device
}  // namespace gfx_unit

// The host's text request.
struct gfx_text_item {
    double angle;           // +0 degrees, 0 horizontal, 90 reading upwards
    int32_t reserved_8;     // +8
    float width;            // +12 written by measuring
    int32_t color;          // +16 colour handle (-1 none)
    int32_t reserved_20;    // +20
    float* extent;          // +24 four corner points (x, y) of the measured text
    void* rotation;         // +32 rotation record
    char font[8];           // +40
    float x, y;             // +48 position
    float height;           // +56
    int32_t reserved_60;    // +60
    int32_t height_unit;    // +64
    int32_t reserved_68;    // +68
    uint32_t flags;         // +72 0x10 attributes given; low bits 1 left, 2 right, 4 centre
    int32_t reserved_76;    // +76
    int16_t length;         // +80
    int16_t reserved_82[3];
    const char* text;  // +88
    int64_t reserved_96;
};
static_assert(sizeof(gfx_text_item) == 104);
static_assert(offsetof(gfx_text_item, color) == 16 && offsetof(gfx_text_item, extent) == 24 &&
              offsetof(gfx_text_item, rotation) == 32 && offsetof(gfx_text_item, font) == 40 &&
              offsetof(gfx_text_item, x) == 48 && offsetof(gfx_text_item, y) == 52 &&
              offsetof(gfx_text_item, height) == 56 && offsetof(gfx_text_item, height_unit) == 64 &&
              offsetof(gfx_text_item, flags) == 72 && offsetof(gfx_text_item, length) == 80 &&
              offsetof(gfx_text_item, text) == 88);

// Marker request: symbols at points (pairs of doubles).
struct gfx_marker_request {
    char font[8];             // +0
    char symbol[8];           // +8
    unsigned char reserved_16[24];
    float height;             // +40
    float second_size;        // +44
    unsigned char reserved_48[8];
    int32_t count;            // +56
    int16_t symbol_number;    // +60
    uint8_t flag;             // +62 0xa0
    uint8_t reserved_63;
    const double* points;     // +64
};
static_assert(sizeof(gfx_marker_request) == 72);
static_assert(offsetof(gfx_marker_request, height) == 40 && offsetof(gfx_marker_request, count) == 56 &&
              offsetof(gfx_marker_request, symbol_number) == 60 && offsetof(gfx_marker_request, points) == 64);

// Line request: a poly-line through points (pairs of doubles).
struct gfx_line_request {
    int32_t count;         // +0
    int16_t pattern;       // +4
    int16_t thickness;     // +6
    uint8_t flag;          // +8 0xe0
    unsigned char reserved_9[7];
    const double* points;  // +16
};
static_assert(sizeof(gfx_line_request) == 24 && offsetof(gfx_line_request, points) == 16);

// Symbol definition: how a series is drawn (symbol, line, colours).
struct gfx_symbol_definition {
    unsigned char reserved_0[268];
    float symbol_height;        // +268
    float reserved_272;
    float second_size;          // +276
    int16_t symbol_number;      // +280 -1 no symbol
    int16_t line_pattern;       // +282
    int16_t line_thickness;     // +284
    unsigned char reserved_286[18];
    char line_color[16];        // +304
    char symbol_color[16];      // +320
    char symbol_font[8];        // +336
    char interpolation_text[8]; // +344
    char interpolation;         // +352
    char symbol_name[8];        // +353
    unsigned char reserved_361[79];
};
static_assert(sizeof(gfx_symbol_definition) == 440);
static_assert(offsetof(gfx_symbol_definition, symbol_number) == 280 &&
              offsetof(gfx_symbol_definition, line_color) == 304 &&
              offsetof(gfx_symbol_definition, interpolation) == 352 &&
              offsetof(gfx_symbol_definition, symbol_name) == 353);

// Legend request: one entry per series, drawn by gfx_segment_description.
struct gfx_legend_descriptor {
    int16_t size;
    int16_t length;
    int32_t reserved;
    const char* text;
};
static_assert(sizeof(gfx_legend_descriptor) == 16);

struct gfx_symbol_request {
    unsigned char reserved_0[112];
    char first_text[16];                       // +112: the legend's first text
    unsigned char reserved_128[224];
    const gfx_legend_descriptor* entries;      // +352
    const gfx_symbol_definition* definitions;  // +360
    unsigned char reserved_368[112];
    int32_t minus_one;                         // +480
    int32_t caller_value;                      // +484
    int32_t entry_count;                       // +488
    int32_t zero;                              // +492
    unsigned char reserved_496[56];
    int16_t title_size;                        // +552
    int16_t title_length;                      // +554
    int32_t reserved_556;
    const char* title;                         // +560
    char second_text[16];                      // +568: the legend's text colour (CTEXT=)
    char third_text[16];                       // +584
    char placement;                            // +600 'B'
    char entry_kind;                           // +601 'E'
    unsigned char reserved_602[102];
};
static_assert(sizeof(gfx_symbol_request) == 704);
static_assert(offsetof(gfx_symbol_request, entries) == 352 && offsetof(gfx_symbol_request, entry_count) == 488 &&
              offsetof(gfx_symbol_request, title) == 560 && offsetof(gfx_symbol_request, placement) == 600 &&
              offsetof(gfx_symbol_request, first_text) == 112 && offsetof(gfx_symbol_request, second_text) == 568);

// One output destination of the output manager.
struct gfx_destination {
    int16_t reserved_0;
    int16_t device_name_length;       // +2
    int32_t reserved_4;
    const char* device_name;          // +8
    int16_t reserved_16;
    int16_t name_length;              // +18
    int32_t reserved_20;
    const char* name;                 // +24
    int16_t reserved_32;
    int16_t style_length;             // +34
    int32_t reserved_36;
    const char* style;                // +40
    int32_t reserved_48;
    int32_t settings[2];              // +52
    int32_t reserved_60[3];
    int32_t switches[2];              // +72
    int32_t color_switch;             // +80
    int32_t reserved_84;
    void* device_list;                // +88
    int64_t reserved_96;
    double horizontal_size;           // +104
    double vertical_size;             // +112
};
static_assert(offsetof(gfx_destination, device_name_length) == 2 && offsetof(gfx_destination, name_length) == 18 &&
              offsetof(gfx_destination, name) == 24 && offsetof(gfx_destination, style) == 40 &&
              offsetof(gfx_destination, settings) == 52 && offsetof(gfx_destination, switches) == 72 &&
              offsetof(gfx_destination, device_list) == 88 && offsetof(gfx_destination, horizontal_size) == 104 &&
              offsetof(gfx_destination, vertical_size) == 112);

struct gfx_destination_entry {
    void* reserved;
    gfx_destination* destination;  // second word
    void* reserved_16;
};
static_assert(sizeof(gfx_destination_entry) == 24);

// The destination list: count at byte 2, entries at byte 8.
struct gfx_destination_list {
    int16_t reserved_0;
    int16_t count;  // +2
    int32_t reserved_4;
    gfx_destination_entry* entries;  // +8
};
static_assert(offsetof(gfx_destination_list, count) == 2 && offsetof(gfx_destination_list, entries) == 8);

// A filed catalogue entry, as the renderer hands it to the output manager.
struct gfx_catalog_entry {
    char library[8];        // +0
    int16_t catalog_length; // +8
    char catalog[32];       // +10
    int16_t eight;          // +42
    char entry_name[8];     // +44
    unsigned char reserved_52[28];
    void* label;            // +80 string object
    void* description;      // +88 string object
    int64_t reserved_96;
};
static_assert(sizeof(gfx_catalog_entry) == 104 && offsetof(gfx_catalog_entry, entry_name) == 44 &&
              offsetof(gfx_catalog_entry, label) == 80 && offsetof(gfx_catalog_entry, description) == 88);

// The entries of one destination handed over by operation 4966: count at
// byte 10, the cells (key 0, type 7: a gfx_catalog_entry) at byte 16.
struct gfx_entry_slot {
    unsigned char reserved_0[10];
    int16_t count;  // +10
    int32_t reserved_12;
    const void* cells;  // +16 pxo_attribute[count]
};
static_assert(sizeof(gfx_entry_slot) == 24 && offsetof(gfx_entry_slot, count) == 10 &&
              offsetof(gfx_entry_slot, cells) == 16);

// Annotate request with its two axis blocks (1096 bytes each).
struct gfx_axis_block {
    unsigned char reserved_0[24];
    double origin_x;     // +24
    double origin_y;     // +32
    double start_offset; // +40
    double end_offset;   // +48
    double length;       // +56
    unsigned char reserved_64[112];
    double first_tick;   // +176
    double last_tick;    // +184
    unsigned char reserved_192[24];
    double angle;        // +216
    unsigned char reserved_224[8];
    double spacing;      // +232
    unsigned char reserved_240[16];
    double scale;        // +256
    double offset;       // +264
    unsigned char reserved_272[216];
    int32_t numeric;     // +488
    int32_t tick_count;  // +492
    int32_t axis_code;   // +496
    unsigned char reserved_500[116];
    const double* ticks; // +616
    unsigned char reserved_624[256];
    char marker;         // +880 'F'
    unsigned char reserved_881[215];
};
static_assert(sizeof(gfx_axis_block) == 1096 && offsetof(gfx_axis_block, scale) == 256 &&
              offsetof(gfx_axis_block, tick_count) == 492 && offsetof(gfx_axis_block, ticks) == 616 &&
              offsetof(gfx_axis_block, marker) == 880);

struct gfx_annotate_request {
    int32_t one;                    // +0
    int32_t zero;                   // +4
    char entry_name[8];             // +8
    void* member;                   // +16
    void* data_set;                 // +24
    void* graph;                    // +32
    double* area;                   // +40
    const gfx_axis_block* haxis;    // +48
    const gfx_axis_block* vaxis;    // +56
};
static_assert(offsetof(gfx_annotate_request, data_set) == 24 && offsetof(gfx_annotate_request, vaxis) == 56);

}  // namespace lfx

namespace lfx {

// The catalogue a graph is filed in, as gfx_device_setting receives it.
struct gfx_catalog_name {
    int16_t length;
    int16_t length_again;
    int32_t reserved;
    const char* text;
};
static_assert(sizeof(gfx_catalog_name) == 16);

}  // namespace lfx
