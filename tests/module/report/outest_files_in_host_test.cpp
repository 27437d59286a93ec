// The utility records written beside the OUTEST= rows, read back inside the
// step after the statements ran: the fit-statistics rows (16 doubles per
// dependent) and the ridge records in both layouts.  Their values are those
// of the OUTEST= rows of the same step, which the OUTEST= oracle test
// checks against R; here the layouts and the order are checked.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "contract/missing.h"
#include "contract/step_codes.h"
#include "data/csv.h"
#include "frame/host_binding.h"
#include "frame/procedure_state.h"
#include "frame/subsystems.h"
#include "program_runner.h"

namespace {

struct files_seen {
    std::vector<double> fit_rows;
    int32_t fit_count = 0;
    std::vector<double> fit_min, fit_max;
    std::vector<double> ridge;
    int32_t ridge_records = 0;
    int32_t ncols = 0;
    std::vector<std::string> names;  // working column names
    std::vector<int32_t> positions;  // name_index
};

files_seen seen;
bool ridge_plots = false;

std::vector<double> read_all(void* file, int64_t doubles) {
    std::vector<double> out(static_cast<size_t>(doubles));
    if (file == nullptr || doubles == 0) return out;
    EXPECT_EQ(lfx::xcpoint(file, 0), 0);
    EXPECT_EQ(lfx::xcread(file, out.data(), 8 * doubles), 0);
    return out;
}

int32_t watching_dispatcher(lfx::statement_node* first) {
    lfx::procedure_state* s = lfx::current_state();
    s->plots.plots_flags[48] = ridge_plots ? 1 : 0;
    lfx::set_dispatcher_for_testing(nullptr);
    const int32_t rc = lfx::run_statements(first);
    lfx::set_dispatcher_for_testing(&watching_dispatcher);
    seen.ncols = s->nvars + 1;
    seen.fit_count = s->fit_stats_count;
    seen.fit_rows = read_all(s->fit_stats_file, 16 * int64_t{s->ndep});
    if (s->fit_statistic_min != nullptr) seen.fit_min.assign(s->fit_statistic_min, s->fit_statistic_min + 16);
    if (s->fit_statistic_max != nullptr) seen.fit_max.assign(s->fit_statistic_max, s->fit_statistic_max + 16);
    seen.ridge_records = s->outest.ridge_record_count;
    const int64_t record = ridge_plots ? 3 * int64_t{seen.ncols} + 1 : seen.ncols + 1;
    seen.ridge = read_all(s->ridge_file, record * seen.ridge_records);
    seen.names.clear();
    seen.positions.clear();
    for (int32_t k = 0; k < seen.ncols; ++k) {
        std::string name(s->column_names[k], static_cast<size_t>(s->name_width));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        seen.names.push_back(name);
        seen.positions.push_back(s->name_index[k]);
    }
    return rc;
}

// The OUTEST= rows: variable name -> text, in order.
std::vector<std::map<std::string, std::string>> outest_rows(const std::string& path) {
    lfxhost::csv_reader reader;
    std::string error;
    EXPECT_TRUE(reader.open(path, error)) << error;
    lfxhost::csv_record record;
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
    while (reader.next(record)) {
        if (header.empty()) {
            for (size_t k = 0; k < record.size(); ++k) header.emplace_back(record.field(k));
            continue;
        }
        std::map<std::string, std::string> row;
        for (size_t k = 0; k < record.size(); ++k) row[header[k]] = std::string(record.field(k));
        rows.push_back(row);
    }
    return rows;
}

// The ordinary missing value is written as an empty field.
double value_of(const std::string& text) { return text.empty() ? lfx::missing_dot() : std::stod(text); }

void expect_same(double file, const std::string& text, const std::string& where) {
    if (text.empty()) {
        EXPECT_TRUE(lfx::is_missing(file)) << where << ": " << file;
    } else {
        EXPECT_EQ(file, value_of(text)) << where;
    }
}

struct OutestFiles : ::testing::Test, lfxtest::program_host {
    OutestFiles() : program_host("outest-files") {}
    void SetUp() override {
        seen = files_seen{};
        lfx::set_dispatcher_for_testing(&watching_dispatcher);
    }
    void TearDown() override {
        lfx::set_dispatcher_for_testing(nullptr);
        ridge_plots = false;
    }
    void run(const std::string& program) {
        lfxtest::run_program_in_process(session, "libname o '" LFX_ORACLE_DIR "/outest/data';\n" + program);
    }
};

// One fit-statistics row per dependent, in the order of the statistics
// variables, each the first and only row of its count; the range arrays
// describe the last one (0 for a missing field).
TEST_F(OutestFiles, FitStatisticsRowsFollowTheParmsRows) {
    run("proc lfx data=o.fit outest=work.est sse mse adjrsq cp sp jp pc gmsep aic bic sbc edf rsquare;"
        " model y y2 = x1 x2 x3; run; quit;");
    const auto rows = outest_rows(dir + "/work/est.csv");
    ASSERT_EQ(rows.size(), 2u) << session.log().copy();
    ASSERT_EQ(seen.fit_rows.size(), 32u);
    ASSERT_EQ(seen.fit_min.size(), 16u);
    ASSERT_EQ(seen.fit_max.size(), 16u);
    EXPECT_EQ(seen.fit_count, 1);
    static const char* const fields[16] = {"_RMSE_", "_IN_", "_P_",  "_EDF_", "_SSE_",   "_MSE_", "_RSQ_", "_ADJRSQ_",
                                           "_CP_",   "_SP_", "_JP_", "_PC_",  "_GMSEP_", "_AIC_", "_BIC_", "_SBC_"};
    for (size_t d = 0; d < 2; ++d)
        for (size_t k = 0; k < 16; ++k)
            expect_same(seen.fit_rows[16 * d + k], rows[d].at(fields[k]),
                        "dependent " + std::to_string(d) + " " + fields[k]);
    for (size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(seen.fit_min[k], seen.fit_rows[16 + k]) << fields[k];
        EXPECT_EQ(seen.fit_max[k], seen.fit_rows[16 + k]) << fields[k];
    }
}

// Without ridge plots a record is the estimates row and the ridge
// constant; records run by constant, increasing, then by dependent.
TEST_F(OutestFiles, RidgeRecordsHoldEstimatesAndConstant) {
    run("proc lfx data=o.fit outest=work.est ridge=0.1 0 pcomit=1; model y y2 = x1 x2 x3; run; quit;");
    const auto rows = outest_rows(dir + "/work/est.csv");
    ASSERT_EQ(seen.ridge_records, 4) << session.log().copy();
    const int32_t n = seen.ncols;
    std::vector<std::map<std::string, std::string>> ridge_rows;
    for (const auto& r : rows)
        if (r.at("_TYPE_") == "RIDGE") ridge_rows.push_back(r);
    ASSERT_EQ(ridge_rows.size(), 4u);
    for (int32_t r = 0; r < 4; ++r) {
        const double* record = seen.ridge.data() + int64_t{r} * (n + 1);
        EXPECT_EQ(record[n], value_of(ridge_rows[r].at("_RIDGE_"))) << "record " << r;
        EXPECT_EQ(ridge_rows[r].at("_DEPVAR_"), r % 2 == 0 ? "y" : "y2");
        for (int32_t j = 0; j < n; ++j) {
            const std::string name = seen.names[j];
            expect_same(record[seen.positions[j]], ridge_rows[r].at(name), "record " + std::to_string(r) + " " + name);
        }
    }
    EXPECT_EQ(seen.ridge[n], 0.0);
    EXPECT_EQ(seen.ridge[3 * (n + 1) + n], 0.1);
}

// With ridge plots a record is the VIF row (-1 at the first dependent),
// the estimates row, the standardized row and the ridge constant.
TEST_F(OutestFiles, RidgePlotRecordsAddVifAndStandardizedRows) {
    ridge_plots = true;
    run("proc lfx data=o.fit outest=work.est ridge=0 0.1 outvif outstb; model y y2 = x1 x2 x3; run; quit;");
    const auto rows = outest_rows(dir + "/work/est.csv");
    ASSERT_EQ(seen.ridge_records, 4) << session.log().copy();
    const int32_t n = seen.ncols;
    std::vector<const std::map<std::string, std::string>*> vif, est, stb;
    for (const auto& r : rows) {
        if (r.at("_TYPE_") == "RIDGEVIF") vif.push_back(&r);
        if (r.at("_TYPE_") == "RIDGE") est.push_back(&r);
        if (r.at("_TYPE_") == "RIDGESTB") stb.push_back(&r);
    }
    ASSERT_EQ(vif.size(), 2u);
    ASSERT_EQ(est.size(), 4u);
    ASSERT_EQ(stb.size(), 4u);
    for (int32_t r = 0; r < 4; ++r) {
        const double* record = seen.ridge.data() + int64_t{r} * (3 * n + 1);
        for (int32_t j = 0; j < n; ++j) {
            const std::string name = seen.names[j];
            const std::string where = "record " + std::to_string(r) + " " + name;
            expect_same(record[seen.positions[j]], vif[r / 2]->at(name), where + " (VIF)");
            expect_same(record[n + seen.positions[j]], est[r]->at(name), where + " (estimate)");
            expect_same(record[2 * n + seen.positions[j]], stb[r]->at(name), where + " (standardized)");
        }
        EXPECT_EQ(record[3 * n], r < 2 ? 0.0 : 0.1);
    }
}

}  // namespace

