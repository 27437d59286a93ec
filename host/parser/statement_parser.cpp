/*
 * Parses one statement at a time into a node of numbered cells and option bits, guided by the
 * tables of the procedure's grammar. parse splits the text into tokens, finds the table row for
 * the keyword, takes the node from the arena pool and passes control to the routine for that
 * statement form; these routines read tokens through peek, next and accept and fill cells through
 * the set_ and list_push_ methods. Errors are thrown from any depth and turned into a message in
 * parse. The columns of the PROC statement's input data set stay in the parser, so PROC has to be
 * parsed before statements that name variables. The BY description and the set of named variables
 * also outlive a single call, and dump_statement prints a finished node as text.
 */
#include "parser/statement_parser.h"

#include "contract/missing.h"
#include "messages/shown_text.h"

// GCC 12 reports a false -Wrestrict on "text" + std::string at -O3.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace lfxhost {

using lfx::option_entry;
using lfx::statement_cell;
using lfx::statement_form;
using lfx::value_kind;

namespace {

// Upper-cased keyword without its "$" marks.
std::string bare(const std::string& keyword) {
    // Only the marks go. Case and the "/" between aliases stay, so callers that want one name cut
    // the result at the first "/".
    std::string out;
    for (char c : keyword)
        if (c != '$') out += c;
    return out;
}

// Splits "a1" into prefix "a" and number 1; false when it ends in no digit.
bool split_numbered(const std::string& name, std::string& prefix, long& number, size_t& digits) {
    // For "x12" the scan stops at e = 1, giving prefix "x", number 12 and 2 digits. A name of
    // digits alone has no prefix and is refused as well.
    size_t e = name.size();
    while (e > 0 && std::isdigit(static_cast<unsigned char>(name[e - 1]))) --e;
    if (e == name.size() || e == 0) return false;
    prefix = name.substr(0, e);
    digits = name.size() - e;
    // Numbers of up to 18 digits are read (a range that long is refused for
    // its length, not taken for a name without a number).
    if (digits > 18) return false;
    number = std::strtol(name.c_str() + e, nullptr, 10);
    return true;
}

// The k-th name of a numbered range: a range that starts with leading zeros
// (a01-a12) keeps the first name's digit count (a01, a02, ..., a12).
std::string numbered_name(const std::string& prefix, long k, const std::string& first, size_t digits) {
    // With first name a08, k = 9 gives "a09" and k = 10 gives "a10". With first name a8 there is
    // no leading zero, so k = 9 gives "a9". A number longer than the digit count is not cut.
    std::string number = std::to_string(k);
    const bool padded = digits > 1 && first[first.size() - digits] == '0';
    if (padded && number.size() < digits) number.insert(0, digits - number.size(), '0');
    return prefix + number;
}

// The first character variable of a list of variable numbers (1-based;
// brace marks are negative), or an empty name when all are numeric.
// Where in list the first character variable is, or -1.
int first_character_variable(const std::vector<variable_info>& variables, const std::vector<int32_t>& list) {
    for (size_t k = 0; k < list.size(); ++k) {
        // Values below 1 are the brace marks that parse_variable_list puts among the variable
        // numbers; they stand for no column and are passed over.
        const int32_t v = list[k];
        if (v > 0 && static_cast<size_t>(v) <= variables.size() && !variables[static_cast<size_t>(v - 1)].numeric)
            return static_cast<int>(k);
    }
    return -1;
}

// A name literal naming the column name: 'Solar.R'n.
std::string name_literal(const std::string& name) {
    // A quote inside the name is doubled, so it's becomes 'it''s'n and can be pasted back into a
    // program.
    std::string literal;
    for (char c : name) {
        if (c == '\'') literal.push_back('\'');
        literal.push_back(c);
    }
    return "'" + literal + "'n";
}

// A one-level name goes to the library WORK, so CLASS becomes WORK.CLASS. The split is at the
// first dot; parse_data_set refuses names with more than one before it calls this.
data_set_name to_data_set_name(const std::string& upper) {
    data_set_name n;
    const size_t dot = upper.find('.');
    if (dot == std::string::npos) {
        n.libref = "WORK";
        n.member = upper;
    } else {
        n.libref = upper.substr(0, dot);
        n.member = upper.substr(dot + 1);
    }
    return n;
}

// Bounds the lists built here. Ranges are checked against it before they are expanded, so a
// mistyped end value fails at once instead of filling memory first.
constexpr int64_t max_list_elements = 1000000;

}  // namespace

// catalog may be null: statements that touch no data set still parse, and the others fail with a
// message that says the service is not installed.
statement_parser::statement_parser(const lfx::grammar_descriptor& grammar, arena_pool& pool, data_catalog* catalog)
    : grammar_(grammar), tables_(*grammar.statement_tables), pool_(pool), catalog_(catalog) {
    // Entries after the 19 token classes, up to the end marker.
    for (int i = 19; i + 1 < grammar.keyword_count; ++i) {
        // An entry is a length byte followed by that many characters, without a closing NUL. The
        // words are stored without their "$" marks, which is the form keyword_in_grammar looks
        // them up in.
        const unsigned char* entry = grammar.keyword_list + grammar.keyword_offsets[i];
        keywords_.insert(bare(std::string(reinterpret_cast<const char*>(entry + 1), entry[0])));
    }
}

// ---- tokens ----------------------------------------------------------------

const token& statement_parser::peek(size_t ahead) const {
    // Looking beyond the end gives the last token again, so callers can test peek(3) without
    // checking how many tokens are left. The token list must not be empty.
    const size_t i = pos_ + ahead;
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
}

// The position never moves past the last token, so calling this at the end is harmless. The
// reference points into tokens_ and holds until the next statement is tokenized, which is why
// callers can keep it while they read on.
const token& statement_parser::next() {
    const token& t = peek();
    if (pos_ < tokens_.size() - 1) ++pos_;
    return t;
}

// Consumes the token only when it matches. On false the position is unchanged and the caller can
// try something else.
bool statement_parser::accept(const char* punct) {
    if (!peek().is(punct)) return false;
    next();
    return true;
}

void statement_parser::expect(const char* punct, const char* what) {
    if (!accept(punct)) fail_expected(what);
}

// Does not return: the exception unwinds to parse, which hands its text to the caller. Functions
// with a result, such as variable_number, rely on this and have no return after the call.
void statement_parser::fail(const token& at, const std::string& message) {
    // A name literal may hold any byte: the message carries none that
    // would end it early (a NUL) or leave the log's encoding.
    throw std::runtime_error("line " + std::to_string(at.line) + " column " + std::to_string(at.column) + ": " +
                             shown_utf8_text(message));
}

// Describes the current token as the one found, so it has to be called before the unexpected token
// is consumed.
void statement_parser::fail_expected(const std::string& expected) {
    fail(peek(), "expected " + expected + ", found " + peek().describe() + "." + dotted_name_hint(peek()));
}

// A name with a dot, written bare where a variable may stand, that is the
// header of a column (as R's write.csv names columns): such a name is
// written as a name literal.
std::string statement_parser::dotted_name_hint(const token& t) const {
    // Token text is compared in upper case, as column names are here. A bare Solar.R with a column
    // of that name in the input gives the hint 'Solar.R'n; a token already written as a literal
    // needs no hint.
    if (!t.is_name() || t.literal || t.text.find('.') == std::string::npos) return {};
    for (const variable_info& v : variables_)
        if (upper_case(v.name) == t.text)
            return " The column \"" + v.name + "\" is named by the name literal " + name_literal(v.name) + ".";
    return {};
}

// Refuses a character variable of list (written[k] is where its k-th
// element was written): one would be read as missing in every observation.
void statement_parser::require_numeric(const std::vector<int32_t>& list, const std::vector<token>& written,
                                       const std::string& statement) {
    // Reports the first character variable only, at the place it was written. written must have an
    // entry for each element of list, brace marks included, or the index would point at the wrong
    // token.
    const int k = first_character_variable(variables_, list);
    if (k < 0) return;
    const std::string& name = variables_[static_cast<size_t>(list[static_cast<size_t>(k)] - 1)].name;
    fail(written[static_cast<size_t>(k)],
         "variable " + name + " is character; the " + statement + " statement needs numeric variables.");
}

