// Row and column names of the hypothesis matrices (TEST's and MTEST's
// L G L' with L b - c, the error and hypothesis SSCP matrices, the
// eigenvectors and eigenvalues): fixed-width fields, one per name, as the
// matrix operation takes them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/text.h"

namespace lfx {

class matrix_names {
public:
    static constexpr int32_t width = 48;

    void add(const std::string& name) {
        const size_t at = text_.size();
        text_.resize(at + width, ' ');
        std::memcpy(text_.data() + at, name.data(), std::min(name.size(), static_cast<size_t>(width)));
    }
    // "Equation 1" .. "Equation q".
    void add_equations(int32_t q) {
        for (int32_t i = 1; i <= q; ++i) add("Equation " + std::to_string(i));
    }
    // A name from a blank-padded field.
    void add_field(const char* field, int32_t field_width) {
        add(std::string(field, static_cast<size_t>(trimmed_length(field, field_width))));
    }
    // A numbered name: "MVAR1", "Root 2".
    void add_numbered(const char* stem, int32_t count) {
        for (int32_t i = 1; i <= count; ++i) add(stem + std::to_string(i));
    }
    bool empty() const { return text_.empty(); }
    const char* data() const { return text_.data(); }

private:
    std::vector<char> text_;
};

// The L b - c columns of the k dependents: "Lb-c" for one, "Lb-c name" for
// each of several.
inline void add_hypothesis_dependents(matrix_names& names, char* const* column_names, int32_t g, int32_t k,
                                      int32_t name_width) {
    for (int32_t m = 0; m < k; ++m) {
        const char* field = column_names[g + m];
        const std::string dependent(field, static_cast<size_t>(trimmed_length(field, name_width)));
        names.add(k == 1 ? std::string("Lb-c") : "Lb-c " + dependent);
    }
}

}  // namespace lfx
