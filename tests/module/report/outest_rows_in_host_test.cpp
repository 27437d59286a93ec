// The OUTEST= rows against independent values: every case of the OUTEST=
// oracle (tests/oracle/outest, computed with R) is run in-process, and the
// data set it writes is read back as CSV and compared row by row with the
// fixture: the rows in order, and in each row every variable the fixture
// names (text exactly, numbers to the case's relative tolerance, null as
// the missing value, an empty field).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/csv.h"
#include "program_runner.h"

namespace {

using json = nlohmann::ordered_json;

// p-values come from the F tail probability, accurate to about 1.05e-8
// relative (the distribution routines' working accuracy).
constexpr double pvalue_tolerance = 1.053671212772351e-8;

json read_cases() {
    std::ifstream in(LFX_ORACLE_DIR "/outest/cases.json");
    EXPECT_TRUE(in.good());
    return json::parse(in);
}

struct csv_table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

bool read_csv(const std::string& path, csv_table& table) {
    lfxhost::csv_reader reader;
    std::string error;
    if (!reader.open(path, error)) {
        ADD_FAILURE() << error;
        return false;
    }
    lfxhost::csv_record record;
    bool first = true;
    while (reader.next(record)) {
        std::vector<std::string> fields;
        for (size_t k = 0; k < record.size(); ++k) fields.emplace_back(record.field(k));
        if (first)
            table.header = fields;
        else
            table.rows.push_back(fields);
        first = false;
    }
    return true;
}

bool close_enough(double expected, double actual, double tolerance) {
    if (expected == actual) return true;
    const double scale = std::fabs(expected);
    // Values that are 0 in theory (a standardized intercept, a covariance
    // with a left-out column) come out as rounding.
    if (scale < 1e-12) return std::fabs(actual) <= 1e-12;
    return std::fabs(actual - expected) <= tolerance * scale;
}

struct OutestOracle : ::testing::TestWithParam<int>, lfxtest::program_host {
    OutestOracle() : program_host("outest") {}
};

TEST_P(OutestOracle, RowsMatchR) {
    const json cases = read_cases();
    const json& c = cases.at(static_cast<size_t>(GetParam()));
    SCOPED_TRACE(c["name"].get<std::string>());
    const double tolerance = c.contains("tolerance") ? c["tolerance"].get<double>() : 1e-9;
    lfxtest::run_program_in_process(session,
                                    "libname o '" LFX_ORACLE_DIR "/outest/data';\n" + c["program"].get<std::string>());
    const std::string log = session.log().copy();
    if (c.contains("log")) {
        EXPECT_NE(log.find(c["log"].get<std::string>()), std::string::npos) << log;
    }

    if (c.contains("failed")) {
        // The step ends with an error: the host stores none of its data sets.
        EXPECT_NE(log.find("WORK.EST was not created"), std::string::npos) << log;
        return;
    }
    csv_table table;
    ASSERT_TRUE(read_csv(dir + "/work/est.csv", table)) << log;
    std::map<std::string, size_t> column;
    for (size_t k = 0; k < table.header.size(); ++k) column[table.header[k]] = k;
    const json& rows = c["rows"];
    ASSERT_EQ(table.rows.size(), rows.size()) << log;
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto& got = table.rows[r];
        const std::string type = rows[r]["_TYPE_"].get<std::string>();
        for (const auto& [name, expected] : rows[r].items()) {
            ASSERT_TRUE(column.count(name) != 0) << "no variable " << name;
            const std::string& text = got.at(column[name]);
            const std::string where = "row " + std::to_string(r + 1) + " (" + type + ") " + name + " = " + text;
            if (expected.is_string()) {
                EXPECT_EQ(text, expected.get<std::string>()) << where;
            } else if (expected.is_null()) {
                EXPECT_EQ(text, "") << where;
            } else {
                ASSERT_NE(text, "") << where;
                const double e = expected.get<double>();
                const double a = std::stod(text);
                const double t = type == "PVALUE" ? std::max(tolerance, pvalue_tolerance) : tolerance;
                EXPECT_TRUE(close_enough(e, a, t)) << where << ", expected " << e;
            }
        }
    }
}

// _PRESS_ of each PARMS row against R's sum(w * (resid / (1 - hatvalues))^2),
// the cases run again with PRESS asked for.
struct OutestPress : OutestOracle {};

std::vector<int> press_cases() {
    std::vector<int> found;
    const json cases = read_cases();
    for (size_t k = 0; k < cases.size(); ++k)
        if (cases[k].contains("press") && !cases[k]["press"].is_null() && !cases[k].contains("failed"))
            found.push_back(static_cast<int>(k));
    return found;
}

TEST_P(OutestPress, PressMatchesR) {
    const json cases = read_cases();
    const json& c = cases.at(static_cast<size_t>(GetParam()));
    SCOPED_TRACE(c["name"].get<std::string>());
    std::string program = c["program"].get<std::string>();
    const std::string option = "outest=work.est";
    const size_t at = program.find(option);
    ASSERT_NE(at, std::string::npos);
    program.insert(at + option.size(), " press");
    lfxtest::run_program_in_process(session, "libname o '" LFX_ORACLE_DIR "/outest/data';\n" + program);
    const std::string log = session.log().copy();
    csv_table table;
    ASSERT_TRUE(read_csv(dir + "/work/est.csv", table)) << log;
    size_t type = table.header.size(), press = table.header.size();
    for (size_t k = 0; k < table.header.size(); ++k) {
        if (table.header[k] == "_TYPE_") type = k;
        if (table.header[k] == "_PRESS_") press = k;
    }
    ASSERT_LT(press, table.header.size()) << "no _PRESS_ variable";
    std::vector<double> got;
    for (const auto& row : table.rows)
        if (row.at(type) == "PARMS") {
            ASSERT_NE(row.at(press), "") << log;
            got.push_back(std::stod(row.at(press)));
        }
    ASSERT_EQ(got.size(), c["press"].size());
    for (size_t k = 0; k < got.size(); ++k) {
        const double e = c["press"][k].get<double>();
        EXPECT_TRUE(close_enough(e, got[k], 1e-9)) << "dependent " << k + 1 << ": " << got[k] << ", expected " << e;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutestOracle, ::testing::Range(0, static_cast<int>(read_cases().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return read_cases().at(static_cast<size_t>(info.param))["name"].get<std::string>();
                         });

INSTANTIATE_TEST_SUITE_P(Cases, OutestPress, ::testing::ValuesIn(press_cases()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return read_cases().at(static_cast<size_t>(info.param))["name"].get<std::string>();
                         });

}  // namespace
