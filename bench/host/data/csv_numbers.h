// The single-threaded reading that the CSV benchmarks measure, or compare
// against: every field of every row after the header through the host's
// record reader, the numbers summed.
#pragma once

#include <string>

#include "data/csv.h"

namespace lfxbench {

// Adds the numbers of the file at path to sum; false with the reader's
// message when the file cannot be opened.
inline bool sum_csv_numbers(const std::string& path, double& sum, std::string& error) {
    lfxhost::csv_reader reader;
    if (!reader.open(path, error)) return false;
    lfxhost::csv_record record;
    reader.next(record);  // the header
    while (reader.next(record)) {
        for (size_t k = 0; k < record.size(); ++k) {
            double v;
            if (lfxhost::parse_field_number(record.field(k), v) == lfxhost::number_kind::number) sum += v;
        }
    }
    return true;
}

}  // namespace lfxbench
