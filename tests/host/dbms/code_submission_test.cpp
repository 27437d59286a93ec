// The code-submission stand-in runs exactly the generated program shapes:
// any other text is refused before anything runs (return code 2); a
// recognised program whose statement fails returns 8.  Parentheses are
// matched with SQL quotes respected; no macro reference but the fixed
// "&indconn" is accepted; no line shows a password.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbms/code_submission.h"

namespace {

struct run_case {
    std::string program;
    int rc;
};

TEST(CodeSubmission, OnlyTheGeneratedShapesRun) {
    // No server listens in this directory: a connection fails at once.
    const std::string connect = "connect to teradata( user=ann password='S3cr3t-p)w' host='/nonexistent-lfx' );";
    const std::vector<run_case> cases = {
        // Recognised: the connection fails, so the first statement fails.
        {"proc sql; " + connect + " quit;", 8},
        // A parenthesis inside quotes does not close the SQL.
        {"proc sql; execute( select ')' as x; ) by teradata; quit;", 8},
        {"proc sql; " + connect +
             " create table work._t_ as select * from connection to teradata (select 1 as \"a)\" -- )\n); quit; "
             "title 'It''s'; proc print data=work._t_ noobs; format _character_; id a; by b notsorted; run;",
         8},
        // Refused: other statements, other macro references, unbalanced text.
        {"data _null_; run;", 2},
        {"proc sql; drop table x; quit;", 2},
        {"proc sql; connect to teradata( &other ); quit;", 2},
        {"proc sql; connect to teradata( user=&who ); quit;", 2},
        {"proc sql; execute( select ')' ) by teradata;", 2},
        {"proc sql; execute( select 'open ) by teradata; quit;", 2},
        {"proc sql; create table sasuser.t as select * from connection to teradata (select 1); quit;", 2},
        {"title 'a'; %put x;", 2},
        {"proc print data=work.t; where x > 1; run;", 2},
        {"", 2},
    };
    for (const run_case& c : cases) {
        std::vector<std::string> lines;
        const int rc = lfxhost::run_submitted_program(c.program, [&](char, const std::string& line) {
            lines.push_back(line);
        });
        EXPECT_EQ(rc, c.rc) << c.program;
        for (const std::string& l : lines) {
            EXPECT_EQ(l.find("S3cr3t"), std::string::npos) << l;
            // The source is never echoed.
            EXPECT_EQ(l.find("proc sql"), std::string::npos) << l;
        }
        if (c.rc == 8) {
            ASSERT_FALSE(lines.empty()) << c.program;
            // A failed statement is a warning: the caller has another way.
            EXPECT_EQ(lines.back().rfind("%2z", 0), 0u) << lines.back();
        }
    }
}

}  // namespace
