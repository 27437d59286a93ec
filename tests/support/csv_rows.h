// A small CSV reader for tests that compare the data sets a step wrote:
// every row as its fields (text), double quotes taken out, commas inside
// quotes kept.
#pragma once

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace lfxtest {

using csv_rows = std::vector<std::vector<std::string>>;

inline csv_rows read_csv_rows(const std::string& path) {
    std::ifstream in(path);
    csv_rows rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::string f;
        bool quoted = false;
        for (char c : line) {
            if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted)
                fields.push_back(f), f.clear();
            else
                f += c;
        }
        fields.push_back(f);
        rows.push_back(fields);
    }
    return rows;
}

// The rows after the header, each keyed by the header's names (an OUTEST=
// data set's rows by variable).
using csv_record_map = std::map<std::string, std::string>;
inline std::vector<csv_record_map> read_csv_records(const std::string& path) {
    const csv_rows rows = read_csv_rows(path);
    std::vector<csv_record_map> records;
    for (size_t i = 1; i < rows.size(); ++i) {
        csv_record_map r;
        for (size_t k = 0; k < rows[i].size() && k < rows[0].size(); ++k) r[rows[0][k]] = rows[i][k];
        records.push_back(std::move(r));
    }
    return records;
}

// Writes `columns` of `records` to a CSV file at `path`, each value
// multiplied by 2^e with e its column's entry of `exponents` (0 when it has
// none): exact in doubles, and written with 17 digits, so that the file
// reads back as the same doubles.
inline void write_scaled_csv(const std::string& path, const std::vector<csv_record_map>& records,
                             const std::vector<std::string>& columns, const std::map<std::string, int>& exponents) {
    std::ofstream out(path);
    for (size_t j = 0; j < columns.size(); ++j) out << (j > 0 ? "," : "") << columns[j];
    out << "\n";
    char value[40];
    for (const csv_record_map& r : records) {
        for (size_t j = 0; j < columns.size(); ++j) {
            const auto e = exponents.find(columns[j]);
            std::snprintf(value, sizeof value, "%.17g", std::ldexp(std::stod(r.at(columns[j])), e == exponents.end() ? 0 : e->second));
            out << (j > 0 ? "," : "") << value;
        }
        out << "\n";
    }
}

}  // namespace lfxtest
