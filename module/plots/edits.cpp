// REWEIGHT and PAINT: compiling a statement into its node, applying it to
// the observations of the observation-statistics file, listing what
// changed, UNDO and STATUS, and the lists' life across models and BY groups.
#include "plots/edits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "contract/data_records.h"
#include "contract/missing.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/statement_result.h"
#include "frame/subsystems.h"
#include "matrix/packed.h"
#include "obsstats/obs_internal.h"
#include "plots/plots.h"
#include "plots/printer_plot.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

// Token codes of a condition.
constexpr int32_t token_operand = -21;
// fill_comparisons splits these six codes into less, equal and greater flags: -25 sets less and
// equal, -26 sets less and greater. A comparison then holds when the flag for the sign of value
// minus constant is set.
constexpr int32_t token_less = -18;
constexpr int32_t token_equal = -19;
constexpr int32_t token_greater = -20;
constexpr int32_t token_less_equal = -25;
constexpr int32_t token_not_equal = -26;
constexpr int32_t token_greater_equal = -27;
constexpr int32_t token_and = -22;
constexpr int32_t token_or = -23;
constexpr int32_t token_number = -28;
constexpr int32_t token_text = -29;
constexpr int max_tokens = 16;  // two comparisons and a join need 9

// The symbol a PAINT statement gets when it names none and none has been remembered yet; 0x40 is
// '@' in ASCII.
constexpr uint8_t at_sign = 0x40;

// REWEIGHT and PAINT share their cell and bit numbers (condition.def).
bool bit(const statement_node* node, int k) { return option_bit(node, k); }
// Null when the node has fewer cells than asked for, so callers test the pointer before they look
// at the flag.
const statement_cell* cell(const statement_node* node, int c) {
    return c < node->cell_count ? &node->cells[c] : nullptr;
}

// The codes are a copy because compile_operands rewrites operands in place and the statement node
// has to stay as parsed for later BY groups. The numbers and texts are borrowed from the node's
// cells and are just read.
struct tokens {
    int32_t codes[max_tokens];
    int32_t count = 0;
    const double* numbers = nullptr;
    int32_t number_count = 0;
    const char* texts = nullptr;  // 17-byte entries
    int32_t text_count = 0;
};

// A missing or empty cell leaves its count at 0. A count of 0 in codes is how the rest of the
// compilation sees a statement without a condition.
tokens read_tokens(const statement_node* node) {
    tokens t;
    const statement_cell* c = cell(node, reweight_cell::codes);
    if (c != nullptr && c->flag == list_marker && c->pointer != nullptr) {
        // Codes beyond the fixed array are dropped, so the copy below cannot run past its 16
        // places.
        t.count = c->count < max_tokens ? c->count : max_tokens;
        std::memcpy(t.codes, c->pointer, 4 * static_cast<size_t>(t.count));
    }
    c = cell(node, reweight_cell::numbers);
    if (c != nullptr && c->flag == list_marker && c->pointer != nullptr) {
        t.numbers = static_cast<const double*>(c->pointer);
        t.number_count = c->count;
    }
    c = cell(node, reweight_cell::texts);
    if (c != nullptr && c->flag == list_marker && c->pointer != nullptr) {
        t.texts = static_cast<const char*>(c->pointer);
        t.text_count = c->count;
    }
    return t;
}

// Compares node addresses, so it recognises the very same statement coming round again in a later
// BY group, not another statement with equal text.
bool statement_refused_before(const procedure_state* s, const statement_node* node) {
    for (int32_t k = 0; k < s->plots.refused_count; ++k)
        if (s->plots.refused_edits[k] == node) return true;
    return false;
}

// Remembers a statement the checks refused, so that later BY groups pass
// over it.  Without room it is simply compiled (and refused) again there.
void remember_refused(procedure_state* s, const statement_node* node) {
    // The array of pointers grows by 8 places at a time: a new block is taken, the old pointers
    // are copied over, and the fields change only after the allocation succeeded. A failure
    // therefore leaves the earlier refusals intact.
    plots_state& p = s->plots;
    if (p.refused_count >= p.refused_limit) {
        memory_pool* pool = context()->procedure_pool;
        const int32_t limit = p.refused_limit + 8;
        auto* grown = static_cast<const void**>(pool_alloc_2006(pool, 8 * int64_t{limit}));
        if (grown == nullptr || pending_host_condition() > 0) return;
        if (p.refused_count > 0) std::memcpy(grown, p.refused_edits, 8 * static_cast<size_t>(p.refused_count));
        p.refused_edits = grown;
        p.refused_limit = limit;
    }
    p.refused_edits[p.refused_count++] = node;
}

// Moves the head of the chain in force, which runs through previous. The ring through next is
// separate and is not touched here, so a node that UNDO takes out of force can still be found by
// node_of_statement.
void set_list(procedure_state* s, int32_t kind, reweight_paint_node* node) {
    if (kind == edit_reweight)
        s->plots.reweight_list = node;
    else
        s->plots.paint_list = node;
}

// The per-dependent window of a node: in force from the previous node, or
// none under the ALLOBS rule (the earlier entries go out of force).
void initialise_window(procedure_state* s, reweight_paint_node* node, bool allobs) {
    // A window is the range [active_start, active_start + active_count) of the dependent's lists.
    // With a previous window of start 0 and count 5, an ALLOBS node gets start 5 and count 0,
    // while another node gets start 0 and count 5 and later appends from position 5.
    const reweight_paint_node* previous = node->previous;
    for (int32_t t = 0; t < s->ndep; ++t) {
        if (previous == nullptr) {
            node->active_count[t] = node->active_start[t] = node->added_count[t] = 0;
        } else if (allobs) {
            node->active_count[t] = 0;
            node->active_start[t] = previous->active_start[t] + previous->active_count[t];
            node->added_count[t] = 0;
        } else {
            // added_count is inherited too, because a statement without a condition works on the
            // last added_count entries of the window, which are those its predecessor made or
            // reassigned. A statement with a condition replaces the number once its selection is
            // done.
            node->active_count[t] = previous->active_count[t];
            node->active_start[t] = previous->active_start[t];
            node->added_count[t] = previous->added_count[t];
        }
    }
}

// Needs node->previous and the comparisons to be filled in already: the first feeds the window,
// the second tells whether there is a condition. The previous_edit_allobs it leaves behind is read
// by apply_reweight_paint for this same statement and by the compilation of the next one, of
// either kind.
void finish_compile(procedure_state* s, reweight_paint_node* node, bool allobs) {
    if (node->operand1 != operand_none) s->plots.edit_without_condition = 0;
    initialise_window(s, node, allobs);
    s->plots.previous_edit_allobs = allobs ? 1 : 0;
}

// A later BY group takes the node the statement compiled in the group that
// first ran it; null when it has none.
reweight_paint_node* node_of_statement(const procedure_state* s, int32_t kind, const statement_node* statement) {
    // The ring pointer names the newest node and the newest node's next is the oldest, so the walk
    // looks at the newest first, then goes from the oldest upwards until it is back at the start.
    auto* ring = static_cast<reweight_paint_node*>(kind == edit_reweight ? s->plots.reweight_ring : s->plots.paint_ring);
    if (ring == nullptr) return nullptr;
    reweight_paint_node* n = ring;
    do {
        if (n->statement == statement) return n;
        n = n->next;
    } while (n != ring);
    return nullptr;
}

