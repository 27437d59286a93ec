// Shared pieces of the observation statistics: the layout of a record of
// the observation-statistics file, and the routines the pass, the OUTPUT
// statement, the printed tables and the tests share.
//
// The file holds, per dependent (in dependent order), one entry per input
// record read, in input order.  An entry is the ID block (id_total_length
// bytes, numeric IDs as doubles at offsets rounded up to 8, character IDs
// unaligned) followed by the record, all little-endian doubles:
//   0            the dependent's value as read
//   1 .. 16      PRED STDP LCLM UCLM LCL UCL RESIDUAL STDR STUDENT COOKD H
//                PRESS RSTUDENT DFFITS COVRATIO STDI (the OUTPUT keywords'
//                order, which every reader relies on)
//   17 .. 16+m   DFBETAS of the model columns (slot j of model column j)
//   17+m ..      with PARTIAL (mode-0 files only): m x-residuals, then m
//                y-residuals of the partial columns
//   last         the weight w*f, 0 when the weight or frequency excluded the
//                observation, -99 when a value it needs is missing
// m is the number of non-dependent columns of the working matrix.
#pragma once

#include <cstdint>
#include <string>

#include "contract/data_records.h"
#include "contract/pxo_attribute.h"
#include "frame/procedure_state.h"

namespace lfx::obs {

inline constexpr int statistic_count = 16;

// Statistic k (0-based) is record slot k + 1.
enum statistic : int {
    pred = 0,
    stdp,
    lclm,
    uclm,
    lcl,
    ucl,
    residual,
    stdr,
    student,
    cookd,
    leverage,
    press,
    rstudent,
    dffits,
    covratio,
    stdi
};

inline constexpr double excluded_weight = -99.0;
// Below this 1 - h counts as 0 (an observation of leverage 1).
inline constexpr double unit_leverage_tolerance = 1.110223024625157e-12;
inline constexpr double zero_sse_relative = 1.110223024625157e-14;

// Doubles of a record.
inline int64_t record_doubles(int32_t m, bool partial) { return 18 + int64_t{m} * (partial ? 3 : 1); }
inline int64_t record_bytes(int32_t m, bool partial) { return 8 * record_doubles(m, partial); }

// The observation-statistics file a reader takes: the statistics-only
// rerun's when it is current (no partial part), else the file of the
// report's pass, which has the partial part when PARTIAL is on.
struct statistics_file {
    void* file;
    bool partial;
};
statistics_file current_statistics_file(const procedure_state* s);

// The status string of dependent d: '1' for the model columns swept in.
const char* dependent_status(const procedure_state* s, int32_t d);

// Fills id_buffer from the current input record in the ID-block layout.
void read_id_values(procedure_state* s);

// The cells that carry a numeric ID variable's format to its table column:
// the decimals (270) and width (272) words of an attached format, else
// 337 = 5.  Returns how many of the two cells it filled (none for a
// character ID).
int32_t id_format_cells(const variable_descriptor* v, bool numeric, pxo_attribute (&cells)[2]);

// The formatted width of ID variable k (v its descriptor, or null): the
// width of its format, or of the host's default for a variable without one.
int32_t id_field_width(const procedure_state* s, int32_t k, const variable_descriptor* v);
// The value of ID variable k at `value` (its place in an ID block) as the
// host formats it wherever an ID value is shown, without the blanks around
// it.
std::string formatted_id_value(const procedure_state* s, int32_t k, const variable_descriptor* v,
                               const unsigned char* value);
// Where ID variable k's value starts in an ID block.
int64_t id_value_offset(const procedure_state* s, int32_t k);

// Steps the input's record stream; false at the end of the data.
bool next_input_record(procedure_state* s, stream_cursor* cursor);
// Prepares the input's record stream for a rereading and rewinds it.
void rewind_input(procedure_state* s);

// Appending writes to a utility file through a buffer: one host write per
// buffer load.  flush() and the destructor write what is held; the first
// failed write is kept in status (and reported by the caller).
class buffered_file {
public:
    buffered_file(void* file, unsigned char* buffer, int64_t size) : file_(file), buffer_(buffer), size_(size) {}
    ~buffered_file() { flush(); }
    buffered_file(const buffered_file&) = delete;
    buffered_file& operator=(const buffered_file&) = delete;
    bool write(const void* data, int64_t length);
    bool flush();
    int32_t status() const { return status_; }

private:
    void* file_;
    unsigned char* buffer_;
    int64_t size_;
    int64_t held_ = 0;
    int32_t status_ = 0;
};

// The heteroscedasticity-consistent covariance table of one dependent
// (mode 0, ACOV): its block over the p model columns.
void report_acov_table(procedure_state* s, const char* status, int32_t p, const double* block);

// White's test of one dependent, summed over its observations.
struct white_test_accumulator {
    int32_t p = 0;
    int64_t P = 0;       // products x_i x_j, i >= j
    double* matrix = nullptr;  // packed, order P + 1
    double* psi = nullptr;     // P
    double* means = nullptr;   // P
    double* work = nullptr;    // P + 1
    double* scale = nullptr;   // P: the block's diagonal before the sweeps
    char* status = nullptr;    // P + 1
    // Columns and residuals far from 1 (beyond 2^100 or 2^-100) are taken
    // times a power of two, exactly, so that the fourth powers of the
    // products neither overflow nor underflow; the statistic does not
    // change with the scale of either.  Null (no scaling) otherwise.
    double* column_scale = nullptr;  // p
    double* scaled_x = nullptr;      // p
    double residual_scale = 1;
    double L = 0;
    double s0 = 0;
    // centred_inverse: when the pass takes the model values about their
    // means (the constant first), its inverse block (packed, C22 from
    // element (1,1)); null for raw values.
    void start(procedure_state* s, const char* dependent_status, int32_t model_columns, double sse,
               const double* centred_inverse);
    void add(const double* x, double e, double w, double f);
    void report(procedure_state* s, int32_t dependent_column);
    void release();
    ~white_test_accumulator() { release(); }
};

}  // namespace lfx::obs