// ---- cells -----------------------------------------------------------------

void* statement_parser::allocate(int64_t size) {
    // The memory belongs to the pool and is not released here, so nodes, cells and texts stay
    // usable for as long as the pool does. Failure is thrown, and callers need not test for null.
    void* block = pool_.allocate(size);
    if (block == nullptr) throw std::runtime_error("there is not enough memory to hold the statement.");
    return block;
}

// A cell number comes from the grammar tables, not from the program text. The check turns a table
// that names a cell outside the node into an error message instead of a write past the array.
// node_ must be set before the first call.
statement_cell& statement_parser::cell(int c) {
    if (c < 0 || c >= node_->cell_count)
        throw std::runtime_error("internal error: the grammar names cell " + std::to_string(c) +
                                 " beyond the statement's cells.");
    return node_->cells[c];
}

// A negative cell number means that the option has no cell, and the call does nothing. The tag
// kept in reserved_02 tells dump_statement how to print the cell.
void statement_parser::set_number(int c, double v) {
    if (c < 0) return;
    statement_cell& x = cell(c);
    x.flag = 1;
    x.reserved_02[0] = static_cast<uint8_t>(cell_tag::number);
    x.number = v;
}

// A cell that is already a list is left alone, so the push methods can call this each time and a
// repeated option appends. Code that wants to replace a list clears the flag first, as the
// SELECTION= case does.
void statement_parser::make_empty_list(int c, uint8_t kind) {
    statement_cell& x = cell(c);
    if (x.flag == lfx::list_marker) return;
    x.flag = lfx::list_marker;
    x.kind = kind;
    x.reserved_02[0] = static_cast<uint8_t>(cell_tag::list);
    x.count = 0;
    x.capacity = 0;
    x.pointer = nullptr;
}

namespace {

// Room for one more element of size bytes in a list cell (doubling).
void* grow(statement_cell& x, int64_t size, arena_pool& pool) {
    // Returns the address of the new slot and counts it at once; its bytes are not set, so the
    // caller has to write them. Capacity goes 4, 8, 16 and so on: the fifth element finds 4 of 4
    // in use, grows the block to 8 and gets slot 4. Growing may move the block, so a slot address
    // must not be kept across calls.
    if (x.count >= max_list_elements) throw std::runtime_error("a list holds more than a million elements.");
    if (x.count >= x.capacity) {
        const int32_t capacity = x.capacity < 4 ? 4 : x.capacity * 2;
        void* grown = pool.reallocate(x.pointer, capacity * size);
        if (grown == nullptr) throw std::runtime_error("there is not enough memory to hold the statement.");
        x.pointer = grown;
        x.capacity = capacity;
    }
    return static_cast<char*>(x.pointer) + x.count++ * size;
}

}  // namespace

// The value needs no separate set-up of the cell: the first push makes the list and later ones
// find it there.
void statement_parser::list_push_int(int c, int32_t v) {
    make_empty_list(c, lfx::list_of_int32);
    *static_cast<int32_t*>(grow(cell(c), 4, pool_)) = v;
}

void statement_parser::list_push_double(int c, double v) {
    make_empty_list(c, lfx::list_of_double);
    *static_cast<double*>(grow(cell(c), 8, pool_)) = v;
}

void statement_parser::list_push_text(int c, const std::string& text, uint8_t kind) {
    // Slots have a fixed width, are padded with blanks and have no closing NUL. "AB" in a 32-byte
    // slot is followed by 30 blanks, and longer text is cut to the width, so callers that mind a
    // cut check the length first.
    const size_t width = kind == lfx::list_of_text17 ? 17 : 32;
    make_empty_list(c, kind);
    char* slot = static_cast<char*>(grow(cell(c), static_cast<int64_t>(width), pool_));
    std::memset(slot, ' ', width);
    std::memcpy(slot, text.data(), text.size() < width ? text.size() : width);
}

// Copies the text into the pool as a 16-bit length, the bytes and a closing NUL, which is the
// extra byte in the allocation. Text beyond 32767 bytes is cut. The cell ends up with kind 1 and
// the text tag; code that stores a data set handle overwrites both afterwards.
void statement_parser::set_text(int c, const std::string& text) {
    if (c < 0) return;
    statement_cell& x = cell(c);
    const size_t n = text.size() < 32767 ? text.size() : 32767;
    auto* counted = static_cast<lfx::counted_text*>(allocate(static_cast<int64_t>(sizeof(uint16_t) + n + 1)));
    counted->length = static_cast<uint16_t>(n);
    std::memcpy(counted->text, text.data(), n);
    counted->text[n] = '\0';
    x.flag = 1;
    x.kind = 1;
    x.reserved_02[0] = static_cast<uint8_t>(cell_tag::text);
    x.count = static_cast<int32_t>(n);
    x.pointer = counted;
}

// Table rows use a negative number where they have no bit to set, so callers pass their bit fields
// on without testing them.
void statement_parser::set_bit(int bit) {
    if (bit >= 0) lfx::set_option_bit(node_, bit);
}

// ---- keywords --------------------------------------------------------------

bool statement_parser::keyword_in_grammar(const std::string& word) const { return keywords_.count(word) != 0; }

// Compares whole words against a list separated by "/": "AB$C/D" accepts ABC and D, but not AB.
// The word must be in upper case already, since the comparison is exact.
bool statement_parser::matches(const char* aliases, const std::string& word) {
    const char* p = aliases;
    while (*p != '\0') {
        const char* e = std::strchr(p, '/');
        const size_t len = e != nullptr ? static_cast<size_t>(e - p) : std::strlen(p);
        if (bare(std::string(p, len)) == word) return true;
        if (e == nullptr) break;
        p = e + 1;
    }
    return false;
}

// The table ends at a row whose keywords are null. When two rows share a word, the first one is
// returned.
const option_entry* statement_parser::find_option(const option_entry* table, const token& t) const {
    if (!t.is_name() || table == nullptr) return nullptr;
    for (const option_entry* e = table; e->keywords != nullptr; ++e)
        if (matches(e->keywords, t.text)) return e;
    return nullptr;
}

// Looks only at the statement table. parse asks in addition that the word be in the grammar's
// keyword list, so true here does not promise that the statement will be accepted.
bool statement_parser::is_statement_keyword(const std::string& keyword) const {
    for (int i = 0; i < tables_.statement_count; ++i)
        if (matches(tables_.statements[i].keywords, keyword)) return true;
    return false;
}

// ---- the statement ---------------------------------------------------------

