// Interactive refits in later RUN groups: ADD, DELETE, REWEIGHT and RESTRICT
// given after a model's first RUN each refit the model, and the end of their
// RUN group reports the refitted model (a new output level "MODEL1.n" after
// ADD, DELETE and REWEIGHT), against R's lm (tests/oracle/model/
// interactive_oracle.R and tests/oracle/refits/refits_oracle.R), also when
// a selection method chose the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "csv_rows.h"
#include "model_harness.h"
#include "output/output_system.h"
#include "program_runner.h"

namespace {

using lfxhost::output::node;
using lfxhost::output::node_type;

struct InteractiveRefits : ::testing::Test, lfxtest::program_host {
    InteractiveRefits() : program_host("interactive_refits") {}

    void run(const std::string& program) {
        lfxtest::run_program_in_process(session, "libname m '" LFX_ORACLE_DIR "/model/data';\n" + program);
    }
    std::string log() { return session.log().copy(); }

    // The objects named `name` of the last step, in output order, with the
    // name of the model level each lies in.
    std::vector<std::pair<std::string, const node*>> named(const std::string& name) const {
        std::vector<std::pair<std::string, const node*>> found;
        std::function<void(const node&, const std::string&)> visit = [&](const node& n, const std::string& level) {
            const std::string here = n.type == node_type::level && n.level_type == "Model" ? n.name : level;
            if (n.type != node_type::level && n.name == name) found.emplace_back(here, &n);
            for (const auto& c : n.children) visit(*c, here);
        };
        for (const auto& n : output->tree().steps.back().nodes) visit(*n, "");
        return found;
    }
};

double cell(const node* n, size_t row, const std::string& column) {
    for (size_t j = 0; j < n->columns.size() && j < n->rows[row].size(); ++j)
        if (n->columns[j].name == column) return n->rows[row][j].number;
    return std::nan("");
}

std::string text(const node* n, size_t row, const std::string& column) {
    for (size_t j = 0; j < n->columns.size() && j < n->rows[row].size(); ++j)
        if (n->columns[j].name == column) return n->rows[row][j].text;
    return "";
}

TEST_F(InteractiveRefits, EachLaterRunGroupReportsItsRefit) {
    run("proc lfx data=m.interactive; var x3;\n"
        "  model y = x1 x2;\nrun;\n"
        "  add x3;\nrun;\n"
        "  delete x1;\nrun;\n"
        "  reweight obs. = 2;\nrun;\n"
        "  restrict x2 = 0;\nrun;\nquit;\n");
    const auto expected = model_test::read_expected(LFX_ORACLE_DIR "/model/data/interactive_expected.csv");
    const auto estimates = named("ParameterEstimates");
    const auto statistics = named("FitStatistics");
    // One report per RUN group, under the level of its refit (RESTRICT
    // counts no refit of its own and reports under the last level).
    const std::vector<std::string> levels = {"MODEL1", "MODEL1.1", "MODEL1.2", "MODEL1.3", "MODEL1.3"};
    ASSERT_EQ(estimates.size(), levels.size()) << log();
    ASSERT_EQ(statistics.size(), levels.size());
    for (size_t k = 0; k < levels.size(); ++k) {
        EXPECT_EQ(estimates[k].first, levels[k]) << k;
        const std::string prefix = "fit" + std::to_string(k) + ".";
        const node* pe = estimates[k].second;
        size_t compared = 0;
        for (size_t r = 0; r < pe->rows.size(); ++r) {
            const auto it = expected.find(prefix + text(pe, r, "Variable"));
            if (it == expected.end()) continue;  // a column left out, or the restriction's row
            EXPECT_NEAR(cell(pe, r, "Estimate"), it->second, 1e-9 * std::max(1.0, std::fabs(it->second)))
                << prefix << text(pe, r, "Variable");
            ++compared;
        }
        // Every coefficient R fits is in the table.
        size_t wanted = 0;
        for (const auto& [key, value] : expected)
            if (key.rfind(prefix, 0) == 0 && key != prefix + "rmse") ++wanted;
        EXPECT_EQ(compared, wanted) << prefix;
        const node* fs = statistics[k].second;
        EXPECT_EQ(text(fs, 0, "Label"), "Root MSE");
        EXPECT_NEAR(cell(fs, 0, "Value"), expected.at(prefix + "rmse"), 1e-9) << prefix;
    }
}

TEST_F(InteractiveRefits, ARefitFollowedByPrintIsReportedOnce) {
    // The PRINT statement shows the refit; the end of the RUN group adds
    // nothing more.
    run("proc lfx data=m.interactive; var x3;\n"
        "  model y = x1 x2;\nrun;\n"
        "  add x3;\n  print;\nrun;\nquit;\n");
    const auto estimates = named("ParameterEstimates");
    ASSERT_EQ(estimates.size(), 2u) << log();
    EXPECT_EQ(estimates[1].first, "MODEL1.1");
}

TEST_F(InteractiveRefits, ARefusedListLeavesTheModelReported) {
    // DELETE of a regressor not in the model, and a second ADD of one
    // already added, are refused; the model fitted before each is reported.
    run("proc lfx data=m.interactive; var x3;\n"
        "  model y = x1 x2;\n  delete x3;\nrun;\n"
        "  add x3;\n  add x3;\nrun;\nquit;\n");
    const auto expected = model_test::read_expected(LFX_ORACLE_DIR "/model/data/interactive_expected.csv");
    EXPECT_NE(log().find("The variable x3 is not in the model."), std::string::npos) << log();
    const auto estimates = named("ParameterEstimates");
    ASSERT_EQ(estimates.size(), 2u) << log();
    EXPECT_EQ(estimates[0].first, "MODEL1");
    EXPECT_EQ(estimates[1].first, "MODEL1.1");
    EXPECT_NEAR(cell(estimates[0].second, 1, "Estimate"), expected.at("fit0.x1"), 1e-9);
    EXPECT_NEAR(cell(estimates[1].second, 3, "Estimate"), expected.at("fit1.x3"), 1e-9);
}

// The programs below read R's stackloss with R's names; expected values
// from tests/oracle/refits/refits_oracle.R.
struct LaterRunGroups : InteractiveRefits {
    std::map<std::string, double> e = model_test::read_expected(LFX_ORACLE_DIR "/refits/data/expected.csv");
    void run_stackloss(const std::string& statements, const std::string& options = "") {
        lfxtest::run_program_in_process(session, "libname f '" LFX_ORACLE_DIR
                                                 "/refits/data';\n"
                                                 "proc lfx data=f.stackloss plots=none " +
                                                     options + "; " + statements + " quit;");
    }
    // The estimates of a ParameterEstimates table against the oracle's
    // `prefix`.* values, every one of them.
    void expect_estimates(const node* pe, const std::string& prefix) {
        size_t compared = 0;
        for (size_t r = 0; r < pe->rows.size(); ++r) {
            std::string name = text(pe, r, "Variable");
            if (name == "Intercept") name = "(Intercept)";
            const auto it = e.find(prefix + "." + name);
            ASSERT_NE(it, e.end()) << prefix << " " << name;
            EXPECT_NEAR(cell(pe, r, "Estimate"), it->second, 1e-9 * std::max(1.0, std::fabs(it->second))) << name;
            ++compared;
        }
        size_t wanted = 0;
        for (const auto& [key, value] : e)
            if (key.rfind(prefix + ".", 0) == 0) ++wanted;
        EXPECT_EQ(compared, wanted) << prefix;
    }
};

TEST_F(LaterRunGroups, ARefitFollowedByRefitIsReported) {
    // REFIT with nothing left to refit does not take the report of the
    // DELETE or ADD before it.
    const struct {
        const char* statements;
        const char* prefix;
    } cases[] = {
        {"model stack_loss = air_flow water_temp; run; delete water_temp; refit; run;", "air"},
        {"var water_temp; model stack_loss = air_flow; run; add water_temp; refit; run;", "both"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statements);
        run_stackloss(c.statements);
        const auto estimates = named("ParameterEstimates");
        ASSERT_EQ(estimates.size(), 2u) << log();
        EXPECT_EQ(estimates[1].first, "MODEL1.1");
        expect_estimates(estimates[1].second, c.prefix);
    }
}

TEST_F(LaterRunGroups, RestrictAfterASelectionIsIgnoredWithTheNote) {
    // Forward selection at SLENTRY=0.1 keeps air_flow and water_temp; the
    // RESTRICT of the next RUN group is ignored, as in the MODEL's own RUN
    // group, and PRINT shows the selected model unrestricted.
    const std::string note = "NOTE: Linear restrictions are ignored by the selection methods.";
    for (const char* restrict_group : {"", "run; "}) {
        SCOPED_TRACE(restrict_group);
        const size_t from = log().size();
        run_stackloss(
            std::string("model stack_loss = air_flow water_temp acid_conc / selection=forward slentry=0.1; ") +
            restrict_group + "restrict air_flow = 1; print; run;");
        const std::string text = log().substr(from);
        EXPECT_NE(text.find(note), std::string::npos) << text;
        const auto estimates = named("ParameterEstimates");
        ASSERT_FALSE(estimates.empty()) << text;
        // The table PRINT adds after the selection's summary.
        const node* last = estimates.back().second;
        ASSERT_TRUE(std::any_of(last->columns.begin(), last->columns.end(), [](const auto& c) {
            return c.name == "DF";
        })) << "the last estimates are a selection step's";
        expect_estimates(last, "both");
    }
}

TEST_F(LaterRunGroups, PrintShowsTheFitUnderNoprint) {
    // The model's own report is not printed under NOPRINT; the PRINT
    // statement of its RUN group prints it.
    run_stackloss("model stack_loss = air_flow water_temp; print; run;", "noprint");
    const auto estimates = named("ParameterEstimates");
    ASSERT_EQ(estimates.size(), 1u) << log();
    expect_estimates(estimates[0].second, "both");
}

TEST_F(LaterRunGroups, PrintAcovAloneShowsTheMatrix) {
    run_stackloss("model stack_loss = air_flow water_temp; run; print acov; run;");
    const auto matrices = named("ACovEst");
    ASSERT_EQ(matrices.size(), 1u) << log();
    const node* m = matrices[0].second;
    ASSERT_EQ(m->rows.size(), 3u);
    for (size_t r = 0; r < 3; ++r)
        for (const std::string column : {"Intercept", "air_flow", "water_temp"}) {
            const std::string row = text(m, r, "Row");
            const auto name = [](const std::string& v) { return v == "Intercept" ? std::string("(Intercept)") : v; };
            const double want = e.at("acov." + name(row) + "." + name(column));
            EXPECT_NEAR(cell(m, r, column), want, 1e-9 * std::fabs(want)) << row << " " << column;
        }
}

// ADD and DELETE after a model that a selection method chose: R's swiss
// (tests/oracle/refits/refits_oracle.R finds each method's model with its
// own rules and fits the edited models with lm).
struct SelectionEdits : LaterRunGroups {
    void run_swiss(const std::string& statements, const std::string& options = "") {
        lfxtest::run_program_in_process(session, "libname f '" LFX_ORACLE_DIR
                                                 "/refits/data';\n"
                                                 "proc lfx data=f.swiss plots=none " +
                                                     options + "; " + statements + " quit;");
    }
    static std::string model(const std::string& options) {
        return "model Fertility = Agriculture Examination Education Catholic Infant / " + options + "; ";
    }
    // The objects named `name` in the model level `level` of the last step.
    std::vector<const node*> in_level(const std::string& name, const std::string& level) const {
        std::vector<const node*> found;
        for (const auto& [at, n] : named(name))
            if (at == level) found.push_back(n);
        return found;
    }
    // The refitted model's tables against lm: every estimate and standard
    // error, the error sum of squares and degrees of freedom, R-square.
    void expect_refit(const std::string& key) {
        const auto estimates = in_level("ParameterEstimates", "MODEL1.1");
        ASSERT_EQ(estimates.size(), 1u) << log();
        const node* pe = estimates[0];
        expect_estimates(pe, key + ".coef");
        for (size_t r = 0; r < pe->rows.size(); ++r) {
            std::string name = text(pe, r, "Variable");
            const double want = e.at(key + ".se." + (name == "Intercept" ? "(Intercept)" : name));
            EXPECT_NEAR(cell(pe, r, "StdErr"), want, 1e-9 * want) << name;
        }
        const auto anova = in_level("ANOVA", "MODEL1.1");
        ASSERT_EQ(anova.size(), 1u);
        EXPECT_EQ(text(anova[0], 1, "Source"), "Error");
        EXPECT_EQ(cell(anova[0], 1, "DF"), e.at(key + ".df"));
        EXPECT_NEAR(cell(anova[0], 1, "SS"), e.at(key + ".sse"), 1e-9 * e.at(key + ".sse"));
        const auto statistics = in_level("FitStatistics", "MODEL1.1");
        ASSERT_EQ(statistics.size(), 1u);
        EXPECT_EQ(text(statistics[0], 0, "Label2"), "R-Square");
        EXPECT_NEAR(cell(statistics[0], 0, "Value2"), e.at(key + ".rsq"), 1e-12);
    }
};

// Each method with the regressor its cases delete (one of the model it
// selects) and the one they add (one it leaves out).
struct selection_case {
    const char* method;
    const char* options;
    const char* deleted;
    const char* added;
};
const selection_case selection_cases[] = {
    {"forward", "selection=forward slentry=0.01", "Catholic", "Agriculture"},
    {"backward", "selection=backward", "Agriculture", "Examination"},
    {"stepwise", "selection=stepwise", "Infant", "Examination"},
    {"maxr", "selection=maxr stop=3", "Education", "Examination"},
    {"minr", "selection=minr stop=2", "Catholic", "Infant"},
    {"rsquare", "selection=rsquare stop=3", "Infant", "Agriculture"},
    {"adjrsq", "selection=adjrsq stop=4", "Education", "Examination"},
    {"cp", "selection=cp", "Catholic", "Examination"},
};

TEST_F(SelectionEdits, TheEditedModelIsReportedWithItsFit) {
    // The edit applies to the model the method selected (for RSQUARE the
    // best of STOP= regressors, for ADJRSQ and CP the best model), and the
    // end of the RUN group reports the refit under MODEL1.1 with its
    // analysis of variance, fit statistics and estimates, whether the edit
    // comes in a later RUN group or in the MODEL statement's own.
    for (const selection_case& c : selection_cases) {
        const std::string d = c.deleted, a = c.added;
        const struct {
            const char* edit;
            std::string statements;
        } edits[] = {
            {"delete", "delete " + d + ";"}, {"add", "add " + a + ";"}, {"delete", "delete " + d + "; refit;"}};
        for (const auto& edit : edits)
            for (const char* group : {"run; ", ""}) {
                const std::string program = model(c.options) + group + edit.statements + " run;";
                SCOPED_TRACE(program);
                run_swiss(program);
                expect_refit(std::string("sel.") + c.method + "." + edit.edit);
            }
    }
}

TEST_F(SelectionEdits, OutestAndOutputTakeTheRefit) {
    // After DELETE, OUTEST= holds the refit's row (its estimates, _RMSE_
    // and Cp with the full model's error variance) after the selection's
    // rows, and a later OUTPUT statement predicts from the refit.
    for (const selection_case& c : selection_cases) {
        if (std::string(c.method) != "backward" && std::string(c.method) != "cp") continue;
        SCOPED_TRACE(c.method);
        const std::string key = std::string("sel.") + c.method + ".delete";
        run_swiss(model(c.options) + "run; delete " + c.deleted + "; run; output out=work.o p=pred; run;",
                  "outest=work.est cp");
        // The data set's last row, by variable name.
        const auto rows = lfxtest::read_csv_rows(dir + "/work/est.csv");
        ASSERT_GE(rows.size(), 2u) << log();
        std::map<std::string, std::string> row;
        for (size_t j = 0; j < rows[0].size() && j < rows.back().size(); ++j) row[rows[0][j]] = rows.back()[j];
        const auto number = [&](const std::string& v) { return std::strtod(row.at(v).c_str(), nullptr); };
        for (const std::string v : {"Intercept", "Agriculture", "Examination", "Education", "Catholic", "Infant"}) {
            const auto it = e.find(key + ".coef." + (v == "Intercept" ? "(Intercept)" : v));
            if (it == e.end())
                EXPECT_EQ(row.at(v), "") << v << " is not in the model";
            else
                EXPECT_NEAR(number(v), it->second, 1e-9 * std::max(1.0, std::fabs(it->second))) << v;
        }
        EXPECT_NEAR(number("_RMSE_"), std::sqrt(e.at(key + ".sse") / e.at(key + ".df")), 1e-9);
        EXPECT_NEAR(number("_CP_"), e.at(key + ".cp"), 1e-8);
        EXPECT_EQ(number("_EDF_"), e.at(key + ".df"));
        const auto o = model_test::read_csv(dir + "/work/o.csv");
        ASSERT_EQ(o.at("pred").size(), 47u);
        for (size_t i = 0; i < 47; ++i)
            EXPECT_NEAR(o.at("pred")[i], e.at(key + ".pred." + std::to_string(i + 1)), 1e-9) << i + 1;
    }
}

TEST_F(SelectionEdits, NoprintPrintsNothingOfTheRefit) {
    // Under NOPRINT the refit is reported nowhere but in OUTEST=.
    for (const selection_case& c : selection_cases) {
        SCOPED_TRACE(c.method);
        run_swiss(model(c.options) + "run; delete " + c.deleted + "; run;", "noprint outest=work.est");
        for (const char* table : {"ANOVA", "FitStatistics", "ParameterEstimates", "NObs"})
            EXPECT_TRUE(named(table).empty()) << table;
        const auto est = model_test::read_csv(dir + "/work/est.csv");
        ASSERT_FALSE(est.at("_RMSE_").empty()) << log();
        const std::string key = std::string("sel.") + c.method + ".delete";
        EXPECT_NEAR(est.at("_RMSE_").back(), std::sqrt(e.at(key + ".sse") / e.at(key + ".df")), 1e-9);
    }
}

TEST_F(SelectionEdits, OutestTakesTheReweightedRefit) {
    // REWEIGHT in a later RUN group refits the selected model with the new
    // weights; OUTEST= gets the refit's row (estimates, _RMSE_, _IN_, _P_,
    // _EDF_, _RSQ_, and Cp and BIC with the search's error variance) after
    // the selection's rows, against a weighted lm, under the all-subsets
    // methods as under STEPWISE, and when REFIT makes the refit.
    const char* const methods[] = {"stepwise", "rsquare", "adjrsq", "cp"};
    const char* const reweights[] = {"reweight obs. <= 10 / weight=3; reweight obs. = 20 / weight=0;",
                                     "reweight obs. <= 10 / weight=3; reweight obs. = 20 / weight=0; refit;"};
    for (const char* method : methods)
        for (const char* statements : reweights) {
            const selection_case& c =
                *std::find_if(std::begin(selection_cases), std::end(selection_cases),
                              [&](const selection_case& k) { return std::string(k.method) == method; });
            const std::string program = model(c.options) + "run; " + statements + " run;";
            SCOPED_TRACE(program);
            run_swiss(program, "outest=work.est cp bic");
            const auto rows = lfxtest::read_csv_rows(dir + "/work/est.csv");
            ASSERT_GE(rows.size(), 3u) << log();
            // The last row, by variable name.
            std::map<std::string, std::string> row;
            for (size_t j = 0; j < rows[0].size() && j < rows.back().size(); ++j) row[rows[0][j]] = rows.back()[j];
            const auto number = [&](const std::string& v) { return std::strtod(row.at(v).c_str(), nullptr); };
            const std::string key = std::string("sel.") + method + ".reweight";
            double parameters = 0;
            for (const std::string v : {"Intercept", "Agriculture", "Examination", "Education", "Catholic", "Infant"}) {
                const auto it = e.find(key + ".coef." + (v == "Intercept" ? "(Intercept)" : v));
                if (it == e.end()) {
                    EXPECT_EQ(row.at(v), "") << v << " is not in the model";
                    continue;
                }
                EXPECT_NEAR(number(v), it->second, 1e-9 * std::max(1.0, std::fabs(it->second))) << v;
                ++parameters;
            }
            EXPECT_NEAR(number("_RMSE_"), std::sqrt(e.at(key + ".sse") / e.at(key + ".df")), 1e-9);
            EXPECT_EQ(number("_EDF_"), e.at(key + ".df"));
            EXPECT_EQ(number("_P_"), parameters);
            EXPECT_EQ(number("_IN_"), parameters - 1);
            EXPECT_NEAR(number("_RSQ_"), e.at(key + ".rsq"), 1e-12);
            EXPECT_NEAR(number("_CP_"), e.at(key + ".cp"), 1e-8);
            EXPECT_NEAR(number("_BIC_"), e.at(key + ".bic"), 1e-8);
        }
}

// A refit made in a later RUN group owes its report, which the next statement
// that reports (PRINT, TEST, MTEST, OUTPUT, PLOT, MODEL) produces before it
// runs, as the end of the group does: the listing shows the refit's
// analysis of variance and estimates, and OUTEST= gets its row.  On a
// TYPE=SSCP input, REWEIGHT and PAINT are refused and nothing is refitted.
// Expected values from tests/oracle/later_refits/later_refits_oracle.R.
struct OwedReports : InteractiveRefits {
    std::map<std::string, double> e = model_test::read_expected(LFX_ORACLE_DIR "/later_refits/data/expected.csv");

