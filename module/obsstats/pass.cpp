// The observation statistics pass: after a fit the input is read again and,
// for every observation and dependent, the prediction, its standard error and
// limits, the residual and its standard error, and the influence statistics
// (Cook's D, leverage, PRESS residual, studentized deleted residual, DFFITS,
// covariance ratio, DFBETAS) are computed from the swept working matrix and
// written to the observation-statistics file (or, for an OUTPUT statement of
// a model with several dependents, to its data set).  The same pass sums the
// heteroscedasticity-consistent covariance, White's test and the
// partial regression residuals.
//
// Formulas (Belsley, Kuh and Welsch, Regression Diagnostics, 1980; weighted
// as in Cook and Weisberg, Residuals and Influence in Regression, 1982): with
// C = (X'WX)^-1, h0 = x'Cx and the weighted leverage h = w h0,
//   STDP = sqrt(h0 s2), STDI = sqrt((h0 + 1/w) s2), STDR = sqrt(s2 (1-h)/w),
//   PRESS = e/(1-h), COOKD = h w PRESS^2 / (p s2),
//   s2(i) = (df s2 - w e^2/(1-h)) / (df - 1),
//   RSTUDENT = e sqrt(w / ((1-h) s2(i))), DFFITS = sqrt(h/(1-h)) RSTUDENT,
//   COVRATIO = (s2(i)/s2)^p / (1-h),
//   DFBETAS_j = (Cx)_j w e / ((1-h) sqrt(s2(i) C_jj)).
// Each observation takes one walk over the packed C for both h0 and Cx; the
// inverse is never expanded and nothing grows with the number of
// observations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/sweep_pivot.h"
#include "contract/data_records.h"
#include "crossproducts/model_crossproducts.h"
#include "contract/missing.h"
#include "crossproducts/precise_crossproducts.h"
#include "crossproducts/precise_working.h"
#include "distributions/central.h"
#include "frame/host_binding.h"
#include "frame/interrupt.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "matrix/double_double.h"
#include "matrix/packed.h"
#include "obsstats/durbin_watson.h"
#include "obsstats/obs_internal.h"
#include "obsstats/output_request.h"
#include "obsstats/partial.h"
#include "plots/edits.h"
#include "statements/model.h"
#include "statements/option_names.h"

namespace lfx {

namespace obs {

statistics_file current_statistics_file(const procedure_state* s) {
    if (s->obsstats.statistics_current(s->model_revision)) return {s->obs_stats_file_refit, false};
    return {s->obs_stats_file, s->model_options.partial != 0};
}

const char* dependent_status(const procedure_state* s, int32_t d) {
    if (s->common_model == 1 || s->saved_swept_flags == nullptr) return s->swept_flags;
    return s->saved_swept_flags + static_cast<int64_t>(d) * (s->nvars + 1);
}

void read_id_values(procedure_state* s) {
    if (s->id_count <= 0 || s->id_buffer == nullptr) return;
    int64_t offset = 0;
    for (int32_t i = 0; i < s->id_count; ++i) {
        if (s->id_types[i] == variable_numeric) {
            offset = (offset + 7) / 8 * 8;
            double v = missing_dot();
            if (stream_get_number(s->input_member, s->id_variables[i], &v) != 0) v = missing_dot();
            std::memcpy(s->id_buffer + offset, &v, 8);
            offset += 8;
        } else {
            std::memset(s->id_buffer + offset, ' ', static_cast<size_t>(s->id_lengths[i]));
            stream_get_text(s->input_member, s->id_variables[i], s->id_lengths[i],
                            reinterpret_cast<char*>(s->id_buffer + offset));
            offset += s->id_lengths[i];
        }
    }
}

int32_t id_format_cells(const variable_descriptor* v, bool numeric, pxo_attribute (&cells)[2]) {
    if (!numeric || v == nullptr) return 0;
    if (v->format_width != 0) {
        cells[0] = cell_integer(pxo_key::decimals, v->format_decimals);
        cells[1] = cell_integer(pxo_key::width, v->format_width);
        return 2;
    }
    cells[0] = cell_integer(pxo_key::key_337, 5);
    return 1;
}

int32_t id_field_width(const procedure_state* s, int32_t k, const variable_descriptor* v) {
    if (k < 0 || k >= s->id_count) return 0;
    if (v != nullptr && v->display_width > 0) return v->display_width;
    return s->id_types[k] == variable_numeric ? 12 : std::max(1, s->id_lengths[k]);
}

std::string formatted_id_value(const procedure_state* s, int32_t k, const variable_descriptor* v,
                               const unsigned char* value) {
    const int32_t width = id_field_width(s, k, v);
    if (value == nullptr || width <= 0) return {};
    std::string field(static_cast<size_t>(width), ' ');
    if (format_id_value(value, s->id_lengths[k], v != nullptr ? v->format_number : 0, field.data(), width) != 0)
        return {};
    const size_t begin = field.find_first_not_of(' ');
    if (begin == std::string::npos) return {};
    return field.substr(begin, field.find_last_not_of(' ') - begin + 1);
}

int64_t id_value_offset(const procedure_state* s, int32_t k) {
    int64_t offset = 0;
    for (int32_t i = 0; i <= k && i < s->id_count; ++i) {
        if (s->id_types[i] == variable_numeric) offset = (offset + 7) / 8 * 8;
        if (i < k) offset += s->id_lengths[i];
    }
    return offset;
}

bool next_input_record(procedure_state* s, stream_cursor* cursor) {
    cursor->stream = static_cast<data_set_object*>(s->input_member);
    data_set_object* stream = cursor->stream;
    if (stream->flags & stream_generic) {
        const int32_t rc = stream_next(cursor);
        if (rc != 0) stream_status(cursor, rc, 1);
        return stream->current_record != nullptr;
    }
    cursor->request_flags |= 0x40;
    cursor->request = 11;
    stream->status = stream->routines[0](cursor);
    if (stream->status != 0 || (stream->flags & stream_error)) {
        stream_status(cursor, stream->status, 1);
        return false;
    }
    stream->record_count += 1;
    stream->current_word = cursor->record;
    return stream->current_word != nullptr;
}

void rewind_input(procedure_state* s) {
    if (!s->indb.stream_prepared) {
        stream_prepare(s->indb.stream_request, s->input_member);
        s->indb.stream_prepared = 1;
    }
    stream_rewind(s->input_member, 0x42);
}

bool buffered_file::write(const void* data, int64_t length) {
    if (status_ != 0) return false;
    if (held_ + length > size_ && !flush()) return false;
    if (length > size_) {
        status_ = utility_file_write(file_, data, length);
        return status_ == 0;
    }
    std::memcpy(buffer_ + held_, data, static_cast<size_t>(length));
    held_ += length;
    return true;
}

bool buffered_file::flush() {
    if (status_ != 0) return false;
    if (held_ == 0) return true;
    status_ = utility_file_write(file_, buffer_, held_);
    held_ = 0;
    return status_ == 0;
}

}  // namespace obs

namespace {

using namespace obs;

constexpr int32_t pass_done = 0;
constexpr int32_t pass_failed = 1;
constexpr int32_t pass_no_model = 2;
constexpr int32_t pass_crossproducts_only = 3;
constexpr int64_t write_buffer_bytes = int64_t{1} << 18;

// Blocks of one pass from the step pool, freed on every way out.  Each
// dependent's fit takes its own blocks, so their number grows with the
// number of dependents.
struct work_blocks {
    memory_pool* pool = context()->step_pool;
    std::vector<void*> blocks;
    bool failed = false;