lfx::statement_node* statement_parser::parse(const program_statement& statement, std::string& error) {
    // When macro variables were replaced, the text as written and the character origins go along,
    // so that tokens can be placed in what the user wrote. Without a replacement, origin is empty
    // and both pointers are null.
    if (!tokenize(statement.text, statement.line, statement.column, tokens_, error,
                  statement.origin.empty() ? nullptr : &statement.written,
                  statement.origin.empty() ? nullptr : &statement.origin))
        return nullptr;
    pos_ = 0;
    node_ = nullptr;
    try {
        std::string label;
        const token* label_token = nullptr;
        // A name followed by ":" at the start is a label, so two tokens have to be seen before the
        // keyword is known. The label keeps the spelling of the program, unlike keywords, which
        // are compared in upper case.
        if (peek().is_name() && peek(1).is(":")) {
            label_token = &peek();
            label = peek().raw;
            next();
            next();
        }
        const token& keyword = next();
        if (!keyword.is_name()) fail(keyword, "expected a statement keyword, found " + keyword.describe() + ".");
        entry_ = nullptr;
        // The loop does not stop at a match, so if two rows accept the keyword, the later one is
        // used.
        for (int i = 0; i < tables_.statement_count; ++i)
            if (matches(tables_.statements[i].keywords, keyword.text)) entry_ = &tables_.statements[i];
        // PROC is exempt from the keyword list; other statements need both a table row and an
        // entry in that list.
        if (entry_ == nullptr || (keyword.text != "PROC" && !keyword_in_grammar(keyword.text)))
            fail(keyword, "the " + keyword.text + " statement is not valid in PROC " + tables_.name + ".");
        const statement_form form = entry_->form;
        const bool labelled = form == statement_form::model || form == statement_form::equations ||
                              form == statement_form::mtest || form == statement_form::code;
        if (label_token != nullptr && !labelled)
            fail(*label_token, "the " + keyword.text + " statement cannot have a label.");
        // A label is a name: cut to 32 characters, two long labels could
        // head two tests alike.
        if (label_token != nullptr && label.size() > 32)
            fail(*label_token, "the label " + label + " is longer than 32 characters.");

        node_ = static_cast<lfx::statement_node*>(allocate(sizeof(lfx::statement_node)));
        // The keyword is padded with blanks to 32 bytes. The statement driver finds BY statements
        // by comparing the first three bytes with "BY ", which works only because of the padding.
        std::memset(node_->keyword, ' ', sizeof node_->keyword);
        std::memcpy(node_->keyword, keyword.text.data(), keyword.text.size() < 32 ? keyword.text.size() : 32);
        // last_cell is the highest index in use, so a row with last_cell 5 needs six cells.
        node_->cell_count = entry_->last_cell + 1;
        node_->line = statement.line;
        node_->list_positions = nullptr;
        // Each cell takes 24 bytes. Later tests such as cell(2).flag == 0 take a flag of zero to
        // mean that no option has filled the cell.
        node_->cells = static_cast<statement_cell*>(allocate(24 * static_cast<int64_t>(node_->cell_count)));
        // The label goes in before the options are read, to cell 16 for the code form and to cell
        // 3 for the others that may carry one.
        if (!label.empty()) set_text(form == statement_form::code ? 16 : 3, label);

        switch (form) {
            case statement_form::proc: parse_proc(); break;
            case statement_form::options_only: parse_options(entry_->options, nullptr); break;
            case statement_form::model: parse_model(); break;
            case statement_form::by: parse_by(); break;
            case statement_form::variables:
            case statement_form::id_variables: {
                // The list, and where each of its elements was written.
                std::vector<int32_t> list;
                // Kept in step with list: after each item both vectors are stretched to its size,
                // and the new places get the item's first token. An item such as a1-a3 adds three
                // numbers, and all three point at a1.
                std::vector<token> written;
                std::vector<lfx::statement_position> positions;
                while (true) {
                    const token at = peek();
                    if (!variable_list_item(list)) break;
                    positions.resize(list.size(), lfx::statement_position{at.line, at.column});
                    written.resize(list.size(), at);
                }
                // An empty FREQ or WEIGHT statement is handed over: the
                // procedure reports it.
                const bool may_be_empty = keyword.text.rfind("FREQ", 0) == 0 || keyword.text.rfind("WEIGHT", 0) == 0;
                if (list.empty() && !may_be_empty) fail_expected("a variable name");
                // Only ID takes character variables; elsewhere one would be
                // read as missing in every observation.
                if (form == statement_form::variables) require_numeric(list, written, keyword.text);
                // The list is made even when it stays empty, so that an empty FREQ or WEIGHT
                // statement has a list of no elements in cell 1 and not an unused cell.
                make_empty_list(1, lfx::list_of_int32);
                for (int32_t v : list) list_push_int(1, v);
                keep_list_positions(positions);
                break;
            }
            case statement_form::none: break;
            case statement_form::equations:
            case statement_form::mtest:
                make_empty_list(4, lfx::list_of_int32);
                make_empty_list(5, lfx::list_of_double);
                // An MTEST-form statement may have no equation at all; the argument makes
                // parse_equations accept that. The options after "/" are read here, since
                // parse_equations stops in front of the slash.
                parse_equations(form == statement_form::mtest);
                if (accept("/")) parse_options(entry_->options, nullptr);
                break;
            case statement_form::output:
                parse_options(entry_->options, nullptr);
                // Cell 18 is still empty when the options named no output data set. The catalog
                // then supplies the next work name, and the data set is opened as if it had been
                // written in the statement.
                if (cell(18).flag == 0) {
                    if (catalog_ == nullptr) fail(keyword, "no data-set service is installed to hold the OUT= data set.");
                    const data_set_name name = catalog_->next_work_name();
                    std::string open_error;
                    void* handle = catalog_->open(name, open_mode::statement_output, open_error);
                    if (handle == nullptr) fail(keyword, open_error);
                    statement_cell& x = cell(18);
                    // set_text has to come first: it sets the kind and the tag of a text cell, and
                    // the lines below change them to those of an output data set.
                    set_text(18, name.libref + "." + name.member);
                    x.kind = 0;
                    x.flag = 1;
                    x.reserved_02[0] = static_cast<uint8_t>(cell_tag::data_out);
                    x.handle = handle;
                }
                break;
            case statement_form::plot: parse_plot(); break;
            case statement_form::condition: parse_condition(); break;
            case statement_form::store: parse_store(); break;
            case statement_form::code:
                // Stored before the options are read, so an option that fills cell 1 would replace
                // it.
                set_number(1, 13165);
                parse_options(entry_->options, nullptr);
                break;
        }
        // Each form routine stops at the first token it cannot use. Whatever is left over is
        // reported here, so that no part of a statement is silently dropped.
        if (peek().what != token::kind::end) fail_expected(form == statement_form::proc ||
                                                                   form == statement_form::options_only
                                                               ? "an option"
                                                               : "the end of the statement");
    } catch (const std::runtime_error& e) {
        // The half-built node is just not returned; its memory stays with the pool. The parser can
        // go on with the next statement, since the tokens, the position and the node are set anew
        // there.
        error = e.what();
        return nullptr;
    }
    return node_;
}

// ---- options -----------------------------------------------------------------

void statement_parser::parse_options(const option_entry* table, const char* closing) {
    // closing is null for options that run to the end of the statement and ")" inside brackets.
    // The end of the statement stops the loop in both cases, and the expect in parse_parens_group
    // then reports the missing bracket.
    while (peek().what != token::kind::end && !(closing != nullptr && peek().is(closing))) {
        const token& t = peek();
        const option_entry* option = find_option(table, t);
        // An option in the table is still refused when the grammar's own keyword list lacks the
        // word. The message shows the statement by the first of its aliases.
        if (option == nullptr || !keyword_in_grammar(t.text)) {
            if (t.is_name()) fail(t, t.raw + " is not a valid option of the " + bare(entry_->keywords).substr(0, bare(entry_->keywords).find('/')) + " statement.");
            fail_expected("an option");
        }
        next();
        parse_option(*option);
    }
}

void statement_parser::parse_parens_group(const option_entry* table) {
    expect("(", "\"(\"");
    parse_options(table, ")");
    expect(")", "\")\"");
}

// Sets the bits of the chosen row and returns it, so that the caller can use its code or its own
// bracketed options. values must not be null, because the error branch walks the table to list the
// accepted words.
const option_entry& statement_parser::parse_choice(const option_entry* values, const option_entry& option) {
    const token& t = peek();
    const option_entry* v = find_option(values, t);
    if (v == nullptr || !keyword_in_grammar(t.text)) {
        std::string list;
        for (const option_entry* e = values; e->keywords != nullptr; ++e) {
            if (!list.empty()) list += ", ";
            std::string k = bare(e->keywords);
            list += k.substr(0, k.find('/'));
        }
        fail(t, "expected one of " + list + " after " + bare(option.keywords).substr(0, bare(option.keywords).find('/')) +
                    "=, found " + t.describe() + ".");
    }
    next();
    set_bit(v->bit);
    set_bit(v->bit2);
    return *v;
}

