// Stand-in of the crossproducts overlay "QORZLFX ".  Its entry fills the
// request's preparation and read routines; the read routine reads the
// current BY group of the input member, applies the record rules of the
// procedure's own data pass (weight, then frequency, then the analysis
// values; every non-finite value counts as missing) and sums each used
// row, intercept first, about a centre its first used rows choose into the
// procedure's packed crossproducts matrix, with that centre, the group's
// counts, minima and maxima.
#include "siblings/sscp_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "data/data_service.h"
#include "data/csv_scan.h"
#include "data/plain_text.h"
#include "contract/missing.h"
#include "kernel/procedure_support.h"
#include "kernel/session.h"

namespace lfxhost {

namespace {

// The fields of the request the procedure fills.
constexpr size_t freq_number_at = 44, weight_number_at = 52, order_at = 64, variables_at = 72;
constexpr size_t maxima_at = 96, minima_at = 104, sscp_at = 112, centre_at = 120, member_at = 136;
constexpr size_t prepare_at = 152, read_at = 160;
// The results the overlay leaves for the procedure.
constexpr size_t used_at = 248, freq_used_at = 256, weights_used_at = 264, freq_read_at = 272;
constexpr size_t missing_at = 280, read_count_at = 284, nonpositive_at = 288, centred_at = 292;

template <class T>
T get(const unsigned char* request, size_t offset) {
    T v;
    std::memcpy(&v, request + offset, sizeof v);
    return v;
}

template <class T>
void put(unsigned char* request, size_t offset, T v) {
    std::memcpy(request + offset, &v, sizeof v);
}

// Adds another pass's sums: its matrix moved exactly to this one's centre
// (T(i,j) + e_i T(j,0) + e_j T(i,0) + T(0,0) e_i e_j, e the difference of
// the centres) and added, the extremes over the passes that used a record.
void merge(accumulator& into, const accumulator& from) {
    if (into.used == 0) {
        into.sscp = from.sscp;
        into.centre = from.centre;
    } else if (from.used > 0) {
        const size_t n = into.centre.size();
        const double w = from.sscp[0];
        std::vector<double> e(n, 0.0);
        for (size_t k = 1; k < n; ++k) e[k] = from.centre[k] - into.centre[k];
        into.sscp[0] += w;
        for (size_t i = 1, at = 1; i < n; ++i) {
            const double ti = from.sscp[at];
            for (size_t j = 0; j <= i; ++j, ++at) {
                const double tj = from.sscp[j * (j + 1) / 2];
                into.sscp[at] += from.sscp[at] + e[i] * tj + e[j] * ti + w * e[i] * e[j];
            }
        }
    }
    if (from.used > 0) {
        for (size_t k = 1; k < into.lo.size(); ++k) {
            if (into.used == 0 || from.hi[k] > into.hi[k]) into.hi[k] = from.hi[k];
            if (into.used == 0 || from.lo[k] < into.lo[k]) into.lo[k] = from.lo[k];
        }
    }
    into.read += from.read;
    into.used += from.used;
    into.missing += from.missing;
    into.frequencies_read += from.frequencies_read;
    into.frequencies_used += from.frequencies_used;
    into.weights_used += from.weights_used;
}

// Sums the rows of text[begin, end) (whole lines), fields found by one
// vector scan for separators, quotes and line ends; false on a quote or a
// carriage return, and on a row the plain reading cannot take (wrong field
// count, a value that is not a number), which the caller leaves to the
// record stream and its messages.  Nothing past text[size) is readable.
bool sum_window(const char* text, size_t size, size_t begin, size_t end, const column_plan& plan, accumulator& a) {
    std::vector<double> x(static_cast<size_t>(plan.n), 1.0);
    double weight = 0, freq = 0;
    special_finder finder(text, end);
    size_t p = begin;
    while (p < end) {
        const size_t line = p;
        size_t field = 0;
        for (;;) {
            const size_t s = finder.next(p);
            const char c = s < end ? text[s] : '\n';
            if (c == '"' || c == '\r') return false;
            if (s == line && c == '\n' && plan.columns > 1) {  // an empty line
                p = s + 1;
                break;
            }
            if (field >= plan.columns) return false;
            const int role = plan.role[field];
            if (role >= 0) {
                double v;
                // A value that is not a number, or not a finite one (which
                // the record stream notes), is left to the record stream.
                const number_kind kind = read_field_number(text, size, text + p, text + s, v);
                if (kind == number_kind::invalid || kind == number_kind::nonfinite) return false;
                if (role == 0)
                    weight = v;
                else if (role == 1)
                    freq = v;
                else
                    x[static_cast<size_t>(role - 1)] = v;
            }
            ++field;
            p = s + 1;
            if (c == '\n') {
                if (field != plan.columns) return false;
                a.add(x.data(), plan.n, plan.weighted ? &weight : nullptr, plan.counted ? &freq : nullptr);
                break;
            }
        }
    }
    return true;
}

// Below this many bytes one thread reads.
constexpr size_t parallel_bytes = 256 * 1024;

}  // namespace

bool sum_csv_rows(const char* text, size_t size, const column_plan& plan, int threads, accumulator& total,
                  bool mapped) {
    const std::vector<size_t> bounds = line_aligned_bounds(text, size, threads);
    // Each thread makes its own sums, apart from the others' cache lines.
    std::vector<std::unique_ptr<accumulator>> parts(bounds.size() - 1);
    const bool ok = run_pieces(parts.size(), [&](size_t k) {
        parts[k] = std::make_unique<accumulator>(plan.n);
        return for_each_window(text, bounds[k], bounds[k + 1], mapped, false, [&](size_t begin, size_t end) {
            return sum_window(text, size, begin, end, plan, *parts[k]);
        });
    });
    if (!ok) return false;
    total.finish();
    for (const auto& part : parts) {
        part->finish();
        merge(total, *part);
    }
    return true;
}

namespace {

// Reads the whole member (no BY groups) from its mapped file on several
// threads; false, with the stream untouched, when the file holds quotes or
// carriage returns, is small, or has a row the plain reading cannot take.
bool read_member_in_parallel(input_member& m, const column_plan& plan, accumulator& a) {
    const int threads = read_threads();
    if (!m.by.empty() || threads < 2 || !m.group_open || !m.has_lookahead || m.group_done) return false;
    mapped_file file(m.path);
    if (file.data() == nullptr) return false;
    const size_t start = static_cast<size_t>(m.group_offset);
    if (start >= file.size() || file.size() - start < parallel_bytes) return false;
    const char* text = file.data() + start;
    const size_t size = file.size() - start;
    accumulator sums(plan.n);
    if (!sum_csv_rows(text, size, plan, threads, sums, true)) return false;
    a = std::move(sums);
    // The group, and with it the member, has been read.
    const int64_t rows = static_cast<int64_t>(a.read);
    m.object.record_count += rows - (m.observation - m.group_observation + 1);
    m.observation = m.group_observation + rows - 1;
    m.has_lookahead = false;
    m.group_done = true;
    m.object.current_record = nullptr;
    return true;
}

int32_t prepare(void*) { return 0; }

// Leaves a group's sums where the procedure reads them.
int32_t store_results(unsigned char* request, const accumulator& a, int n) {
    std::memcpy(get<double*>(request, sscp_at), a.sscp.data(), a.sscp.size() * sizeof(double));
    if (double* centre = get<double*>(request, centre_at); centre != nullptr) {
        std::memcpy(centre, a.centre.data(), a.centre.size() * sizeof(double));
        put(request, centred_at, int32_t{1});
    }
    if (a.used > 0) {
        double* hi = get<double*>(request, maxima_at);
        double* lo = get<double*>(request, minima_at);
        for (int k = 1; k < n; ++k) {
            hi[k] = a.hi[static_cast<size_t>(k)];
            lo[k] = a.lo[static_cast<size_t>(k)];
        }
    }
    put(request, used_at, static_cast<int32_t>(a.used));
    put(request, freq_used_at, a.frequencies_used);
    put(request, weights_used_at, a.weights_used);
    put(request, freq_read_at, a.frequencies_read);
    put(request, missing_at, static_cast<int32_t>(a.missing));
    put(request, read_count_at, static_cast<int32_t>(a.read));
    put(request, nonpositive_at, static_cast<int32_t>(a.read - a.used - a.missing));
    return 0;
}


// Reads the current BY group; 0 when the sums are in place.
int32_t read_group(void* record, int64_t) {
    auto* request = static_cast<unsigned char*>(record);
    auto* m = static_cast<input_member*>(get<void*>(request, member_at));
    const int n = get<int32_t>(request, order_at);
    const auto* numbers = get<const int32_t*>(request, variables_at);
    if (m == nullptr || m->tag != input_member_tag || n < 1 || numbers == nullptr) return 1;
    const int columns = static_cast<int>(m->schema.columns.size());
    auto column_of = [&](int32_t number) { return number >= 1 && number <= columns ? number - 1 : -1; };
    std::vector<int> index(static_cast<size_t>(n), -1);
    for (int k = 1; k < n; ++k)
        if ((index[static_cast<size_t>(k)] = column_of(numbers[k])) < 0) return 1;
    const int weight_column = column_of(get<int32_t>(request, weight_number_at));
    const int freq_column = column_of(get<int32_t>(request, freq_number_at));

    accumulator a(n);
    column_plan plan;
    plan.n = n;
    plan.columns = static_cast<size_t>(columns);
    plan.role.assign(plan.columns, -1);
    bool plain = true;
    for (int k = 1; k < n; ++k) {
        int& role = plan.role[static_cast<size_t>(index[static_cast<size_t>(k)])];
        if (role >= 0) plain = false;  // a column read twice
        role = k + 1;
    }
    if (weight_column >= 0) {
        plain = plain && plan.role[static_cast<size_t>(weight_column)] < 0;
        plan.role[static_cast<size_t>(weight_column)] = 0;
        plan.weighted = true;
    }
    if (freq_column >= 0) {
        plain = plain && plan.role[static_cast<size_t>(freq_column)] < 0;
        plan.role[static_cast<size_t>(freq_column)] = 1;
        plan.counted = true;
    }
    if (plain && read_member_in_parallel(*m, plan, a)) return store_results(request, a, n);

    std::vector<double> x(static_cast<size_t>(n), 1.0);
    double weight = 0, freq = 0;
    for (step_stream(*m); m->object.current_record != nullptr; step_stream(*m)) {
        const input_record& r = m->current;
        if (weight_column >= 0) weight = m->number(r, weight_column);
        if (freq_column >= 0) freq = m->number(r, freq_column);
        for (int k = 1; k < n; ++k) x[static_cast<size_t>(k)] = m->number(r, index[static_cast<size_t>(k)]);
        a.add(x.data(), n, weight_column >= 0 ? &weight : nullptr, freq_column >= 0 ? &freq : nullptr);
    }
    a.finish();
    return store_results(request, a, n);
}

int32_t overlay_entry(void* record, void*) {
    auto* request = static_cast<unsigned char*>(record);
    if (request == nullptr) return 1;
    int32_t (*p)(void*) = &prepare;
    int32_t (*r)(void*, int64_t) = &read_group;
    put(request, prepare_at, p);
    put(request, read_at, r);
    return 0;
}

}  // namespace

void register_sscp_overlay() { register_image("QORZLFX ", &overlay_entry); }

}  // namespace lfxhost