    template <class T>
    T* take(int64_t n, int64_t flags = 0x2006) {
        const int64_t bytes = std::max<int64_t>(8, n * static_cast<int64_t>(sizeof(T)));
        void* b = pool_alloc_flags(pool, bytes, flags);
        if (b == nullptr) {
            failed = true;
            return nullptr;
        }
        try {
            blocks.push_back(b);
        } catch (const std::bad_alloc&) {
            // The free store refused: no host condition says so, and a
            // silent failure would end the pass without a word.  The
            // failure goes on to the step, which ends with the error.
            pool_free(pool, b);
            throw;
        }
        return static_cast<T*>(b);
    }
    ~work_blocks() {
        for (auto i = blocks.rbegin(); i != blocks.rend(); ++i) pool_free(pool, *i);
    }
};

// What the options put in force for this pass.
struct pass_options {
    bool r = false, p = false, clm = false, cli = false, influence = false;
    bool hcc = false, acov = false, spec = false, partial = false;
    bool predictions_only = false;
    bool per_observation = false;
    bool dw = false, dwprob = false;  // mode 0 only
};

// The OUTPUT statement being run asks for nothing beyond PRED and RESIDUAL.
bool output_asks_predictions_only(const procedure_state* s) {
    const statement_node* node = s->current_statement;
    if (node == nullptr || !keyword_is(node, "OUTPUT  ")) return false;
    for (int k = 1; k <= statistic_count; ++k) {
        if (k == 1 || k == 7) continue;
        if (node->cell_count > k && node->cells[k].flag == list_marker && node->cells[k].count > 0) return false;
    }
    return true;
}

pass_options options_in_force(procedure_state* s, int32_t mode) {
    const model_option_bytes& o = s->model_options;
    pass_options x;
    if (mode == 0 || mode == -2) {
        const bool a = !s->obsstats.statistics_current(s->model_revision);
        const bool g = s->graphics_on != 0;
        x.r = a && (o.r || g);
        x.p = a && (o.p || g);
        x.clm = a && (o.clm || g);
        x.cli = a && (o.cli || g);
        x.influence = a && (o.influence || g);
        x.hcc = o.white != 0;
        x.acov = o.acov != 0;
        x.spec = o.spec != 0;
        x.partial = o.partial != 0;
        x.predictions_only = !(x.r || x.p || x.clm || x.cli || x.influence) && !x.hcc;
        x.per_observation = x.r || x.p || x.clm || x.cli || x.influence || x.partial;
        x.dw = mode == 0 && o.dw != 0;
        x.dwprob = x.dw && s->obsstats.dwprob != 0;
    } else {
        x.r = x.clm = x.cli = x.influence = true;
        if (output_asks_predictions_only(s) && !s->graphics_on) {
            x.r = x.clm = x.cli = x.influence = false;
            x.predictions_only = !s->outest.outest_press_var;
        }
        x.per_observation = true;
    }
    return x;
}

// The fit of one dependent as the pass uses it.
struct dependent_fit {
    int32_t column = 0;  // working column of the dependent
    int32_t d = 0;       // its index among the dependents
    const char* status = nullptr;
    int32_t p = 0;  // model columns
    int32_t r = 0;  // restriction rows swept in
    double df = 0, sse = 0, s2 = 0, t = 0;
    bool usable = false;
    double* C = nullptr;         // packed, order p + 1: inverse, then estimates and SSE
    // With the intercept in the fit and no restriction, the same fit about
    // the regressors' means: the model values are taken about `centre`
    // (centre[0] = 0), so that x'Cx and the prediction do not cancel
    // between large terms when the regressors' means are large beside
    // their spread.  Otherwise centred == C and centre == nullptr.
    double* centred = nullptr;
    double* centre = nullptr;
    int32_t* columns = nullptr;  // the p model columns
    double* inv_sqrt_c = nullptr;
    char* fixed = nullptr;  // per model column: '1' when a restriction fixes it
    // The working matrix's double-double copy when the model is swept on
    // it (crossproducts/precise_working.h): its estimates give the
    // prediction and the residual, which in doubles would keep only the
    // rounding of the terms of a near-exact fit.
    const dd::value* precise = nullptr;
    double* hcc = nullptr;  // this dependent's block, when accumulated
    double press_sum = 0;
    bool press_any = false;
};

// The Durbin-Watson sums of the dependent being read.  For the exact
// p-values its rows of the weighted design go to the Durbin-Watson utility
// file through one buffer, which the p-values then read them back through.
struct dw_accumulator {
    double count = 0;
    bool first = true;
    double previous = 0;
    double s1 = 0, s2 = 0;
    int32_t row_length = 0;
    // The rows are scaled by the square roots of the weights (a WEIGHT
    // variable or REWEIGHT weights in force), the intercept becoming a
    // column of its own.
    bool scaled = false;
    unsigned char* buffer = nullptr;
    buffered_file* rows = nullptr;  // the writer, while the dependent is read
    int64_t rows_written = 0;
    double* row = nullptr;  // row_length doubles
};

constexpr int64_t dw_buffer_bytes = int64_t{1} << 18;

// The rows of the Durbin-Watson file read back a buffer load at a time.
class dw_file_rows final : public dw_row_reader {
public:
    dw_file_rows(void* file, unsigned char* buffer, int64_t size, int64_t rows, int32_t row_length)
        : file_(file), buffer_(buffer), row_bytes_(8 * int64_t{row_length}), total_(rows * 8 * int64_t{row_length}) {
        load_ = std::max<int64_t>(1, size / row_bytes_) * row_bytes_;
    }
    int32_t rewind() override {
        read_ = held_ = at_ = 0;
        const int32_t rc = xcpoint(file_, 0);
        if (rc != 0) report_host_rc(nullptr, rc);
        return rc;
    }
    int32_t next(double* row, int32_t length) override {
        const int64_t bytes = 8 * int64_t{length};
        if (bytes != row_bytes_) return -1;
        if (at_ + bytes > held_) {
            const int64_t want = std::min(load_, total_ - read_);
            if (want < bytes) return -1;
            if (const int32_t rc = xcread(file_, buffer_, want); rc != 0) {
                report_host_rc(nullptr, rc);
                return rc;
            }
            read_ += want;
            held_ = want;
            at_ = 0;
        }
        std::memcpy(row, buffer_ + at_, static_cast<size_t>(bytes));
        at_ += bytes;
        return 0;
    }

private:
    void* file_;
    unsigned char* buffer_;
    int64_t row_bytes_, total_, load_ = 0;
    int64_t read_ = 0, held_ = 0, at_ = 0;
};

// One pass: the options, the fits it covers and the per-observation work.
struct pass_state {
    procedure_state* s = nullptr;
    int32_t mode = 0;
    int32_t N = 0, m = 0, ndep = 0;
    pass_options o;
    bool hcc_accumulate = false;
    double hcc_factor = 1;
    double* values = nullptr;  // N: column 0 is the constant 1, columns 1.. the analysis variables
    double* x = nullptr;       // m: the model values of the current fit
    double* x_centred = nullptr;  // m: the same about the fit's centre
    double* z = nullptr;       // m: C x
    double* record = nullptr;  // the record being built
    int64_t record_length = 0;
    white_test_accumulator spec;
    partial_residuals* partial = nullptr;
    output_request* request = nullptr;
    dw_accumulator dw;
    // An observation whose deleted fit (the fit without it) is near-exact
    // was read while the fit had no precise copy: its deleted error sum of
    // squares is the difference of two sums that the double sums cannot
    // tell apart.
    bool deleted_fit_near_exact = false;
};

// The restricted fit of dependent column j about the means (see build_fit):
// with restrictions T'CT is no longer 1/W and zeros in its first column, so
// the fit in x~ is swept anew from the crossproducts about the means.  The
// intercept's sweep of the raw sums, its block replaced by the centred one
// (as the refit makes it), differs from that of the centred columns only by
// the means in the intercept's column; with them zero (the dependents taken
// about their means too) the same pivots as the fit's, in the refit's
// order, leave T'CT and the estimates of y - ybar on x~.  Pivots that do
// not come out as the fit's leave the fit in its own coordinates.
bool restricted_fit_about_means(pass_state& P, dependent_fit& F, int32_t j, work_blocks& work) {
    procedure_state* s = P.s;
    const int32_t n = P.N;
    const int32_t g = P.m;
    const int32_t order = n + s->restrict_rows;
    const int32_t p = F.p;
    if (s->corrected_sscp == nullptr || s->name_index == nullptr) return true;
    work_blocks scratch;  // freed on return
    double* Q = scratch.take<double>(packed_size(order));
    double* u = scratch.take<double>(order);
    char* flags = scratch.take<char>(order);
    if (scratch.failed) return false;
    std::memcpy(Q, s->sscp_copy, 8 * static_cast<size_t>(packed_size(order)));
    std::memset(flags, '0', static_cast<size_t>(order));
    common::sweep_pivot(Q, 0, order, flags, u, 0);
    if (flags[0] != '1') return true;
    centred_working_block(s, Q, s->restrict_rows);
    for (int32_t k = 1; k < n; ++k) Q[packed_index(k, 0)] = 0;
    const auto columns = [&] {
        for (int32_t k = 1; k < g; ++k)
            if (F.status[k] == '1' && flags[k] != '1')
                common::sweep_pivot(Q, k, order, flags, u, s->singular * s->original_diagonal[k]);
    };
    columns();
    for (int32_t i = n; i < order; ++i)
        if (F.status[i] == '1') common::sweep_pivot(Q, i, order, flags, u, -0x1p-1000);
    columns();
    for (int32_t k = 0; k < order; ++k)
        if ((k < g || k >= n) && (flags[k] == '1') != (F.status[k] == '1')) return true;
    F.centred = work.take<double>(packed_size(p + 1));
    F.centre = work.take<double>(p);
    if (work.failed) return false;
    F.centre[0] = 0;
    for (int32_t a = 1; a < p; ++a) F.centre[a] = s->column_means[F.columns[a]];
    for (int32_t a = 0; a < p; ++a)
        for (int32_t b = 0; b <= a; ++b) F.centred[packed_index(a, b)] = Q[packed_index(F.columns[a], F.columns[b])];
    for (int32_t b = 0; b < p; ++b) F.centred[packed_index(p, b)] = Q[packed_index(j, F.columns[b])];
    F.centred[packed_index(p, 0)] += s->column_means[j];
    F.centred[packed_index(p, p)] = F.sse;
    return true;
}

// Builds the fit of dependent column j from the swept working matrix.
bool build_fit(pass_state& P, dependent_fit& F, int32_t j, work_blocks& work) {
    procedure_state* s = P.s;
    F.column = j;
    F.d = j - P.m;
    F.status = dependent_status(s, F.d);
    int32_t p = 0;
    for (int32_t c = 0; c < P.m; ++c)
        if (F.status[c] == '1') ++p;
    F.p = p;
    F.r = 0;
    for (int32_t k = 0; k < s->restrict_rows; ++k)
        if (F.status[P.N + k] == '1') ++F.r;
    F.C = work.take<double>(packed_size(p + 1));
    F.columns = work.take<int32_t>(p);
    F.inv_sqrt_c = work.take<double>(p);
    F.fixed = work.take<char>(p);
    if (work.failed) return false;
    // Compaction of the swept matrix to the model columns and the
    // dependent: C(i, k) over the model columns, row p the estimates and the
    // error sum of squares.
    int32_t k = 0;
    for (int32_t c = 0; c < P.m; ++c)
        if (F.status[c] == '1') F.columns[k++] = c;
    for (int32_t a = 0; a < p; ++a)
        for (int32_t b = 0; b <= a; ++b)
            F.C[packed_index(a, b)] = s->swept[packed_index(F.columns[a], F.columns[b])];
    for (int32_t b = 0; b < p; ++b) F.C[packed_index(p, b)] = s->swept[packed_index(j, F.columns[b])];
    F.precise = precise_working_current(s);
    double sse = s->swept[packed_index(j, j)];
    if (zero_sse_relative * exact_fit_total(s, j, s->total_ss[j]) > std::fabs(sse)) sse = 0;
    F.C[packed_index(p, p)] = sse;
    F.sse = sse;
    F.df = s->sum_freqs_used - p + F.r;
    F.s2 = F.df > 0 ? sse / F.df : missing_dot();
    F.usable = F.df > 0 && sse > 0;
    F.t = 0;
    if ((P.o.clm || P.o.cli) && F.df > 0) {
        double t = 0;
        F.t = t_quantile(1 - 0.5 * s->alpha, F.df, &t) == 0 ? t : missing_dot();
    }
    // A parameter that a restriction fixes has no variance: its row and
    // column of the inverse are zeros (so are its HC covariances, and its
    // DFBETAS are missing).
    for (int32_t a = 0; a < p; ++a) {
        F.fixed[a] = restriction_fixes_column(s, F.status, F.columns[a]) ? '1' : '0';
        if (F.fixed[a] == '1')
            for (int32_t b = 0; b < p; ++b) F.C[packed_index(std::max(a, b), std::min(a, b))] = 0;
    }
    for (int32_t a = 0; a < p; ++a) {
        const double c = F.C[packed_index(a, a)];
        F.inv_sqrt_c[a] = c > 0 ? 1 / std::sqrt(c) : 0;
    }
    F.centred = F.C;
    F.centre = nullptr;
    const double weights = s->sscp_copy != nullptr ? s->sscp_copy[0] : 0;
    if (p > 1 && F.columns[0] == 0 && weights > 0 && s->column_means != nullptr) {
        if (s->restrict_rows > 0) return restricted_fit_about_means(P, F, j, work);
        // With x = T x~, x~ = (1, x_1 - c_1, ...), the fit in x~ has the
        // inverse T'CT: its element (0,0) is 1/W (the weighted means make
        // the centred columns orthogonal to the constant), its first column
        // C(k,0) + sum_j C(k,j) c_j (rounding only), the rest unchanged;
        // its intercept is the dependent's mean.
        F.centred = work.take<double>(packed_size(p + 1));
        F.centre = work.take<double>(p);
        if (work.failed) return false;
        F.centre[0] = 0;
        for (int32_t a = 1; a < p; ++a) F.centre[a] = s->column_means[F.columns[a]];
        std::memcpy(F.centred, F.C, 8 * static_cast<size_t>(packed_size(p + 1)));
        F.centred[0] = 1 / weights;
        for (int32_t a = 1; a < p; ++a) {
            double v = F.C[packed_index(a, 0)];
            for (int32_t b = 1; b < p; ++b) v += F.C[packed_index(std::max(a, b), std::min(a, b))] * F.centre[b];
            F.centred[packed_index(a, 0)] = v;
        }
        F.centred[packed_index(p, 0)] = s->column_means[j];
    }
    F.press_sum = 0;
    F.press_any = false;
    return true;
}

// Below this fraction of the error sum of squares, the sum less an
// observation's share has lost ten or more bits to the rounding of the two.
constexpr double deleted_cancellation = 0x1p-10;

// A deleted fit whose error sum of squares is below this fraction of the
// sums is near-exact, as a model of the group that leaves one below it
// (crossproducts/precise_working.cpp).
constexpr double deleted_fit_fraction = 0x1p-20;

// The error sum of squares of the fit without the observation of model
// values x, dependent y and weight w, from the precise copy: SSE - w e^2 /
// (1 - w x'Cx) with every piece in double-double numbers.
double precise_deleted_sse(const dependent_fit& F, const double* x, double y, double w) {
    const dd::value* T = F.precise;
    const int32_t p = F.p;
    dd::value fitted{0, 0};
    dd::value h0{0, 0};
    for (int32_t a = 0; a < p; ++a) {
        fitted = fitted + T[packed_index(F.column, F.columns[a])] * x[a];
        dd::value row{0, 0};
        for (int32_t b = 0; b < p; ++b) {
            const int32_t i = std::max(F.columns[a], F.columns[b]), k = std::min(F.columns[a], F.columns[b]);
            row = row + T[packed_index(i, k)] * x[b];
        }
        h0 = h0 + row * x[a];
    }
    const dd::value e = dd::value{y, 0} - fitted;
    const dd::value q = dd::value{1, 0} - h0 * w;
    const dd::value share = e * e * w / q;
    return dd::to_double(T[packed_index(F.column, F.column)] - share);
}

// The statistics of one observation for one dependent into P.record.
// Returns true when the observation is used in the fit.
bool observation_statistics(pass_state& P, dependent_fit& F, double w, double f, bool weighting_missing,
                            int32_t missing_total) {
    const pass_options& o = P.o;
    double* rec = P.record;
    double* st = rec + 1;
    const double dot = missing_dot();
    const int32_t p = F.p;
    for (int k = 0; k < statistic_count; ++k) st[k] = dot;
    double* dfbetas = rec + 1 + statistic_count;
    for (int64_t k = 0; k < P.record_length - 1 - 1 - statistic_count; ++k) dfbetas[k] = dot;
    double& weight = rec[P.record_length - 1];
    double a = w * f;
    const double y = P.values[F.column];
    rec[0] = y;
    const bool y_present = !is_missing(y);
    double* x = P.x;
    int32_t x_missing = 0;
    for (int32_t k = 0; k < p; ++k) {
        x[k] = P.values[F.columns[k]];
        if (is_missing(x[k])) ++x_missing;
    }
    // The constant column is never missing; the others present are the
    // non-model columns and the other dependents.
    const bool others_present = missing_total - x_missing - (y_present ? 0 : 1) == 0;
    if (p > 0 && x_missing > 0) {
        weight = excluded_weight;
        return false;
    }
    if (p == 0) {
        // No model column (a BY group without a fit, or a model of no
        // parameters): the observation is in the fit by the same rules as
        // below, so that a group without usable rows leaves none that
        // REWEIGHT or PAINT could select.
        if (weighting_missing) a = excluded_weight;
        weight = a <= 0 ? a : !y_present || !others_present ? excluded_weight : a;
        return false;
    }
    // The model values about the centre of the fit (see build_fit).
    const double* C = F.centred;
    const double* xc = x;
    if (F.centre != nullptr) {
        double* shifted = P.x_centred;
        for (int32_t k = 0; k < p; ++k) shifted[k] = x[k] - F.centre[k];
        xc = shifted;
    }
    const double* b = C + packed_index(p, 0);
    double yhat = 0;
    double e = 0;
    if (F.precise != nullptr) {
        dd::value sum{0, 0};
        for (int32_t k = 0; k < p; ++k) sum = sum + F.precise[packed_index(F.column, F.columns[k])] * x[k];
        yhat = dd::to_double(sum);
        if (y_present) e = dd::to_double(dd::value{y, 0} - sum);
    } else {
        for (int32_t k = 0; k < p; ++k) yhat += b[k] * xc[k];
        if (y_present) e = y - yhat;
    }
    st[pred] = yhat;
    if (y_present) st[residual] = e;
    double h0 = 0;
    double* z = P.z;
    if (!o.predictions_only) {
        // One walk over the packed inverse: z = C x, h0 = x'z.
        for (int32_t i = 0; i < p; ++i) z[i] = 0;
        for (int32_t i = 0; i < p; ++i) {
            const double* row = C + packed_index(i, 0);
            const double xi = xc[i];
            double zi = 0;
            for (int32_t k = 0; k < i; ++k) {
                zi += row[k] * xc[k];
                z[k] += row[k] * xi;
            }
            z[i] += zi + row[i] * xi;
        }
        for (int32_t i = 0; i < p; ++i) h0 += xc[i] * z[i];
        // Back to the model's own coordinates: C x = (T')^-1 (T'CT) x~,
        // which changes only the intercept's element.
        if (F.centre != nullptr)
            for (int32_t k = 1; k < p; ++k) z[0] -= F.centre[k] * z[k];
        for (int32_t k = 0; k < p; ++k)
            if (F.fixed[k] == '1') z[k] = 0;
        const double s2 = F.s2;
        if (F.df > 0 && !is_missing(s2) && s2 >= 0) {
            if (h0 >= 0) {
                if (o.r || o.clm || o.cli) st[stdp] = std::sqrt(h0 * s2);
                if (o.r && y_present && f <= 0 && w > 0) {
                    st[stdr] = std::sqrt((h0 + 1 / w) * s2);
                    st[student] = st[stdr] != 0 ? e / st[stdr] : dot;
                }
                if (o.clm && !is_missing(F.t)) {
                    st[lclm] = yhat - F.t * st[stdp];
                    st[uclm] = yhat + F.t * st[stdp];
                }
                if (o.cli && w > 0) {
                    st[stdi] = std::sqrt((h0 * w + 1) * s2 / w);
                    if (!is_missing(F.t)) {
                        st[lcl] = yhat - F.t * st[stdi];
                        st[ucl] = yhat + F.t * st[stdi];
                    }
                }
                if (a >= 0) st[leverage] = h0 * w;
            }
        } else if (a >= 0 && h0 >= 0) {
            st[leverage] = h0 * w;
        }
    }
    if (weighting_missing) a = excluded_weight;
    if (a <= 0) {
        weight = a;
        return false;
    }
    if (!y_present || !others_present) {
        weight = excluded_weight;
        return false;
    }
    weight = a;
    const double h = h0 * w;
    // Only the leverage waits on predictions only; White's test needs just
    // x and the residual.  HCC is never in force with predictions only.
    if (F.usable) {
        if (P.hcc_accumulate && !o.predictions_only) {
            double g = w * e * e;
            // Leverage 1 to rounding (the tolerance PRESS uses) leaves the
            // squared residual as it is: its residual is rounding too, and
            // dividing by a 1 - h of rounding would blow it up.
            if (1 - h > unit_leverage_tolerance) {
                switch (P.s->obsstats.hcc_method) {
                    case 1: g *= P.hcc_factor; break;
                    case 2: g /= 1 - h; break;
                    case 3: g /= (1 - h) * (1 - h); break;
                    default: break;
                }
            }
            packed_rank1_update(z, p, a * g, F.hcc);
        }
        if (o.spec && P.spec.matrix != nullptr) P.spec.add(xc, e, w, f);
    }
    if (!o.per_observation) return true;
    if (P.partial != nullptr) P.partial->observation(F.d, P.values, x, e, rec);
    if (o.predictions_only || h0 < 0) return true;
    const double q = 1 - h;
    if (q > unit_leverage_tolerance) {
        st[press] = e / q;
        F.press_sum += a * st[press] * st[press];
        F.press_any = true;
        if (F.usable && p > F.r) st[cookd] = h * w * st[press] * st[press] / ((p - F.r) * F.s2);
    }
    if (!F.usable) return true;
    if (q <= unit_leverage_tolerance) return true;
    if (o.r && w > 0) {
        st[stdr] = std::sqrt(F.s2 * q / w);
        st[student] = e / st[stdr];
    }
    if (o.influence && F.df > 1) {
        double deleted_sse = F.df * F.s2 - e * (e * w) / q;
        if (deleted_sse < deleted_cancellation * F.sse) {
            // The error sum of squares less this observation's share keeps
            // few of its digits.  From the precise copy, whose pieces hold
            // twice the digits, it is exact; without one, a deleted fit
            // below the precision of the sums makes the group near-exact,
            // and the pass reads the dependent again from its precise sums.
            if (F.precise != nullptr)
                deleted_sse = precise_deleted_sse(F, x, y, w);
            else if (deleted_sse <= deleted_fit_fraction * P.s->original_diagonal[F.column])
                P.deleted_fit_near_exact = true;
        }
        const double s2i = deleted_sse / (F.df - 1);
        // Relative to s2, so that the deleted statistics do not depend on
        // the units of the dependent.
        if (s2i > unit_leverage_tolerance * F.s2) {
            st[rstudent] = e * std::sqrt(w / (q * s2i));
            st[dffits] = std::sqrt(h / q) * st[rstudent];
            st[covratio] = std::pow(s2i / F.s2, p - F.r) / q;
            const double scale = e * w / (q * std::sqrt(s2i));
            for (int32_t k = 0; k < p; ++k) dfbetas[k] = F.inv_sqrt_c[k] > 0 ? z[k] * scale * F.inv_sqrt_c[k] : dot;
        }
    }
    return true;
}

// The dependent's output group of a mode-0 pass.
void* open_dependent_group(procedure_state* s, int32_t j) {
    const char* name = s->column_names[j];
    pxo_attribute level_flag = pxo_cell(pxo_key::typed_level, pxo_type::character);
    level_flag.value.character = 1;
    pxo_attribute cells[] = {cell_new_handle(pxo_key::new_handle),
                             cell_string(pxo_key::name, make_string(name, trimmed_length(name, s->name_width))),
                             level_flag, cell_string(pxo_key::level_type, make_string("Dependent", -1))};
    pxo_send(s->output_manager, pxo_op::create_group, cells);
    return cells[0].value.address;
}

void dependent_title(procedure_state* s, int32_t j) {
    pxo_attribute reset[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_reset, 2)};
    pxo_send(s->output_manager, pxo_op::set_context, reset);
    begin_model_output_mode(1);
    const char* name = s->column_names[j];
    const int64_t name_length = trimmed_length(name, s->name_width);
    const char* label = s->label_width > 0 && s->column_labels != nullptr && s->name_index != nullptr
                            ? s->column_labels[s->name_index[j]]
                            : nullptr;
    const int64_t label_length = label != nullptr ? trimmed_length(label, s->label_width) : 0;
    void* title = make_message_string_args(msg::dependent_variable_title, name_length, name, label_length,
                                           label_length > 0 ? label : "");
    pxo_attribute context[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_line, 3),
                               cell_integer(pxo_key::minus_one, -1), cell_string(pxo_key::text, title),
                               cell_integer(pxo_key::key_619, 5)};
    pxo_send(s->output_manager, pxo_op::set_context, context);
}