double statement_parser::parse_number_value(const option_entry& option, bool integer) {
    const token& t = peek();
    const std::string name = bare(option.keywords).substr(0, bare(option.keywords).find('/'));
    double sign = 1;
    // The sign is a token of its own, so -3 arrives as "-" and 3. It is consumed only when a
    // number follows; otherwise the error message still finds the "-" as the current token.
    if (t.is("-") && peek(1).what == token::kind::number) {
        next();
        sign = -1;
    }
    const token& v = peek();
    if (v.what != token::kind::number || (integer && !v.integer))
        fail_expected(std::string(integer ? "an integer" : "a number") + " after " + name + "=");
    next();
    const double value = sign * v.value;
    // An integer option's value is held in 32 bits.
    constexpr double most_integer = 2147483647.0;
    // Narrows the table's limits to -2147483648 and 2147483647 for an integer. An option with no
    // real upper limit would otherwise let in 3000000000, which does not fit.
    const double low = integer ? std::max(option.low, -most_integer - 1) : option.low;
    const double high = integer ? std::min(option.high, most_integer) : option.high;
    if (value < low || value > high) {
        char range[128];
        // Limits this large count as no upper limit, and the message then gives only the lower
        // one.
        if (high >= 1e307) std::snprintf(range, sizeof range, "at least %.15g", low);
        else std::snprintf(range, sizeof range, "from %.15g to %.15g", low, high);
        fail(v, "the value of " + name + "= must be " + range + "; " + (sign < 0 ? "-" : "") + v.raw +
                    " is out of that range.");
    }
    return value;
}

// Called with the keyword already consumed. The option's own bits are set first, whatever value
// follows. The first switch deals with the kinds that can stand without "=", and these return; the
// second handles kinds that need it.
void statement_parser::parse_option(const option_entry& option) {
    set_bit(option.bit);
    set_bit(option.bit2);
    const std::string name = bare(option.keywords).substr(0, bare(option.keywords).find('/'));
    const std::string after = "after " + name + "=";
    switch (option.kind) {
        case value_kind::flag:
            // Only a flag with a table of values takes "=". For other flags the "=" stays unread,
            // and parse_options then rejects it as something that is not an option.
            if (option.values != nullptr && peek().is("=")) {
                next();
                parse_choice(option.values, option);
            } else {
                set_bit(option.bare_bit);
            }
            if (option.parens != nullptr && peek().is("(")) parse_parens_group(option.parens);
            return;
        case value_kind::append_code:
            // No value is read: naming the option adds its code to the list, so the list shows
            // such options in the order they were written, repeats included.
            list_push_double(option.cell, option.code);
            return;
        case value_kind::request_list:
            // Accepts NAME, NAME(options), NAME=request and NAME=(request request), where a
            // request may have bracketed options of its own. Empty brackets after "=" are refused.
            // If the closing bracket is missing, parse_choice fails at the end of the statement,
            // so the loop cannot run on.
            if (peek().is("(")) parse_parens_group(option.parens);
            if (accept("=")) {
                set_bit(option.equals_bit);
                auto request = [&] {
                    const option_entry& r = parse_choice(option.values, option);
                    if (r.parens != nullptr && peek().is("(")) parse_parens_group(r.parens);
                };
                if (accept("(")) {
                    if (peek().is(")")) fail_expected("a plot request");
                    while (!peek().is(")")) request();
                    next();
                } else {
                    request();
                }
            }
            return;
        default: break;
    }
    expect("=", ("\"=\" after " + name).c_str());
    switch (option.kind) {
        case value_kind::number:
        case value_kind::integer:
            // A word is taken from the table of values when the option has one, in place of a
            // number. A second number may follow directly without another "="; it must be an
            // integer, goes to cell2 and is held to the same range as the first.
            if (option.values != nullptr && peek().is_name()) {
                parse_choice(option.values, option);
            } else {
                set_number(option.cell, parse_number_value(option, option.kind == value_kind::integer));
                if (option.cell2 >= 0 && peek().what == token::kind::number)
                    set_number(option.cell2, parse_number_value(option, true));
            }
            break;
        case value_kind::quoted_text:
            if (peek().what != token::kind::string) fail_expected("a quoted string " + after);
            set_text(option.cell, next().text);
            break;
        case value_kind::name:
            if (!peek().is_name()) fail_expected("a name " + after);
            set_text(option.cell, next().raw);
            break;
        case value_kind::name_or_text:
            if (!peek().is_name() && peek().what != token::kind::string)
                fail_expected("a name or a quoted string " + after);
            // A quoted value is stored without its quotes, a name as it was spelled.
            set_text(option.cell, peek().what == token::kind::string ? peek().text : peek().raw);
            next();
            break;
        case value_kind::format:
            // The closing dot is what marks a format: BEST12. is taken and BEST12 is refused. The
            // upper-case text is stored.
            if (!peek().is_name() || peek().text.back() != '.') fail_expected("a format such as BEST12. " + after);
            set_text(option.cell, next().text);
            break;
        case value_kind::numeric_list: parse_numeric_list(option.cell); break;
        case value_kind::data_in:
        case value_kind::data_out:
            parse_data_set(option.cell, option.kind == value_kind::data_out, nullptr);
            break;
        case value_kind::two_part_name: {
            if (!peek().is_name()) fail_expected("a catalog name " + after);
            const token& t = next();
            // A one-level name fills only cell2. For A.B the first part goes to cell and the
            // second to cell2.
            const size_t dot = t.text.find('.');
            if (dot == std::string::npos) {
                set_text(option.cell2, t.text);
            } else {
                if (t.text.find('.', dot + 1) != std::string::npos) fail(t, "GOUT= takes a one- or two-level name.");
                set_text(option.cell, t.text.substr(0, dot));
                set_text(option.cell2, t.text.substr(dot + 1));
            }
            break;
        }
        case value_kind::variable: {
            if (!peek().is_name()) fail_expected("a variable name " + after);
            // A one-element variable list, as the plot set-up reads it.
            const token& t = next();
            // Clearing the flag makes the next line start a new list, so a repeated option
            // replaces the earlier variable and the list keeps a single element.
            cell(option.cell).flag = 0;
            make_empty_list(option.cell, lfx::list_of_int32);
            list_push_int(option.cell, variable_number(t));
            break;
        }
        case value_kind::choice: {
            const option_entry& v = parse_choice(option.values, option);
            if (option.cell >= 0) set_number(option.cell, v.code);
            break;
        }
        case value_kind::method_list: {
            const option_entry& v = parse_choice(option.values, option);
            cell(option.cell).flag = 0;  // a later SELECTION= replaces an earlier one
            cell(option.cell).count = 0;
            // Two elements are stored, the option's code and then the negated code of the choice:
            // codes 7 and 3 give 7, -3.
            list_push_double(option.cell, option.code);
            list_push_double(option.cell, -v.code);
            break;
        }
        case value_kind::text_list:
            if (peek().what != token::kind::string) fail_expected("a quoted string " + after);
            while (peek().what == token::kind::string) list_push_text(option.cell, next().text);
            break;
        case value_kind::keyword_list:
            if (accept("(")) {
                set_bit(option.list_bit);
                if (peek().is(")")) fail_expected("a keyword");
                while (!peek().is(")")) parse_choice(option.parens, option);
                next();
            } else {
                parse_choice(option.values, option);
            }
            break;
        case value_kind::new_names: parse_output_names(option.cell); break;
        default: break;
    }
    // Options in brackets may follow the value, as in NAME=value(options). Kinds that returned
    // from the first switch have dealt with their brackets already.
    if (option.parens != nullptr && peek().is("(")) parse_parens_group(option.parens);
}

