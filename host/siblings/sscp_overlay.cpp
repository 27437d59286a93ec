// Stand-in of the crossproducts overlay "QORZLFX ".  Its entry fills the
// request's preparation and read routines; the read routine reads the
// current BY group of the input member, applies the record rules of the
// procedure's own data pass (weight, then frequency, then the analysis
// values; every non-finite value counts as missing) and sums each used
// row, intercept first, into the procedure's packed crossproducts matrix
// with the group's counts, minima and maxima.
#include "siblings/sscp_overlay.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "data/data_service.h"
#include "frame/missing.h"
#include "kernel/procedure_support.h"

namespace lfxhost {

namespace {

// The fields of the request the procedure fills.
constexpr size_t freq_number_at = 44, weight_number_at = 52, order_at = 64, variables_at = 72;
constexpr size_t maxima_at = 96, minima_at = 104, sscp_at = 112, member_at = 136;
constexpr size_t prepare_at = 152, read_at = 160;
// The results the overlay leaves for the procedure.
constexpr size_t used_at = 248, freq_used_at = 256, weights_used_at = 264, freq_read_at = 272;
constexpr size_t missing_at = 280, read_count_at = 284, nonpositive_at = 288;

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

// Sums of one pass, and the private matrix and extremes they go with.
struct accumulator {
    explicit accumulator(int n) : sscp(static_cast<size_t>(n) * (n + 1) / 2, 0.0), lo(n), hi(n) {}
    std::vector<double> sscp, lo, hi;
    double read = 0, used = 0, missing = 0, frequencies_read = 0, frequencies_used = 0, weights_used = 0;

    // One record: x[0] is 1, x[1..n-1] the analysis values.
    void add(const double* x, int n, const double* weight, const double* freq) {
        bool is_missing = false;
        double w = 1.0, f = 1.0, f_read = 0.0;
        if (weight != nullptr) {
            if (lfx::is_missing(*weight))
                is_missing = true;
            else
                w = *weight < 0.0 ? 0.0 : *weight;
        }
        if (freq != nullptr) {
            if (lfx::is_missing(*freq)) {
                is_missing = true;
            } else {
                f = *freq >= 1.0 ? std::floor(*freq) : 0.0;
                f_read = f;
            }
        }
        for (int k = 1; k < n && !is_missing; ++k)
            if (lfx::is_missing(x[k])) is_missing = true;
        read += 1;
        frequencies_read += f_read;
        if (is_missing) {
            missing += 1;
            return;
        }
        const double u = w > 0.0 ? w * f : 0.0;
        if (!(u > 0.0)) return;
        double* row = sscp.data();
        for (int i = 0; i < n; ++i) {
            const double xi = x[i];
            if (xi != 0) {
                const double c = u * xi;
                for (int j = 0; j <= i; ++j) row[j] = c * x[j] + row[j];
            }
            row += i + 1;
        }
        for (int k = 1; k < n; ++k) {
            if (used == 0 || x[k] > hi[k]) hi[k] = x[k];
            if (used == 0 || x[k] < lo[k]) lo[k] = x[k];
        }
        used += 1;
        frequencies_used += f;
        weights_used += u;
    }
};

int32_t prepare(void*) { return 0; }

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
    std::vector<double> x(static_cast<size_t>(n), 1.0);
    double weight = 0, freq = 0;
    for (step_stream(*m); m->object.current_record != nullptr; step_stream(*m)) {
        const input_record& r = m->current;
        if (weight_column >= 0) weight = m->number(r, weight_column);
        if (freq_column >= 0) freq = m->number(r, freq_column);
        for (int k = 1; k < n; ++k) x[static_cast<size_t>(k)] = m->number(r, index[static_cast<size_t>(k)]);
        a.add(x.data(), n, weight_column >= 0 ? &weight : nullptr, freq_column >= 0 ? &freq : nullptr);
    }

    std::memcpy(get<double*>(request, sscp_at), a.sscp.data(), a.sscp.size() * sizeof(double));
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
