// The messages that name a BY group, in the database and with USESQL=NO:
// each names the group it is about, with the same text on both paths,
// whether or not an OUTPUT statement makes the step read rows beside the
// crossproducts computed in the database.  One table holds a group for
// each message: an equation that names no estimable parameter, a group
// without usable observations, sums of squares that overflow and sums that
// underflow; a character BY variable with a multi-byte value shows the
// text is the group's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "pg_server.h"
#include "program_runner.h"

namespace {

struct IndbByMessages : ::testing::Test, lfxtest::program_host {
    IndbByMessages() : program_host("indb-by-messages") {}
    std::string libname(lfxtest::pg_server* pg) {
        return "libname pg postgres user=" + pg->user() + " password='" + pg->password() + "' host='" +
               pg->socket_dir() + "' port=" + std::to_string(pg->port()) + " database=postgres schema=public;\n";
    }
    int64_t run(const std::string& program) {
        log_from_ = session.log().copy().size();
        const auto outcomes = lfxtest::run_program_in_process(session, program);
        return outcomes.empty() ? -1 : outcomes.back().return_code;
    }
    std::string log() { return session.log().copy().substr(log_from_); }
    // The log lines that name a BY group, in order.
    std::vector<std::string> group_lines() {
        std::vector<std::string> out;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            if (line.find("BY group") != std::string::npos) out.push_back(line);
        return out;
    }

private:
    size_t log_from_ = 0;
};

// Groups (g, c): 1 'a' ordinary; 2 'grün' x2 = 0; 3 'b' every weight 0;
// 4 'c' x1 near 1e200 (the sums of squares overflow); 5 'ä' x1 near 1e-160
// (they underflow); 6 'd' x2 = 0 again.
const char* const table_sql = R"SQL(
drop table if exists bymsg;
create table bymsg (g int4, c varchar(6), y float8, x1 float8, x2 float8, w float8);
insert into bymsg
select g, (array['a', 'grün', 'b', 'c', 'ä', 'd'])[g],
       1 + 0.5 * i + sin(i * g),
       case g when 4 then (1 + i % 5) * 1e200 when 5 then (1 + i % 5) * 1e-160 else cos(i) end,
       case when g in (2, 6) then 0 else (i * 7) % 11 end,
       case g when 3 then 0 else 1 + i % 3 end
from generate_series(1, 6) as g, generate_series(1, 20) as i
order by g, i;
)SQL";

TEST_F(IndbByMessages, EveryMessageNamesItsGroupOnBothPaths) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec(table_sql), "");
    // Each message with the group it must name.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"names no parameter or is not estimable in the BY group g=2 c=grün", "equation"},
        {"is not computed in the BY group g=3 c=b: the group has no observations", "no observations"},
        {"overflow the range of numbers in the BY group g=4 c=c", "overflow"},
        {"lose their digits below 1e-292) in the BY group g=5 c=ä", "underflow"},
        {"names no parameter or is not estimable in the BY group g=6 c=d", "equation"},
    };
    for (const char* output : {"", " output out=o p=p;\n"}) {
        const std::string body =
            " by g c;\n weight w;\n model y = x1 x2;\n test x2 = 0;\n" + std::string(output) + "run;\n";
        run(libname(pg) + "proc lfx data=pg.bymsg;\n" + body);
        const std::string in_database_log = log();
        ASSERT_NE(in_database_log.find("were computed in the database"), std::string::npos) << in_database_log;
        const std::vector<std::string> in_database = group_lines();
        run(libname(pg) + "proc lfx data=pg.bymsg usesql=no;\n" + body);
        const std::string local_log = log();
        const std::vector<std::string> local = group_lines();
        EXPECT_EQ(in_database, local) << output << "\nin the database:\n" << in_database_log << "\nlocally:\n"
                                      << local_log;
        for (const auto& [text, what] : expected) {
            EXPECT_NE(in_database_log.find(text), std::string::npos) << what << output << "\n" << in_database_log;
            EXPECT_NE(local_log.find(text), std::string::npos) << what << output << "\n" << local_log;
        }
    }
}

// The notes of a BY group's weights name the group on both paths, as the
// TEST warning after them does: the observations not used for a weight
// that is not positive, and a group with none left.  And OUTEST= takes
// the BY variables as the member has them: a varchar(5) keeps its five
// characters in the database as with USESQL=NO.
TEST_F(IndbByMessages, WeightNotesNameTheGroupAndOutestKeepsTheByVariable) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists byw; create table byw as select ('g' || (i % 3))::varchar(5) as g, "
                       "sin(i) + i * 0.5 as y, i::float8 as x, case when i % 3 = 2 or i % 5 = 0 then 0 else "
                       "1 + i % 4 end::float8 as w from generate_series(1, 45) as i order by 1, 3;"),
              "");
    const std::string body = " by g;\n weight w;\n model y = x;\n test x = 0;\nrun;\n";
    std::vector<std::string> notes[2];
    nlohmann::json sidecars[2];
    const char* const ways[2] = {"", " usesql=no"};
    for (int k = 0; k < 2; ++k) {
        const std::string outest = k == 0 ? "work.e_db" : "work.e_local";
        run(libname(pg) + "proc lfx data=pg.byw outest=" + outest + ways[k] + ";\n" + body);
        const std::string text = log();
        if (k == 0) {
            EXPECT_NE(text.find("were computed in the database"), std::string::npos) << text;
        }
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.find("positive weight") != std::string::npos) notes[k].push_back(line);
        EXPECT_NE(text.find("NOTE: 3 observations have a non-positive weight or frequency and are not used in the BY "
                            "group g=g0."),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("WARNING: The model has no observations with nonmissing values and positive weights in "
                            "the BY group g=g2; it is not reported."),
                  std::string::npos)
            << text;
        const std::string member = dir + "/work/" + (k == 0 ? "e_db" : "e_local") + ".csv-metadata.json";
        std::ifstream sidecar(member);
        ASSERT_TRUE(sidecar.good()) << member;
        sidecars[k] = nlohmann::json::parse(sidecar);
    }
    EXPECT_EQ(notes[0], notes[1]);
    EXPECT_EQ(sidecars[0], sidecars[1]);
    bool kept = false;
    for (const auto& v : sidecars[0].value("variables", nlohmann::json::array()))
        if (v.value("name", "") == "g") kept = v.value("characters", 0) == 5;
    EXPECT_TRUE(kept) << sidecars[0].dump(1);
}

}  // namespace