// Binds every analysis variable to its column's slot of P.values.
int32_t bind_values(pass_state& P, void** accessor) {
    procedure_state* s = P.s;
    int32_t rc = xvgeti(s->input_member, s->nvars, accessor);
    if (rc != 0 || *accessor == nullptr) {
        *accessor = nullptr;
        if (s->debug_rc)
            print_log_line("ERROR: xvgeti rc = %i", rc);
        else
            print_catalog_message(msg::input_variables_unreadable);
        return pass_failed;
    }
    for (int32_t c = 1; c < P.N; ++c) {
        rc = xvgetd(*accessor, s->column_variables[c], 0, &P.values[c], 8, 102, 0, 0);
        if (rc != 0) {
            if (s->debug_rc)
                print_log_line("ERROR: xvgetd rc = %i", rc);
            else
                print_catalog_message(msg::input_variables_unreadable);
            return pass_failed;
        }
    }
    accessor_end_binding(*accessor);
    return pass_done;
}

// The Durbin-Watson step of one observation, after its statistics; false
// when its row could not be written (reported).
bool dw_observation(pass_state& P, const dependent_fit& F) {
    dw_accumulator& A = P.dw;
    const double e = P.record[1 + residual];
    const double a = P.record[P.record_length - 1];
    if (is_missing(e) || !(a > 0)) {
        A.count -= 1;
        return true;
    }
    const double root = std::sqrt(a);
    const double eps = e * root;
    if (!A.first) {
        A.s1 += eps * A.previous;
        A.s2 += (eps - A.previous) * (eps - A.previous);
    }
    A.first = false;
    A.previous = eps;
    if (!P.o.dwprob || A.rows == nullptr) return true;
    // 1, [s when weighted with an intercept], s x of the non-intercept
    // model columns, s y.
    const bool weighted = A.scaled;
    const double sc = weighted ? root : 1.0;
    int32_t at = 0;
    A.row[at++] = 1.0;
    if (weighted && P.s->has_intercept) A.row[at++] = sc;
    for (int32_t k = 0; k < F.p; ++k)
        if (F.columns[k] != 0) A.row[at++] = sc * P.x[k];
    A.row[at++] = sc * P.values[F.column];
    if (!A.rows->write(A.row, 8 * int64_t{at})) {
        report_host_rc(nullptr, A.rows->status());
        return false;
    }
    ++A.rows_written;
    return true;
}

