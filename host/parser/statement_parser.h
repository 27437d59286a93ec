// The host statement parser: reads one statement of a procedure step with
// the grammar the module handed over (its keyword list and statement
// tables) and builds the statement_node and parsed_statement the module
// reads.  Variable names resolve against the input data set's variables;
// data sets named in options are opened through the data catalogue.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "data/catalog.h"
#include "contract/grammar.h"
#include "contract/statement_records.h"
#include "memory/pool.h"
#include "parser/program.h"
#include "parser/tokens.h"

namespace lfxhost {

// Cell kinds the parser records in byte 2 of a cell (for the statement dump).
enum class cell_tag : uint8_t { empty = 0, number = 1, list = 2, text = 3, data_in = 4, data_out = 5 };

// The BY statement as the host needs it to run BY groups.
struct by_description {
    std::vector<int32_t> variables;
    std::vector<bool> descending;
    bool notsorted = false;
};

class statement_parser {
public:
    // pool: where nodes, cells and lists live (the step pool).
    statement_parser(const lfx::grammar_descriptor& grammar, arena_pool& pool, data_catalog* catalog);

    // Parses one statement.  Returns its node, or null with error set to a
    // message naming the line and column of the fault.
    lfx::statement_node* parse(const program_statement& statement, std::string& error);

    // The input data set's variables (after the PROC statement).
    const std::vector<variable_info>& variables() const { return variables_; }
    const by_description& by() const { return by_; }
    // The input data set's variables (numbers from 1) that the statements
    // parsed so far name, one way or another (lists, options, effects).
    const std::set<int32_t>& named_variables() const { return named_; }

    // Whether the grammar knows the keyword as a statement.
    bool is_statement_keyword(const std::string& keyword) const;

private:
    struct failure {};

    // Token access.
    const token& peek(size_t ahead = 0) const;
    const token& next();
    bool accept(const char* punct);
    void expect(const char* punct, const char* what);
    [[noreturn]] void fail(const token& at, const std::string& message);
    [[noreturn]] void fail_expected(const std::string& expected);

    // Cells.
    lfx::statement_cell& cell(int c);
    void set_number(int c, double v);
    void list_push_int(int c, int32_t v);
    void list_push_double(int c, double v);
    void list_push_text(int c, const std::string& text, uint8_t kind = lfx::list_of_text32);
    void make_empty_list(int c, uint8_t kind);
    void set_text(int c, const std::string& text);
    void set_bit(int bit);
    void* allocate(int64_t size);

    // Keywords.
    bool keyword_in_grammar(const std::string& word) const;
    static bool matches(const char* aliases, const std::string& word);
    const lfx::option_entry* find_option(const lfx::option_entry* table, const token& t) const;

    // Statement forms.
    void parse_proc();
    void parse_options(const lfx::option_entry* table, const char* closing);
    void parse_option(const lfx::option_entry& option);
    void parse_parens_group(const lfx::option_entry* table);
    const lfx::option_entry& parse_choice(const lfx::option_entry* values, const lfx::option_entry& option);
    double parse_number_value(const lfx::option_entry& option, bool integer);
    void parse_data_set(int c, bool output, const token* name_token);
    void parse_numeric_list(int c);
    std::vector<int32_t> parse_variable_list(bool allow_braces, std::vector<token>* written = nullptr);
    bool variable_list_item(std::vector<int32_t>& out);
    bool variable_list_item_of(std::vector<int32_t>& out);
    void require_numeric(const std::vector<int32_t>& list, const std::vector<token>& written,
                         const std::string& statement);
    std::string unknown_variable_hint(const std::string& upper_name) const;
    std::string dotted_name_hint(const token& t) const;
    void keep_list_positions(const std::vector<lfx::statement_position>& positions);
    int32_t variable_number(const token& t);
    void require_variables(const token& at);
    void parse_model();
    void parse_by();
    void parse_equations(bool optional);
    void parse_output_names(int c);
    void parse_plot();
    void parse_plot_part(bool& ninety_five);
    void parse_condition();
    int statistic_code(const token& t, bool& ninety_five) const;
    void parse_store();

    const lfx::grammar_descriptor& grammar_;
    const lfx::grammar_tables& tables_;
    arena_pool& pool_;
    data_catalog* catalog_;
    std::unordered_set<std::string> keywords_;  // the grammar's keywords and punctuation, without "$"

    // The statement being parsed.
    std::vector<token> tokens_;
    size_t pos_ = 0;
    lfx::statement_node* node_ = nullptr;
    const lfx::statement_entry* entry_ = nullptr;

    // The step.
    std::vector<variable_info> variables_;
    std::unordered_map<std::string, int32_t> variable_index_;  // upper-cased name -> number
    bool have_input_ = false;
    std::set<int32_t> named_;
    std::string input_name_;
    by_description by_;
};

// Writes a node as the lfx --dump-statements listing shows it:
//
//   statement KEYWORD          the keyword as written, upper-cased
//     bits 4 57                the option bits set, ascending ("-" for none)
//     cell C number V          a number or enumeration cell
//     cell C ints a b ...      a list of 32-bit integers (variable numbers, token codes)
//     cell C numbers a b ...   a list of doubles (numeric lists, statistics codes)
//     cell C texts 'a' ...     a list of fixed-width texts (32 characters; 17 for the
//                              constants of REWEIGHT and PAINT), trailing blanks dropped
//     cell C text 'x'          a text (name, quoted string, label)
//     cell C input LIB.MEMBER  a data set opened for input (output: for output)
//
// Cells not given are left out.  Numbers are written in the shortest form
// that reads back as the same double; missing values as ".", ".A", "._".
// The driver writes "run" after each RUN group and "end of step" at the end.
std::string dump_statement(const lfx::statement_node& node);

}  // namespace lfxhost
