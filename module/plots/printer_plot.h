// The printer-plot library: character plots in the listing.
//
// A pct_grid is a framed character plot: a vertical axis at the left, a
// horizontal axis at the bottom, tick marks and labels, the axes' names and
// labels, and a plot area whose cells take one symbol each.  pct_draw_grid
// lays it out and scales both axes; pct_plot_symbol finds the cell of a
// point; pct_print_plot prints the grid as a preformatted block.
//
// A pct_pages page buffer divides each listing page into cells (fractions of
// the page down and across) so that several plots share a page: a grid made
// while a page buffer is attached draws into the buffer's current cell, and
// pct_print_pages prints the pages.  Every write goes through the grid's
// own bounds: nothing is written outside the grid's cell, and a write that
// would be is dropped and counted.
//
// A cell holds one character of one listing column.  Texts are UTF-8: a
// character of several bytes is kept as a marker byte in the cell and its
// code point in a parallel block of four bytes a cell, and an East Asian
// wide character takes two cells (the second a continuation marker); the
// printed lines are UTF-8 again.
#pragma once

#include <cstdint>

#include "contract/host_context.h"
#include "plots/axis_scale.h"

namespace lfx {

// The texts of one axis (names and labels in the session encoding, UTF-8).
struct pct_axis_text {
    const char* name;
    int32_t name_length;
    const char* label;
    int32_t label_length;
    int32_t decimals;         // decimals of the tick labels; -1 automatic
    int32_t label_width = 0;  // width of the tick labels; 0: 12
};

// The tick-label decimals and width of a variable's format (the host's
// descriptor, or null): automatic (-1) and 0 without a format.
void pct_format_of(const void* descriptor, int32_t* decimals, int32_t* width);

// One axis of a page buffer.
struct pct_page_axis {
    uint8_t gap_used;
    double* fractions;
    int32_t count;
    int32_t size;    // page lines, or line size
    int32_t extent;  // the buffer's size on this axis
    int32_t gap;     // 2 lines, 4 columns
    int32_t index;
    double used;
    int32_t cell_extent;
    int32_t cell_start;
};

struct pct_pages {
    uint8_t owns_pool;
    uint8_t dirty;
    memory_pool* pool;
    char* current_page;
    char* first_page;
    int32_t page_chars;  // cells of a page (a page also holds its link and
                         // the code points of its wide cells)
    void* output_name;   // string objects; null: "PCTPlot" and no label
    void* output_label;
    pct_page_axis vertical;
    pct_page_axis horizontal;
};

struct pct_grid {
    uint8_t owns_pool;
    memory_pool* pool;
    char* text;           // total_lines rows of width characters, stride apart
    char* code_points;    // four bytes for each cell of text, same layout
    int32_t stride;
    int32_t total_lines;
    int32_t width;
    pct_pages* pages;     // the page buffer the grid draws into, or null
    char formchar[12];
    int32_t slots;
    // The plot area: rows count upward from origin_line, columns to the right
    // of origin_column.
    int32_t origin_line;
    int32_t origin_column;
    int32_t vertical_cells;
    int32_t horizontal_cells;
    double x_origin, x_per_cell;  // value of column 0 and per column
    double y_origin, y_per_cell;
    uint8_t x_scaled, y_scaled;
    int32_t dropped_writes;
    char outside;  // where a point outside every cell would go (never shown)
};

// Page buffer.  pool null: the buffer makes its own.  fractions as the
// option letters say: "%" percentages, "w" warnings, "m" raise a cell that
// is smaller than 9 lines or 21 columns.  Null on failure (reported).
pct_pages* pct_create(memory_pool* pool, const double* vertical, int32_t vertical_count, const double* horizontal,
                      int32_t horizontal_count, const char* options);
void pct_reset(pct_pages* p);
void pct_first_page(pct_pages* p);
// 0 moved to the next cell, 1 no memory for another page.
int32_t pct_next_page(pct_pages* p);
// One odometer step; 1 when it began a new page.
int32_t pct_count_step(pct_pages* p);
// Prints every page that holds something; 0 or the output status.
int32_t pct_print_pages(pct_pages* p);
// The fraction of the page one cell takes on an axis (1 / VPLOTS).
double pct_fraction(const pct_pages* p, bool vertical_axis);

// Lays the grid out and scales its axes: x and y may be null (no axis); an
// axis whose minimum is missing is not scaled.  The grid comes zeroed with
// its pool set (and pages, when it draws into a page buffer).  0, or -1
// after a message.
int32_t pct_draw_grid(pct_grid* grid, const pct_axis_text* x_text, pct_scale* x, const pct_axis_text* y_text,
                      pct_scale* y);

// The one-byte symbol that shows the first character of a text in a plot
// cell: the character itself when it is ASCII; for another character a byte
// that stands for it (the same byte for the same character for the rest of
// the run; a wide character takes its cell and the next when printed); '?'
// for a control character, a byte that begins no character, or when 64 such
// characters are already in use.
char pct_symbol(const char* text, int32_t length);

// The UTF-8 text of a symbol byte into out (room for 4 bytes); its length.
int32_t pct_symbol_text(char symbol, char* out);

// The cell of (x, y), clamped into the plot area; the symbol is stored when
// the cell is blank.  Null for a coordinate that is not a finite number.
char* pct_plot_symbol(pct_grid* grid, double x, double y, char symbol);

// Prints a grid that is not in a page buffer as a preformatted block named
// name with label; 0 or the output status.
int32_t pct_print_plot(pct_grid* grid, const char* name, void* label);

// FORMCHAR= into 12 frame characters (blanks for what it lacks).
void formchar_fill(char* destination, int32_t length);

// The text of a tick value in at most width characters (decimals -1:
// as many as fit).
int32_t format_tick_value(double value, int32_t width, int32_t decimals, char* field);

}  // namespace lfx