int32_t poll_host_interrupt() { return poll_interrupt(); }

// The dependent's "DWStatistic" factoid.
void dw_report(pass_state& P, const dependent_fit& F) {
    procedure_state* s = P.s;
    dw_accumulator& A = P.dw;
    const double dot = missing_dot();
    double D = dot, rho = dot, p = dot;
    // Fewer than two residuals have no difference to sum: no statistic.
    if (F.sse > 0 && A.count >= 2) {
        D = A.s2 / F.sse;
        rho = A.s1 / F.sse;
    }
    if (P.o.dwprob && !is_missing(D) && F.df == 1) {
        // The residuals are one vector times a number: D is a constant,
        // whose p-value is missing, and the warning says why.
        print_catalog_message(msg::dw_exact_one_residual_df);
    } else if (P.o.dwprob && !is_missing(D)) {
        durbin_watson_job job;
        job.want_pvalues = 1;
        job.trailing_count = 1;
        job.max_order = 1;
        job.no_constant_column = (A.scaled || !s->has_intercept) ? 1 : 0;
        job.design_count = A.row_length - 1;
        job.row_count = static_cast<int32_t>(A.count);
        job.tolerance = s->singular;
        job.statistic = D;
        dw_file_rows rows(s->dw_file, A.buffer, dw_buffer_bytes, A.rows_written, A.row_length);
        job.rows_in_file = 1;
        job.rows_file = &rows;
        // Passes over the rows, each row costing the square of the model's
        // size for each frequency: an interrupt stops them and ends the step.
        job.interrupt_poll = &poll_host_interrupt;
        const bool have_rows = A.row_length > 1 && A.rows_written == job.row_count;
        const int32_t rc = have_rows ? durbin_watson_pvalues(&job) : -1;
        // Its look found an interrupt pending: the step ends as it would
        // have at the look.
        if (rc == dw_stopped) end_step(step_code::incomplete, 0);
        if (rc != 0)
            print_catalog_message(msg::dw_exact_failed);
        else if (!std::isnan(job.pvalue))
            p = std::min(1.0, std::max(0.0, job.pvalue));
    }
    pxo_attribute factoid_cells[] = {
        cell_text(pxo_key::name_space, "pxo", 3), cell_text(pxo_key::kind, "factoid", 7),
        cell_new_handle(pxo_key::new_handle),
        cell_string(pxo_key::template_name, make_string("Vesk.LFX.DWStatistic", -1)),
        cell_integer(pxo_key::minus_one, -1), cell_string(pxo_key::name, make_string("DWStatistic", -1)),
        cell_string(pxo_key::label, make_message_string(msg::durbin_watson_label))};
    pxo_send(s->output_manager, pxo_op::create_object, factoid_cells);
    void* factoid = factoid_cells[2].value.address;
    const auto entry = [&](catalogue_message label, double value, int32_t decimals, const char* format = nullptr) {
        if (format != nullptr) {
            pxo_attribute cells[] = {cell_string(pxo_key::label, make_message_string(label)),
                                     cell_number(pxo_key::value, value), cell_integer(pxo_key::width, 7),
                                     cell_integer(pxo_key::decimals, decimals),
                                     cell_string(pxo_key::second_text, make_string(format, -1))};
            pxo_send(factoid, pxo_op::add_entry, cells);
        } else if (decimals >= 0) {
            pxo_attribute cells[] = {cell_string(pxo_key::label, make_message_string(label)),
                                     cell_number(pxo_key::value, value), cell_integer(pxo_key::width, 7),
                                     cell_integer(pxo_key::decimals, decimals)};
            pxo_send(factoid, pxo_op::add_entry, cells);
        } else {
            pxo_attribute cells[] = {cell_string(pxo_key::label, make_message_string(label)),
                                     cell_number(pxo_key::value, value)};
            pxo_send(factoid, pxo_op::add_entry, cells);
        }
    };
    entry(msg::durbin_watson_row, D, 3);
    if (P.o.dwprob) {
        entry(msg::pr_lt_dw_heading, p, 4, "PVALUE6.4");
        entry(msg::pr_gt_dw_heading, is_missing(p) ? dot : 1 - p, 4, "PVALUE6.4");
    }
    entry(msg::dw_observations_row, A.count, 0);
    entry(msg::first_order_autocorrelation_row, rho, 3);
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(factoid, pxo_op::end_table, 0, none);
    if (P.o.dwprob) {
        pxo_attribute note[] = {cell_integer(pxo_key::key_371, 1),
                                cell_string(pxo_key::text, make_message_string(msg::dw_p_value_note))};
        pxo_send(s->output_manager, pxo_op::add_text, note);
    }
    const int32_t close_rc = pxo_close(factoid);
    if (close_rc < 0) check_host_rc(close_rc);
}