    void run_stackloss(const std::string& program) {
        lfxtest::run_program_in_process(session,
                                        "libname l '" LFX_ORACLE_DIR "/later_refits/data';\n" + program + " quit;");
    }
    static std::string r_name(const std::string& v) { return v == "Intercept" ? "(Intercept)" : v; }
    // Every coefficient the fit `key` has in the oracle.
    std::vector<std::string> coefficients(const std::string& key) const {
        std::vector<std::string> names;
        const std::string prefix = key + ".coef.";
        for (const auto& [k, value] : e)
            if (k.rfind(prefix, 0) == 0) names.push_back(k.substr(prefix.size()));
        return names;
    }
    // A ParameterEstimates table and the ANOVA beside it against the fit
    // `key`: every estimate and standard error, the error SS and DF.
    void expect_fit(const node* pe, const node* anova, const std::string& key) {
        size_t compared = 0;
        for (size_t r = 0; r < pe->rows.size(); ++r) {
            const std::string name = r_name(text(pe, r, "Variable"));
            if (name == "RESTRICT") continue;
            const auto it = e.find(key + ".coef." + name);
            ASSERT_NE(it, e.end()) << key << " " << name;
            EXPECT_NEAR(cell(pe, r, "Estimate"), it->second, 1e-9 * std::max(1.0, std::fabs(it->second))) << name;
            EXPECT_NEAR(cell(pe, r, "StdErr"), e.at(key + ".se." + name), 1e-9 * std::max(1.0, e.at(key + ".se." + name)))
                << name;
            ++compared;
        }
        EXPECT_EQ(compared, coefficients(key).size()) << key;
        EXPECT_EQ(text(anova, 1, "Source"), "Error");
        EXPECT_EQ(cell(anova, 1, "DF"), e.at(key + ".df"));
        EXPECT_NEAR(cell(anova, 1, "SS"), e.at(key + ".sse"), 1e-9 * e.at(key + ".sse"));
    }
    // Row `row` of OUTEST= against the fit `key`.
    void expect_outest(const model_test::columns& est, size_t row, const std::string& key) {
        for (const std::string& name : coefficients(key)) {
            const std::string column = name == "(Intercept)" ? "Intercept" : name;
            ASSERT_GT(est.count(column), 0u) << column;
            const double want = e.at(key + ".coef." + name);
            EXPECT_NEAR(est.at(column)[row], want, 1e-9 * std::max(1.0, std::fabs(want))) << key << " " << column;
        }
        EXPECT_NEAR(est.at("_RMSE_")[row], e.at(key + ".rmse"), 1e-9 * e.at(key + ".rmse")) << key;
    }
};

TEST_F(OwedReports, TheStatementAfterARefitReportsItFirst) {
    const struct {
        const char* model;
        const char* edit;
        const char* key;    // the refit in the oracle
        const char* level;  // its model level (RESTRICT counts no refit)
        const char* next;   // the fit of a MODEL statement after it (the weights of REWEIGHT stay)
    } refits[] = {
        {"model stack_loss = air_flow water_temp acid_conc;", "delete acid_conc;", "delete", "MODEL1.1", "air"},
        {"var acid_conc; model stack_loss = air_flow water_temp;", "add acid_conc;", "full", "MODEL1.1", "air"},
        {"model stack_loss = air_flow water_temp;", "reweight obs. <= 4 / weight=3;", "reweight", "MODEL1.1",
         "air_reweight"},
        {"model stack_loss = air_flow water_temp;", "reweight obs. <= 4 / weight=3; refit;", "reweight", "MODEL1.1",
         "air_reweight"},
        {"model stack_loss = air_flow water_temp acid_conc;", "restrict acid_conc = 0.1;", "restrict", "MODEL1",
         "air"},
    };
    const char* const following[] = {"print covb;",           "test air_flow = 0;", "mtest air_flow;",
                                     "output out=work.o p=p;", "plot r.*p.;",       "model stack_loss = air_flow;"};
    for (const auto& refit : refits)
        for (const std::string next : following)
            // In a later RUN group the model's own report comes first; in
            // the MODEL statement's group only the refit is reported.
            for (const std::string group : {"run; ", ""}) {
                const std::string program = std::string("proc lfx data=l.stackloss outest=work.est lineprinter; ") +
                                            refit.model + " " + group + refit.edit + " " + next + " run;";
                SCOPED_TRACE(program);
                run_stackloss(program);
                const size_t k = group.empty() ? 0 : 1;
                const bool new_model = next.rfind("model", 0) == 0;
                const auto estimates = named("ParameterEstimates");
                const auto anova = named("ANOVA");
                ASSERT_EQ(estimates.size(), k + (new_model ? 2 : 1)) << log();
                ASSERT_EQ(anova.size(), estimates.size());
                EXPECT_EQ(estimates[k].first, refit.level);
                expect_fit(estimates[k].second, anova[k].second, refit.key);
                const auto est = model_test::read_csv(dir + "/work/est.csv");
                ASSERT_EQ(est.at("_RMSE_").size(), estimates.size()) << log();
                expect_outest(est, k, refit.key);
                if (new_model) {
                    expect_fit(estimates[k + 1].second, anova[k + 1].second, refit.next);
                    expect_outest(est, k + 1, refit.next);
                }
            }
}

TEST_F(OwedReports, ReweightAndPaintOfAMatrixInputAreRefused) {
    // The crossproducts of the two-regressor model as a TYPE=SSCP data set.
    run_stackloss("proc lfx data=l.stackloss outsscp=work.ss noprint; model stack_loss = air_flow water_temp; run;");
    const struct {
        const char* statement;
        const char* keyword;
    } edits[] = {{"reweight obs. <= 3;", "REWEIGHT"},
                 {"reweight allobs / weight=2;", "REWEIGHT"},
                 {"reweight obs. <= 3; refit;", "REWEIGHT"},
                 {"paint obs. <= 3 / symbol='x';", "PAINT"}};
    for (const auto& edit : edits)
        for (const std::string group : {"", "run; "}) {
            const std::string program = std::string("proc lfx data=work.ss lineprinter; ") +
                                        "model stack_loss = air_flow water_temp; " + group + edit.statement +
                                        " print; run;";
            SCOPED_TRACE(program);
            const size_t from = log().size();
            run_stackloss(program);
            const std::string text = log().substr(from);
            EXPECT_NE(text.find(std::string("WARNING: The ") + edit.keyword +
                                " statement needs observations, which a TYPE= matrix input does not have; the "
                                "statement is not run."),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find("was refitted"), std::string::npos) << text;
            // The model as fitted, under its own level, never as a refit.
            const auto estimates = named("ParameterEstimates");
            const auto anova = named("ANOVA");
            ASSERT_FALSE(estimates.empty()) << text;
            for (size_t k = 0; k < estimates.size(); ++k) {
                EXPECT_EQ(estimates[k].first, "MODEL1");
                expect_fit(estimates[k].second, anova[k].second, "delete");
            }
        }
}

}  // namespace
