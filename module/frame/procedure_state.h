// The procedure's own record for one step.  procedure_main allocates it
// zero-filled from the procedure pool and hangs it in the procedure slot;
// every routine fetches it from there (current_state()).  The host releases
// the pool at the end of the step, so the module never frees it.  Fields
// are grouped by what sets them; new fields go to the end of their group.
// The subsystems still to come own a record each, held here by value and
// defined in their folder: a new field of theirs goes there, beside its
// code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_binding.h"
#include "contract/statement_records.h"
#include "contract/step_codes.h"
#include "crossproducts/precise_working.h"
#include "crossproducts/precise_crossproducts.h"
#include "hypotheses/hypotheses_state.h"
#include "indb/indb_state.h"
#include "obsstats/obsstats_state.h"
#include "plots/plots_state.h"
#include "report/outest_state.h"
#include "selection/selection_state.h"

namespace lfx {

struct bulk_reader_record;

// A counted text that refers to the host's characters: capacity, length
// and the text pointer.
struct counted_reference {
    int16_t capacity;
    int16_t length;
    const char* text;
};

// The PERFORMANCE statement and system options behind the read path.
struct thread_settings {
    statement_node* perform_statement;  // the last PERFORMANCE statement
    int32_t threads;
    int32_t host_cpu_count;
    uint8_t threading;
    uint8_t details;
    uint8_t all_details;
    uint8_t timing;
    uint8_t perf_status;
    uint8_t force;
};

// The request record of the item-store bridge (456 bytes, zero-filled).
struct itemstore_bridge_record {
    unsigned char reserved_000[0x40];
    void* image;  // 0x040: written by load_image
    unsigned char reserved_048[0x12A - 0x48];
    uint8_t byte_12a;  // 0x12A: 1 after loading
    uint8_t reserved_12b[2];
    uint8_t byte_12d;  // 0x12D: 1 after loading
    uint8_t byte_12e;  // 0x12E: 0 after loading
    uint8_t reserved_12f[0x139 - 0x12F];
    uint8_t byte_139;  // 0x139: 0 after loading
    uint8_t reserved_13a[0x150 - 0x13A];
    void** routines;  // 0x150: filled by the bridge's entry
    unsigned char reserved_158[456 - 0x158];
};
static_assert(offsetof(itemstore_bridge_record, image) == 0x40);
static_assert(offsetof(itemstore_bridge_record, byte_12a) == 0x12A);
static_assert(offsetof(itemstore_bridge_record, byte_12d) == 0x12D);
static_assert(offsetof(itemstore_bridge_record, byte_12e) == 0x12E);
static_assert(offsetof(itemstore_bridge_record, byte_139) == 0x139);
static_assert(offsetof(itemstore_bridge_record, routines) == 0x150);
static_assert(sizeof(itemstore_bridge_record) == 456);

// Slots of the item-store bridge's routine table.
namespace itemstore_routine {
inline constexpr int shutdown = 0;      // (record, 0)
inline constexpr int notice = 1;        // (record, -1, text)
inline constexpr int new_by_group = 8;  // (record)
}  // namespace itemstore_routine

// One byte per MODEL printing option of the current model.
struct model_option_bytes {
    uint8_t p, dw, xpx, i, covb, corrb, all, ss1, ss2, stb, tol, vif, rxy, r, clm, cli, influence, collin, seqb,
        partial, partialdata, partial_implied, collinoint, acov, white, spec, pcorr1, pcorr2, scorr1,
        scorr1_tests, scorr1_seqtests, scorr2, scorr2_tests;
};

// --- lack-of-fit ---
// Pure error of one dependent: the within-group sum of squares over the
// groups of equal regressor settings and its degrees of freedom.
struct pure_error_record {
    double ss;
    int64_t df;
};
static_assert(sizeof(pure_error_record) == 16);
// --- end of lack-of-fit ---

struct procedure_state {
    // --- output
    void* output_root;
    void* output_manager;
    uint8_t graphics_on;
    graphics_descriptor* graphics;
    void* model_output_level;
    int32_t refit_count;
    int32_t level_refit_count;

    // --- procedure kind
    uint8_t is_lfx_proc;
    uint8_t is_rsquare_proc;
    uint8_t is_stepwise_proc;
    grammar_descriptor* (*grammar_builder)();

    // --- statement position
    uint8_t first_run_pending;
    uint8_t first_by_group;
    statement_node* last_run_statement;
    statement_node* proc_statement;
    statement_node* current_statement;
    statement_node* model_statement;
    int32_t model_statement_count;

