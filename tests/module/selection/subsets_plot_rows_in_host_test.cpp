// The fit-statistics rows that the all-subsets report leaves for the
// criterion plots: one 16-double row per reported model, each dependent's
// rows found where they start (the dependents need not report as many
// models), with the values of the table's row.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "frame/host_binding.h"
#include "frame/procedure_state.h"
#include "output/output_system.h"
#include "program_runner.h"
#include "selection/subsets_report.h"

namespace {

using lfxhost::output::node;
using lfxhost::output::node_type;

struct seen_rows {
    std::vector<int32_t> starts;
    std::vector<std::vector<double>> rows;  // every row of the file, 16 doubles
};
seen_rows seen;

void read_rows(lfx::procedure_state* s) {
    seen = {};
    if (s->selection.subset_row_starts == nullptr || s->fit_stats_file == nullptr) return;
    seen.starts.assign(s->selection.subset_row_starts, s->selection.subset_row_starts + s->ndep + 1);
    if (lfx::xcpoint(s->fit_stats_file, 0) != 0) return;
    for (int32_t r = 0; r < seen.starts.back(); ++r) {
        std::vector<double> row(16);
        if (lfx::xcread(s->fit_stats_file, row.data(), 128) != 0) return;
        seen.rows.push_back(row);
    }
}

struct SubsetPlotRows : ::testing::Test, lfxtest::program_host {
    SubsetPlotRows() : program_host("subset-rows") { lfx::set_subsets_observer_for_testing(&read_rows); }
    ~SubsetPlotRows() override { lfx::set_subsets_observer_for_testing(nullptr); }

    // The RSquare column of every SubsetSelSummary table, in order.
    std::vector<std::vector<double>> tables() {
        std::vector<std::vector<double>> found;
        auto walk = [&](auto&& self, const node& n) -> void {
            if (n.type == node_type::level) {
                for (const auto& child : n.children) self(self, *child);
            } else if (n.name == "SubsetSelSummary") {
                std::vector<double> r2;
                for (size_t j = 0; j < n.columns.size(); ++j)
                    if (n.columns[j].name == "RSquare")
                        for (const auto& row : n.rows) r2.push_back(row[j].number);
                found.push_back(r2);
            }
        };
        for (const auto& n : output->tree().steps.back().nodes) walk(walk, *n);
        return found;
    }
};

TEST_F(SubsetPlotRows, EachDependentsRowsStartWhereRecorded) {
    std::ofstream(dir + "/work/d.csv")
        << "y,c,w,x1,x2,x3\n"
           "1.2,7,2.0,1,0.5,3\n2.3,7,1.1,2,0.1,1\n2.9,7,2.2,3,0.9,4\n4.1,7,0.3,4,0.3,1\n"
           "4.8,7,1.9,5,0.8,5\n6.4,7,0.4,6,0.2,9\n7.1,7,3.1,7,0.7,2\n7.7,7,1.2,8,0.4,6\n";
    // y and w report seven models each, the constant c none.
    lfxtest::run_program_in_process(session,
                                    "proc lfx data=d; model y c w = x1 x2 x3 / selection=rsquare best=3; run;");
    const auto t = tables();
    ASSERT_EQ(t.size(), 2u);
    ASSERT_EQ(seen.starts, (std::vector<int32_t>{0, 7, 7, 14}));
    ASSERT_EQ(seen.rows.size(), 14u);
    for (size_t d = 0; d < 2; ++d) {
        const int32_t start = seen.starts[d == 0 ? 0 : 2];
        for (size_t i = 0; i < t[d].size(); ++i) {
            const std::vector<double>& row = seen.rows[static_cast<size_t>(start) + i];
            EXPECT_EQ(row[6], t[d][i]) << "dependent " << d << " row " << i;  // RSQ
            EXPECT_EQ(row[2], row[1] + 1) << "P is IN plus the intercept";
            EXPECT_EQ(row[3], 7 - row[1]) << "EDF";
        }
    }
}

}  // namespace