// With name_token the name comes from the caller: no token is consumed and no data set options are
// read. parse_proc uses this for an input that the program did not name.
void statement_parser::parse_data_set(int c, bool output, const token* name_token) {
    const token& t = name_token != nullptr ? *name_token : peek();
    // A closing dot marks a format or statistic keyword, and two dots would make three levels;
    // neither can be a data set name.
    if (!t.is_name() || t.text.back() == '.' || std::count(t.text.begin(), t.text.end(), '.') > 1)
        fail(t, "expected a data set name (member or libref.member), found " + t.describe() + ".");
    if (name_token == nullptr) next();
    if (catalog_ == nullptr) fail(t, "no data-set service is installed to open data set " + t.raw + ".");
    data_set_name name = to_data_set_name(t.text);
    // Keeps the member as the user spelled it, next to the upper-case form: work.Class gives
    // member CLASS and written Class. It is set only when the two differ in nothing but case.
    if (const size_t dot = t.raw.rfind('.'); upper_case(t.raw.substr(dot == std::string::npos ? 0 : dot + 1)) == name.member)
        name.written = t.raw.substr(dot == std::string::npos ? 0 : dot + 1);
    if (name_token == nullptr && peek().is("(")) {
        // Data set options: (NAME=value ...), a value a name, a number or
        // a quoted string.  The data-set service says which it accepts.
        next();
        // At the end of the statement the next token is no name, so missing brackets end in an
        // error and not in an endless loop.
        while (!accept(")")) {
            if (!peek().is_name() || peek().text.find('.') != std::string::npos)
                fail_expected("a data set option name or \")\" after data set " + t.raw);
            const std::string option = peek().text;
            next();
            expect("=", ("\"=\" after the data set option " + option).c_str());
            const token& v = peek();
            if (v.what != token::kind::name && v.what != token::kind::number && v.what != token::kind::string)
                fail_expected("a value for the data set option " + option + "=");
            // The option name is passed in upper case. A string value goes without its quotes,
            // while names and numbers go as written.
            name.options.emplace_back(option, v.what == token::kind::string ? v.text : v.raw);
            next();
        }
    }
    std::string open_error;
    // Cell 2 of the PROC statement is the step's input. Its columns are read before it is opened,
    // since the variable names in the rest of the step are resolved against them.
    if (!output && c == 2 && entry_->form == statement_form::proc) {
        std::vector<variable_info> variables;
        const std::string described = catalog_->describe(name, variables);
        if (!described.empty()) fail(t, described);
        variables_ = std::move(variables);
        variable_index_.clear();
        // Recorded numbers refer to columns of the former input, so they are dropped along with
        // it.
        named_.clear();
        // Variables are numbered from 1 in column order. emplace keeps an existing entry, so of
        // two names that differ only in case the first column is the one found.
        for (size_t i = 0; i < variables_.size(); ++i)
            variable_index_.emplace(upper_case(variables_[i].name), static_cast<int32_t>(i + 1));
        have_input_ = true;
        input_name_ = name.libref + "." + name.member;
    }
    const open_mode mode = !output                                      ? open_mode::input
                           : entry_->form == statement_form::output ? open_mode::statement_output
                                                                    : open_mode::output;
    void* handle = catalog_->open(name, mode, open_error);
    if (handle == nullptr) fail(t, open_error.empty() ? "data set " + t.raw + " cannot be opened." : open_error);
    // Writes the name as a text cell first; the kind and the tag are then changed to those of a
    // data set. The pointer to the name stays in place, and dump_statement prints it.
    set_text(c, name.libref + "." + name.member);
    statement_cell& x = cell(c);
    x.kind = 0;
    x.reserved_02[0] = static_cast<uint8_t>(output ? cell_tag::data_out : cell_tag::data_in);
    x.handle = handle;
}

void statement_parser::parse_numeric_list(int c) {
    make_empty_list(c, lfx::list_of_double);
    const bool parenthesised = accept("(");
    // Reads an optional sign and a number, moving past both. The messages differ so that an error
    // tells which part of a range is missing.
    auto signed_number = [&](const char* what) {
        double sign = 1;
        if (accept("-")) sign = -1;
        else accept("+");
        if (peek().what != token::kind::number) fail_expected(what);
        return sign * next().value;
    };
    bool any = false;
    while (true) {
        if (accept(",")) continue;
        // A sign counts only when a number follows it. Anything else ends the list and is left for
        // the caller, so another option can come straight after the last number.
        const bool starts = peek().what == token::kind::number ||
                            ((peek().is("-") || peek().is("+")) && peek(1).what == token::kind::number);
        if (!starts) break;
        const token& at = peek();
        const double a = signed_number("a number");
        any = true;
        if (!peek().is_name("TO")) {
            list_push_double(c, a);
            continue;
        }
        next();
        const double b = signed_number("a number after TO");
        double step = 1;
        if (peek().is_name("BY")) {
            next();
            step = signed_number("a number after BY");
        }
        // The quotient is negative when the step leads away from the end: 5 TO 1 without BY gives
        // -4 and is refused, while BY -1 gives 4 and is accepted.
        if (step == 0 || !std::isfinite(step) || (b - a) / step < 0)
            fail(at, "the range does not reach its end with the step given.");
        // The small addend makes up for rounding: 0 TO 0.3 BY 0.1 divides to slightly less than 3,
        // and without it the last value would be lost. Here the count is 3 + 1 = 4.
        const double count = std::floor((b - a) / step + 1e-9) + 1;
        if (count > static_cast<double>(max_list_elements)) fail(at, "the range has more than a million values.");
        // Each value is worked out from the start, because adding the step again and again would
        // pile up rounding errors.
        for (int64_t k = 0; k < static_cast<int64_t>(count); ++k) list_push_double(c, a + static_cast<double>(k) * step);
    }
    if (!any) fail_expected("a number");
    if (parenthesised) expect(")", "\")\"");
}

// ---- variables ---------------------------------------------------------------

void statement_parser::require_variables(const token& at) {
    // Called before a name is looked up, so that a step without input gets this explanation and
    // not a message that the variable is unknown.
    if (have_input_) return;
    if (catalog_ == nullptr) fail(at, "no data-set service is installed, so variable names cannot be resolved.");
    fail(at, "the step has no input data set, so variable names cannot be resolved.");
}

// Returns the 1-based column number and records it among the named variables, which the driver
// passes to the data-set service. Lookup ignores case, since both the token text and the keys are
// in upper case.
int32_t statement_parser::variable_number(const token& t) {
    require_variables(t);
    const auto found = variable_index_.find(t.text);
    if (found != variable_index_.end()) {
        named_.insert(found->second);
        return found->second;
    }
    fail(t, "variable " + t.raw + " is not in data set " + input_name_ + "." + unknown_variable_hint(t.text));
}

// What may explain a name that is not in the data set: a column whose header
// is not a plain name but matches it once its dots and blanks are read as
// underscores (as R's write.csv names columns), or a file of one column
// whose header holds semicolons or tabs (a file with another separator).
std::string statement_parser::unknown_variable_hint(const std::string& upper_name) const {
    for (const variable_info& v : variables_) {
        std::string plain = upper_case(v.name);
        for (char& c : plain)
            if (c == '.' || c == ' ') c = '_';
        // The second test leaves out columns whose own name already matches, as the change of
        // characters explains nothing there. For solar_r, a column Solar.R becomes SOLAR_R and is
        // suggested.
        if (plain == upper_name && upper_case(v.name) != upper_name) {
            return " The column \"" + v.name + "\" is named by the name literal " + name_literal(v.name) + ".";
        }
    }
    if (variables_.size() == 1 && variables_[0].name.find_first_of(";\t") != std::string::npos)
        return " The data set has one column, named \"" + variables_[0].name +
               "\": a data set's fields are separated by commas, and this file seems to separate them by "
               "another character.";
    return {};
}

bool statement_parser::variable_list_item(std::vector<int32_t>& out) {
    // Whatever the item adds behind this point counts as named, so variables reached through a
    // range, a prefix or _ALL_ are recorded like those written out.
    const size_t before = out.size();
    const bool item = variable_list_item_of(out);
    named_.insert(out.begin() + static_cast<std::ptrdiff_t>(std::min(before, out.size())), out.end());
    return item;
}

