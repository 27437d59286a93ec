// Observation-statistics entries until the subsystem is built.  The OUTPUT
// statement and the printed statistics that a model asks for say that they
// are not available (frame/placeholders.def); the passes that the frame
// makes by default (for the report's graphs, for PRESS) stay silent.
#include <cstring>

#include "frame/host_binding.h"
#include "frame/subsystems.h"

namespace lfx {

namespace {

// The printing options of the current model that need the statistics.
void printed_statistics_requested(const procedure_state* s) {
    const model_option_bytes& o = s->model_options;
    const struct {
        uint8_t on;
        placeholder what;
    } options[] = {{o.p, placeholder::p_option},
                   {o.r, placeholder::r_option},
                   {o.clm, placeholder::clm_option},
                   {o.cli, placeholder::cli_option},
                   {o.influence, placeholder::influence_option},
                   {o.partialdata, placeholder::partialdata_option},
                   {s->print_modeldata, placeholder::modeldata_option},
                   {o.spec, placeholder::spec_option},
                   {o.white, placeholder::hcc_option},
                   {o.dw, placeholder::dw_option}};
    for (const auto& x : options)
        if (x.on) placeholder_reached(x.what);
}

}  // namespace

// Mode 0 is the pass behind the printed statistics, -2 the one that makes
// the heteroscedasticity-consistent matrices.
int32_t compute_observation_statistics(int32_t mode, void**) {
    procedure_state* s = current_state();
    if (s == nullptr) return 0;
    if (mode == 0) printed_statistics_requested(s);
    if (mode == -2) placeholder_reached(placeholder::hcc_option);
    return 0;
}
int32_t process_output_statement(int32_t) {
    placeholder_reached(placeholder::output_statement);
    return 0;
}
// Displays 1 and 2 print the statistics the options asked for; display 3
// is the report's default graphs.
int32_t print_output_statistics(int32_t display) {
    procedure_state* s = current_state();
    if (s != nullptr && (display == 1 || display == 2)) printed_statistics_requested(s);
    return 0;
}
int32_t emit_diagnostic_plots(int32_t) { return 0; }

}  // namespace lfx
