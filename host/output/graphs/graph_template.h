// Graph templates as data.  A template is a grid of cells; a cell is an
// axis frame with layers (scatter, series, band, needle, histogram with
// density curves, box, quantile plots, reference lines, labels, heat map)
// that name table columns.  Texts and column names may refer to the
// graph's dynamic variables: "$_XVAR" is the variable's value, and "%d" in a
// repeated cell is its slot number.  One layout engine (graph_layout.cpp)
// draws every template.
#pragma once

#include <string>
#include <vector>

#include "output/output_tree.h"

namespace lfxhost::output::graphs {

enum class layer_kind {
    scatter,     // x, y; marker by style
    series,      // x, y joined in x order; one line per group column value
    band,        // x, lower (y) and upper (y2) filled
    needle,      // x, y: a line from 0 to each point
    histogram,   // y binned, with normal and kernel density curves
    box,         // y: a box plot with its outliers
    qq,          // y against normal quantiles, with the line of mean and sd
    quantile,    // y (centred when `centre`) against its proportion
    href,        // horizontal reference line at `value`
    vref,        // vertical reference line at `value`
    line,        // y = value + slope * x
    labels,      // the text of column `label` beside (x, y) where it is not blank
    heat,        // x, y counted on a grid of rectangles
    loess,       // the loess smooth of y against x (span 0.75; y2: the weights), a line
};

struct layer_spec {
    layer_kind kind = layer_kind::scatter;
    std::string x, y, y2;  // columns (or "$VAR" naming a column)
    std::string label;     // labels and box: the label column; series: the group column
    std::string value;     // expression of the reference value (dynamic variables by name)
    std::string slope;     // line: expression of the slope
    std::string when;      // drawn only when this variable is set (non-empty, not 0)
    std::string legend;    // legend text, when the layer has an entry
    int style = 0;         // colour and marker: 0 data, 1 fit, 2 highlight, 3 reference, 4 limits, 5 wide limits
    bool centre = false;
    // band: when this variable is on (a weighted fit), the limits drawn are
    // those of an observation of weight 1, PredictedValue -+ t sqrt(_MSE +
    // StdErrMeanPredict^2), t read off the confidence limits of the mean.
    std::string unit_weight;
};

struct cell_spec {
    std::string title;
    std::string xlabel, ylabel;  // texts; "" takes the x or y column's label
    std::vector<layer_spec> layers;
    std::string xaxis_type, yaxis_type;  // "$VAR" giving "LOG" or "LINEAR"
    std::string ymin, ymax;              // expressions of a wanted view range (missing: data)
    bool repeat = false;                 // one cell per slot 1.."_NPLOTS"
    bool symmetric_y = false;            // y range symmetric about 0
};

struct graph_template {
    std::string name;
    int rows = 1, columns = 1;
    std::vector<cell_spec> cells;
    bool grid_from_variables = false;  // rows and columns from "_NROWS" and "_NCOLS"
    std::string stats;                 // "fit": a box of the fit statistics per "_SHOW..." switches
    std::string title = "";            // graph title; "" takes the graph's label
    int width = 640, height = 480;     // of the whole graph (cells share it)
};

// The template of that name, case-insensitively; null when none.
const graph_template* find_graph_template(const std::string& name);

// The SVG picture of a graph node (its template, data and dynamics).  A
// marker of a layer whose centre falls on the pixel of an identical marker
// drawn before it is drawn once; a layer of many markers is drawn as one PNG
// picture of the plot (marker_raster.h), axes and texts staying lines.
// A picture of a million points takes seconds: half a second after an
// interrupt (kernel/interrupt.h) the drawing stops with drawing_stopped,
// and the picture is left out.
std::string render_graph_svg(const node& n);
struct drawing_stopped {};

// Test hook: draws every marker as its own element, as many as there are
// points (on by default: identical markers on one pixel are drawn once, and
// dense layers as pictures).
void set_marker_merging(bool on);

}  // namespace lfxhost::output::graphs