// Operand pass: writes the compiled operand codes into `t`.  0, or the
// statement result after a refusal (reported).
int32_t compile_operands(procedure_state* s, tokens& t) {
    // Set by a character variable and cleared by the text it is compared with. It lets the pass
    // refuse a number after a character variable and a text after anything else.
    bool character_waiting = false;
    for (int32_t i = 0; i < t.count; ++i) {
        const int32_t code = t.codes[i];
        if (code == token_operand && i + 1 < t.count) {
            // An operand takes two codes, the marker and the operand itself. Stepping i here keeps
            // the second from being taken for a token.
            const int32_t x = t.codes[++i];
            if (x <= 0) {
                // Observation statistics and OBS.; the other statistic
                // keywords name nothing an observation's record holds.
                if (!(x >= -16 && x <= -1) && x != operand_obs) {
                    print_catalog_message(msg::condition_statistic_not_available);
                    return statement_result::skip;
                }
                // The negative code stays as it is; operand_value later uses it with the sign
                // turned as an index into the observation's record, so -3 reads record[3].
                continue;
            }
            // An analysis variable becomes its position 1 to nvars, so its value can be taken from
            // x_row. Position 0 is not searched, which lets k = 0 mean not found.
            int32_t k = 0;
            for (int32_t j = 1; j <= s->nvars; ++j)
                if (s->analysis_variables[j] == x) {
                    k = j;
                    break;
                }
            if (k > 0) {
                t.codes[i] = k;
                continue;
            }
            void* descriptor = nullptr;
            const int32_t rc = get_variable_descriptor(s->input_member, x, &descriptor);
            if (rc < 0 || descriptor == nullptr) {
                print_catalog_message(msg::paint_symbol_descriptor_unreadable);
                return statement_result::skip;
            }
            // Type 1 is read as numeric and type 2 as character. A numeric variable x gets a code
            // above nvars and a character one a code of -101 or less, so the ranges do not meet:
            // with nvars = 3, variable 7 becomes 11 or -107. operand_value turns both back into 7.
            const uint8_t type = static_cast<const variable_descriptor*>(descriptor)->type;
            if (type == 1) {
                t.codes[i] = x + s->nvars + 1;
            } else if (type == 2) {
                t.codes[i] = -x - 100;
                character_waiting = true;
            } else {
                print_catalog_message(msg::condition_type_not_comparable);
                return statement_result::skip;
            }
        } else if (code == token_number) {
            if (character_waiting) {
                print_catalog_message(msg::number_compared_with_character);
                return statement_result::skip;
            }
        } else if (code == token_text) {
            if (!character_waiting) {
                print_catalog_message(msg::text_compared_with_number);
                return statement_result::skip;
            }
            character_waiting = false;
        }
    }
    return 0;
}

// The node's comparisons from the compiled tokens.
void fill_comparisons(reweight_paint_node* node, const tokens& t) {
    // Blanks, not zero bytes, pad the constants because operand_value compares all 8 bytes with a
    // field that was filled with blanks as well.
    std::memset(node->text1, ' ', 8);
    std::memset(node->text2, ' ', 8);
    bool second = false;
    int32_t next_number = 0, next_text = 0;
    // Stays 0 for a single comparison, becomes 1 for AND and -1 for OR; select_observations tests
    // it in that form.
    int32_t join = 0;
    for (int32_t i = 0; i < t.count; ++i) {
        const int32_t code = t.codes[i];
        // These are bound again for every token, so the tokens after a join land in the second
        // comparison's flags without a separate branch for each code.
        uint8_t& less = second ? node->less2 : node->less1;
        uint8_t& equal = second ? node->equal2 : node->equal1;
        uint8_t& greater = second ? node->greater2 : node->greater1;
        switch (code) {
            case token_operand:
                if (i + 1 < t.count) (second ? node->operand2 : node->operand1) = t.codes[++i];
                break;
            case token_less: less = 1; break;
            case token_equal: equal = 1; break;
            case token_greater: greater = 1; break;
            case token_less_equal: less = equal = 1; break;
            case token_not_equal: less = greater = 1; break;
            case token_greater_equal: equal = greater = 1; break;
            case token_and:
                second = true;
                join = 1;
                break;
            case token_or:
                second = true;
                join = -1;
                break;
            case token_number:
                // Numbers and texts lie in their own arrays, in the order of their tokens. Each
                // token takes the next entry, which is why the two counters run on across both
                // comparisons.
                if (next_number < t.number_count) (second ? node->number2 : node->number1) = t.numbers[next_number++];
                break;
            case token_text:
                if (next_text < t.text_count) {
                    char* to = second ? node->text2 : node->text1;
                    // An entry takes 17 bytes, of which the first 8 are compared. The first loop
                    // finds the last byte that is not zero; the second copies up to there and
                    // turns zero bytes in between into blanks. "AB" followed by zeros gives last =
                    // 1 and the constant "AB" with six blanks.
                    const char* from = t.texts + 17 * next_text++;
                    int32_t last = -1;
                    for (int32_t k = 0; k < 8; ++k)
                        if (from[k] != '\0') last = k;
                    for (int32_t k = 0; k <= last; ++k) to[k] = from[k] != '\0' ? from[k] : ' ';
                }
                break;
            default: break;
        }
    }
    if (t.count > 0) node->join = join;
}

// Appends `symbol` to the step's paint symbols unless it is the last one.
// false when the list cannot grow (reported).
bool remember_symbol(procedure_state* s, uint8_t symbol) {
    // The last symbol in the list is what a later PAINT without a symbol takes over, so only a
    // repetition of the last one can be left out. After A, B, A all three are kept.
    plots_state& p = s->plots;
    if (p.paint_symbol_count > 0 && static_cast<uint8_t>(p.paint_symbols[p.paint_symbol_count - 1]) == symbol)
        return true;
    if (p.paint_symbols == nullptr || p.paint_symbol_count >= p.paint_symbol_limit) {
        const int32_t limit = p.paint_symbol_limit + 8;
        auto* grown = static_cast<char*>(
            pool_realloc(context()->procedure_pool, p.paint_symbols, p.paint_symbol_limit, limit, 0x2002));
        if (grown == nullptr || pending_host_condition() > 0) {
            print_catalog_message(msg::no_memory_for_paint);
            return false;
        }
        p.paint_symbols = grown;
        p.paint_symbol_limit = limit;
    }
    p.paint_symbols[p.paint_symbol_count++] = static_cast<char>(symbol);
    return true;
}

}  // namespace

