// The statement dispatcher, the MODEL and PRINT statements, the model report
// driver with its output levels and the CrossProducts table.
#pragma once

#include <cstdint>

#include "frame/procedure_state.h"
#include "frame/statement_result.h"

namespace lfx {

int32_t process_model_statement();
int32_t map_model_variables(const int32_t* numbers, int32_t* positions, int32_t count, int32_t mark, int32_t* marks);
// The default label of the count-th unlabelled model: "MODEL" and 1 to 3
// digits, or "MODEL***" from 1000 on, blank-padded.
void make_model_label(char (&label)[32], int32_t count);
// Models kept per size by the all-subsets methods: C(n, floor(n/2)) and
// 2^n - 1, saturating at the largest 32-bit value.
int64_t largest_binomial(int32_t n);
int64_t all_subset_count(int32_t n);
void switch_on_all_options(procedure_state* s);
uint8_t anova_wanted(const procedure_state* s);
int32_t remake_sequential_stores(procedure_state* s);

int32_t check_shared_model_pattern();
void mark_unsupported_in_database_options(procedure_state* s);

int32_t report_model_results(int32_t mode);
int32_t begin_model_output_mode(int32_t mode);
int32_t begin_model_output();
int32_t begin_model_output_titled();
void* note_model_refit(catalogue_message message);
// The output level's name: the label without trailing blanks, with "." and
// the refit number after a refit, cut so that it has at most 32 characters.
int32_t model_level_name(const char* label, int32_t label_length, int32_t refit, char (&name)[33]);

int32_t print_crossproducts_table();
int32_t process_print_statement();
// Whether a PRINT statement names any option.
bool any_print_option(const statement_node* node);

}  // namespace lfx
