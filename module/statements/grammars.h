// The procedure's three grammars as module data: the keyword lists, the
// statement tables and the statistic keywords, and the builders that hand
// them to the host parser through a grammar_descriptor.
#pragma once

#include "contract/grammar.h"

namespace lfx {

extern const statistic_keyword statistic_keywords[];
extern const int statistic_keyword_count;

// The keyword lists, exactly as stored: the token classes, the punctuation
// and keywords sorted by byte value, and the end marker "$$$".
extern const char* const lfx_keywords[];
extern const int lfx_keyword_count;  // 442
extern const char* const stepwise_keywords[];
extern const int stepwise_keyword_count;  // 57
extern const char* const rsquare_keywords[];
extern const int rsquare_keyword_count;  // 76

extern const grammar_tables lfx_grammar_tables;
extern const grammar_tables stepwise_grammar_tables;
extern const grammar_tables rsquare_grammar_tables;

// The builders: a new grammar_descriptor from the step pool (flags 0x2004);
// the step ends with 1016 when the pool has no room.
grammar_descriptor* build_lfx_grammar();
grammar_descriptor* build_stepwise_grammar();
grammar_descriptor* build_rsquare_grammar();

}  // namespace lfx