    // --- input and counts
    void* input_member;
    void* main_accessor;
    int32_t by_count;
    int32_t id_count;
    int32_t* id_variables;
    int32_t* id_types;
    int32_t* id_lengths;
    int32_t id_total_length;
    unsigned char* id_buffer;
    int32_t freq_count;
    int32_t* freq_variable;
    struct {
        int16_t length;
        char text[32];
    } freq_name, weight_name;
    counted_reference freq_label;
    counted_reference weight_label;
    int32_t weight_count;
    int32_t* weight_variable;
    double* weight_value;
    double* freq_value;
    uint8_t has_intercept;
    uint8_t any_intercept;
    int32_t nvars;                // read-list count minus the intercept slot
    int32_t* analysis_variables;  // the read list's elements
    int32_t name_width;
    int32_t label_width;
    char input_type[8];
    uint8_t crossproducts_only;
    double nobs_read_total;

    // --- work arrays (n = nvars + 1 elements)
    double* x_row;
    double* total_ss;             // per column: about the mean with an intercept, else about zero
    double* uncorrected_total;    // per column: the weighted sum of squares about zero
    double* column_means;
    double* sweep_work;
    double* full_model_mse;
    double* original_diagonal;
    double* pivot_products;
    double* variable_max;
    double* variable_min;
    double* dependent_selection_value;
    char** variable_names;
    char** column_names;
    char* names_buffer;
    char** column_labels;
    int32_t* column_variables;
    int32_t* name_index;

    // --- matrices
    double* sscp;
    double* swept;
    double* sscp_copy;
    double* pristine_sscp;
    // The pass sums each group about a centre (chosen from its first used
    // rows, held in centre_rows: 32 rows of n values, then their 32 weights;
    // n values, element 0 is 0) and completes into corrected_sscp, the group's
    // crossproducts about the means in full-matrix order: (0,0) 1/W, (k,0)
    // the mean of column k, (k,j) the corrected sum of crossproducts.  sscp
    // holds the raw sums rebuilt from them.  corrected_current is 1 when
    // corrected_sscp belongs to the current pass; sums_centred is 1 when
    // the pass summed about a centre (raw data), 0 when the corrected sums
    // were reduced from raw sums (a special data set, the in-database
    // result, an overlay that leaves raw sums) and carry their rounding.
    double* sscp_centre;
    double* centred_row;  // n doubles: the record loop's row about the centre
    double* centre_rows;
    double* corrected_sscp;
    // n doubles: what the means of corrected_sscp lose to their rounding
    // (mean k is corrected_sscp(k, 0) + mean_low[k]); the refit after
    // REWEIGHT takes deviations from the mean to the last bit with it.
    double* mean_low;
    uint8_t corrected_current;
    uint8_t sums_centred;
    char* swept_flags;
    // A model without an intercept whose columns have large means: its
    // working matrix in double-double (crossproducts/precise_working.h).
    precise_working_state precise;
    // The group's crossproducts summed again in double-double when its fit
    // is near-exact (crossproducts/precise_crossproducts.h).
    precise_crossproducts_state precise_sums;
    double singular;
    uint8_t crossproducts_current;

    // --- current model
    int32_t ndep;
    int32_t nswept;
    int32_t current_dependent;
    int32_t selection_method;
    double alpha;
    uint8_t common_model;
    int32_t restrict_rows;
    int32_t* in_model;
    int32_t* regressor_variables;
    int32_t* dependent_variables;
    int32_t* model_include;
    char* saved_swept_flags;
    double* seq_estimates;
    void* seq_matrices;
    void* dependent_fit;
    struct dependent_fit_results* fit_results;  // the current dependent's fit (report/fit_results.h)
    // The fitted model's revision, advanced by model_changed() wherever the
    // fitted model changes: a MODEL statement, each BY group, RESTRICT,
    // ADD, DELETE, the refit after REWEIGHT or UNDO, each step of a
    // selection.  A result derived from a fit (the observation statistics,
    // the heteroscedasticity-consistent matrices, the PRESS sums) records
    // the revision it was made for and is read only while it is current.
    uint64_t model_revision;

    // --- statement-derived lists
    int32_t fit_stats_count;
    uint8_t print_modeldata;

    // --- host files and data sets
    void* obs_stats_file;
    void* step_history_file;
    void* obs_stats_file_refit;
    void* dw_file;
    void* fit_stats_file;
    void* ridge_file;
    void* criterion_plot_file;
    double* fit_statistic_max;
    double* fit_statistic_min;
    void* outsscp_data_set;  // the handles the parser opened
    void* outest_data_set;
    void* outsscp_member;  // their variable definitions
    void* outest_member;
    char out_row_type[8];
    char* outsscp_name;  // name_width characters
    char model_label[32];

