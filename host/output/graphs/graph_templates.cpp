// The graph templates of the procedure, as data: which columns each graph
// draws, with which layers, in which grid.  The layout engine
// (graph_layout.cpp) reads nothing else.
#include <algorithm>
#include <cctype>

#include "output/graphs/graph_template.h"

namespace lfxhost::output::graphs {

namespace {

using K = layer_kind;

// Base builder for the plotted layers; fields it does not take keep the defaults of layer_spec.
// Callers pass "" as x for layers that work on one column, such as histogram, qq and quantile.
layer_spec L(K kind, std::string x, std::string y, int style = 0) {
    layer_spec l;
    l.kind = kind;
    l.x = std::move(x);
    l.y = std::move(y);
    l.style = style;
    return l;
}
// The value is kept as text, not computed here: "2*_NPARM/_TOTFREQ" stays an expression until a
// graph supplies its variables. line() also builds on this, and then the value is the intercept.
layer_spec ref(K kind, std::string value, int style = 3) {
    layer_spec l;
    l.kind = kind;
    l.value = std::move(value);
    l.style = style;
    return l;
}
layer_spec labels(std::string x, std::string y, std::string label) {
    layer_spec l = L(K::labels, std::move(x), std::move(y));
    l.label = std::move(label);
    return l;
}
// Overwrites both legend and when, so leaving out the third argument clears a condition set
// earlier. The layer is taken by value: a named layer passed in, like smooth or prediction, stays
// unchanged and the result must be used.
layer_spec with(layer_spec l, std::string legend, std::string when = "") {
    l.legend = std::move(legend);
    l.when = std::move(when);
    return l;
}
// The lower limit travels in y and the upper one in y2, so swapping the arguments swaps the edges.
// Style has no default here because the callers tell narrow limits (4) from wide ones (5).
layer_spec band(std::string x, std::string lower, std::string upper, int style) {
    layer_spec l = L(K::band, std::move(x), std::move(lower), style);
    l.y2 = std::move(upper);
    return l;
}
// For a series the label field holds the group column, not text to print: with "ParmName" there is
// one line per value of that column.
layer_spec grouped_series(std::string x, std::string y, std::string group) {
    layer_spec l = L(K::series, std::move(x), std::move(y));
    l.label = std::move(group);
    return l;
}
// Intercept and slope are both expressions: line("0", "1") is the identity line, and line("0",
// "PartialSlope") takes its slope from a variable.
layer_spec line(std::string intercept, std::string slope, int style = 3) {
    layer_spec l = ref(K::line, std::move(intercept), style);
    l.slope = std::move(slope);
    return l;
}
layer_spec centred(layer_spec l) {
    l.centre = true;
    return l;
}

// A box plot of y whose outliers carry the text of the label column.
layer_spec box_labelled(std::string y, std::string label) {
    layer_spec l = L(K::box, "", std::move(y));
    l.label = std::move(label);
    return l;
}

// Sets no axis type, range or repetition; axes, ranged and repeated add those by taking a cell and
// returning the changed copy, so they can be nested in one expression.
cell_spec C(std::string title, std::string xlabel, std::string ylabel, std::vector<layer_spec> layers) {
    cell_spec c;
    c.title = std::move(title);
    c.xlabel = std::move(xlabel);
    c.ylabel = std::move(ylabel);
    c.layers = std::move(layers);
    return c;
}
// Needed for "%d" in the cell's texts and column names to mean a slot number; in slot 2,
// "$_XVAR%d" refers to "$_XVAR2".
cell_spec repeated(cell_spec c) {
    c.repeat = true;
    return c;
}
// Sets both ends at once; pass "" for an end that should follow the data, as the VIF cell does for
// its minimum.
cell_spec ranged(cell_spec c, std::string ymin, std::string ymax) {
    c.ymin = std::move(ymin);
    c.ymax = std::move(ymax);
    return c;
}
cell_spec axes(cell_spec c, std::string xtype, std::string ytype) {
    c.xaxis_type = std::move(xtype);
    c.yaxis_type = std::move(ytype);
    return c;
}

// The cells shared by the single diagnostics graphs and their panel.
cell_spec residual_by_predicted() {
    return C("", "Predicted Value", "Residual",
             {L(K::scatter, "PredictedValue", "Residual"), ref(K::href, "0"),
              labels("PredictedValue", "Residual", "$_OUTLEVLABEL")});
}
cell_spec rstudent_by_predicted() {
    return C("", "Predicted Value", "RStudent",
             {L(K::scatter, "PredictedValue", "RStudent"), ref(K::href, "-2"), ref(K::href, "2"),
              labels("PredictedValue", "RStudent", "$_OUTLEVLABEL")});
}
cell_spec rstudent_by_leverage() {
    // The vertical line is at twice the average leverage, parameters over observations: with
    // _NPARM 3 and _TOTFREQ 60 it falls at 0.1.
    return C("", "Leverage", "RStudent",
             {L(K::scatter, "HatDiagonal", "RStudent"), ref(K::href, "-2"), ref(K::href, "2"),
              ref(K::vref, "2*_NPARM/_TOTFREQ"), labels("HatDiagonal", "RStudent", "$_OUTLEVLABEL")});
}
cell_spec observed_by_predicted() {
    // The line with intercept 0 and slope 1 marks where observed equals predicted, so a point
    // above it has a positive residual.
    return C("", "Predicted Value", "$_DEPNAME",
             {L(K::scatter, "PredictedValue", "DepVar"), line("0", "1"),
              labels("PredictedValue", "DepVar", "$_OUTLEVLABEL")});
}
cell_spec cooks_d(const char* label) {
    // The cutoff shrinks with the sample: a _TOTFREQ of 50 puts it at 0.08. The label column is a
    // parameter because the single plot and the diagnostics panel name it through different
    // variables.
    return C("", "Observation", "Cook's D",
             {L(K::needle, "Observation", "CooksD"), ref(K::href, "4/_TOTFREQ"),
              labels("Observation", "CooksD", label)});
}
cell_spec qq() { return C("", "Quantile", "Residual", {L(K::qq, "", "Residual")}); }
cell_spec histogram() {
    return C("", "Residual", "Percent", {with(L(K::histogram, "", "Residual"), "Normal|Kernel")});
}
cell_spec spread(bool fit) {
    // The fitted values are centred so that their spread can be compared with that of the
    // residuals beside them, without the level of the response getting in the way.
    return fit ? C("Fit-Mean", "Proportion Less", "", {centred(L(K::quantile, "", "PredictedValue"))})
               : C("Residual", "Proportion Less", "", {L(K::quantile, "", "Residual")});
}
cell_spec fit_cell() {
    layer_spec prediction = band("$_XVAR", "LowerCL", "UpperCL", 5);
    // Set on the prediction band alone: limits for a single observation depend on that
    // observation's weight, while the limits of the mean do not.
    prediction.unit_weight = "_WEIGHT";
    return C("", "$_SHORTXLABEL", "$_SHORTYLABEL",
             {with(prediction, "$_PREDLIMITS", "_SHOWCLI"),
              with(band("$_XVAR", "LowerCLMean", "UpperCLMean", 4), "$_CONFLIMITS", "_SHOWCLM"),
              L(K::scatter, "$_XVAR", "DepVar"), with(L(K::series, "$_XVAR", "PredictedValue", 1), "Fit")});
}
// The suffix is "" for the single plot and "%d" for a repeated cell, where slot 3 reads "$_YVAR3"
// and "$_YVAROUT3". The second needle layer draws the "OUT" column in the highlight style. With
// _TOTFREQ 100 the reference lines are at 0.2 and -0.2. _VIEWMIN and _VIEWMAX carry no suffix, so
// repeated cells ask for one common range.
cell_spec dfbetas_cell(const std::string& suffix, const std::string& title) {
    return ranged(C(title, "Observation", "DFBETAS",
                    {L(K::needle, "Observation", "$_YVAR" + suffix), L(K::needle, "Observation", "$_YVAROUT" + suffix, 2),
                     ref(K::href, "2/sqrt(_TOTFREQ)"), ref(K::href, "-2/sqrt(_TOTFREQ)"),
                     labels("Observation", "$_YVAROUT" + suffix, "$_OUTLABEL")}),
                  "_VIEWMIN", "_VIEWMAX");
}

// Residuals against a regressor (scatter or heat), with the zero line; a
// scatter with the loess smooth of the column "_SMOOTH" names, when it is
// set, weighted by "_WEIGHT".
cell_spec residual_cell(K kind, std::string xlabel, std::string x) {
    // x is copied here, not moved, because the loess layer below still needs it.
    cell_spec c = C("", std::move(xlabel), "Residual", {L(kind, x, "Residual"), ref(K::href, "0")});
    if (kind == K::scatter) {
        layer_spec smooth = L(K::loess, std::move(x), "$_SMOOTH", 2);
        // For a loess layer y2 holds the weight column, not an upper limit as in a band.
        smooth.y2 = "$_WEIGHT";
        // The condition is the bare name "_SMOOTH", tested for being set, while the layer's y is
        // "$_SMOOTH", whose value names the column to smooth.
        c.layers.push_back(with(smooth, "$_LOESSLABEL", "_SMOOTH"));
    }
    return c;
}

// One criterion cell: the values, the best marked (and, for all subsets,
// labelled and joined).
cell_spec step_criterion(const std::string& column, const std::string& best, const std::string& ylabel) {
    // The line runs through the column's value at each step, and the highlighted marker comes from
    // a separate column holding the best value.
    return C("", "Step", ylabel,
             {L(K::series, "_Step", column), with(L(K::scatter, "_Step", best, 2), "Best Criterion Value")});
}
// Several models can have the same number of parameters, so the full column is drawn as loose
// markers and the line joins the best column instead.
cell_spec subset_criterion(const std::string& column, const std::string& best, const std::string& ylabel) {
    return C("", "Number of Parameters", ylabel,
             {L(K::scatter, "_NumInModel", column), L(K::series, "_NumInModel", best, 2),
              with(L(K::scatter, "_NumInModel", best, 2), "Best Model of its Size"),
              labels("_NumInModel", column, "$_DATALABEL"), labels("_NumInModel", best, "$_DATALABEL")});
}

// Width and height are for the whole picture, so a panel with more cells needs larger numbers to
// keep its cells readable.
graph_template T(std::string name, int rows, int columns, std::vector<cell_spec> cells, int width = 640,
                 int height = 480) {
    graph_template t;
    t.name = std::move(name);
    t.rows = rows;
    t.columns = columns;
    t.cells = std::move(cells);
    t.width = width;
    t.height = height;
    return t;
}
graph_template with_stats(graph_template t) {
    t.stats = "fit";
    return t;
}
// Rows and columns then come from _NROWS and _NCOLS rather than from the numbers given to T.
graph_template variable_grid(graph_template t) {
    t.grid_from_variables = true;
    return t;
}

// Each name carries the prefix P, so a lookup must give the full name. Names must differ by more
// than case, since the search stops at the first match.
std::vector<graph_template> make_templates() {
    const std::string P = "Vesk.LFX.Graphics.";
    std::vector<graph_template> t;
    t.push_back(T(P + "ResidualHistogram", 1, 1, {histogram()}));
    t.push_back(T(P + "ResidualByPredicted", 1, 1, {residual_by_predicted()}));
    t.push_back(T(P + "RStudentByPredicted", 1, 1, {rstudent_by_predicted()}));
    t.push_back(T(P + "ObservedByPredicted", 1, 1, {observed_by_predicted()}));
    t.push_back(T(P + "CooksD", 1, 1, {cooks_d("$_OUTCOOKSDLABEL")}));
    t.push_back(T(P + "RStudentByLeverage", 1, 1, {rstudent_by_leverage()}));
    t.push_back(T(P + "QQPlot", 1, 1, {qq()}));
    t.push_back(T(P + "RFPlot", 1, 2, {spread(true), spread(false)}));
    t.push_back(T(P + "ResidualBoxPlot", 1, 1,
                  {C("", "", "Residual", {box_labelled("Residual", "$_OUTLEVLABEL")})}, 360, 480));
    // Reuses the cells of the single graphs, so a change to one of those builders shows in both
    // places. The nine cells match the 3 by 3 grid; adding one means changing the grid.
    t.push_back(with_stats(T(P + "DiagnosticsPanel", 3, 3,
                             {residual_by_predicted(), rstudent_by_predicted(), rstudent_by_leverage(), qq(),
                              observed_by_predicted(), cooks_d("$_OUTLEVLABEL"), histogram(), spread(true),
                              spread(false)},
                             900, 800)));
    // The cutoff depends on model size as well as sample size: _NPARM 4 and _TOTFREQ 100 give
    // 2*sqrt(0.04) = 0.4 on either side of zero.
    t.push_back(T(P + "DFFITSPlot", 1, 1,
                  {C("", "Observation", "DFFITS",
                     {L(K::needle, "Observation", "DFFITS"), L(K::needle, "Observation", "DFFITSOUT", 2),
                      ref(K::href, "2*sqrt(_NPARM/_TOTFREQ)"), ref(K::href, "-2*sqrt(_NPARM/_TOTFREQ)"),
                      labels("Observation", "DFFITSOUT", "$_OUTLABEL")})}));
    t.push_back(T(P + "DFBETASPlot", 1, 1, {dfbetas_cell("", "$_SHORTYLABEL")}));
    t.push_back(variable_grid(T(P + "DFBETASPanel", 2, 3, {repeated(dfbetas_cell("%d", "$_SHORTLABEL%d"))}, 900, 480)));
    t.push_back(T(P + "ResidualPlot", 1, 1, {residual_cell(K::scatter, "$_SHORTXLABEL", "$_XVAR")}));
    t.push_back(variable_grid(
        T(P + "ResidualPanel", 2, 3, {repeated(residual_cell(K::scatter, "$_SHORTLABEL%d", "$_XVAR%d"))}, 900, 480)));
    t.push_back(T(P + "ResidualHeatMap", 1, 1, {residual_cell(K::heat, "$_SHORTXLABEL", "$_XVAR")}));
    t.push_back(variable_grid(
        T(P + "ResidualHeatPanel", 2, 3, {repeated(residual_cell(K::heat, "$_SHORTLABEL%d", "$_XVAR%d"))}, 900, 480)));
    t.push_back(with_stats(T(P + "Fit", 1, 1, {fit_cell()}, 720, 480)));
    t.push_back(with_stats(T(P + "FitHeatMap", 1, 1,
                             {C("", "$_SHORTXLABEL", "$_SHORTYLABEL",
                                {L(K::heat, "$_XVAR", "DepVar"), with(L(K::series, "$_XVAR", "PredictedValue", 1), "Fit")})},
                             720, 480)));
    t.push_back(T(P + "PredictionPanel", 1, 2,
                  {fit_cell(), residual_cell(K::scatter, "$_SHORTXLABEL", "$_XVAR")},
                  900, 420));

    // The order of the rows is the order of the cells in both criterion panels, and the six rows
    // match their 2 by 3 grids.
    const struct {
        const char* column;
        const char* best;
        const char* label;
    } criteria[] = {{"_RSquare", "_BestRSquare", "R-Square"}, {"_Adjrsq", "_BestAdjrsq", "Adj R-Sq"},
                    {"_Cp", "_BestCp", "Cp"},                 {"_AIC", "_BestAIC", "AIC"},
                    {"_BIC", "_BestBIC", "BIC"},              {"_SBC", "_BestSBC", "SBC"}};
    std::vector<cell_spec> steps, subsets;
    for (const auto& c : criteria) {
        steps.push_back(step_criterion(c.column, c.best, c.label));
        subsets.push_back(subset_criterion(c.column, c.best, c.label));
    }
    t.push_back(T(P + "StepSelectionCriterionPanel", 2, 3, steps, 900, 560));
    // One template serves any criterion: the variables name the value column and the best column,
    // where the panel has them fixed.
    t.push_back(T(P + "StepSelectionCriterionPlot", 1, 1,
                  {step_criterion("$_CRITERION", "$_BESTCRITERION", "$_SHORTYLABEL")}));
    t.push_back(T(P + "SelectionCriterionPanel", 2, 3, subsets, 900, 560));
    cell_spec subset = subset_criterion("$_CRITERION", "$_BESTCRITERION", "$_SHORTYLABEL");
    // The two Cp lines are added to this cell alone and depend on _CPvsP, since they have no
    // meaning for other criteria.
    subset.layers.push_back(with(line("0", "1", 3), "Cp = p", "_CPvsP"));
    // The intercept comes from _yHOCKING: were it -10, the line would be at -10 + 2*6 = 2 for x =
    // 6.
    subset.layers.push_back(with(line("_yHOCKING", "2", 5), "Hocking's criterion: Cp = 2p - k", "_CPvsP"));
    t.push_back(T(P + "SelectionCriterionPlot", 1, 1, {subset}));

    const cell_spec vif = ranged(axes(C("", "Ridge Constant", "Variance Inflation Factor",
                                        {grouped_series("RidgeValue", "Vif", "ParmName")}),
                                      "$_RIDGEAXISTYPE", "$_VIFAXISTYPE"),
                                 "", "_VIEWMAX");
    // The y axis type stays empty, unlike for the VIF cell: estimates can be negative, which a log
    // scale cannot show.
    const cell_spec estimates = ranged(axes(C("", "Ridge Constant", "Standardized Estimate",
                                              {grouped_series("RidgeValue", "ParameterEstimate", "ParmName"),
                                               ref(K::href, "0")}),
                                            "$_RIDGEAXISTYPE", ""),
                                       "_VIEWMIN", "_VIEWMAX");
    t.push_back(T(P + "VIFPlot", 1, 1, {vif}));
    t.push_back(T(P + "RidgePlot", 1, 1, {estimates}));
    // Copies, so that the panel's range variables leave the single plots' cells alone. Both cells
    // of the panel read one set of variables, so each needs its own names for its limits.
    cell_spec panel_vif = vif, panel_estimates = estimates;
    panel_vif.ymax = "_VIEWVIFMAX";
    panel_estimates.ymin = "_VIEWPARMMIN";
    panel_estimates.ymax = "_VIEWPARMMAX";
    t.push_back(T(P + "RidgePanel", 2, 1, {panel_vif, panel_estimates}, 640, 720));

    // Partial regression: the partial y-residuals against the partial
    // x-residuals, with the line of the regressor's estimate through 0.
    t.push_back(T(P + "PartialPlot", 1, 1,
                  {C("", "$_XLABEL", "$_YLABEL", {L(K::scatter, "$_XVAR", "$_YVAR"), line("0", "PartialSlope", 1)})}));
    // "%d" also stands in the slope expression, so slot 2 draws its line with PartialSlope2 over
    // the columns of the same slot.
    t.push_back(variable_grid(T(P + "PartialPanel", 2, 3,
                                {repeated(C("", "$_SHORTXLABEL%d", "$_SHORTYLABEL",
                                            {L(K::scatter, "$_XVAR%d", "$_YVAR%d"), line("0", "PartialSlope%d", 1)}))},
                                900, 480)));
    return t;
}

bool same(const std::string& a, const std::string& b) {
    // The size test must come first: std::equal reads as many characters of b as a has. The casts
    // matter because std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

const graph_template* find_graph_template(const std::string& name) {
    // Built on the first call and never changed afterwards, so the returned pointers stay valid
    // until the program's static objects are destroyed, and callers must not delete them.
    static const std::vector<graph_template> templates = make_templates();
    for (const graph_template& t : templates)
        if (same(t.name, name)) return &t;
    return nullptr;
}

}  // namespace lfxhost::output::graphs
