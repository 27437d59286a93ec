// The data ranges of the plotted quantities (plots/plot_requests.h): one
// pass over the current dependent's block of the observation-statistics
// file, rereading the input data set in step for the variables' values.
#include <algorithm>
#include <cstring>

#include "contract/catalogue_ids.h"
#include "contract/data_records.h"
#include "contract/missing.h"
#include "frame/host_binding.h"
#include "frame/interrupt.h"
#include "frame/pools.h"
#include "frame/subsystems.h"
#include "obsstats/obs_internal.h"
#include "plots/plot_requests.h"

namespace lfx {

namespace {

// A missing bound means that no value has been seen yet. The two bounds are tested separately, so
// the first non-missing value sets both: from missing bounds, 3 gives 3..3, and a following 5
// gives 3..5.
void widen(double& lo, double& hi, double v) {
    if (is_missing(v)) return;
    if (is_missing(hi) || v > hi) hi = v;
    if (is_missing(lo) || v < lo) lo = v;
}

// Returns 1, the failure result of the scan functions, so that a caller can report and return in
// one statement.
int32_t positioning_failed(const procedure_state* s, int32_t rc) {
    if (s->debug_rc) print_log_line("ERROR: xcpoint rc = %i", rc);
    else print_catalog_message(msg::fit_statistics_file_not_positioned);
    return 1;
}

int32_t reading_failed(const procedure_state* s, int32_t rc) {
    if (s->debug_rc) print_log_line("ERROR: xcread rc = %i", rc);
    else print_catalog_message(msg::obs_file_record_unreadable);
    return 1;
}

// The fit statistics of dependent index d: every row's non-missing values
// widen the ranges; the first row's missing values count as 0.
int32_t scan_fit_statistics(procedure_state* s, int32_t d) {
    // Without the file, the arrays or any row there is nothing to scan. That counts as success and
    // leaves the fit statistics' ranges as they were.
    if (s->fit_stats_file == nullptr || s->fit_statistic_max == nullptr || s->fit_statistic_min == nullptr ||
        s->fit_stats_count <= 0)
        return 0;
    // A row is 16 doubles, 128 bytes, and the dependents' rows follow one another. With 5 rows per
    // dependent, index 2 starts at 2 * 5 * 128 = 1280. The product is formed in 64 bits.
    const int32_t rc = xcpoint(s->fit_stats_file, int64_t{d} * s->fit_stats_count * 128);
    if (rc != 0) return positioning_failed(s, rc);
    double row[16];
    for (int32_t r = 0; r < s->fit_stats_count; ++r) {
        if (const int32_t read = xcread(s->fit_stats_file, row, sizeof row); read != 0) return reading_failed(s, read);
        for (int k = 0; k < 16; ++k) {
            if (r == 0) {
                // The first row overwrites both bounds, so nothing remains of the previous
                // dependent. If its value is missing and later rows hold 4 and 7, the range is
                // 0..7.
                s->fit_statistic_max[k] = s->fit_statistic_min[k] = is_missing(row[k]) ? 0.0 : row[k];
            } else if (!is_missing(row[k])) {
                if (row[k] > s->fit_statistic_max[k]) s->fit_statistic_max[k] = row[k];
                if (row[k] < s->fit_statistic_min[k]) s->fit_statistic_min[k] = row[k];
            }
        }
    }
    return 0;
}

}  // namespace

namespace {
constexpr int64_t walk_block_bytes = int64_t{1} << 18;
}

statistics_walk::~statistics_walk() {
    if (block != nullptr) pool_free(context()->step_pool, block);
}

// The file holds nobs entries for each dependent, each entry an ID block followed by a record.
// With entries of 200 bytes and 1000 observations, index 2 starts at byte 400000.
bool statistics_walk::begin(int32_t d) {
    const int64_t entry = s->id_total_length + record_bytes;
    const auto nobs = static_cast<int64_t>(s->nobs_read);
    const double start = static_cast<double>(d) * static_cast<double>(entry) * static_cast<double>(nobs);
    if (const int32_t rc = xcpntd(file, start); rc != 0) {
        positioning_failed(s, rc);
        return false;
    }
    // Counts down the bytes of this dependent's entries, which keeps the block reads in take()
    // from running on into the next dependent's.
    unread = entry * nobs;
    held = taken = 0;
    // A block of whole entries (a single entry is read on its own).
    if (block == nullptr && entry > 0 && unread > entry) {
        // The block size is rounded down to whole entries: for entries of 1000 bytes, 262144 /
        // 1000 * 1000 = 262000. An entry longer than walk_block_bytes would round to 0, so one
        // entry is the least size, and a short file part limits it to what is unread.
        block_size = std::min(unread, std::max(entry, walk_block_bytes / entry * entry));
        block = static_cast<unsigned char*>(pool_alloc_flags(context()->step_pool, block_size, 0x2004));
        if (block == nullptr) {
            block_size = 0;
            if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
            else print_catalog_message(msg::no_memory_for_plot);
            return false;
        }
    }
    // The input must start again at its first observation, because next() pairs entries and input
    // records purely by their order.
    if (with_input) obs::rewind_input(s);
    cursor = stream_cursor{};
    return true;
}

bool statistics_walk::take(void* destination, int64_t length) {
    if (block == nullptr) {
        if (const int32_t rc = xcread(file, destination, length); rc != 0) {
            reading_failed(s, rc);
            return false;
        }
        return true;
    }
    auto* out = static_cast<unsigned char*>(destination);
    while (length > 0) {
        if (taken == held) {
            // The last refill may be shorter: with a block of 262000 and 500000 bytes unread, the
            // reads are 262000 and then 238000. When nothing is left, the walk reports -4 itself,
            // as no read has taken place.
            const int64_t n = std::min(block_size, unread);
            if (n <= 0) {
                reading_failed(s, -4);
                return false;
            }
            if (const int32_t rc = xcread(file, block, n); rc != 0) {
                reading_failed(s, rc);
                return false;
            }
            unread -= n;
            held = n;
            taken = 0;
        }
        // Copies what the block still holds, at most what is wanted. The loop refills the block if
        // more is needed.
        const int64_t k = std::min(length, held - taken);
        std::memcpy(out, block + taken, static_cast<size_t>(k));
        out += k;
        taken += k;
        length -= k;
    }
    return true;
}

bool statistics_walk::next() {
    // The ID block comes before the record in the file, so it has to be taken first. With a total
    // ID length of 0 an entry is the record alone.
    if (const int64_t id_length = s->id_total_length; id_length > 0) {
        if (s->id_buffer == nullptr) {
            print_catalog_message(msg::obs_file_record_unreadable);
            return false;
        }
        if (!take(s->id_buffer, id_length)) return false;
    }
    if (!take(record, record_bytes)) return false;
    if (!with_input) return true;
    if (!obs::next_input_record(s, &cursor)) {
        print_catalog_message(msg::obs_input_record_missing);
        return false;
    }
    accessor_fill(s->main_accessor, 0);
    return true;
}

int32_t scan_plot_ranges() {
    procedure_state* s = current_state();
    if (s == nullptr) return 1;
    plots_state& p = s->plots;
    if (p.plot_range_state == plot_ranges::current) return 0;
    // The variables' ranges come from the input, read along only when a
    // request plots a variable (the requests change only with a rescan).
    bool variables = false;
    if (p.plot_range_state == plot_ranges::rescan)
        for (int32_t i = 0; i < p.plot_request_count && !variables; ++i)
            variables = p.plot_x_codes[i] > 0 || p.plot_y_codes[i] > 0;
    // The dependents are the last ndep working columns and c is the first of them. With nvars 5
    // and ndep 2, c is 4, and current dependent 5 has index 1.
    const int32_t c = s->nvars - s->ndep + 1;
    const obs::statistics_file source = obs::current_statistics_file(s);
    const int64_t record_bytes = obs::record_bytes(c, source.partial);
    const int64_t weight_slot = obs::record_doubles(c, source.partial) - 1;
    double* record = static_cast<double*>(pool_alloc_flags(context()->step_pool, record_bytes, 0x2004));
    if (record == nullptr || source.file == nullptr) {
        if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
        else print_catalog_message(msg::no_memory_for_plot);
        // The guard that frees the record is not yet set up here, so this return frees it by hand.
        if (record != nullptr) pool_free(context()->step_pool, record);
        return 1;
    }
    // Frees the record on each return below. It is declared before the walk, which holds a pointer
    // to the record, and so is destroyed after it.
    struct release {
        double* block;
        ~release() { pool_free(context()->step_pool, block); }
    } releaser{record};

    double* vmax = s->variable_max;
    double* vmin = s->variable_min;
    double* smax = s->obsstats.obs_statistic_max;
    double* smin = s->obsstats.obs_statistic_min;
    const double dot = missing_dot();
    if (variables)
        for (int32_t k = 1; k <= s->nvars; ++k) vmin[k] = dot;
    // A minimum that is still missing after the pass shows that no usable observation had a value.
    for (int k = 1; k <= 16; ++k) smin[k] = dot;

    const int32_t d = s->current_dependent - c;
    const auto nobs = static_cast<int64_t>(s->nobs_read);
    statistics_walk walk{s, source.file, record, record_bytes, variables};
    if (!walk.begin(d)) return 1;

    bool first = true;
    const bool useall = p.plot_options.useall != 0;
    for (int64_t j = 1; j <= nobs; ++j) {
        if ((j & 0xffff) == 0) stop_step_if_interrupted();
        // Called before the weight test, since a skipped observation must still be read past to
        // keep the file and the input in step.
        if (!walk.next()) return 1;
        const double w = record[weight_slot];
        // The weight is the record's last double. Only positive weights count, and with USEALL
        // also the observations marked with excluded_weight.
        if (!(w > 0 || (useall && w == obs::excluded_weight))) continue;
        if (first) {
            first = false;
            if (variables)
                for (int32_t k = 1; k <= s->nvars; ++k) vmax[k] = vmin[k] = s->x_row[k];
            // The first usable observation replaces both bounds, even by a missing value, which
            // widen() then treats as no value yet.
            for (int k = 1; k <= 16; ++k) smax[k] = smin[k] = record[k];
            continue;
        }
        if (variables)
            for (int32_t k = 1; k <= s->nvars; ++k) widen(vmin[k], vmax[k], s->x_row[k]);
        for (int k = 1; k <= 16; ++k) widen(smin[k], smax[k], record[k]);
    }

    if (s->ndep == 1) {
        // With several dependents the ranges belong to the current one alone, so the state is left
        // unchanged and the next call scans again.
        p.plot_range_state = plot_ranges::current;
    } else if (s->graphics != nullptr) {
        if (scan_fit_statistics(s, d) != 0) return 1;
    }
    return 0;
}

}  // namespace lfx
