// The grammar builders and the statistic keywords shared by the grammars.
#include <cstring>
#include <vector>

#include "statements/grammars.h"
#include "frame/host_binding.h"
#include "frame/pools.h"

namespace lfx {

// Synonyms share one code: P., PRED. and PREDICTED. are all -1. Where the last field is true, it
// tells apart two spellings of the same code, as L95M. (true) and LCLM. (false), both -3. The
// codes are not contiguous: they jump from -16 to -30 and from -48 to -60, so a code cannot serve
// as an index into this table.
const statistic_keyword statistic_keywords[] = {
    {"P.", -1, false},        {"PRED.", -1, false},     {"PREDICTED.", -1, false}, {"STDP.", -2, false},
    {"L95M.", -3, true},      {"LCLM.", -3, false},     {"U95M.", -4, true},       {"UCLM.", -4, false},
    {"L95.", -5, true},       {"LCL.", -5, false},      {"U95.", -6, true},        {"UCL.", -6, false},
    {"R.", -7, false},        {"RESIDUAL.", -7, false}, {"STDR.", -8, false},      {"STUDENT.", -9, false},
    {"COOKD.", -10, false},   {"H.", -11, false},       {"PRESS.", -12, false},    {"RSTUDENT.", -13, false},
    {"DFFITS.", -14, false},  {"COVRATIO.", -15, false}, {"STDI.", -16, false},    {"OBS.", -30, false},
    {"NQQ.", -31, false},     {"NPP.", -32, false},     {"RMSE.", -33, false},     {"IN.", -34, false},
    {"NP.", -35, false},      {"EDF.", -36, false},     {"SSE.", -37, false},      {"MSE.", -38, false},
    {"RSQ.", -39, false},     {"ADJRSQ.", -40, false},  {"CP.", -41, false},       {"SP.", -42, false},
    {"JP.", -43, false},      {"PC.", -44, false},      {"GMSEP.", -45, false},    {"AIC.", -46, false},
    {"BIC.", -47, false},     {"SBC.", -48, false},     {"DFBETAS.", -60, false},
};
// Must be computed here, where the array's full size is known. It is a constant expression, so it
// is set before the grammar tables in other source files read it.
const int statistic_keyword_count = static_cast<int>(sizeof statistic_keywords / sizeof statistic_keywords[0]);

namespace {

// A keyword list in the descriptor's form: length-prefixed texts, the byte
// offset of each entry, the entry numbers and one class byte per entry
// (1 for the token classes, 2 for punctuation, 3 for keywords, 0 for "$$$").
struct packed_keywords {
    // Texts are stored without a terminator. "ENDJB" takes 6 bytes, a 5 and its letters, so the
    // next entry starts at offset 6.
    std::vector<unsigned char> list;
    // 16-bit offsets limit the packed list to 64 KB.
    std::vector<uint16_t> offsets;
    std::vector<uint16_t> numbers;
    std::vector<uint8_t> classes;

    packed_keywords(const char* const* entries, int count) {
        for (int i = 0; i < count; ++i) {
            const size_t n = std::strlen(entries[i]);
            offsets.push_back(static_cast<uint16_t>(list.size()));
            numbers.push_back(static_cast<uint16_t>(i + 1));
            // The length has one byte, so an entry may have at most 255 characters.
            list.push_back(static_cast<unsigned char>(n));
            list.insert(list.end(), entries[i], entries[i] + n);
            const unsigned char first = static_cast<unsigned char>(entries[i][0]);
            // '$' counts as a letter, which puts "$MAXMEMORY" among the keywords, while "^=" and
            // "{" fall to punctuation.
            const bool letter = (first >= 'A' && first <= 'Z') || first == '_' || first == '$';
            // The order of the tests matters. The first 19 entries are token classes although they
            // look like keywords, and the last entry must be caught before the letter test, which
            // "$$$" would pass. Each list must therefore keep 19 token classes in front and "$$$"
            // at the end.
            classes.push_back(i < 19 ? 1 : i == count - 1 ? 0 : letter ? 3 : 2);
        }
    }
};

// The descriptor comes from the step pool, but it only points at the tables and keyword vectors,
// so both must outlive it and the vectors must not grow afterwards. Null means that the allocation
// failed and end_step has been called.
grammar_descriptor* build(const grammar_tables& tables, const packed_keywords& keywords, uint16_t parse_entries,
                          uint16_t template_word) {
    auto* g = static_cast<grammar_descriptor*>(pool_alloc_2004(context()->step_pool, sizeof(grammar_descriptor)));
    if (g == nullptr) {
        end_step(1016, 0);
        return nullptr;
    }
    std::memset(static_cast<void*>(g), 0, sizeof *g);
    const auto count = static_cast<uint16_t>(keywords.numbers.size());
    g->version = 1;
    // Keywords are numbered from 1 to count, so nonterminals start just after: 76 keywords give
    // 77.
    g->first_nonterminal = static_cast<uint16_t>(count + 1);
    g->keyword_count = count;
    g->parse_entries = parse_entries;
    g->statement_tables = &tables;
    g->keyword_list = keywords.list.data();
    g->keyword_offsets = keywords.offsets.data();
    g->keyword_numbers = keywords.numbers.data();
    g->keyword_classes = keywords.classes.data();
    g->template_words[0] = 127;
    g->template_words[1] = 63;
    g->template_words[2] = template_word;
    g->template_words[3] = 0;
    g->word_c0 = 19;
    g->word_140 = 0;
    return g;
}

}  // namespace

grammar_descriptor* build_lfx_grammar() {
    // Built on the first call and kept for the life of the program, because every descriptor
    // handed out points into its vectors. Each call still allocates a new descriptor.
    static const packed_keywords keywords(lfx_keywords, lfx_keyword_count);
    return build(lfx_grammar_tables, keywords, 15591, 281);
}

grammar_descriptor* build_stepwise_grammar() {
    static const packed_keywords keywords(stepwise_keywords, stepwise_keyword_count);
    return build(stepwise_grammar_tables, keywords, 205, 35);
}

grammar_descriptor* build_rsquare_grammar() {
    static const packed_keywords keywords(rsquare_keywords, rsquare_keyword_count);
    return build(rsquare_grammar_tables, keywords, 395, 33);
}

}  // namespace lfx