// Reads one item, which may stand for many variables. It returns false without consuming anything
// when the token cannot start an item; most callers then end the list or report what they
// expected.
bool statement_parser::variable_list_item_of(std::vector<int32_t>& out) {
    const token& t = peek();
    // A bare name with a dot is a format or a statistic keyword, or a column that needs a name
    // literal, so it is not taken here.
    if (!t.is_name() || (!t.literal && (t.text.back() == '.' || t.text.find('.') != std::string::npos))) return false;
    if (t.literal) {  // one variable, whatever its name holds
        next();
        out.push_back(variable_number(t));
        return true;
    }
    if (t.text == "_ALL_" || t.text == "_NUMERIC_" || t.text == "_CHARACTER_" || t.text == "_CHAR_") {
        require_variables(t);
        next();
        for (size_t i = 0; i < variables_.size(); ++i) {
            const bool numeric = variables_[i].numeric;
            // For _CHARACTER_ the first comparison is false, so only columns with numeric false
            // match. The item is accepted even when no column does, and it then adds nothing.
            if (t.text == "_ALL_" || (t.text == "_NUMERIC_") == numeric) out.push_back(static_cast<int32_t>(i + 1));
        }
        return true;
    }
    next();
    if (peek().is(":")) {  // name prefix
        require_variables(t);
        next();
        const size_t before = out.size();
        for (size_t i = 0; i < variables_.size(); ++i)
            if (upper_case(variables_[i].name).rfind(t.text, 0) == 0) out.push_back(static_cast<int32_t>(i + 1));
        if (out.size() == before) fail(t, "no variable of data set " + input_name_ + " begins with " + t.raw + ".");
        return true;
    }
    // Follows column order in the data set, whatever the names look like and whatever the type:
    // with columns a, q, z the item a--z adds all three.
    if (peek().is("--") && peek(1).is_name()) {  // positional range
        next();
        const token& last = next();
        const int32_t a = variable_number(t), b = variable_number(last);
        if (b < a) fail(last, "variable " + last.raw + " comes before " + t.raw + " in data set " + input_name_ + ".");
        for (int32_t v = a; v <= b; ++v) out.push_back(v);
        return true;
    }
    // Must be tested before the numbered range, which would read a-NUMERIC as its two ends and
    // fail. The second "-" tells them apart. Columns between the ends that have the other type are
    // skipped.
    if (peek().is("-") && peek(1).is_name() && peek(2).is("-") && peek(3).is_name() &&
        (peek(1).text == "NUMERIC" || peek(1).text == "CHARACTER" || peek(1).text == "CHAR")) {
        next();
        const bool numeric = next().text == "NUMERIC";
        next();
        const token& last = next();
        const int32_t a = variable_number(t), b = variable_number(last);
        if (b < a) fail(last, "variable " + last.raw + " comes before " + t.raw + " in data set " + input_name_ + ".");
        for (int32_t v = a; v <= b; ++v)
            if (variables_[static_cast<size_t>(v - 1)].numeric == numeric) out.push_back(v);
        return true;
    }
    if (peek().is("-") && peek(1).is_name()) {  // numbered range a1-a5
        next();
        const token& last = next();
        std::string p1, p2;
        long n1 = 0, n2 = 0;
        size_t d1 = 0, d2 = 0;
        // Works on the upper-case text, so x1-X5 is one range. The prefixes have to agree, and
        // a1-b5 is refused.
        if (!split_numbered(t.text, p1, n1, d1) || !split_numbered(last.text, p2, n2, d2) || p1 != p2)
            fail(t, t.raw + "-" + last.raw + " is not a numbered range such as X1-X5.");
        if (n2 < n1) fail(last, "the numbered range " + t.raw + "-" + last.raw + " runs backwards.");
        // The difference is one less than the count, so a million names pass and one more does
        // not. Checking here keeps the loop below from running over a huge range.
        if (n2 - n1 >= max_list_elements)
            fail(last, "the numbered range " + t.raw + "-" + last.raw + " is too long: it names " +
                           std::to_string(n2 - n1 + 1) + " variables, and a list holds at most " +
                           std::to_string(max_list_elements) + ".");
        for (long k = n1; k <= n2; ++k) {
            // The copy carries the position of the first name. If a name in the middle of the
            // range is missing from the data set, the error names that variable and points at the
            // start of the range.
            token member = t;
            member.text = numbered_name(p1, k, t.text, d1);
            member.raw = member.text;
            out.push_back(variable_number(member));
        }
        return true;
    }
    out.push_back(variable_number(t));
    return true;
}

// Braces put -1 and -2 around their variables: with a, b and c as columns 1 to 3, {a b} c gives -1
// 1 2 -2 3. Groups do not nest, since an inner "{" starts no item and the closing brace is then
// missed. written, when given, ends up as long as the result.
std::vector<int32_t> statement_parser::parse_variable_list(bool allow_braces, std::vector<token>* written) {
    std::vector<int32_t> out;
    // Each element of out is marked with the token that put it there.
    const auto mark = [&](const token& at) {
        if (written != nullptr) written->resize(out.size(), at);
    };
    while (true) {
        if (allow_braces && peek().is("{")) {
            const token open = next();
            out.push_back(-1);
            mark(open);
            while (true) {
                const token at = peek();
                if (!variable_list_item(out)) break;
                mark(at);
            }
            const token close = peek();
            expect("}", "a variable name or \"}\"");
            out.push_back(-2);
            mark(close);
            continue;
        }
        const token at = peek();
        if (!variable_list_item(out)) break;
        mark(at);
    }
    return out;
}

// ---- statement forms -----------------------------------------------------------

void statement_parser::parse_proc() {
    const token& name = peek();
    // The name must be one of these three and also be in the grammar in use, so a grammar that
    // lacks one of them refuses it.
    if (!name.is_name() || (name.text != "LFX" && name.text != "RSQUARE" && name.text != "STEPWISE") ||
        !keyword_in_grammar(name.text))
        fail_expected("the procedure name");
    next();
    parse_options(entry_->options, nullptr);
    // Without an input named in the options, the data set created last is used. If there is no
    // catalog, nothing is reported yet; a later statement that names a variable fails in
    // require_variables.
    if (cell(2).flag == 0 && catalog_ != nullptr) {
        const data_set_name last = catalog_->last_created();
        if (last.libref.empty())
            fail(name, "no data set has been created yet; name the input data set with DATA=.");
        // A copy of the procedure name's token stands in for the missing name, so errors about
        // this data set point at the procedure name.
        token t = name;
        t.text = last.libref + "." + last.member;
        t.raw = t.text;
        parse_data_set(2, false, &t);
    }
}

void statement_parser::parse_model() {
    std::vector<token> dependents_written, regressors_written;
    // Braces are allowed only on the right-hand side. The list on the left must not be empty; the
    // one on the right may be, and it is then handed over as an empty list in cell 2.
    const std::vector<int32_t> dependents = parse_variable_list(false, &dependents_written);
    if (dependents.empty()) fail_expected("a dependent variable");
    expect("=", "\"=\" after the dependent variables");
    const std::vector<int32_t> regressors = parse_variable_list(true, &regressors_written);
    // A character variable would be read as missing in every observation.
    require_numeric(dependents, dependents_written, "MODEL");
    require_numeric(regressors, regressors_written, "MODEL");
    make_empty_list(1, lfx::list_of_int32);
    make_empty_list(2, lfx::list_of_int32);
    for (int32_t v : dependents) list_push_int(1, v);
    for (int32_t v : regressors) list_push_int(2, v);
    if (accept("/")) parse_options(entry_->options, nullptr);
}

void statement_parser::parse_by() {
    // Starts afresh, so the last BY statement of a step is the one that counts. The numbers go to
    // cell 0 and, with their marks, to by_, from which the driver sets up the BY groups.
    by_ = by_description{};
    make_empty_list(0, lfx::list_of_int32);
    bool descending = false;
    while (peek().what != token::kind::end) {
        if (peek().is_name("DESCENDING")) {
            next();
            descending = true;
            continue;
        }
        if (peek().is_name("NOTSORTED")) {
            next();
            by_.notsorted = true;
            continue;
        }
        std::vector<int32_t> list;
        if (!variable_list_item(list)) fail_expected("a BY variable");
        // The mark covers the whole item that follows it: in DESCENDING a1-a3 b the three a
        // variables are descending and b is not. variables and descending grow together and must
        // keep equal length.
        for (int32_t v : list) {
            list_push_int(0, v);
            by_.variables.push_back(v);
            by_.descending.push_back(descending);
        }
        descending = false;
    }
    if (by_.variables.empty()) fail_expected("a BY variable");
}