namespace {

// A reprint (PRINT) computes the statistics without writing rows; they do
// not reach the PARMS row of a later model that asks for none (line-printer
// mode: no fit-statistics stream, which would fill every model's).
TEST_F(OutestFiles, ReprintedStatisticsDoNotReachALaterModel) {
    run("proc lfx data=o.fit outest=work.est lineprinter; var x2; model y = x1 / aic; run; print; run;"
        " model y = x2; run; quit;");
    const auto rows = outest_rows(dir + "/work/est.csv");
    ASSERT_EQ(rows.size(), 2u) << session.log().copy();
    EXPECT_NE(rows[0].at("_AIC_"), "");
    EXPECT_EQ(rows[0].at("_IN_"), "1");
    for (const char* name : {"_IN_", "_P_", "_EDF_", "_RSQ_", "_AIC_"}) EXPECT_EQ(rows[1].at(name), "") << name;
}

}  // namespace

// A RIDGE= or PCOMIT= value the statement refuses ends the step with its
// error, but the OUTEST= rows written before it stay: those of earlier
// MODEL statements, the statement's own ordinary rows and the rows of its
// earlier PCOMIT= values.  The log says where the data set ends.
TEST_F(OutestFiles, RowsWrittenBeforeARefusedValueStay) {
    const struct {
        const char* program;
        const char* ends_at;
        std::vector<std::string> rows;  // _MODEL_ and _TYPE_ of each row
    } cases[] = {
        {"proc lfx data=o.fit outest=work.est; model y = x1 x2; model y = x1 x2 x3 / ridge=0.1 -1; run;", "MODEL2",
         {"MODEL1 PARMS", "MODEL2 PARMS", "MODEL2 RIDGE"}},
        // The values listed before the refused one are written, in
        // increasing order; those after it are not.
        {"proc lfx data=o.fit outest=work.est; model y = x1 x2 x3 / ridge=0.2 0.1 -1 0.05; run;", "MODEL1",
         {"MODEL1 PARMS", "MODEL1 RIDGE", "MODEL1 RIDGE"}},
        {"proc lfx data=o.fit outest=work.est; first: model y = x1 x2 x3 / pcomit=1 2.5 0; run;", "first",
         {"first PARMS", "first IPC"}},
        {"proc lfx data=o.fit outest=work.est pcomit=3; model y y2 = x1 x2 x3; run; model y = x1; run;", "MODEL1",
         {"MODEL1 PARMS", "MODEL1 PARMS"}},
    };
    for (const auto& c : cases) {
        const size_t from = session.log().copy().size();
        const auto outcomes = lfxtest::run_program_in_process(
            session, "libname o '" LFX_ORACLE_DIR "/outest/data';\n" + std::string(c.program) + " quit;");
        const std::string log = session.log().copy().substr(from);
        ASSERT_EQ(outcomes.size(), 1u) << c.program;
        EXPECT_EQ(lfx::step_code_class(outcomes[0].return_code), 2) << c.program << log;
        EXPECT_NE(log.find("WORK.EST has " + std::to_string(c.rows.size()) + " observations"), std::string::npos)
            << c.program << log;
        EXPECT_NE(log.find(std::string("ends at the refused statement ") + c.ends_at), std::string::npos)
            << c.program << log;
        ASSERT_TRUE(std::filesystem::exists(dir + "/work/est.csv")) << c.program << log;
        const auto rows = outest_rows(dir + "/work/est.csv");
        ASSERT_EQ(rows.size(), c.rows.size()) << c.program << log;
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i].at("_MODEL_") + " " + rows[i].at("_TYPE_"), c.rows[i]) << c.program << " row " << i;
        std::filesystem::remove(dir + "/work/est.csv");
    }
    // A step that fails after writing rows for another reason still stores
    // nothing.
    const auto outcomes = lfxtest::run_program_in_process(
        session, "libname o '" LFX_ORACLE_DIR "/outest/data';\nproc lfx data=o.fit outest=work.est;"
                 " model y = x1; model y = {x1 x2} x3 / selection=maxr; run; quit;");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(lfx::step_code_class(outcomes[0].return_code), 2);
    EXPECT_FALSE(std::filesystem::exists(dir + "/work/est.csv"));
}
