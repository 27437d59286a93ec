// The statement tables the host parser reads, written out field by field
// and compared with grammar_tables.dump, which was written from the tables
// as they stood when the option lists became the source of the numbers.
// Any change to a keyword, a kind, a bit, a cell, a range, a code or a
// nested table shows here as a differing line.
//
// To rewrite the dump after an intended change of the grammar:
//   LFX_WRITE_GRAMMAR_DUMP=1 build/release/bin/lfx_module_tests --gtest_filter='GrammarDump.*'
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "statements/grammars.h"

namespace {

const char* kind_name(lfx::value_kind k) {
    static const char* const names[] = {"flag",        "number",      "integer",      "quoted_text", "name",
                                        "name_or_text", "format",     "numeric_list", "data_in",     "data_out",
                                        "two_part_name", "variable",  "choice",       "method_list", "append_code",
                                        "text_list",   "keyword_list", "new_names",   "request_list"};
    const auto i = static_cast<size_t>(k);
    return i < sizeof names / sizeof names[0] ? names[i] : "?";
}

const char* form_name(lfx::statement_form f) {
    static const char* const names[] = {"options_only", "proc",   "model", "by",     "variables",
                                        "id_variables", "none",   "equations", "mtest", "output",
                                        "plot",         "condition", "store", "code"};
    const auto i = static_cast<size_t>(f);
    return i < sizeof names / sizeof names[0] ? names[i] : "?";
}

std::string number(double v) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// One line per option: the fields that differ from an entry's defaults,
// then its "=" values and its parenthesised options, indented below it.
void write_options(std::ostringstream& out, const lfx::option_entry* table, const std::string& indent) {
    for (const lfx::option_entry* e = table; e != nullptr && e->keywords != nullptr; ++e) {
        out << indent << '"' << e->keywords << "\" " << kind_name(e->kind);
        auto field = [&](const char* name, int v) {
            if (v != -1) out << ' ' << name << '=' << v;
        };
        field("bit", e->bit);
        field("bit2", e->bit2);
        field("cell", e->cell);
        field("cell2", e->cell2);
        field("bare_bit", e->bare_bit);
        field("equals_bit", e->equals_bit);
        field("list_bit", e->list_bit);
        if (e->low != -1e308) out << " low=" << number(e->low);
        if (e->high != 1e308) out << " high=" << number(e->high);
        if (e->code != 0) out << " code=" << number(e->code);
        out << '\n';
        if (e->values != nullptr) {
            out << indent << "  values\n";
            write_options(out, e->values, indent + "    ");
        }
        if (e->parens != nullptr) {
            out << indent << "  parens\n";
            write_options(out, e->parens, indent + "    ");
        }
    }
}

std::string dump(const lfx::grammar_tables& g) {
    std::ostringstream out;
    out << "grammar " << g.name << '\n';
    for (int i = 0; i < g.statement_count; ++i) {
        const lfx::statement_entry& s = g.statements[i];
        out << "statement \"" << s.keywords << "\" " << form_name(s.form) << " last_cell=" << s.last_cell << '\n';
        write_options(out, s.options, "  ");
    }
    for (int i = 0; i < g.statistic_count; ++i) {
        const lfx::statistic_keyword& k = g.statistics[i];
        out << "statistic \"" << k.keyword << "\" " << k.code << (k.ninety_five ? " ninety_five" : "") << '\n';
    }
    return out.str();
}

std::string all_grammars() {
    return dump(lfx::lfx_grammar_tables) + dump(lfx::stepwise_grammar_tables) + dump(lfx::rsquare_grammar_tables);
}

const char* const dump_path = LFX_STATEMENTS_TEST_DIR "/grammar_tables.dump";

TEST(GrammarDump, TablesAsWritten) {
    const std::string actual = all_grammars();
    // LFX_WRITE_GRAMMAR_DUMP=1 writes the dump first (after a deliberate
    // change of a table); the comparison below then reads it back.
    if (std::getenv("LFX_WRITE_GRAMMAR_DUMP") != nullptr) std::ofstream(dump_path, std::ios::binary) << actual;
    std::ifstream in(dump_path, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << dump_path;
    std::ostringstream expected;
    expected << in.rdbuf();
    if (actual == expected.str()) return;
    // Name the first line that differs.
    std::istringstream a(actual), e(expected.str());
    std::string la, le;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, la));
        const bool more_e = static_cast<bool>(std::getline(e, le));
        if (!more_a && !more_e) break;
        if (la != le || more_a != more_e) {
            ADD_FAILURE() << "grammar_tables.dump line " << line << "\n  expected: " << (more_e ? le : "(end)")
                          << "\n  actual:   " << (more_a ? la : "(end)");
            break;
        }
    }
}

}  // namespace