// Makes the node that apply_reweight_paint then works from. The result is 0 when a node is in
// force or none is needed, otherwise a statement result after a refusal or failure. UNDO and
// STATUS make no node, since they act on the one already in force.
int32_t compile_reweight_paint(int32_t kind) {
    procedure_state* s = current_state();
    plots_state& p = s->plots;
    const statement_node* statement = s->current_statement;
    // Assume no condition until finish_compile sees a first operand. It is set before the early
    // return, so UNDO and STATUS leave it at 1 as well.
    p.edit_without_condition = 1;
    if (statement == nullptr || bit(statement, reweight_bit::undo) || bit(statement, reweight_bit::status)) return 0;
    if (p.edit_ndep < s->ndep) return statement_result::error;  // the model made no lists

    // Later BY groups reuse what the first group compiled: the same node,
    // or the statement passed over when it was refused there.
    if (!s->first_by_group) {
        // The node is linked in again behind this group's current one, and finish_compile computes
        // its window afresh, because the counts left from the earlier group describe other
        // observations.
        reweight_paint_node* reused = node_of_statement(s, kind, statement);
        if (reused != nullptr) {
            // This has to come before set_list: read afterwards, the head would be the node itself
            // and the chain would loop.
            reused->previous = edit_list(s, kind);
            set_list(s, kind, reused);
            if (kind == edit_reweight) p.weights_changed = reused->weights_changed;
            finish_compile(s, reused, reused->allobs != 0);
            return 0;
        }
        // Reached when the statement has no node. A remembered refusal passes it over without
        // repeating the message; otherwise it is compiled below as in a first group.
        if (statement_refused_before(s, statement)) return statement_result::reported;
    }

    tokens t = read_tokens(statement);
    const bool reset = bit(statement, reweight_bit::reset);
    // Replaces the operand codes in t, and fill_comparisons later copies them into the node, so
    // the checks must be through before a node is made.
    int32_t rc = compile_operands(s, t);
    if (rc != 0) {
        remember_refused(s, statement);
        return rc;
    }
    // A RESET without a condition that follows an ALLOBS statement counts as ALLOBS itself: it
    // gives the default back to the whole data instead of reassigning the entries of the statement
    // before.
    const bool allobs = bit(statement, reweight_bit::allobs) || (reset && t.count == 0 && p.previous_edit_allobs == 1);

    double weight = 0;
    uint8_t symbol = no_symbol;
    if (kind == edit_reweight) {
        // ALLOBS with RESET returns the whole data to its own weights, so nothing counts as
        // changed. The node keeps a copy of this flag, from which UNDO and later BY groups restore
        // it.
        p.weights_changed = reset && allobs ? 0 : 1;
        const statement_cell* w = cell(statement, reweight_cell::weight);
        if (w != nullptr && w->flag != 0) {
            weight = w->number;
            // The separate test for NaN is needed because a comparison with NaN is false and would
            // let it through.
            if (weight < 0 || std::isnan(weight)) {
                print_catalog_message(msg::reweight_negative);
                remember_refused(s, statement);
                return statement_result::skip;
            }
            // RESET wins over a weight given with it: after a message the weight becomes
            // own_weight, a marker that reweight_walk::weight replaces by the observation's own
            // weight.
            if (reset) {
                print_catalog_message(msg::reweight_reset);
                weight = own_weight;
            } else if (weight == 1 && allobs) {
                p.weights_changed = 0;
            }
        } else {
            // REWEIGHT without a weight means weight 0, unless RESET asks for the own weights.
            weight = reset ? own_weight : 0;
        }
    } else {
        const statement_cell* c = cell(statement, paint_cell::symbol);
        const bool given = c != nullptr && c->flag != 0;
        if (reset) {
            // The symbol given is ignored, and the list of symbols is left alone, so a later PAINT
            // without a symbol still takes the one used before the RESET.
            if (given) print_catalog_message(msg::paint_symbol_ignored_with_reset);
            symbol = no_symbol;
        } else {
            // The cast to uint8_t keeps codes above 127 positive where char is signed, so that
            // they compare equal to the stored symbols.
            const uint8_t last =
                p.paint_symbol_count > 0 ? static_cast<uint8_t>(p.paint_symbols[p.paint_symbol_count - 1]) : at_sign;
            symbol = last;
            if (given) {
                const auto* text = static_cast<const counted_text*>(c->pointer);
                if (text == nullptr || text->length == 0) {
                    print_catalog_message(msg::paint_symbol_empty);
                    remember_refused(s, statement);
                    return statement_result::reported;
                }
                // One character, whole, however many bytes it takes.
                symbol = static_cast<uint8_t>(pct_symbol(text->text, text->length));
            }
            // A symbol taken over from the list is the last one there and adds nothing; a new one
            // is appended and becomes the default for the PAINT statements after it.
            if (!remember_symbol(s, symbol)) return statement_result::error;
        }
    }

    memory_pool* step = context()->step_pool;
    auto* node = static_cast<reweight_paint_node*>(pool_alloc_2006(step, sizeof(reweight_paint_node)));
    // At least one element, so that a model without dependents does not ask the pool for 0 bytes.
    const int64_t bytes = 4 * int64_t{s->ndep > 0 ? s->ndep : 1};
    int32_t* arrays[3] = {};
    for (auto& a : arrays) a = static_cast<int32_t*>(pool_alloc_2006(step, bytes));
    // One test covers the four requests, so none of the blocks is written before it.
    const int32_t pending = pending_host_condition();
    if (pending > 0 || node == nullptr || arrays[0] == nullptr || arrays[1] == nullptr || arrays[2] == nullptr) {
        if (pending > 0) report_host_condition(pending);
        print_catalog_message(msg::no_memory_for_paint);
        return statement_result::error;
    }
    std::memset(node, 0, sizeof *node);
    std::memset(arrays[0], 0, static_cast<size_t>(bytes));
    std::memset(arrays[1], 0, static_cast<size_t>(bytes));
    std::memset(arrays[2], 0, static_cast<size_t>(bytes));
    node->active_count = arrays[0];
    node->active_start = arrays[1];
    node->added_count = arrays[2];
    node->statement = statement;
    node->allobs = allobs ? 1 : 0;

    reweight_paint_node* current = edit_list(s, kind);
    auto& ring = kind == edit_reweight ? p.reweight_ring : p.paint_ring;
    auto* newest = static_cast<reweight_paint_node*>(ring);
    // previous is the node in force, which after an UNDO is not the newest node of the ring.
    // Undone nodes thus drop out of the chain but stay in the ring.
    node->previous = current;
    // Inserts behind the newest node: the new node takes over its link to the oldest, then ring
    // moves on. With A alone, adding B gives A to B to A and ring names B.
    if (newest != nullptr) {
        node->next = newest->next;
        newest->next = node;
    } else {
        node->next = node;
    }
    ring = node;
    set_list(s, kind, node);

    if (kind == edit_reweight) {
        node->weight = weight;
        // The default is the value of observations without an entry in the window. ALLOBS sets it
        // for the whole data, which is why such a node can start with an empty window; another
        // node inherits it from its predecessor.
        node->default_weight = allobs ? weight : current != nullptr ? current->default_weight : own_weight;
        node->weights_changed = p.weights_changed;
    } else {
        node->symbol = symbol;
        node->default_symbol = allobs ? symbol : current != nullptr ? current->default_symbol : no_symbol;
    }
    // Must run before finish_compile, which looks at operand1 to decide whether the statement has
    // a condition.
    fill_comparisons(node, t);
    finish_compile(s, node, allobs);
    return 0;
}

// ---- applying a statement ------------------------------------------------------

