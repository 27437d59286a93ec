// What a member holds besides its rows: its variables with their types,
// lengths, labels and formats, and the data set's TYPE= and label.  Kept in
// the sidecar file member.csv-metadata.json beside member.csv:
//
//   {"type": "SSCP", "label": "Sum of Squares and Crossproducts",
//    "variables": [{"name": "_TYPE_", "type": "character", "length": 8},
//                  {"name": "x", "type": "numeric", "label": "Age", "format": "8.2"}]}
//
// Every key is optional; a variable the sidecar does not type is typed from
// the data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lfxhost {

struct column_info {
    std::string name;
    bool numeric = true;
    int32_t length = 8;  // bytes; 8 for numeric variables
    std::string label;
    std::string format;
    // Characters a character variable holds (a database column of n
    // characters takes up to 4n bytes); 0: as many as its bytes.
    int32_t characters = 0;
};

struct member_schema {
    std::string type;  // TYPE=, upper case, "" when none
    std::string label;
    std::vector<column_info> columns;
    // The columns (0-based) whose names in the header are not valid UTF-8
    // text (taken as they stand), and the header's line.
    std::vector<int> invalid_names;
    int64_t header_line = 1;
};

// The sidecar's name for a member file.
inline std::string metadata_path(const std::string& csv_path) { return csv_path + "-metadata.json"; }

// Reads a sidecar.  Variables it lists are matched to the header by name
// (case ignored); found says which columns it described.  False with a
// message naming the file on a malformed sidecar.
struct sidecar {
    std::string type;
    std::string label;
    struct variable {
        std::string name;
        bool has_type = false;
        bool numeric = true;
        int32_t length = 0;  // 0: not given
        int32_t characters = 0;  // 0: not given
        std::string label;
        std::string format;
    };
    std::vector<variable> variables;
};
bool read_sidecar(const std::string& path, sidecar& result, std::string& error);

// The sidecar of a member (every variable described), as written.
std::string sidecar_text(const member_schema& schema);
// Writes the sidecar of a member (every variable described).
bool write_sidecar(const std::string& path, const member_schema& schema, std::string& error);

}  // namespace lfxhost
