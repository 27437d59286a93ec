// The PRINT statement: changes the printing options of the current model
// and asks for its report again.
#include <cstring>

#include "frame/host_binding.h"
#include "statements/model.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/subsystems.h"

namespace lfx {

int32_t process_print_statement() {
    procedure_state* s = current_state();
    const statement_node* node = s->current_statement;
    s->print_enabled = 1;
    bool any = false;
    for (int k = 1; k <= 30; ++k) any = any || option_bit(node, k);
    if (!any) return statement_result::done;
    model_option_bytes& o = s->model_options;
    auto b = [&](int k) -> uint8_t { return option_bit(node, k) ? 1 : 0; };
    if (b(7)) {
        switch_on_all_options(s);
    } else {
        o.p = b(1);
        o.xpx = b(3);
        o.i = b(4);
        o.covb = b(5);
        o.corrb = b(6);
        o.stb = b(8);
        o.tol = b(9);
        o.vif = b(10);
        o.r = b(11);
        o.clm = b(12);
        o.cli = b(13);
        o.ss1 = b(19);
        o.ss2 = b(20);
        o.seqb = b(22);
        o.acov = b(23);
        o.spec = b(24);
        o.pcorr1 = b(25);
        o.pcorr2 = b(26);
        o.scorr1 = b(27);
        o.scorr2 = b(28);
    }
    o.dw = b(2);
    o.influence = b(14);
    o.collin = b(15);
    o.partial = b(16);
    o.collinoint = b(17);
    o.rxy = b(21);
    o.partialdata = b(30);
    s->print_modeldata = b(29);
    if (s->restrict_rows > 0) {
        if (o.seqb) o.seqb = 0, print_catalog_message(msg::seqb_with_restrictions);
        if (o.ss1) o.ss1 = 0, print_catalog_message(msg::ss1_with_restrictions);
        if (o.pcorr1) o.pcorr1 = 0, print_catalog_message(msg::pcorr1_with_restrictions);
        if (o.scorr1) o.scorr1 = 0, print_catalog_message(msg::scorr1_with_restrictions);
    }
    s->print_anova = (b(18) || anova_wanted(s)) ? 1 : 0;
    return remake_sequential_stores(s);
}

}  // namespace lfx
