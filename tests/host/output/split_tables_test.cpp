// A table wider than the line keeps each row readable: the long text of
// the all-subsets summary ("Variables in Model") wraps within its column
// beside the row's numbers, and a table split into panels repeats its key
// columns (the model's size) in each one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "program_runner.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '\f') line.erase(0, 1);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> words(const std::string& text) {
    std::stringstream in(text);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    return w;
}

bool digits(const std::string& word, size_t from = 0) {
    return word.size() > from && word.find_first_not_of("0123456789", from) == std::string::npos;
}

bool name(const std::string& word) { return word.size() > 1 && word[0] == 'x' && digits(word, 1); }

// A row of the summary: its size, its R-square, then names.
bool model_row(const std::vector<std::string>& w) {
    return w.size() >= 3 && digits(w[0]) && w[1].rfind("0.", 0) == 0 && digits(w[1], 2) &&
           std::all_of(w.begin() + 2, w.end(), name);
}

// The names of a row wrapped onto a line of their own, under its column.
bool continued(const std::string& line) {
    const std::vector<std::string> w = words(line);
    return line.compare(0, 10, std::string(10, ' ')) == 0 && !w.empty() && std::all_of(w.begin(), w.end(), name);
}

struct SplitTables : ::testing::Test, lfxtest::program_host {
    // 32 candidates, the size of selection the README advertises.
    SplitTables() : program_host("split") {
        std::ofstream csv(dir + "/wide.csv");
        for (int j = 1; j <= 32; ++j) csv << 'x' << j << ',';
        csv << "y\n";
        std::mt19937_64 g(5);
        std::normal_distribution<double> z(0.0, 1.0);
        for (int i = 0; i < 60; ++i) {
            double y = z(g);
            for (int j = 0; j < 32; ++j) {
                const double x = z(g);
                y += 0.3 * (j % 5) * x;
                csv << x << ',';
            }
            csv << y << '\n';
        }
    }
    std::string run(const std::string& options) {
        const size_t before = output->listing().size();
        lfxtest::run_program_in_process(session, "libname t '" + dir + "';\noptions linesize=80 pagesize=60;\n"
                                                 "proc lfx data=t.wide; model y = x1-x32 / selection=rsquare " +
                                                     options + "; run; quit;");
        return output->listing().substr(before);
    }
};

// Every model's row holds its size, its R-square and its variables, the
// names wrapped onto lines of their own beneath: as many names as its size.
TEST_F(SplitTables, EachModelsVariablesStandBesideItsRSquare) {
    const std::vector<std::string> lines = lines_of(run("best=3"));
    size_t rows = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> w = words(lines[i]);
        if (!model_row(w)) {
            EXPECT_FALSE(continued(lines[i])) << "names without their model: " << lines[i];
            continue;
        }
        ++rows;
        const size_t row = i;
        size_t names = w.size() - 2;
        while (i + 1 < lines.size() && continued(lines[i + 1])) names += words(lines[++i]).size();
        EXPECT_EQ(names, static_cast<size_t>(std::stoi(w[0]))) << lines[row];
    }
    // Three models of each size, one of all 32 and three of 31.
    EXPECT_EQ(rows, 3u * 31 + 1);
}

// Split into panels by its many statistics, each panel of the summary
// starts with the model's size.
TEST_F(SplitTables, EveryPanelRepeatsTheModelsSize) {
    const std::vector<std::string> lines =
        lines_of(run("best=1 start=30 adjrsq cp aic bic sbc mse sse rmse jp gmsep pc sp"));
    size_t panels = 0, keyed = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Subset Selection Summary") == std::string::npos) continue;
        ++panels;
        // The headers end at the first row of numbers; the last header line
        // starts with the key's.
        size_t k = i + 1;
        while (k < lines.size() && (words(lines[k]).size() < 2 || !digits(words(lines[k])[0]))) ++k;
        ASSERT_LT(k, lines.size());
        if (lines[k - 1].find_first_not_of(' ') != std::string::npos &&
            lines[k - 1].compare(lines[k - 1].find_first_not_of(' '), 5, "Model") == 0)
            ++keyed;
        EXPECT_NE(lines[k].find("30"), std::string::npos) << lines[k];
    }
    EXPECT_GE(panels, 2u);
    EXPECT_EQ(keyed, panels);
}

}  // namespace