namespace {

// A dependent's lists of one kind: entries and their values.
struct lists {
    // Each array has 2 * capacity elements. The lower half holds the entries in the order in which
    // they were made; the upper half is scratch for sorted copies.
    int32_t* observations;
    double* weights;   // REWEIGHT
    uint8_t* symbols;  // PAINT
    int32_t capacity;
};

// A view with the pointers as they are now. After grow_lists has moved the arrays, an older view
// is out of date; grow_lists brings up to date the one passed to it.
lists lists_of(const procedure_state* s, int32_t kind, int32_t t) {
    const plots_state& p = s->plots;
    if (kind == edit_reweight) return {p.reweight_observations[t], p.reweight_weights[t], nullptr, p.reweight_capacity[t]};
    return {p.paint_observations[t], nullptr, p.paint_symbol_lists[t], p.paint_capacity[t]};
}

// Both kinds pass their values as double, so the listing code can compare weights and symbols in
// the same way. Codes of 8 bits are exact in a double.
double value_at(const lists& l, int32_t i) { return l.weights != nullptr ? l.weights[i] : l.symbols[i]; }
void set_value(lists& l, int32_t i, double v) {
    if (l.weights != nullptr)
        l.weights[i] = v;
    else
        l.symbols[i] = static_cast<uint8_t>(v);
}

// Sorts n entries (observation numbers with their values) by descending
// observation number, the entries of one observation kept in the order in
// which they were made.  false when the scratch cannot be had (reported).
template <class V>
bool sort_desc(int32_t* observations, V* values, int32_t n) {
    // Read from the end, the result gives ascending observations with the latest entry of each
    // first. Entries (3, a), (7, b), (3, c) become (7, b), (3, a), (3, c), and the walk from the
    // end meets c before a. A sort that is not stable would lose which value is the latest.
    if (n < 2) return true;
    struct entry {
        int32_t observation;
        V value;
    };
    memory_pool* step = context()->step_pool;
    auto* entries = static_cast<entry*>(pool_alloc_2004(step, int64_t{n} * int64_t{sizeof(entry)}));
    const int32_t pending = pending_host_condition();
    if (pending > 0 || entries == nullptr) {
        report_host_condition(pending > 0 ? pending : 1);
        return false;
    }
    for (int32_t i = 0; i < n; ++i) entries[i] = {observations[i], values[i]};
    std::stable_sort(entries, entries + n,
                     [](const entry& a, const entry& b) { return a.observation > b.observation; });
    for (int32_t i = 0; i < n; ++i) {
        observations[i] = entries[i].observation;
        values[i] = entries[i].value;
    }
    pool_free(step, entries);
    return true;
}

// Copies entries [from, from + n) into the scratch half (same positions
// plus the capacity) and sorts them there.
bool sorted_copy(lists& l, int32_t from, int32_t n) {
    // The lower half must keep its order because windows and added_count refer to positions in it.
    // Ranges that do not overlap can have their sorted copies side by side, which list_statement
    // relies on.
    if (n <= 0) return true;
    const int32_t c = l.capacity;
    std::memcpy(l.observations + c + from, l.observations + from, 4 * static_cast<size_t>(n));
    if (l.weights != nullptr) {
        std::memcpy(l.weights + c + from, l.weights + from, 8 * static_cast<size_t>(n));
        return sort_desc(l.observations + c + from, l.weights + c + from, n);
    }
    std::memcpy(l.symbols + c + from, l.symbols + from, static_cast<size_t>(n));
    return sort_desc(l.observations + c + from, l.symbols + c + from, n);
}

// Doubles a dependent's lists (2C to 4C elements each).  false after a
// failure (reported).
bool grow_lists(procedure_state* s, int32_t kind, int32_t t, lists& l) {
    // Sizes are in bytes for 2C elements: with C = 8 the observations go from 64 to 128, the
    // weights from 128 to 256 and the symbols from 16 to 32. Each new pointer is stored as soon as
    // it is there, since the old block may be gone even if the second request fails.
    memory_pool* pool = context()->procedure_pool;
    const int64_t c = l.capacity;
    plots_state& p = s->plots;
    auto* observations = static_cast<int32_t*>(pool_realloc(pool, l.observations, 8 * c, 16 * c, 0x2006));
    if (observations != nullptr) {
        l.observations = observations;
        (kind == edit_reweight ? p.reweight_observations : p.paint_observations)[t] = observations;
    }
    void* values = nullptr;
    if (kind == edit_reweight) {
        values = pool_realloc(pool, l.weights, 16 * c, 32 * c, 0x2006);
        if (values != nullptr) p.reweight_weights[t] = l.weights = static_cast<double*>(values);
    } else {
        values = pool_realloc(pool, l.symbols, 2 * c, 4 * c, 0x2006);
        if (values != nullptr) p.paint_symbol_lists[t] = l.symbols = static_cast<uint8_t*>(values);
    }
    const int32_t pending = pending_host_condition();
    if (pending > 0 || observations == nullptr || values == nullptr) {
        report_host_condition(pending > 0 ? pending : 1);
        return false;
    }
    // Only the capacity grows when both arrays moved.
    l.capacity = static_cast<int32_t>(2 * c);
    (kind == edit_reweight ? p.reweight_capacity : p.paint_capacity)[t] = l.capacity;
    return true;
}

// The ID values of observation o of dependent t, " (value, value)", read
// back from the observation-statistics file; empty without an ID statement
// or when the file cannot give them.
struct id_text {
    // Not ended by a zero byte; length goes with it to the message. A longer list of values is cut
    // at 160 bytes.
    char text[160];
    int64_t length = 0;
};
// Moves the position of the observation-statistics file and overwrites id_buffer, so it belongs
// after the sequential pass of select_observations, not inside it.
id_text observation_ids(procedure_state* s, int32_t t, int32_t o) {
    id_text out;
    if (s->id_count <= 0 || s->id_total_length <= 0 || s->id_buffer == nullptr || o < 1) return out;
    void* file = s->obs_stats_file_refit;
    if (file == nullptr) return out;
    const int32_t q = s->nvars + 1 - s->ndep;
    // A record is the ID values followed by the doubles. The file has one block of nobs records
    // for each dependent: with nobs = 100, observation 3 of dependent 1 has 100 + 2 = 102 records
    // before it.
    const int64_t length = s->id_total_length + 8 * obs::record_doubles(q, false);
    const auto nobs = static_cast<int64_t>(s->nobs_read);
    if (o > nobs || xcpntd(file, static_cast<double>((t * nobs + (o - 1)) * length)) != 0 ||
        xcread(file, s->id_buffer, s->id_total_length) != 0)
        return out;
    std::string text = " (";
    for (int32_t k = 0; k < s->id_count; ++k) {
        void* descriptor = nullptr;
        if (get_variable_descriptor(s->input_member, s->id_variables[k], &descriptor) != 0) descriptor = nullptr;
        if (k > 0) text += ", ";
        text += obs::formatted_id_value(s, k, static_cast<const variable_descriptor*>(descriptor),
                                        s->id_buffer + obs::id_value_offset(s, k));
    }
    text += ")";
    out.length = static_cast<int64_t>(std::min(text.size(), sizeof out.text));
    std::memcpy(out.text, text.data(), static_cast<size_t>(out.length));
    return out;
}

// changed chooses between the two sets of messages. The weight 0 and the own_weight marker have
// messages of their own, so the marker is not printed as if it were a number.
void print_weight_entry(procedure_state* s, int32_t t, bool changed, int32_t o, double u) {
    const id_text id = observation_ids(s, t, o);
    if (changed) {
        if (u == 0)
            print_catalog_message(msg::reweight_observation_zero, int64_t{o}, id.length, id.text);
        else if (u == own_weight)
            print_catalog_message(msg::reweight_observation_own, int64_t{o}, id.length, id.text);
        else
            print_catalog_message(msg::reweight_observation_weight, int64_t{o}, u, id.length, id.text);
    } else {
        if (u == 0)
            print_catalog_message(msg::reweight_observation_zero_unchanged, int64_t{o}, id.length, id.text);
        else if (u == own_weight)
            print_catalog_message(msg::observation_unchanged, int64_t{o}, id.length, id.text);
        else
            print_catalog_message(msg::reweight_observation_weight_unchanged, int64_t{o}, u, id.length, id.text);
    }
}

// A paint symbol as the log shows it: the character it stands for, whole.
struct symbol_text {
    // Room for a character of up to four bytes; length tells how many are in use.
    char text[4];
    int64_t length;
    // The detour over int64_t matters: converting a double outside 0 to 255 straight to uint8_t is
    // undefined, while an integer is reduced to its low 8 bits.
    explicit symbol_text(double code)
        : length(pct_symbol_text(static_cast<char>(static_cast<uint8_t>(static_cast<int64_t>(code))), text)) {}
};

void print_symbol_entry(procedure_state* s, int32_t t, bool changed, int32_t o, double u) {
    const auto code = static_cast<int64_t>(u);
    const id_text id = observation_ids(s, t, o);
    const symbol_text symbol(u);
    if (changed) {
        if (code == no_symbol)
            print_catalog_message(msg::paint_observation_no_symbol, int64_t{o}, id.length, id.text);
        else
            print_catalog_message(msg::paint_observation_symbol, int64_t{o}, symbol.length, symbol.text, id.length,
                                  id.text);
    } else {
        if (code == no_symbol)
            print_catalog_message(msg::observation_unchanged, int64_t{o}, id.length, id.text);
        else
            print_catalog_message(msg::paint_observation_symbol_unchanged, int64_t{o}, symbol.length, symbol.text,
                                  id.length, id.text);
    }
}

// Used where a single value applies to the whole data: after an ALLOBS statement, and by STATUS
// when no observation differs from a default that is not the usual one.
void print_everything(int32_t kind, double g) {
    if (kind == edit_reweight) {
        if (g == 0)
            print_catalog_message(msg::reweight_all_zero);
        else if (g == own_weight)
            print_catalog_message(msg::reweight_all_own);
        else
            print_catalog_message(msg::reweight_all_weight, g);
    } else {
        const symbol_text symbol(g);
        if (static_cast<int64_t>(g) == no_symbol)
            print_catalog_message(msg::paint_all_no_symbol);
        else
            print_catalog_message(msg::paint_all_symbol, symbol.length, symbol.text);
    }
}

// STATUS: each observation whose value differs from the default, then the
// default.
int32_t list_status(procedure_state* s, int32_t kind, const reweight_paint_node* node, int32_t t, double g) {
    // Decides on the closing message: with no line printed, the default is described as holding
    // for everything, otherwise as holding for the others.
    bool printed = false;
    const int32_t n = node != nullptr ? node->active_count[t] : 0;
    if (n > 0) {
        lists l = lists_of(s, kind, t);
        const int32_t start = node->active_start[t];
        if (!sorted_copy(l, start, n)) return 1;
        const int32_t* obs = l.observations + l.capacity + start;
        // Going from the end lists the observations in ascending order. The first entry met for an
        // observation is its latest and gives u; the loop below then skips the older ones, which
        // no longer count.
        for (int32_t i = n - 1; i >= 0;) {
            const int32_t o = obs[i];
            const double u = value_at(l, l.capacity + start + i);
            while (i >= 0 && obs[i] == o) --i;
            // An observation whose latest entry equals the default is left out, though it has an
            // entry, for instance after it was reweighted and then RESET.
            if (u == g) continue;
            printed = true;
            if (kind == edit_reweight)
                print_weight_entry(s, t, true, o, u);
            else
                print_symbol_entry(s, t, true, o, u);
        }
    }
    // The default: the observations' own weights, or no symbol.
    const bool own = kind == edit_reweight ? g == own_weight : static_cast<int64_t>(g) == no_symbol;
    if (!printed) {
        if (own)
            print_catalog_message(kind == edit_reweight ? msg::reweight_none_changed : msg::paint_none_painted);
        else
            print_everything(kind, g);
    } else if (kind == edit_reweight) {
        // When the default is the own weights, nothing is added after the list.
        if (g == 0)
            print_catalog_message(msg::reweight_others_zero);
        else if (!own)
            print_catalog_message(msg::reweight_others_weight, g);
    } else if (!own) {
        const symbol_text symbol(g);
        print_catalog_message(msg::paint_others_symbol, symbol.length, symbol.text);
    }
    return 0;
}

// One observation of a statement's listing, and the closing count.
void list_entry(procedure_state* s, int32_t kind, int32_t t, bool unchanged, int32_t o, double u, bool nolist) {
    // The two kinds treat NOLIST differently: for REWEIGHT it suppresses every line, for PAINT
    // just those of changed observations.
    if (kind == edit_reweight) {
        if (!nolist) print_weight_entry(s, t, !unchanged, o, u);
    } else if (unchanged || !nolist) {
        print_symbol_entry(s, t, !unchanged, o, u);
    }
}
// changed counts the observations whose value really became another one, so it can be smaller than
// the number the condition selected.
void list_closing(int32_t kind, int32_t changed, double v) {
    if (kind == edit_reweight) {
        if (v == 0)
            print_catalog_message(msg::reweight_count_zero, int64_t{changed});
        else if (v == own_weight)
            print_catalog_message(msg::reweight_count_own, int64_t{changed});
        else
            print_catalog_message(msg::reweight_count_weight, int64_t{changed}, v);
    } else {
        const symbol_text symbol(v);
        if (static_cast<int64_t>(v) == no_symbol)
            print_catalog_message(msg::paint_count_no_symbol, int64_t{changed});
        else
            print_catalog_message(msg::paint_count_symbol, int64_t{changed}, symbol.length, symbol.text);
    }
}

// The listing of a statement: its own e entries (the last of the n in
// force from `start`) against the earlier ones.
int32_t list_statement(procedure_state* s, int32_t kind, int32_t t, int32_t start, int32_t n, int32_t e, double v,
                       double g, bool nolist) {
    // The earlier entries and the statement's own are sorted as two separate ranges, then walked
    // together from their ends in ascending order of observation. With earlier observations {5, 2}
    // and own {5}, k starts at the 2, moves on to the 5 and finds the match.
    lists l = lists_of(s, kind, t);
    int32_t changed = 0;
    if (e > 0) {
        if (!sorted_copy(l, start, n - e) || !sorted_copy(l, start + n - e, e)) return 1;
        const int32_t c = l.capacity;
        const int32_t* earlier = l.observations + c + start;
        const int32_t* own = l.observations + c + start + n - e;
        int32_t k = n - e - 1;  // position in the earlier entries, walking down
        for (int32_t i = e - 1; i >= 0; --i) {
            const int32_t o = own[i];
            const double u = value_at(l, c + start + n - e + i);
            while (k >= 0 && earlier[k] < o) --k;
            const bool found = k >= 0 && earlier[k] == o;
            // The value before the statement is the latest earlier entry, or the default g when
            // the observation had none. k stops at the first entry met from the end, which the
            // stable sort made the latest.
            const bool unchanged = found ? value_at(l, c + start + k) == u : u == g;
            if (!unchanged) ++changed;
            list_entry(s, kind, t, unchanged, o, u, nolist);
        }
    }
    list_closing(kind, changed, v);
    return 0;
}

// The listing of a statement without a condition, made before its value v
// replaces those of the e entries the previous statement made (from
// `from`, the last in force, so each is its observation's latest): an
// observation is changed when its entry carried another value.
int32_t list_reassignment(procedure_state* s, int32_t kind, int32_t t, int32_t from, int32_t e, double v, bool nolist) {
    // The lines show the new value v, while the entries still hold the old ones. The caller must
    // therefore list first and store v afterwards.
    lists l = lists_of(s, kind, t);
    int32_t changed = 0;
    if (e > 0) {
        if (!sorted_copy(l, from, e)) return 1;
        const int32_t c = l.capacity;
        for (int32_t i = e - 1; i >= 0; --i) {
            const bool unchanged = value_at(l, c + from + i) == v;
            if (!unchanged) ++changed;
            list_entry(s, kind, t, unchanged, l.observations[c + from + i], v, nolist);
        }
    }
    list_closing(kind, changed, v);
    return 0;
}

// The value of an operand for the current observation; false after a
// failure (reported).
bool operand_value(procedure_state* s, int32_t code, const char* text, int32_t i, const double* record,
                   double* value) {
    // Undoes the coding of compile_operands: 1 to nvars is a place in x_row, a larger code an
    // input variable, -101 or less a character variable, and -1 to -16 a place in the record. A
    // code outside these ranges yields a missing value.
    if (code >= 1 && code <= s->nvars) {
        *value = s->x_row[code];
    } else if (code > s->nvars) {
        double v = 0;
        if (stream_get_number(s->input_member, code - s->nvars - 1, &v) != 0) {
            print_catalog_message(msg::observation_numeric_unreadable);
            return false;
        }
        *value = v;
    } else if (code <= -101) {
        char field[8];
        std::memset(field, ' ', 8);
        if (stream_get_text_checked(s->input_member, -code - 100, 8, field) != 0) {
            print_catalog_message(msg::observation_character_unreadable);
            return false;
        }
        // The result is -1, 0 or 1, so that a text comparison can go through the numeric tests.
        // The node's number stays 0 when a text was given, and subtracting it keeps the sign:
        // equal texts give 0 and satisfy the equal flag.
        const int r = std::memcmp(field, text, 8);
        *value = r < 0 ? -1.0 : r > 0 ? 1.0 : 0.0;
    } else if (code == operand_obs) {
        *value = i;
    } else if (code >= -16 && code <= -1) {
        *value = record[-code];
    } else {
        *value = missing_dot();
    }
    return true;
}

// A missing constant is met only by a missing value, and only if the equal flag is set. Against a
// number, a missing value counts as smaller, so it satisfies the less flag.
bool first_holds(const reweight_paint_node* node, double x) {
    const double c = node->number1;
    if (is_missing(c)) return is_missing(x) && node->equal1;
    if (is_missing(x)) return node->less1;
    const double d = x - c;
    return d < 0 ? node->less1 != 0 : d == 0 ? node->equal1 != 0 : node->greater1 != 0;
}

// Differs from the first comparison: a missing value fails whatever the flags are. If the
// difference is NaN because of the constant, the value counts as greater.
bool second_holds(const reweight_paint_node* node, double y) {
    if (is_missing(y)) return false;
    const double d = y - node->number2;
    if (std::isnan(d)) return node->greater2 != 0;
    return d < 0 ? node->less2 != 0 : d == 0 ? node->equal2 != 0 : node->greater2 != 0;
}

// These codes need the input data read alongside the statistics; the statistics and the
// observation number do not.
bool is_variable(int32_t code) { return code > 0 || code < -100; }

// The pass over the dependent's block of the observation-statistics file:
// appends an entry for every observation the condition selects.  The
// number of entries appended through *e; 0, or 1 after a failure.
int32_t select_observations(procedure_state* s, int32_t kind, reweight_paint_node* node, int32_t t, int32_t b,
                            int32_t* e) {
    *e = 0;
    const int32_t q = s->nvars + 1 - s->ndep;
    const int64_t doubles = obs::record_doubles(q, false);
    const int64_t length = s->id_total_length + 8 * doubles;
    const auto nobs = static_cast<int64_t>(s->nobs_read);
    memory_pool* step = context()->step_pool;
    auto* record = static_cast<double*>(pool_alloc_2004(step, 8 * doubles));
    const int32_t pending = pending_host_condition();
    if (pending > 0 || record == nullptr) {
        report_host_condition(pending > 0 ? pending : 1);
        return 1;
    }
    // Frees the record buffer on every way out below, including the returns after a read error.
    struct release {
        memory_pool* pool;
        void* block;
        ~release() { pool_free(pool, block); }
    } releaser{step, record};

    // The dependent's block starts after t blocks of nobs records. From here the file is read
    // strictly in sequence.
    void* file = s->obs_stats_file_refit;
    const int32_t position_rc = xcpntd(file, static_cast<double>(t * nobs * length));
    if (position_rc != 0) {
        if (s->debug_rc)
            print_log_line("ERROR: xcpntd rc = %i", position_rc);
        else
            print_catalog_message(msg::fit_statistics_file_not_positioned);
        return 1;
    }
    // The input is rewound and read only when the condition names a variable. Its records are then
    // taken in step with the statistics, one for one.
    const bool in_step = is_variable(node->operand1) || is_variable(node->operand2);
    stream_cursor cursor{};
    if (in_step) obs::rewind_input(s);
    lists l = lists_of(s, kind, t);
    const double v = kind == edit_reweight ? node->weight : node->symbol;
    // The record's last double must exceed this bound for the observation to be considered;
    // REWEIGHT and PAINT have different bounds.
    const double floor = kind == edit_reweight ? obs::excluded_weight : 0.0;
    // New entries go directly behind the window, over any that an undone statement left there,
    // since those are no longer in force.
    int32_t end = b;
    for (int64_t i = 1; i <= nobs; ++i) {
        // The ID values come first in each record and must be read to get to the doubles, though
        // the condition does not use them.
        if (s->id_total_length > 0 && xcread(file, s->id_buffer, s->id_total_length) != 0) {
            print_catalog_message(msg::obs_file_record_unreadable);
            return 1;
        }
        const int32_t read_rc = xcread(file, record, 8 * doubles);
        if (read_rc != 0) {
            if (s->debug_rc)
                print_log_line("ERROR: xcread rc = %i", read_rc);
            else
                print_catalog_message(msg::obs_file_record_unreadable);
            return 1;
        }
        // The input moves on for each statistics record, before the tests that pass over an
        // observation. Reading it after them would pair later statistics with the wrong input
        // record.
        if (in_step) {
            if (!obs::next_input_record(s, &cursor)) {
                print_catalog_message(msg::obs_input_record_missing);
                return 1;
            }
            accessor_fill(s->main_accessor, 0);
        }
        // Written as a negated comparison so that a NaN is passed over as well.
        if (!(record[doubles - 1] > floor)) continue;
        double x = 0;
        if (!operand_value(s, node->operand1, node->text1, static_cast<int32_t>(i), record, &x)) return 1;
        bool selected = first_holds(node, x);
        // The second comparison is evaluated only when it can change the outcome: for AND if the
        // first held, for OR if it failed. If the first fails under AND, selected stays false and
        // the second operand is not read.
        if (node->join != 0 && selected == (node->join == 1)) {
            double y = 0;
            if (!operand_value(s, node->operand2, node->text2, static_cast<int32_t>(i), record, &y)) return 1;
            selected = second_holds(node, y);
        }
        if (!selected) continue;
        // capacity is the size of the lower half, so with capacity 8 the ninth entry, at position
        // 8, makes the lists grow first. One doubling is enough, as entries come one at a time.
        if (end >= l.capacity && !grow_lists(s, kind, t, l)) return 1;
        l.observations[end] = static_cast<int32_t>(i);
        set_value(l, end, v);
        ++end;
        ++*e;
    }
    // Set only after the whole pass succeeded. After a failure the window keeps its old length and
    // the entries already appended stay out of force. The count covers the inherited entries as
    // well as the new ones.
    node->active_count[t] = end - node->active_start[t];
    return 0;
}

}  // namespace

