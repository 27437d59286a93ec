// The PRINT statement: changes the printing options of the current model
// and asks for its report again.
#include <cstring>

#include "frame/host_binding.h"
#include "statements/model.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/subsystems.h"
#include "statements/option_names.h"

namespace lfx {

bool any_print_option(const statement_node* node) {
    // The PRINT options are the bits from P to PARTIALDATA (print.def).
    for (int k = print_bit::p; k <= print_bit::partialdata; ++k)
        if (option_bit(node, k)) return true;
    return false;
}

int32_t process_print_statement() {
    procedure_state* s = current_state();
    const statement_node* node = s->current_statement;
    s->print_enabled = 1;
    if (!any_print_option(node)) {
        // A selection method reports its steps without the fitted-model
        // tables; PRINT asks for those of the model it selected.
        if (s->selection_method > 0 && s->selection_method != 6) s->print_anova = 1;
        return 0;
    }
    model_option_bytes& o = s->model_options;
    auto b = [&](int k) -> uint8_t { return option_bit(node, k) ? 1 : 0; };
    if (b(print_bit::all)) {
        switch_on_all_options(s);
    } else {
        o.p = b(print_bit::p);
        o.xpx = b(print_bit::xpx);
        o.i = b(print_bit::i);
        o.covb = b(print_bit::covb);
        o.corrb = b(print_bit::corrb);
        o.stb = b(print_bit::stb);
        o.tol = b(print_bit::tol);
        o.vif = b(print_bit::vif);
        o.r = b(print_bit::r);
        o.clm = b(print_bit::clm);
        o.cli = b(print_bit::cli);
        o.ss1 = b(print_bit::ss1);
        o.ss2 = b(print_bit::ss2);
        o.seqb = b(print_bit::seqb);
        o.acov = b(print_bit::acov);
        // The matrix is the heteroscedasticity-consistent one, made by the
        // pass that WHITE asks for (as on the MODEL statement).
        if (o.acov) o.white = 1;
        o.spec = b(print_bit::spec);
        o.pcorr1 = b(print_bit::pcorr1);
        o.pcorr2 = b(print_bit::pcorr2);
        o.scorr1 = b(print_bit::scorr1);
        o.scorr2 = b(print_bit::scorr2);
    }
    o.dw = b(print_bit::dw);
    o.influence = b(print_bit::influence);
    o.collin = b(print_bit::collin);
    o.partial = b(print_bit::partial);
    o.collinoint = b(print_bit::collinoint);
    o.rxy = b(print_bit::rxy);
    o.partialdata = b(print_bit::partialdata);
    s->print_modeldata = b(print_bit::modeldata);
    if (s->restrict_rows > 0) {
        if (o.seqb) o.seqb = 0, print_catalog_message(msg::seqb_with_restrictions);
        if (o.ss1) o.ss1 = 0, print_catalog_message(msg::ss1_with_restrictions);
        if (o.pcorr1) o.pcorr1 = 0, print_catalog_message(msg::pcorr1_with_restrictions);
        if (o.scorr1) o.scorr1 = 0, print_catalog_message(msg::scorr1_with_restrictions);
    }
    s->print_anova = (b(print_bit::anova) || anova_wanted(s)) ? 1 : 0;
    return remake_sequential_stores(s);
}

}  // namespace lfx