// Equations: token codes (32-bit integers) in cell 1, numbers in cell 2.
void statement_parser::parse_equations(bool optional) {
    // In cell 1, -1 is plus, -2 minus, -3 a constant, -4 "=", -5 the end of an equation, 0 the
    // intercept, and a positive number a variable. With x as variable 3, 2*x - 1 = 0 gives -1 3 -2
    // -3 -4 -1 -3 -5 in cell 1 and 2, 1, 0 in cell 2.
    make_empty_list(1, lfx::list_of_int32);
    make_empty_list(2, lfx::list_of_double);
    // Where each code was written, so that an error about a variable can
    // place it.
    std::vector<lfx::statement_position> positions;
    // Keeps the positions as long as the list in cell 1. A code pushed in another way would shift
    // the positions of those after it.
    auto push_code = [&](int32_t code, const token& at) {
        list_push_int(1, code);
        positions.push_back(lfx::statement_position{at.line, at.column});
    };
    auto at_equation_end = [&] { return peek().what == token::kind::end || peek().is("/") || peek().is(","); };
    if (optional && (peek().what == token::kind::end || peek().is("/"))) return;
    while (true) {
        bool first_term = true;
        while (true) {
            // One term: [signs] [number [*]] variable | [signs] number.  A
            // run of signs is written sign by sign ("--" lexes as one token
            // and is two minus signs); a first term without one gets "+".
            std::vector<std::pair<int32_t, token>> signs;
            while (peek().is("+") || peek().is("-") || peek().is("--")) {
                const token& t = next();
                if (t.is("--")) signs.insert(signs.end(), {{-2, t}, {-2, t}});
                else signs.emplace_back(t.is("-") ? -2 : -1, t);
            }
            if (signs.empty()) {
                if (!first_term) break;
                // A first term without a sign is marked as positive, at the position of the term
                // itself.
                signs.emplace_back(-1, peek());
            }
            auto push_signs = [&] {
                for (const auto& [code, at] : signs) push_code(code, at);
            };
            if (peek().what == token::kind::number) {
                const token number = next();
                // The star is optional, so 2*x and 2 x give the same codes.
                accept("*");
                if (peek().is_name()) {
                    const token& v = next();
                    push_signs();
                    // The intercept names are tested before the columns, so here they mean the
                    // intercept even if the data set has a variable of that name.
                    push_code((v.text == "INTERCEPT" || v.text == "INTERCEP") ? 0 : variable_number(v), v);
                    list_push_double(2, number.value);
                } else {
                    push_signs();
                    push_code(-3, number);
                    list_push_double(2, number.value);
                }
            } else if (peek().is_name()) {
                const token& v = next();
                push_signs();
                push_code((v.text == "INTERCEPT" || v.text == "INTERCEP") ? 0 : variable_number(v), v);
                // A variable without a number gets the factor 1, so that each variable, intercept
                // or constant has its own number in cell 2 and the two lists can be read side by
                // side.
                list_push_double(2, 1);
            } else {
                fail_expected("a variable or a number");
            }
            first_term = false;
            if (peek().is("=")) {
                // A chain a = b = c stands for a = b and b = c.
                push_code(-4, next());
                // The term after "=" is again a first one and may come without a sign.
                first_term = true;
                continue;
            }
            if (at_equation_end()) break;
            if (!peek().is("+") && !peek().is("-") && !peek().is("--"))
                fail_expected("\"+\", \"-\", \"=\", \",\" or \"/\"");
        }
        if (!peek().is(",")) break;
        push_code(-5, next());
        // An equation that ends at a comma also adds a 1 to cell 2. The closing code after the
        // loop adds none.
        list_push_double(2, 1);
    }
    push_code(-5, peek());
    keep_list_positions(positions);
}

// Hands the statement where each element of its cell-1 list was written.
void statement_parser::keep_list_positions(const std::vector<lfx::statement_position>& positions) {
    // The vector is gone once the form routine returns, so the positions are copied into the pool.
    // For an empty list the pointer stays null.
    if (positions.empty()) return;
    auto* kept = static_cast<lfx::statement_position*>(
        allocate(static_cast<int64_t>(sizeof(lfx::statement_position) * positions.size())));
    std::memcpy(kept, positions.data(), sizeof(lfx::statement_position) * positions.size());
    node_->list_positions = kept;
}

void statement_parser::parse_output_names(int c) {
    make_empty_list(c, lfx::list_of_text32);
    bool any = false;
    // A name followed by "=" is the next option and ends the list: in P=a b R=c the names are a
    // and b. This is why the token after the name has to be looked at before the name is taken.
    while (peek().is_name() && !peek(1).is("=") && peek().text.find('.') == std::string::npos) {
        const token& first = next();
        any = true;
        if (peek().is("-") && peek(1).is_name()) {
            next();
            const token& last = next();
            std::string p1, p2;
            long n1 = 0, n2 = 0;
            size_t d1 = 0, d2 = 0;
            // Works on the spelling as written but compares the prefixes without regard to case:
            // p1-P3 gives p1, p2 and p3, in the form of the first name.
            if (!split_numbered(first.raw, p1, n1, d1) || !split_numbered(last.raw, p2, n2, d2) ||
                upper_case(p1) != upper_case(p2))
                fail(first, first.raw + "-" + last.raw + " is not a numbered range such as P1-P3.");
            if (n2 < n1) fail(last, "the numbered range " + first.raw + "-" + last.raw + " runs backwards.");
            if (n2 - n1 >= 10000)
                fail(last, "the numbered range " + first.raw + "-" + last.raw + " is too long: it names " +
                               std::to_string(n2 - n1 + 1) + " variables, and a list of new names holds at most 10000.");
            for (long k = n1; k <= n2; ++k) list_push_text(c, numbered_name(p1, k, first.raw, d1));
        } else {
            // A slot holds 32 characters and list_push_text would cut the rest without a word, so
            // a longer name is refused.
            if (first.raw.size() > 32) fail(first, "the name " + first.raw + " is longer than 32 characters.");
            list_push_text(c, first.raw);
        }
    }
    if (!any) fail_expected("a new variable name");
}

// Returns 0 for a token that is not a statistic keyword, which works only as long as no table row
// has the code 0. ninety_five is set but never cleared, so one flag can collect the answer over a
// whole statement.
int statement_parser::statistic_code(const token& t, bool& ninety_five) const {
    if (!t.is_name() || t.text.back() != '.') return 0;
    for (int i = 0; i < tables_.statistic_count; ++i)
        if (t.text == tables_.statistics[i].keyword) {
            if (!keyword_in_grammar(t.text)) return 0;
            if (tables_.statistics[i].ninety_five) ninety_five = true;
            return tables_.statistics[i].code;
        }
    return 0;
}

void statement_parser::parse_plot_part(bool& ninety_five) {
    // Takes one variable or statistic and adds its number to cell 1. Statistics are tried first; a
    // word with a closing dot that is not in the table is an error and not a variable. Returns
    // false, with nothing consumed, on a token that is no name.
    auto item = [&]() -> bool {
        const token& t = peek();
        if (!t.is_name()) return false;
        const int code = statistic_code(t, ninety_five);
        if (code != 0) {
            next();
            list_push_int(1, static_cast<int32_t>(code));
            return true;
        }
        if (t.text.back() == '.') fail(t, t.raw + " is not a statistic keyword.");
        next();
        list_push_int(1, variable_number(t));
        return true;
    };
    if (accept("(")) {
        if (!item()) fail_expected("a variable or statistic keyword");
        while (item()) {
        }
        expect(")", "\")\"");
    } else if (!item()) {
        fail_expected("a variable or statistic keyword");
    }
}

