// The PLOT statement's requests and the data ranges that every drawing of
// them reads.
//
// expand_plot_requests (plots.h) checks a PLOT statement's options, copies
// them into procedure_state.plots and expands its groups
// (y list * x list [= symbol]) into the request arrays of plots_state: one
// request per (y, x) pair, group by group, y by y, x by x, followed with CONF
// or PRED by the overlay requests of the limit curves.  A statement without
// requests keeps the previous ones, which are drawn again.
//
// scan_plot_ranges finds, for the current dependent, the range of every
// analysis variable, of the 16 observation statistics and (device graphics
// with several dependents) of the 16 fit statistics.  The printer plots and
// the device graphics call it once per dependent.
#pragma once

#include <cstdint>

#include "contract/data_records.h"
#include "frame/procedure_state.h"

namespace lfx {

// Token codes of a PLOT statement's token list (cell plot_cell::requests)
// and of the request arrays.  A positive code is a data-set variable number
// in the token list and a working-column position (1 .. nvars) in the
// request arrays; -1 .. -16 are the observation statistics in OUTPUT keyword
// order (-1 P., -2 STDP., -3 L95M., -4 U95M., -5 L95., -6 U95., -7 R.,
// -8 STDR., -9 STUDENT., -10 COOKD., -11 H., -12 PRESS., -13 RSTUDENT.,
// -14 DFFITS., -15 COVRATIO., -16 STDI.).
namespace plot_code {
inline constexpr int32_t predicted = -1;
inline constexpr int32_t lower_mean = -3;
inline constexpr int32_t upper_mean = -4;
inline constexpr int32_t lower_individual = -5;
inline constexpr int32_t upper_individual = -6;
inline constexpr int32_t last_statistic = -16;
inline constexpr int32_t star = -18;              // between the y list and the x list
inline constexpr int32_t end_default = -19;       // group end, default symbol
inline constexpr int32_t end_quoted = -20;        // group end, the next quoted symbol
inline constexpr int32_t end_variable = -21;      // group end; the next token is the symbol variable
inline constexpr int32_t observation = -30;       // OBS.
inline constexpr int32_t normal_quantile = -31;   // NQQ.
inline constexpr int32_t normal_probability = -32;  // NPP.
// Model statistics -33 .. -48: fit_statistics_row column -33 - code
// (RMSE. IN. NP. EDF. SSE. MSE. RSQ. ADJRSQ. CP. SP. JP. PC. GMSEP. AIC.
// BIC. SBC.).
inline constexpr int32_t first_model_statistic = -33;
inline constexpr int32_t last_model_statistic = -48;
inline constexpr int32_t ridge_y = -49;  // the ridge trace request, made by expand_plot_requests
inline constexpr int32_t ridge_x = -50;
inline constexpr int32_t dfbetas = -60;  // this and every code below is refused
}  // namespace plot_code

namespace plot_kind {
inline constexpr int32_t observation = 1;       // a plot of observations
inline constexpr int32_t model_statistics = 2;  // model statistics (also the kind of a dropped request)
inline constexpr int32_t ridge_trace = 3;
}  // namespace plot_kind

// plots_state::plot_range_state.
namespace plot_ranges {
inline constexpr int32_t rescan = 0;           // every MODEL statement and PLOT statement with requests
inline constexpr int32_t current = 1;          // one dependent, ranges scanned
inline constexpr int32_t statistics_stale = 2;  // after a refit: the variables' ranges still hold
}  // namespace plot_ranges

// The statistic k (1 .. 16) of code -k: true for -1 .. -16.
inline bool is_observation_statistic(int32_t code) { return code <= -1 && code >= plot_code::last_statistic; }
inline bool is_model_statistic(int32_t code) {
    return code <= plot_code::first_model_statistic && code >= plot_code::last_model_statistic;
}

// The symbol character of a request's symbol code that is not a variable:
// the default symbol for -1, quoted symbol k for -2-k ('\0' places
// nothing); 0 for a symbol variable (> 0) or a code out of range.
char plot_quoted_symbol(const plots_state& p, int32_t symbol_code, char default_symbol);

// Scans the ranges of the current dependent (procedure_state
// .current_dependent) into variable_min/max (indexed like x_row),
// obsstats.obs_statistic_min/max (1 .. 16) and, with device graphics and
// several dependents, fit_statistic_min/max (0 .. 15).  0, or 1 after a
// message; after a failure the ranges are not current.
int32_t scan_plot_ranges();

// Sets the title line naming the dependent in working column `column`
// ("Dependent Variable: y" and its label): each dependent's plots go under
// their own heading.
void dependent_title(procedure_state* s, int32_t column);

// One pass over dependent index d's block of the observation-statistics
// file (obsstats/obs_internal.h), entry by entry: next() reads an entry's ID
// block into id_buffer and its record into record; with with_input it also
// reads the input data set along and fills x_row with the entry's
// observation.  The file is read in blocks of many entries.  begin() and
// next() print what fails and return false.
struct statistics_walk {
    procedure_state* s;
    void* file;
    double* record;
    int64_t record_bytes;
    bool with_input;
    stream_cursor cursor{};
    unsigned char* block = nullptr;  // from the step pool
    int64_t block_size = 0;
    int64_t held = 0, taken = 0;     // bytes in the block and bytes used of them
    int64_t unread = 0;              // bytes of the dependent's block not yet in it

    statistics_walk(procedure_state* state, void* f, double* r, int64_t bytes, bool input)
        : s(state), file(f), record(r), record_bytes(bytes), with_input(input) {}
    ~statistics_walk();
    statistics_walk(const statistics_walk&) = delete;
    statistics_walk& operator=(const statistics_walk&) = delete;

    // Positions the file at the block and rewinds the input.
    bool begin(int32_t d);
    bool next();

private:
    bool take(void* destination, int64_t length);
};

}  // namespace lfx
