// REWEIGHT and PAINT: the compiled statement (reweight_paint_node), the
// per-dependent observation lists it indexes, and the walk that the refit,
// the observation-statistics pass and the pure error take through the
// weights in force.
//
// Entries are appended to a dependent's list in the order statements make
// them and never removed; a node says which entries are in force
// (active_start, active_count) and how many of the last ones it made
// (added_count).  An observation may have several entries in force: the
// latest counts.  A weight of -1 stands for the observation's own weight
// (the WEIGHT variable's value, or 1 without one); a symbol of 1 for no
// paint symbol.
#pragma once

#include <cstdint>

#include "crossproducts/precise_crossproducts.h"
#include "frame/procedure_state.h"

namespace lfx {

inline constexpr int32_t edit_reweight = 1;
inline constexpr int32_t edit_paint = 2;
inline constexpr double own_weight = -1.0;
inline constexpr uint8_t no_symbol = 1;

// Compiled operand codes.
inline constexpr int32_t operand_none = 0;
inline constexpr int32_t operand_obs = -30;
// 1 .. nvars: analysis variable k; above nvars: data-set numeric variable
// number + nvars + 1; -101 and below: character variable -(number) - 100;
// -1 .. -16: observation statistic in OUTPUT keyword order.

struct reweight_paint_node {
    reweight_paint_node* previous;  // the node in force before this one; UNDO goes back to it
    reweight_paint_node* next;      // ring of every node of the kind, in compile order
    uint8_t symbol;
    uint8_t default_symbol;
    double weight;
    double default_weight;
    int32_t* active_count;  // per dependent
    int32_t* active_start;
    int32_t* added_count;
    int32_t operand1;
    uint8_t less1, equal1, greater1;
    double number1;
    char text1[8];
    int32_t operand2;
    uint8_t less2, equal2, greater2;
    double number2;
    char text2[8];
    int32_t join;  // -1 OR, 0 one comparison, 1 AND
    // What the first BY group decided for the statement, which later groups
    // reuse with the node.
    const statement_node* statement;
    uint8_t allobs;           // the ALLOBS rule held
    uint8_t weights_changed;  // what the statement left in weights_changed
};

inline reweight_paint_node* edit_list(const procedure_state* s, int32_t kind) {
    return static_cast<reweight_paint_node*>(kind == edit_reweight ? s->plots.reweight_list : s->plots.paint_list);
}

// Dependent index of working column `column`.
inline int32_t dependent_index(const procedure_state* s, int32_t column) { return column - (s->nvars + 1) + s->ndep; }

// The REWEIGHT weights in force for dependent index t, walked in ascending
// observation order.  begin() copies the entries in force into the scratch
// half of the dependent's lists and sorts them; weight(i, own) gives the
// weight of observation i (1-based, called with ascending i), `own` being
// the observation's own weight.
struct reweight_walk {
    bool active = false;  // a REWEIGHT node is in force
    double default_weight = own_weight;
    const int32_t* observations = nullptr;
    const double* weights = nullptr;
    int32_t position = -1;  // next entry, walking down from the end
    int32_t entries = 0;

    // false after a failure that was reported.
    bool begin(procedure_state* s, int32_t t);
    double weight(int32_t i, double own);
};

// The REWEIGHT weights in force for dependent index t as the precise sums
// take a row's weight.
struct edited_weights final : row_weight_rule {
    procedure_state* s;
    int32_t t;
    reweight_walk walk;
    edited_weights(procedure_state* state, int32_t dependent) : s(state), t(dependent) {}
    bool begin() override { return walk.begin(s, t); }
    double weight(int32_t i, double own) override { return walk.weight(i, own); }
};

// The PAINT symbols in force for dependent index t, walked in ascending
// observation order like reweight_walk: symbol(i) is the symbol of
// observation i, or no_symbol when the plot's own symbol stands.
struct paint_walk {
    bool active = false;
    uint8_t default_symbol = no_symbol;
    const int32_t* observations = nullptr;
    const uint8_t* symbols = nullptr;
    int32_t position = -1;
    int32_t entries = 0;

    bool begin(procedure_state* s, int32_t t);
    uint8_t symbol(int32_t i);
};

// MODEL: keeps the lists for a model with as many dependents sharing one
// model (and asks for a rebuild when a REWEIGHT node is in force), or makes
// them anew.  0, or 1 after an allocation failure (reported).
int32_t prepare_edit_lists(procedure_state* s, int32_t ndep, bool keep);
// A new BY group: the edits of the previous group are no longer in force;
// the group's statements apply them again.
void reset_edits_for_group(procedure_state* s);
// The model's crossproducts are about to be made from the group's sums:
// the crossproducts about the means go back to the data pass's.
void restore_unedited_crossproducts(procedure_state* s);

}  // namespace lfx
