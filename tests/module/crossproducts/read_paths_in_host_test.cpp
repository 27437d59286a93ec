// The read paths of the data pass give the same crossproducts: the record
// loop on one thread, the thread-pool blocks on four, and the bulk reader
// (the threaded default of a small model), compared through their OUTSSCP=
// data sets on a generated 1e5 x 20 data set with weights, frequencies and missing values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/data_service.h"
#include "kernel/session.h"
#include "output/output_system.h"
#include "parser/program.h"

namespace {

std::vector<std::vector<double>> read_rows(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::stringstream s(line);
        std::string field;
        std::vector<double> row;
        int k = 0;
        while (std::getline(s, field, ',')) {
            if (k++ >= 2) row.push_back(std::stod(field));
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(ReadPaths, RecordLoopAndThreadPoolBlocksAgree) {
    lfxhost::session session;
    session.log().open("/dev/null", nullptr);
    session.log().keep_copy(true);
    session.add_module_directory(LFX_TEST_LIBRARY_DIR);
    lfxhost::data_service data;
    data.install(session);
    lfxhost::output::settings settings;
    lfxhost::output::output_system output(session, settings);
    {
        std::ofstream out(data.work_directory() + "/big.csv");
        out << "w,f";
        for (int j = 1; j <= 19; ++j) out << ",x" << j;
        out << ",y\n";
        std::mt19937_64 g(11);
        std::normal_distribution<double> d;
        std::uniform_real_distribution<double> u(0, 1);
        char buffer[32];
        for (int i = 0; i < 100000; ++i) {
            std::snprintf(buffer, sizeof buffer, "%.6g,%.3g", u(g) * 3 - 0.2, u(g) * 4);
            out << buffer;
            for (int j = 0; j < 20; ++j) {
                if (u(g) < 0.002) {
                    out << ",";
                    continue;
                }
                std::snprintf(buffer, sizeof buffer, ",%.9g", d(g) * (j + 1) + j);
                out << buffer;
            }
            out << "\n";
        }
    }
    std::string vars;
    for (int j = 1; j <= 19; ++j) vars += " x" + std::to_string(j);
    const std::string step = "proc lfx data=big noprint outsscp=work.";
    const std::string body = "; weight w; freq f; model y =" + vars + "; ";
    const std::string text = "options nothreads; " + step + "one" + body + "run; quit; " +
                             "options threads cpucount=4; " + step + "pool" + body +
                             "performance fanout fanblocksize=8; run; quit; " + step + "deflt" + body + "run; quit;";
    lfxhost::program program;
    std::string error;
    ASSERT_TRUE(lfxhost::read_program(text, program, error)) << error;
    std::vector<lfxhost::step_outcome> outcomes;
    session.run_program(program, &outcomes);
    ASSERT_EQ(outcomes.size(), 3u);
    for (const auto& o : outcomes) EXPECT_EQ(o.return_code, 0) << session.log().copy();
    const auto one = read_rows(data.work_directory() + "/one.csv");
    ASSERT_EQ(one.size(), 22u) << session.log().copy();
    for (const char* name : {"pool", "deflt"}) {
        const auto other = read_rows(data.work_directory() + "/" + name + ".csv");
        ASSERT_EQ(other.size(), one.size()) << name;
        // Relative to the element's scale sqrt(S(i,i) S(j,j)): an
        // off-diagonal sum near zero is a cancellation of large terms.
        for (size_t i = 0; i + 1 < one.size(); ++i)
            for (size_t j = 0; j < one[i].size(); ++j)
                EXPECT_LE(std::fabs(other[i][j] - one[i][j]), 1e-13 * std::sqrt(one[i][i] * one[j][j]))
                    << name << " " << i << " " << j;
        EXPECT_EQ(other.back(), one.back()) << name;  // the count row
    }
}

}  // namespace
