// The named option bits, value cells and values of every statement.
//
// Each statement's options are written once, in an option list under
// statements/options/ (one .def per statement, or per grammar where the
// numbering differs).  A list line is a row of the statement's option table
// together with the name and number of the bit, cell or value it
// introduces; this header expands the lists into named constants, and the
// grammar sources expand the same lists into the tables the host parser
// reads, so a number is written once and read by name:
//
//   option_bit(node, model_bit::collin)     model_cell::slentry
//   proc_bit::plots_diagnostics_unpack      model_statistics::press
//
// A name is the option's first keyword in lower case (without the "$"
// marker); an option inside another option's parentheses or "=" values
// takes its parent's name and an underscore first; a bit or cell that no
// single keyword owns is named for what it holds (model_cell::statistics,
// output_bit::ninety_five).  Each list names its bits <list>_bit, its cells
// <list>_cell (with `last`, the statement's last cell) and its values
// <list>_<cell>.
//
// A list is made of these lines, in table order:
//   LFX_TABLE(t) ... LFX_TABLE_END     a table; the statement's own is
//                                      `options`, nested tables come first
//   LFX_OPTION_BIT(name, n, maker, "KEYWORDS", more...)
//   LFX_OPTION_CELL(name, n, maker, "KEYWORDS", more...)
//   LFX_OPTION_VALUE(space, name, n, maker, "KEYWORDS", more...)
//                                      the row maker("KEYWORDS", n, more...)
//                                      (grammar_options.h), naming bit,
//                                      cell or value n
//   LFX_OPTION(maker, "KEYWORDS", more...)
//                                      a row whose numbers are named by
//                                      other lines (bit::x, cell::x)
//   LFX_BIT(name, n)  LFX_CELL(name, n)  LFX_VALUE(space, name, n)
//                                      a name without a row of its own:
//                                      filled by the statement's form or
//                                      the module, or set by several rows
//   LFX_LAST_CELL(n)                   the statement has cells 0 to n
// Lines that several statements share (the cells of a form, options with
// the same numbers) stand in a .def of their own that each list includes:
// form_proc.def, form_model.def, equations.def, condition.def,
// rsquare_statistics.def.
#pragma once

namespace lfx {

#define LFX_OPTION_LIST "statements/options/proc.def"
#define LFX_BIT_NAMES proc_bit
#define LFX_CELL_NAMES proc_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/model.def"
#define LFX_BIT_NAMES model_bit
#define LFX_CELL_NAMES model_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/by.def"
#define LFX_BIT_NAMES by_bit
#define LFX_CELL_NAMES by_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/variables.def"
#define LFX_BIT_NAMES variables_bit
#define LFX_CELL_NAMES variables_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/refit.def"
#define LFX_BIT_NAMES refit_bit
#define LFX_CELL_NAMES refit_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/print.def"
#define LFX_BIT_NAMES print_bit
#define LFX_CELL_NAMES print_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/test.def"
#define LFX_BIT_NAMES test_bit
#define LFX_CELL_NAMES test_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/mtest.def"
#define LFX_BIT_NAMES mtest_bit
#define LFX_CELL_NAMES mtest_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/output.def"
#define LFX_BIT_NAMES output_bit
#define LFX_CELL_NAMES output_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/plot.def"
#define LFX_BIT_NAMES plot_bit
#define LFX_CELL_NAMES plot_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/reweight.def"
#define LFX_BIT_NAMES reweight_bit
#define LFX_CELL_NAMES reweight_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/paint.def"
#define LFX_BIT_NAMES paint_bit
#define LFX_CELL_NAMES paint_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/performance.def"
#define LFX_BIT_NAMES performance_bit
#define LFX_CELL_NAMES performance_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/store.def"
#define LFX_BIT_NAMES store_bit
#define LFX_CELL_NAMES store_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/code.def"
#define LFX_BIT_NAMES code_bit
#define LFX_CELL_NAMES code_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/stepwise_proc.def"
#define LFX_BIT_NAMES stepwise_proc_bit
#define LFX_CELL_NAMES stepwise_proc_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/stepwise_model.def"
#define LFX_BIT_NAMES stepwise_model_bit
#define LFX_CELL_NAMES stepwise_model_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/rsquare_proc.def"
#define LFX_BIT_NAMES rsquare_proc_bit
#define LFX_CELL_NAMES rsquare_proc_cell
#include "statements/options/names.inc"

#define LFX_OPTION_LIST "statements/options/rsquare_model.def"
#define LFX_BIT_NAMES rsquare_model_bit
#define LFX_CELL_NAMES rsquare_model_cell
#include "statements/options/names.inc"

// The PROC set-up and the MODEL statement read the PROC statement of all
// three procedure names through proc_bit and proc_cell: the other grammars
// agree on each number read that way, where they have the option at all
// (an option a grammar lacks reads as not given).  The cells no option sets
// (form_proc.def) and the MODEL statement's variable lists (form_model.def)
// are one list in every grammar.
static_assert(stepwise_proc_cell::data == proc_cell::data && rsquare_proc_cell::data == proc_cell::data);
static_assert(stepwise_proc_cell::maxmemory == proc_cell::maxmemory &&
              rsquare_proc_cell::maxmemory == proc_cell::maxmemory);
static_assert(rsquare_proc_cell::outsscp == proc_cell::outsscp && rsquare_proc_cell::outest == proc_cell::outest);
static_assert(rsquare_proc_cell::singular == proc_cell::singular);
static_assert(rsquare_proc_bit::noprint == proc_bit::noprint && rsquare_proc_bit::simple == proc_bit::simple &&
              rsquare_proc_bit::usscp == proc_bit::usscp && rsquare_proc_bit::covout == proc_bit::covout &&
              rsquare_proc_bit::all == proc_bit::all && rsquare_proc_bit::corr == proc_bit::corr &&
              rsquare_proc_bit::debug == proc_bit::debug);
static_assert(rsquare_proc_bit::cp == proc_bit::cp && rsquare_proc_bit::sse == proc_bit::sse &&
              rsquare_proc_bit::mse == proc_bit::mse && rsquare_proc_bit::adjrsq == proc_bit::adjrsq &&
              rsquare_proc_bit::sp == proc_bit::sp && rsquare_proc_bit::jp == proc_bit::jp &&
              rsquare_proc_bit::pc == proc_bit::pc && rsquare_proc_bit::gmsep == proc_bit::gmsep &&
              rsquare_proc_bit::aic == proc_bit::aic && rsquare_proc_bit::bic == proc_bit::bic &&
              rsquare_proc_bit::sbc == proc_bit::sbc);

}  // namespace lfx
