// The selection methods' part of the step's record (procedure_state
// .selection): the options of the current model's method, and the effects
// of a model with { } groups, which the methods add and remove as units.
// Set by the MODEL statement; the method is procedure_state.selection_method.
#pragma once

#include <cstdint>

namespace lfx {

struct selection_state {
    double slentry;  // SLENTRY=, -99 when not given (the method's default applies)
    double slstay;   // SLSTAY=, likewise
    uint8_t best_given;
    uint8_t selection_details;
    int32_t subset_criterion;  // all subsets: 1 R-square, 2 adjusted R-square, 3 Cp
    int32_t max_steps;
    int32_t include_count;
    int32_t start_count;
    int32_t stop_count;
    int32_t best_count;
    double sigma;
    // All subsets (selection/subsets.h): the accuracy checks of the search
    // (MODEL option CHECKSUBSETS), the record length of the model-variable
    // text rows, and per dependent the index of its first fit-statistics and
    // text row (ndep + 1 entries: a dependent's rows are found by where
    // they start, whatever the others wrote).
    uint8_t subset_accuracy_checks;
    int32_t subset_text_length;
    int32_t* subset_row_starts;
    // An ADD, DELETE or REWEIGHT statement has refitted the model the
    // all-subsets search recorded: the report writes the refit's OUTEST=
    // row, which is not among the rows of the search.
    uint8_t subset_model_edited;

    // --- effects of a grouped model
    int32_t effect_count;
    int32_t group_name_count;
    int32_t group_name_width;
    char** group_names;  // effects + 1 blank-padded 32-byte names
    int32_t* group_name_lengths;
    int32_t* group_end_column;  // last working column of each effect
    int32_t* group_in_model;    // 1 while the effect is in the model
    void* group_array;

    // --- the stepwise family
    void* step_output_level;  // the open "Step" level of the step being reported
};

}  // namespace lfx
