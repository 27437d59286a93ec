// A small CSV reader for tests that compare the data sets a step wrote:
// every row as its fields (text), double quotes taken out, commas inside
// quotes kept.
#pragma once

#include <fstream>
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

}  // namespace lfxtest