// Runs after compile_reweight_paint for the same statement and works on the node that made
// current. Returns 0 when done or when the column is no dependent with lists, and 1 after a
// failure.
int32_t apply_reweight_paint(int32_t kind, int32_t column) {
    procedure_state* s = current_state();
    const statement_node* statement = s->current_statement;
    const int32_t t = dependent_index(s, column);
    if (statement == nullptr || t < 0 || t >= s->plots.edit_ndep) return 0;
    reweight_paint_node* node = edit_list(s, kind);
    const bool reweight = kind == edit_reweight;
    const double v = node == nullptr ? 0.0 : reweight ? node->weight : node->symbol;
    // g is the value of observations without an entry: that of the node in force, or the own
    // weights or no symbol when there is none.
    const double g = node == nullptr ? (reweight ? own_weight : no_symbol) : reweight ? node->default_weight : node->default_symbol;
    const bool undo = bit(statement, reweight_bit::undo);
    const bool status = bit(statement, reweight_bit::status);

    // previous_edit_allobs was set by the compilation of this very statement, so for a RESET it
    // tells whether that RESET counted as ALLOBS. The node's default already carries the value and
    // its window is empty, so there is nothing to select.
    if (!undo && !status &&
        (bit(statement, reweight_bit::allobs) ||
         (bit(statement, reweight_bit::reset) && s->plots.previous_edit_allobs == 1))) {
        print_everything(kind, g);
        return 0;
    }
    // The end of the window: the place where new entries go, and from which the last statement's
    // entries are counted back.
    const int32_t b = node != nullptr ? node->active_start[t] + node->active_count[t] : 0;
    if (status) return list_status(s, kind, node, t, g);
    if (undo) {
        if (node == nullptr) {
            print_catalog_message(reweight ? msg::no_reweight_to_undo : msg::no_paint_to_undo);
            return 0;
        }
        reweight_paint_node* previous = node->previous;
        // The chain steps back one node, which by itself puts the window and the default of the
        // statement before in force again. The undone node's entries need not be erased.
        set_list(s, kind, previous);
        print_catalog_message(reweight ? msg::reweight_undone : msg::paint_undone);
        if (reweight) s->plots.weights_changed = previous != nullptr ? previous->weights_changed : 0;
        const int32_t e = node->added_count[t];
        // Equal ends with e > 0 mean that the undone statement had no condition and had
        // overwritten the last e entries in place. They get the previous node's value back, the
        // one value they shared before. A statement that appended entries has a different end.
        if (previous != nullptr && previous->active_start[t] + previous->active_count[t] == b && e > 0) {
            lists l = lists_of(s, kind, t);
            const double back = reweight ? previous->weight : previous->symbol;
            for (int32_t i = b - e; i < b; ++i) set_value(l, i, back);
        }
        return 0;
    }
    if (node == nullptr) return 0;

    int32_t e = 0;
    if (s->plots.edit_without_condition == 0) {
        // A failure returns before added_count is set, so the node keeps the number it inherited.
        if (select_observations(s, kind, node, t, b, &e) != 0) return 1;
        node->added_count[t] = e;
    } else {
        // The previous statement's observations take this one's value; the
        // listing compares with the values they had.
        e = node->added_count[t];
        const bool nolist = bit(statement, reweight_bit::nolist);
        // The listing needs the old values, so it comes before the loop that stores v.
        if (list_reassignment(s, kind, t, b - e, e, v, nolist) != 0) return 1;
        lists l = lists_of(s, kind, t);
        // The last e entries share one value, so looking at the first of them tells whether the
        // rest need storing.
        if (e > 0 && value_at(l, b - e) != v)
            for (int32_t i = b - e; i < b; ++i) set_value(l, i, v);
        return 0;
    }
    // Read after the selection, which has lengthened the window; end - start covers the earlier
    // entries and the e new ones at its end.
    const int32_t start = node->active_start[t];
    const int32_t end = node->active_start[t] + node->active_count[t];
    return list_statement(s, kind, t, start, end - start, e, v, g, bit(statement, reweight_bit::nolist));
}

