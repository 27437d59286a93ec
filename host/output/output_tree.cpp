// The column store of tables kept by column, and the readers that see a
// table's rows alike whichever way it keeps them.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>

#include "output/output_tree.h"

namespace lfxhost::output {

namespace {

// Tables are made on the procedure's thread and freed on the writer's.
std::atomic<int64_t> live_store_bytes{0};
std::atomic<int64_t> peak_store_bytes{0};

// Lock-free maximum: a failed exchange reloads peak with the value another thread stored, so the
// loop ends once the peak is at least live.
void raise_peak(int64_t live) {
    int64_t peak = peak_store_bytes.load();
    while (live > peak && !peak_store_bytes.compare_exchange_weak(peak, live)) {
    }
}

// The ordinary missing value, for a cell past the end of its row.
const double missing_number = std::bit_cast<double>(0xFFFFD20000000000ULL);

}  // namespace

// Takes off what was added, not bytes(): growth since the last recount() was never in the total.
compact_rows::~compact_rows() { live_store_bytes -= static_cast<int64_t>(counted_); }

int64_t compact_rows::live_bytes() { return live_store_bytes; }
int64_t compact_rows::peak_bytes() { return peak_store_bytes; }
// Starts from what is live now, so the peak is never set below the stores that still exist.
void compact_rows::reset_peak() { peak_store_bytes = live_store_bytes.load(); }

size_t compact_rows::bytes() const {
    size_t total = sizeof *this;
    for (const column_cells& c : columns) {
        total += sizeof c + c.numbers.capacity() * sizeof(double) + c.integers.capacity() * sizeof(int64_t) +
                 c.texts.capacity() * sizeof(std::string);
        // Up to 15 characters are taken to sit inside the string object, counted above by
        // capacity; a capacity of 30 adds 31, with the terminator.
        for (const std::string& t : c.texts)
            if (t.capacity() > 15) total += t.capacity() + 1;
    }
    return total;
}

// Adds only the difference from the last count, which is negative if the store shrank.
void compact_rows::recount() {
    const size_t now = bytes();
    const int64_t live = live_store_bytes += static_cast<int64_t>(now) - static_cast<int64_t>(counted_);
    counted_ = now;
    raise_peak(live);
}

void compact_rows::append(const std::vector<column>& kinds, row&& r) {
    if (columns.size() < kinds.size()) columns.resize(kinds.size());
    for (size_t j = 0; j < kinds.size(); ++j) {
        column_cells& c = columns[j];
        // A short row still adds an entry to each column, so that index i means the same row in
        // all of them.
        value* v = j < r.size() ? &r[j] : nullptr;
        switch (kinds[j].kind) {
            case column_kind::number:
                c.numbers.push_back(v == nullptr ? missing_number
                                    : v->t == value::type::integer ? static_cast<double>(v->integer)
                                                                   : v->number);
                break;
            case column_kind::integer:
                // Integers have no missing value here: an absent cell is stored as 0 and reads
                // back as 0.
                c.integers.push_back(v == nullptr ? 0
                                     : v->t == value::type::number ? static_cast<int64_t>(v->number)
                                                                   : v->integer);
                break;
            case column_kind::text:
                // The text is moved out, leaving the caller's row without it.
                c.texts.push_back(v == nullptr ? std::string() : std::move(v->text));
                break;
        }
    }
    // The test below holds at 1, 2, 4, 8 rows and so on, since bytes() walks every text; rows 5 to
    // 7 wait for the eighth or for an outside recount().
    ++count;
    // The count follows the vectors' growth, not every row.
    if (count == 1 || (count & (count - 1)) == 0) recount();
}

size_t row_count(const node& n) { return n.compact ? n.compact->count : n.rows.size(); }

value cell_value(const node& n, size_t i, size_t j) {
    if (!n.compact) {
        if (i < n.rows.size() && j < n.rows[i].size()) return n.rows[i][j];
        return value::of_number(missing_number);
    }
    const compact_rows& c = *n.compact;
    if (i >= c.count || j >= c.columns.size() || j >= n.columns.size()) return value::of_number(missing_number);
    const compact_rows::column_cells& cells = c.columns[j];
    // The store does not record kinds, so the node's columns choose the vector; where that one is
    // too short, the cell reads as missing.
    switch (n.columns[j].kind) {
        case column_kind::number:
            if (i < cells.numbers.size()) return value::of_number(cells.numbers[i]);
            break;
        case column_kind::integer:
            if (i < cells.integers.size()) return value::of_integer(cells.integers[i]);
            break;
        case column_kind::text:
            if (i < cells.texts.size()) return value::of_text(cells.texts[i]);
            break;
    }
    return value::of_number(missing_number);
}

}  // namespace lfxhost::output