    // --- PROC options
    uint8_t print_enabled;
    uint8_t proc_noprint;
    uint8_t proc_all;
    uint8_t debug_rc;
    uint8_t proc_lackfit;
    double proc_alpha;
    int64_t memory_limit;

    // --- read path and threads
    thread_settings threads;
    uint8_t bulk_read;
    uint8_t pool_read;
    int32_t read_threads;
    int32_t compute_threads;
    int32_t fan_threshold;
    int32_t fan_block_bytes;
    int32_t block_rows;
    bulk_reader_record* bulk_reader;
    double group_start_time;
    double bulk_read_time;  // the timing accumulators follow group_start_time
    double crossproducts_time;
    double other_time;
    double sweep_time;

    // --- the crossproducts overlay's request
    uint8_t overlay_read;
    void* special_request;

    // --- models and dispatcher (MODEL and PRINT statements, report driver)
    model_option_bytes model_options;
    int32_t nregressors;
    int32_t model_label_length;
    uint8_t print_anova;
    uint8_t lackfit;
    uint8_t pure_error_valid;
    uint8_t press_requested;
    uint8_t fit_statistics_requested[15];  // B CP SSE MSE ADJRSQ RSQUARE EDF SP JP PC GMSEP AIC BIC SBC RMSE
    uint8_t plot_option_clb;
    uint8_t plot_option_details_all;
    int32_t confidence_percent;
    int32_t restrict_intercept;
    double sum_freqs_used;  // frequency sum of the group's usable observations (the data pass sets it)
    void* model_label_object;
    char level_name[32];
    int32_t level_name_length;
    int32_t previous_ndep;

    // --- bridges and end
    itemstore_bridge_record* itemstore_bridge;
    int32_t itemstore_model_reported;
    uint8_t closed;


    // --- the parts of the subsystems: each record is defined, and its
    // fields described, in the subsystem's folder
    selection_state selection;
    obsstats_state obsstats;
    hypotheses_state hypotheses;
    plots_state plots;
    indb_state indb;
    outest_state outest;

    // --- data pass: the counts of the current BY group
    double nobs_read;
    double nobs_used;
    double nobs_used_pass;
    double sum_freqs_read;  // sum_freqs_used is declared above
    double nobs_missing;
    int32_t* bulk_offsets;       // byte offsets of the analysis variables in a bulk record
    int32_t bulk_freq_offset;    // -1 without FREQ
    int32_t bulk_weight_offset;  // -1 without WEIGHT

    // --- lack-of-fit ---
    // ndep records from the step pool; only the current dependent's is
    // filled, and only while pure_error_valid is 1.
    pure_error_record* pure_error = nullptr;
    // --- end of lack-of-fit ---
};

inline procedure_state* current_state() {
    return static_cast<procedure_state*>(current_procedure_slot()->procedure_state);
}
inline statement_context* current_statement_context() {
    return static_cast<statement_context*>(current_procedure_slot()->statement_context);
}
// The fitted model has changed (or is about to): what was derived from
// the fit before no longer belongs to it.
inline void model_changed(procedure_state* s) { ++s->model_revision; }

// After an error that let the step go on (a BY group or model not
// analysed, a statement refused): the step will end with an error code.
inline void step_error_went_on() {
    statement_context* statements = current_statement_context();
    if (statements != nullptr) statements->step_rc = static_cast<int16_t>(step_code_with_error(statements->step_rc));
}

// After a warning that something asked for is not done: the step ends
// with the warning code unless it has a higher one.
inline void step_left_something_out() {
    statement_context* statements = current_statement_context();
    if (statements != nullptr && statements->step_rc == step_code::clean) statements->step_rc = step_code::incomplete;
}

// Lifecycle and handlers of the step.
void start_procedure_context();
void parse_statements(grammar_descriptor* grammar, handler_record* handlers);
void close_procedure_state();
void on_procedure_terminate();
int32_t run_group_handler();
int32_t end_of_step_handler();

// The PROC statement's set-up and its pieces.
int32_t process_proc_statement(statement_context* context);
// Loads the crossproducts overlay into *image and hands it the request.
void call_sscp_overlay(void** image, void* request);
int32_t add_read_variables(statement_cell* list);
int32_t pass_flagged_variables(void* definitions, void* member, int32_t* variables, int64_t count, int64_t option);
void read_thread_settings(statement_node* statement, thread_settings* settings);

// The keyword of a statement compared with a blank-padded 8-character text.
bool keyword_is(const statement_node* node, const char (&text)[9]);

}  // namespace lfx