// ---- the lists' life -------------------------------------------------------------

int32_t prepare_edit_lists(procedure_state* s, int32_t ndep, bool keep) {
    // Either keeps the lists of the model before or starts new ones. Keeping needs the same number
    // of dependents and lists that were completely made.
    plots_state& p = s->plots;
    p.edit_without_condition = 1;
    if (keep && p.edit_ndep == ndep && p.reweight_observations != nullptr) {
        const auto* node = static_cast<const reweight_paint_node*>(p.reweight_list);
        if (node != nullptr) {
            bool entries = false;
            for (int32_t t = 0; t < ndep; ++t)
                if (node->active_count[t] > 0) entries = true;
            // Entries or a default other than the own weights mean that the crossproducts at hand
            // may not reflect the weights in force, so they are marked as not current. PAINT does
            // not matter here, since symbols do not enter them.
            if (entries || node->default_weight != own_weight) s->crossproducts_current = 0;
        }
        return 0;
    }
    memory_pool* pool = context()->procedure_pool;
    p.reweight_list = p.paint_list = nullptr;
    p.reweight_ring = p.paint_ring = nullptr;
    // Only the counts go back to 0 for the symbols and the refused statements; their arrays and
    // limits stay for reuse. The next PAINT without a symbol starts from '@' again.
    p.paint_symbol_count = 0;
    p.previous_edit_allobs = 0;
    p.refused_count = 0;
    p.weights_changed = 0;
    // Stays 0 until all the lists exist, so that after a failure compile_reweight_paint sees fewer
    // lists than dependents and returns an error.
    p.edit_ndep = 0;
    const int32_t count = ndep > 0 ? ndep : 1;
    p.reweight_observations = static_cast<int32_t**>(pool_alloc_2006(pool, 8 * int64_t{count}));
    p.reweight_weights = static_cast<double**>(pool_alloc_2006(pool, 8 * int64_t{count}));
    p.reweight_capacity = static_cast<int32_t*>(pool_alloc_2006(pool, 4 * int64_t{count}));
    p.paint_observations = static_cast<int32_t**>(pool_alloc_2006(pool, 8 * int64_t{count}));
    p.paint_symbol_lists = static_cast<uint8_t**>(pool_alloc_2006(pool, 8 * int64_t{count}));
    p.paint_capacity = static_cast<int32_t*>(pool_alloc_2006(pool, 4 * int64_t{count}));
    bool made = p.reweight_observations != nullptr && p.reweight_weights != nullptr && p.reweight_capacity != nullptr &&
                p.paint_observations != nullptr && p.paint_symbol_lists != nullptr && p.paint_capacity != nullptr;
    for (int32_t t = 0; made && t < count; ++t) {
        // 16 elements are two halves of the starting capacity 8: entries below, scratch for
        // sorting above.
        p.reweight_observations[t] = static_cast<int32_t*>(pool_alloc_2006(pool, 4 * 16));
        p.reweight_weights[t] = static_cast<double*>(pool_alloc_2006(pool, 8 * 16));
        p.paint_observations[t] = static_cast<int32_t*>(pool_alloc_2006(pool, 4 * 16));
        p.paint_symbol_lists[t] = static_cast<uint8_t*>(pool_alloc_2006(pool, 16));
        p.reweight_capacity[t] = p.paint_capacity[t] = 8;
        made = p.reweight_observations[t] != nullptr && p.reweight_weights[t] != nullptr &&
               p.paint_observations[t] != nullptr && p.paint_symbol_lists[t] != nullptr;
    }
    const int32_t pending = pending_host_condition();
    if (pending > 0 || !made) {
        report_host_condition(pending > 0 ? pending : 1);
        // A null pointer here keeps a later call with keep set from taking over lists that were
        // only partly made.
        p.reweight_observations = nullptr;
        return 1;
    }
    p.edit_ndep = ndep;
    return 0;
}

