// Reading and parsing a program of 10,000 statements: the program reader
// splits the text, then every statement is tokenised and parsed with the
// full grammar into its node and cells.  The parser must stay linear: the
// time per statement should not grow with the program.
#include <benchmark/benchmark.h>

#include <string>

#include "fake_catalog.h"
#include "contract/entry.h"
#include "statements/grammars.h"
#include "frame/host_binding.h"
#include "kernel/session.h"
#include "parser/statement_parser.h"

namespace {

std::string make_program(int statements) {
    std::string text = "proc lfx data=houses;\n";
    const char* forms[] = {
        "model y = x1 x2 x3 / selection=stepwise slentry=0.15 sse aic p r clm;\n",
        "test x1 - x2 = 0, x3 = 0.5;\n",
        "plot r.*p. / pred95 vref=0 to 1 by 0.25;\n",
        "var x1-x5 age--area _numeric_;\n",
        "reweight r. > 2.5 & obs. ^= 3 / weight=0;\n",
    };
    for (int i = 1; i < statements; ++i) text += forms[i % 5];
    return text + "run;\n";
}

void parse_program(benchmark::State& state) {
    const int statements = static_cast<int>(state.range(0));
    const std::string text = make_program(statements);
    lfxhost::session session;
    session.log().open("/dev/null", nullptr);
    lfxtest::fake_catalog catalog;
    catalog.add("WORK", "HOUSES", {"y", "x1", "x2", "x3", "$name", "x4", "x5", "w", "f", "$town", "age", "area"});
    lfxhost::program_item step;
    step.procedure = "LFX";
    session.run_in_step(step, [&] {
        mcn_main(session.context(), &session);
        const lfx::grammar_descriptor* grammar = lfx::build_lfx_grammar();
        for (auto _ : state) {
            lfxhost::arena_pool pool("bench");
            lfxhost::program program;
            std::string error;
            lfxhost::read_program(text, program, error);
            lfxhost::statement_parser parser(*grammar, pool, &catalog);
            int parsed = parser.parse(program.items[0].statement, error) != nullptr;
            for (const auto& s : program.items[0].statements)
                if (s.keyword != "RUN") parsed += parser.parse(s, error) != nullptr;
            if (parsed != statements) state.SkipWithError(error.c_str());
            benchmark::DoNotOptimize(parsed);
        }
        lfx::end_step(0, 0);
    });
    lfx::globals::host_context = nullptr;
    state.SetItemsProcessed(state.iterations() * statements);
}
BENCHMARK(parse_program)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
