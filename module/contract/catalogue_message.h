// A message of the host's catalogue as the module cites it: its table and
// number.  Only the generated list of named messages makes one (lfx::msg in
// contract/catalogue_ids.h, written at build time from the catalogue's
// tables), so every citation names a message the catalogue holds: citing
// one it lacks does not compile.
#pragma once

#include <cstdint>

namespace lfx {

class catalogue_message {
public:
    constexpr int32_t table() const { return table_; }
    constexpr int32_t number() const { return number_; }
    friend constexpr bool operator==(const catalogue_message&, const catalogue_message&) = default;

private:
    constexpr catalogue_message(int32_t table, int32_t number) : table_(table), number_(number) {}
    friend struct msg;

    int32_t table_;
    int32_t number_;
};

// A named message with its symbol and level letter (E, W, N or T), as the
// generated list gives every one of them.
struct named_catalogue_message {
    const char* symbol;
    char level;
    catalogue_message message;
};

}  // namespace lfx