// The rings and the refused statements are kept on purpose: through them the new group finds the
// nodes compiled before. Only the chains in force are emptied, so the first statement of the group
// starts with an empty window.
void reset_edits_for_group(procedure_state* s) {
    plots_state& p = s->plots;
    p.reweight_list = p.paint_list = nullptr;
    p.previous_edit_allobs = 0;
    p.edit_without_condition = 1;
    p.weights_changed = 0;
    // The data pass makes the group's crossproducts about the means anew.
    if (p.pristine_corrected != nullptr) pool_free(context()->procedure_pool, p.pristine_corrected);
    // Cleared after the release, since restore_unedited_crossproducts takes a pointer that is not
    // null as a sign that there is a copy to put back.
    p.pristine_corrected = nullptr;
}

// Puts the saved crossproducts back over the ones in use, then releases the copy. A second call
// finds a null pointer and does nothing.
void restore_unedited_crossproducts(procedure_state* s) {
    plots_state& p = s->plots;
    if (p.pristine_corrected == nullptr) return;
    const int32_t n = s->nvars + 1;
    std::memcpy(s->corrected_sscp, p.pristine_corrected, 8 * static_cast<size_t>(packed_size(n)));
    pool_free(context()->procedure_pool, p.pristine_corrected);
    p.pristine_corrected = nullptr;
}