// The group's rows summed again in double-double and the model's working
// matrix brought in step with its precise copy (the group is near-exact
// from now on, as when a model of it is); false when the copy cannot be
// had, and the pass goes on in doubles.
bool take_precise_copy(procedure_state* s, int32_t d) {
    if (!rows_can_be_read(s)) return false;
    edited_weights edited(s, d);
    reweight_walk probe;
    if (!probe.begin(s, d)) return false;
    row_weight_rule* edits = probe.active ? &edited : nullptr;
    if (!sum_precise_crossproducts(s, edits)) return false;
    precise_working_prepare(s, edits);
    const int32_t order = s->nvars + 1 + (s->restrict_rows > 0 ? s->restrict_rows : 0);
    return precise_working_matrix(s, s->swept, order, s->swept_flags) != nullptr &&
           precise_working_current(s) != nullptr;
}

// One reading of the input for the fits [first, last): per record the
// statistics of each fit, then the file entries or the OUT= row.
int32_t read_observations(pass_state& P, dependent_fit* fits, int32_t count, buffered_file* out) {
    procedure_state* s = P.s;
    void* accessor = nullptr;
    int32_t rc = bind_values(P, &accessor);
    if (rc != pass_done) {
        if (accessor != nullptr) accessor_free(accessor, 0);
        return rc;
    }
    rewind_input(s);
    P.values[0] = 1;
    double* values_out = P.request != nullptr ? output_request_values(P.request) : nullptr;
    // The REWEIGHT weights in force (a model with REWEIGHT statements has
    // one dependent; the lists are kept per dependent all the same).
    reweight_walk edits;
    if (count == 1 && !edits.begin(s, fits[0].d)) {
        accessor_free(accessor, 0);
        return pass_failed;
    }
    stream_cursor cursor{};
    for (int32_t record_number = 1; next_input_record(s, &cursor); ++record_number) {
        // A row costs up to the square of the model's size: an interrupt
        // stops the pass between rows.
        stop_step_if_interrupted();
        read_id_values(s);
        double w = 1, f = 1;
        bool weight_missing = false, freq_missing = false;
        if (s->weight_count > 0) {
            if (stream_get_number(s->input_member, s->weight_variable[0], &w) != 0 || is_missing(w)) {
                w = 0;
                weight_missing = true;
            } else if (w < 0) {
                w = 0;
            }
        }
        if (edits.active) {
            const double own = w;
            w = edits.weight(record_number, own);
            // A weight REWEIGHT gives stands in for a missing WEIGHT value.
            if (w != own) weight_missing = false;
        }
        if (s->freq_count > 0) {
            if (stream_get_number(s->input_member, s->freq_variable[0], &f) != 0 || is_missing(f)) {
                f = 0;
                freq_missing = true;
            } else {
                f = f >= 1 ? std::floor(f) : 0;
            }
        }
        const bool weighting_missing = weight_missing || freq_missing;
        accessor_fill(accessor, 0);
        P.values[0] = 1;
        int32_t missing_total = 0;
        for (int32_t c = 1; c < P.N; ++c)
            if (is_missing(P.values[c])) ++missing_total;
        for (int32_t k = 0; k < count; ++k) {
            dependent_fit& F = fits[k];
            const bool used = observation_statistics(P, F, w, f, weighting_missing, missing_total);
            (void)used;
            if (P.o.dw && !dw_observation(P, F)) {
                accessor_free(accessor, 0);
                return pass_failed;
            }
            if (values_out != nullptr) {
                for (int q = 0; q < statistic_count; ++q) values_out[q * P.ndep + F.d] = P.record[1 + q];
                continue;
            }
            if (out == nullptr) continue;
            bool written = true;
            if (s->id_total_length > 0) written = out->write(s->id_buffer, s->id_total_length);
            if (written) written = out->write(P.record, 8 * P.record_length);
            if (!written) {
                report_host_rc(nullptr, out->status());
                accessor_free(accessor, 0);
                return pass_failed;
            }
        }
        if (values_out != nullptr && write_output_row(s, P.request) != 0) {
            accessor_free(accessor, 0);
            return pass_failed;
        }
    }
    accessor_free(accessor, 0);
    if (out != nullptr && !out->flush()) {
        report_host_rc(nullptr, out->status());
        return pass_failed;
    }
    return pass_done;
}

}  // namespace