void statement_parser::parse_plot() {
    // In cell 1, -18 stands between the two sides, then -20 announces a quoted symbol in cell 2,
    // -21 a symbol variable whose number follows, and -19 no symbol. With y, a and b as variables
    // 1 to 3, y*(a b) gives 1 -18 2 3 -19, and y*a='+' gives 1 -18 2 -20.
    make_empty_list(1, lfx::list_of_int32);
    make_empty_list(2, lfx::list_of_text32);
    bool ninety_five = false;
    while (peek().what != token::kind::end && !peek().is("/")) {
        parse_plot_part(ninety_five);
        expect("*", "\"*\" between the vertical and horizontal variables");
        list_push_int(1, -18);
        parse_plot_part(ninety_five);
        if (accept("=")) {
            if (peek().what == token::kind::string) {
                list_push_int(1, -20);
                list_push_text(2, next().text);
            } else if (peek().is_name()) {
                list_push_int(1, -21);
                list_push_int(1, variable_number(next()));
            } else {
                fail_expected("a quoted symbol or a symbol variable");
            }
        } else {
            list_push_int(1, -19);
        }
    }
    // Set once for the whole statement, when at least one statistic in it has the ninety_five mark
    // in the table.
    if (ninety_five) set_bit(31);
    if (accept("/")) parse_options(entry_->options, nullptr);
}

void statement_parser::parse_condition() {
    // Cell 1 holds the codes, cell 3 the numbers and cell 6 the texts compared with. With x and y
    // as variables 1 and 2, x > 2 AND y = 'a' gives -21 1 -20 -28 -22 -21 2 -19 -29 in cell 1,
    // with 2 in cell 3 and a in cell 6.
    make_empty_list(1, lfx::list_of_int32);
    make_empty_list(3, lfx::list_of_double);
    make_empty_list(6, lfx::list_of_text17);
    bool ninety_five = false;
    // These words are tested before the comparisons, so a variable called STATUS cannot open a
    // condition.
    if (peek().is_name("UNDO") || peek().is_name("STATUS")) {
        set_bit(next().text == "UNDO" ? 2 : 4);
    } else if (peek().is_name("ALLOBS")) {
        next();
        set_bit(3);
    } else if (peek().what != token::kind::end && !peek().is("/")) {
        int comparisons = 0;
        while (true) {
            // Counted at the start of a round, so the error comes when a second AND or OR has been
            // read.
            if (++comparisons > 2) fail(peek(), "a condition joins at most two comparisons.");
            const token& operand = peek();
            if (!operand.is_name()) fail_expected("a variable or statistic keyword");
            next();
            list_push_int(1, -21);
            const int code = statistic_code(operand, ninety_five);
            if (code != 0) list_push_int(1, static_cast<int32_t>(code));
            else if (operand.text.back() == '.') fail(operand, operand.raw + " is not a statistic keyword.");
            else list_push_int(1, variable_number(operand));
            const token& op = peek();
            // Zero means that the token is no comparison operator; the codes assigned below are
            // all negative. Each operator can be written as a sign or as a word.
            int op_code = 0;
            if (op.is("<") || op.is_name("LT")) op_code = -18;
            else if (op.is("=") || op.is_name("EQ")) op_code = -19;
            else if (op.is(">") || op.is_name("GT")) op_code = -20;
            else if (op.is("<=") || op.is_name("LE")) op_code = -25;
            else if (op.is("^=") || op.is_name("NE")) op_code = -26;
            else if (op.is(">=") || op.is_name("GE")) op_code = -27;
            if (op_code == 0) fail_expected("a comparison operator");
            next();
            list_push_int(1, op_code);
            double sign = 1;
            // The minus is taken only in front of a number. Before a missing value it stays unread
            // and leads to the error below.
            if (peek().is("-") && peek(1).what == token::kind::number) {
                next();
                sign = -1;
            }
            if (peek().what == token::kind::number || peek().what == token::kind::missing) {
                list_push_int(1, -28);
                list_push_double(3, sign * next().value);
            } else if (peek().what == token::kind::string) {
                list_push_int(1, -29);
                list_push_text(6, next().text, lfx::list_of_text17);
            } else {
                fail_expected("a number, a missing value or a quoted string");
            }
            if (peek().is("&") || peek().is_name("AND")) list_push_int(1, -22);
            else if (peek().is("|") || peek().is_name("OR")) list_push_int(1, -23);
            else break;
            next();
        }
    }
    if (ninety_five) set_bit(31);
    if (accept("/")) parse_options(entry_->options, nullptr);
}

void statement_parser::parse_store() {
    // The prefix is optional and is recognised by its "=", so a store that is itself called OUT
    // can still be named.
    if ((peek().is_name("OUT") || peek().is_name("OUTSTORE")) && peek(1).is("=")) {
        next();
        next();
    }
    if (!peek().is_name()) fail_expected("an item-store name");
    set_text(1, next().raw);
    if (accept("/")) parse_options(entry_->options, nullptr);
}

// ---- the dump ----------------------------------------------------------------

namespace {

std::string format_double(double v) {
    // Missing values are handled ahead of the NaN test, so that they print as "." or as a dot and
    // their letter.
    if (lfx::is_host_missing(v)) {
        const char letter = lfx::missing_kind_letters[lfx::missing_kind_index(v)];
        return letter == '.' ? "." : std::string(".") + letter;
    }
    if (std::isnan(v)) return "nan";
    char buffer[40];
    // Whole numbers below 1e15 print without a decimal point or exponent, so 3 gives "3".
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        std::snprintf(buffer, sizeof buffer, "%.0f", v);
        return buffer;
    }
    // Looks for the shortest text that reads back as the same value: 0.1 is found with one digit.
    // Seventeen digits are enough for any double, so the loop ends with a faithful text.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, v);
        if (std::strtod(buffer, nullptr) == v) break;
    }
    return buffer;
}

// Reads a field of fixed width that has no closing NUL and drops the blanks at its end, which
// undoes the padding of list_push_text and of the node's keyword.
std::string padded(const char* text, size_t width) {
    std::string s(text, width);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

// Prints the keyword, a line of set bits or "-" if there are none, and a line for each cell in
// use. A list of 1 and 2 in cell 1 reads "cell 1 ints 1 2". The node is only read, so it can still
// be handed on afterwards.
std::string dump_statement(const lfx::statement_node& node) {
    std::string out = "statement ";
    out += padded(node.keyword, 32);
    out += "\n  bits";
    bool any = false;
    for (int k = 0; k < 192; ++k)
        if (lfx::option_bit(&node, k)) {
            out += " " + std::to_string(k);
            any = true;
        }
    if (!any) out += " -";
    out += "\n";
    for (int c = 0; c < node.cell_count; ++c) {
        const statement_cell& x = node.cells[c];
        // Printing goes by the tag and not by flag or kind. A new way of filling cells has to set
        // the tag too, or the cell is missing from the listing.
        const auto tag = static_cast<cell_tag>(x.reserved_02[0]);
        const std::string head = "  cell " + std::to_string(c) + " ";
        switch (tag) {
            case cell_tag::empty: break;
            case cell_tag::number: out += head + "number " + format_double(x.number) + "\n"; break;
            case cell_tag::text:
                out += head + "text '" + static_cast<const lfx::counted_text*>(x.pointer)->text + "'\n";
                break;
            case cell_tag::data_in:
            case cell_tag::data_out:
                out += head + (tag == cell_tag::data_in ? "input " : "output ") +
                       static_cast<const lfx::counted_text*>(x.pointer)->text + "\n";
                break;
            case cell_tag::list: {
                out += head;
                if (x.kind == lfx::list_of_int32) out += "ints";
                else if (x.kind == lfx::list_of_double) out += "numbers";
                else out += "texts";
                for (int32_t i = 0; i < x.count; ++i) {
                    if (x.kind == lfx::list_of_int32) out += " " + std::to_string(static_cast<const int32_t*>(x.pointer)[i]);
                    else if (x.kind == lfx::list_of_double)
                        out += " " + format_double(static_cast<const double*>(x.pointer)[i]);
                    else {
                        // The width must match the one list_push_text used for this kind, since it
                        // also gives the distance from one element to the next.
                        const size_t width = x.kind == lfx::list_of_text17 ? 17 : 32;
                        out += " '" + padded(static_cast<const char*>(x.pointer) + width * static_cast<size_t>(i), width) + "'";
                    }
                }
                out += "\n";
                break;
            }
        }
    }
    return out;
}

}  // namespace lfxhost