// ---- the weights in force ----------------------------------------------------------

namespace {

// Walks `position` down past the entries of observations before i: the
// position of i's latest entry, or -1 when it has none.  `position` is
// then past every entry of i.
int32_t latest_entry(const int32_t* observations, int32_t& position, int32_t i) {
    while (position >= 0 && observations[position] < i) --position;
    // With observations {9, 4, 4} and position 2, asking for 4 returns 2 and leaves position 0;
    // asking for 5 then returns -1, and asking for 9 returns 0. Because position only moves down,
    // the observations must be asked for in ascending order.
    if (position < 0 || observations[position] != i) return -1;
    const int32_t found = position;
    while (position >= 0 && observations[position] == i) --position;
    return found;
}

}  // namespace

// Returns false only when the sorted copy cannot be made. Without a node in force or lists for the
// dependent the walk is inactive, and weight hands back the own weights.
bool reweight_walk::begin(procedure_state* s, int32_t t) {
    const reweight_paint_node* node = edit_list(s, edit_reweight);
    active = node != nullptr && t >= 0 && t < s->plots.edit_ndep;
    entries = 0;
    position = -1;
    if (!active) return true;
    default_weight = node->default_weight;
    entries = node->active_count[t];
    const int32_t start = node->active_start[t];
    lists l = lists_of(s, edit_reweight, t);
    if (!sorted_copy(l, start, entries)) return false;
    // The walk reads the scratch half of the lists. A listing or grow_lists for the same dependent
    // while it runs would overwrite or move what these pointers name.
    observations = l.observations + l.capacity + start;
    weights = l.weights + l.capacity + start;
    position = entries - 1;
    return true;
}

// To be called with ascending i after begin. An observation without an entry gets the default, and
// the own_weight marker, from an entry or the default, turns into the weight passed in.
double reweight_walk::weight(int32_t i, double own) {
    if (!active) return own;
    const int32_t k = latest_entry(observations, position, i);
    const double w = k >= 0 ? weights[k] : default_weight;
    return w == own_weight ? own : w;
}

// The counterpart of reweight_walk::begin, on the PAINT lists and their own scratch half, so the
// two walks can run side by side.
bool paint_walk::begin(procedure_state* s, int32_t t) {
    const reweight_paint_node* node = edit_list(s, edit_paint);
    active = node != nullptr && t >= 0 && t < s->plots.edit_ndep;
    entries = 0;
    position = -1;
    if (!active) return true;
    default_symbol = node->default_symbol;
    entries = node->active_count[t];
    const int32_t start = node->active_start[t];
    lists l = lists_of(s, edit_paint, t);
    if (!sorted_copy(l, start, entries)) return false;
    observations = l.observations + l.capacity + start;
    symbols = l.symbols + l.capacity + start;
    position = entries - 1;
    return true;
}

// Needs ascending i like the weights. No marker has to be replaced: no_symbol is itself a valid
// answer.
uint8_t paint_walk::symbol(int32_t i) {
    if (!active) return no_symbol;
    const int32_t k = latest_entry(observations, position, i);
    return k >= 0 ? symbols[k] : default_symbol;
}

}  // namespace lfx