int32_t make_dfbetas_name(const char* name, int32_t length, char out[32]) {
    std::memcpy(out, "DFB_", 4);
    const int32_t kept = std::min(length, 28);
    if (kept > 0) std::memcpy(out + 4, name, static_cast<size_t>(kept));
    return length < 28 ? length + 4 : 32;
}

pass_input observation_pass_input(const procedure_state* s) {
    if (s->crossproducts_only) return pass_input::crossproducts_only;
    if (s->model_statement_count < 2) return pass_input::no_model;
    if (s->ndep <= 0) return pass_input::no_dependent;
    return pass_input::rows;
}

bool observation_pass_reads_rows(const procedure_state* s) {
    return s != nullptr && observation_pass_input(s) == pass_input::rows;
}

int32_t compute_observation_statistics(int32_t mode, void** partial_ranges) {
    procedure_state* s = current_state();
    if (s == nullptr) return pass_done;
    model_option_bytes& mo = s->model_options;
    // The model this pass is made for: what it leaves records it.
    const uint64_t revision = s->model_revision;
    const pass_input input = observation_pass_input(s);
    if (input == pass_input::crossproducts_only) {
        if (mo.p || mo.r || mo.cli || mo.clm || mo.influence || mo.partial || mo.dw || mo.acov || mo.spec) {
            mo.clm = mo.cli = mo.r = mo.p = mo.dw = mo.partial = mo.influence = mo.white = mo.spec = mo.acov = 0;
            if (!s->indb.in_database) print_catalog_message(msg::observation_statistics_need_raw_data);
        }
        s->plots.plot_request_count = 0;
        return pass_crossproducts_only;
    }
    if (input == pass_input::no_model) {
        print_catalog_message(msg::model_statement_needed);
        return pass_no_model;
    }
    pass_state P;
    P.s = s;
    P.mode = mode;
    P.N = s->nvars + 1;
    P.ndep = s->ndep;
    P.m = P.N - s->ndep;
    P.o = options_in_force(s, mode);
    P.hcc_accumulate = P.o.hcc && !s->obsstats.hcc_current(revision);
    if (!P.o.per_observation && !P.o.hcc && !P.o.spec && !P.o.dw) return pass_done;
    if (P.o.dwprob && (s->restrict_rows > 0 || s->restrict_intercept != 0)) {
        print_catalog_message(msg::dw_exact_with_restrictions);
        s->obsstats.dwprob = 0;
        P.o.dwprob = false;
    }

    work_blocks work;
    P.values = work.take<double>(P.N);
    P.x = work.take<double>(P.m);
    P.x_centred = work.take<double>(P.m);
    P.z = work.take<double>(P.m);
    const bool partial = P.o.partial && (mode == 0 || mode == -2);
    P.record_length = record_doubles(P.m, partial && mode == 0);
    P.record = work.take<double>(P.record_length);
    unsigned char* buffer = mode == 2 ? nullptr : work.take<unsigned char>(write_buffer_bytes, 0x2004);
    dependent_fit* fits = work.take<dependent_fit>(P.ndep > 0 ? P.ndep : 1);
    if (P.o.dwprob) {
        P.dw.buffer = work.take<unsigned char>(dw_buffer_bytes, 0x2004);
        P.dw.row = work.take<double>(P.m + 3);
    }
    if (P.hcc_accumulate) {
        const int64_t block = packed_size(P.m);
        if (s->obsstats.hcc_matrices != nullptr) pool_free(context()->step_pool, s->obsstats.hcc_matrices);
        s->obsstats.hcc_matrices = static_cast<double*>(
            pool_alloc_flags(context()->step_pool, 8 * std::max<int64_t>(1, block * P.ndep), 0x2006));
        if (s->obsstats.hcc_matrices == nullptr) work.failed = true;
        if (s->obsstats.hcc_method == 1) {
            const double denominator = s->sum_freqs_used - s->nswept - s->restrict_intercept;
            if (denominator == 0) {
                print_catalog_message(msg::hcc_zero_denominator);
                P.hcc_factor = 1;
            } else {
                P.hcc_factor = s->sum_freqs_used / denominator;
            }
        }
    }
    if (work.failed || pending_host_condition() > 0) {
        if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
        return pass_failed;
    }
    if (fits != nullptr)
        for (int32_t d = 0; d < P.ndep; ++d) fits[d] = dependent_fit{};

    void* file = mode == 1 ? s->obs_stats_file_refit : s->obs_stats_file;
    if (mode != 2 && xcpoint(file, 0) != 0) {
        print_catalog_message(msg::fit_statistics_file_not_positioned);
        return pass_failed;
    }
    partial_residuals partial_work;
    if (partial) {
        if (partial_work.set_up(s, P.m, partial_ranges, mode == 0) != 0) return pass_failed;
        P.partial = &partial_work;
    }
    if (mode == 2) {
        P.request = output_request_for(s, s->current_statement);
        // A definition that failed has said so; no rows go anywhere.
        if (P.request == nullptr || P.request->ndep != P.ndep) return pass_done;
    }
    if (input == pass_input::no_dependent) return pass_done;

    int32_t rc = pass_done;
    // In place of the pass the report left out: no titles.
    const bool deferred = mode == 1 && s->obsstats.statistics_deferred(revision);
    buffered_file out(file, buffer, write_buffer_bytes);
    const bool write_records = P.o.per_observation && mode != 2;
    if (mode == 2) {
        const auto build_fits = [&] {
            for (int32_t j = P.m; j < P.N && rc == pass_done; ++j)
                if (!build_fit(P, fits[j - P.m], j, work)) rc = pass_failed;
        };
        build_fits();
        // The rows go out as they are read: whether a deleted fit is
        // near-exact is found first, by a reading that writes nothing,
        // unless a pass of this model has found it.
        bool precise = true;
        for (int32_t d = 0; d < P.ndep; ++d) precise = precise && fits[d].precise != nullptr;
        if (rc == pass_done && P.o.influence && !precise && !s->obsstats.deleted_fits_current(revision) &&
            rows_can_be_read(s)) {
            output_request* request = P.request;
            P.request = nullptr;
            P.deleted_fit_near_exact = false;
            rc = read_observations(P, fits, P.ndep, nullptr);
            P.request = request;
            if (rc == pass_done && P.deleted_fit_near_exact) take_precise_copy(s, 0);
            if (rc == pass_done) build_fits();
        }
        if (rc == pass_done && P.o.influence) s->obsstats.deleted_fits_revision = revision;
        if (rc == pass_done) rc = read_observations(P, fits, P.ndep, nullptr);
    } else {
        for (int32_t j = P.m; j < P.N && rc == pass_done; ++j) {
            const int32_t d = j - P.m;
            void* group = mode == 0 ? open_dependent_group(s, j) : nullptr;
            s->current_dependent = j;
            if (s->common_model != 1) refit_model_sweep(0, 0);
            dependent_fit& F = fits[d];
            // The dependent is read again, once, when a deleted fit turns
            // out near-exact: from the precise copy of its group's sums.
            P.deleted_fit_near_exact = false;
            bool read_again = false;
          read_dependent:
            if (!build_fit(P, F, j, work)) {
                if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
                rc = pass_failed;
                break;
            }
            if (P.hcc_accumulate) {
                F.hcc = s->obsstats.hcc_matrices + packed_size(P.m) * d;
                std::memset(F.hcc, 0, 8 * static_cast<size_t>(packed_size(P.m)));
            } else if (P.o.hcc && s->obsstats.hcc_matrices != nullptr) {
                // Current from an earlier pass: shown, not summed again.
                F.hcc = s->obsstats.hcc_matrices + packed_size(P.m) * d;
            }
            if (P.o.spec && F.usable) {
                // White's test (SPEC) reads the centred crossproducts back from
                // the inverse, which a restricted fit's is not.
                P.spec.start(s, F.status, F.p, F.sse,
                             F.centre != nullptr && s->restrict_rows <= 0 ? F.centred : nullptr);
                if (P.spec.matrix == nullptr) {
                    if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
                    rc = pass_failed;
                    break;
                }
            } else {
                P.spec.matrix = nullptr;
            }
            if (P.partial != nullptr) P.partial->start_dependent(d, F.status, F.C, F.p, F.column);
            if (P.o.dw) {
                P.dw.count = s->nobs_read;
                P.dw.first = true;
                P.dw.s1 = P.dw.s2 = 0;
                P.dw.rows_written = 0;
                if (P.o.dwprob) {
                    // A regressor of the MODEL statement that the fit dropped.
                    for (int32_t c = 1; c < P.m; ++c)
                        if (s->in_model != nullptr && s->in_model[c] != 0 && F.status[c] == '0') {
                            print_catalog_message(msg::dw_exact_regressor_not_in_fit);
                            P.o.dwprob = false;
                            break;
                        }
                }
                const reweight_paint_node* edits = edit_list(s, edit_reweight);
                P.dw.scaled = s->weight_count > 0 || (edits != nullptr && F.d < s->plots.edit_ndep);
                P.dw.row_length = 1 + (P.dw.scaled && s->has_intercept ? 1 : 0) + 1;
                for (int32_t k = 0; k < F.p; ++k)
                    if (F.columns[k] != 0) ++P.dw.row_length;
                if (P.o.dwprob && xcpoint(s->dw_file, 0) != 0) {
                    print_catalog_message(msg::fit_statistics_file_not_positioned);
                    rc = pass_no_model;
                    if (group != nullptr) pxo_close(group);
                    break;
                }
            }
            buffered_file dw_rows(s->dw_file, P.dw.buffer, dw_buffer_bytes);
            P.dw.rows = P.o.dw && P.o.dwprob ? &dw_rows : nullptr;
            rc = read_observations(P, &F, 1, write_records ? &out : nullptr);
            if (rc == pass_done && P.dw.rows != nullptr && !dw_rows.flush()) {
                report_host_rc(nullptr, dw_rows.status());
                rc = pass_failed;
            }
            P.dw.rows = nullptr;
            if (rc != pass_done) break;
            if (P.deleted_fit_near_exact && F.precise == nullptr && !read_again) {
                P.deleted_fit_near_exact = false;
                read_again = true;
                if (take_precise_copy(s, F.d)) {
                    P.spec.release();
                    // The dependent's entries again, from the start of its
                    // block of the file.
                    const int64_t stride = s->id_total_length + 8 * P.record_length;
                    if (write_records && (!out.flush() || xcpoint(file, int64_t{d} * s->nobs_read * stride) != 0)) {
                        print_catalog_message(msg::fit_statistics_file_not_positioned);
                        rc = pass_failed;
                        break;
                    }
                    goto read_dependent;
                }
            }
            if (P.partial != nullptr) P.partial->finish_dependent(d);
            if (mode == 0 || (mode == 1 && !deferred)) {
                dependent_title(s, j);
                if (mode == 0 && P.o.acov && F.p > 0 && F.hcc != nullptr)
                    report_acov_table(s, F.status, F.p, F.hcc);
                if (mode == 0 && P.o.spec && F.usable && P.spec.matrix != nullptr) P.spec.report(s, j);
                if (mode == 0 && P.o.dw) dw_report(P, F);
            }
            P.spec.release();
            if (group != nullptr) pxo_close(group);
        }
    }
    P.spec.release();
    if (rc != pass_done) return rc;
    if (write_records && !P.o.predictions_only) {
        memory_pool* pool = context()->step_pool;
        if (s->obsstats.press_sums == nullptr || s->obsstats.press_count < P.ndep) {
            s->obsstats.press_sums = static_cast<double*>(pool_alloc_flags(pool, 8 * int64_t{P.ndep}, 0x2006));
            s->obsstats.press_count = s->obsstats.press_sums != nullptr ? P.ndep : 0;
        }
        if (s->obsstats.press_sums != nullptr) {
            for (int32_t d = 0; d < P.ndep; ++d) s->obsstats.press_sums[d] = fits[d].press_sum;
            s->obsstats.press_revision = revision;
        }
    }
    // Only a file that holds every statistic serves the later statements;
    // a pass the OUTPUT exception cut down (predictions, or the PRESS
    // residuals of OUTEST=) leaves the next statement to make its own.
    if (mode == 1 && P.o.r && P.o.clm && P.o.cli && P.o.influence) {
        s->obsstats.statistics_revision = revision;
        s->obsstats.deferred_revision = 0;
    }
    if (P.hcc_accumulate) s->obsstats.hcc_revision = revision;
    if (mode != 2 && P.o.influence) s->obsstats.deleted_fits_revision = revision;
    return pass_done;
}

}  // namespace lfx
