// Steps of the eligibility test called directly on a member of a POSTGRES
// library (rows from a stand-in directory, no server): the member's
// attribute flags and engine setting, listed and traced, and the reasons
// they are; the session encoding's record, listed, and its class and
// number under the strict check; the connection information of the
// library, shown with its password masked, and its three reasons.  A host
// routine that answers chosen information items stands in for members
// that have them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "contract/host_routines.h"
#include "contract/nls_records.h"
#include "frame/host_binding.h"
#include "indb/indb.h"
#include "log_expectations.h"
#include "program_runner.h"

namespace {

using xoinfo_routine = lfx::routine_info<lfx::routine_id::xoinfo>::type;

xoinfo_routine* host_xoinfo = nullptr;
// Kept at namespace scope because the bound routine is a plain function and cannot capture
// anything; run_case replaces the whole map for each case.
std::map<int64_t, int64_t> answers;  // item: value (item 53 is 64-bit)

// Stands in for the host's information routine: an item listed in answers gets the case's value,
// and the rest goes to the host unchanged, so a case lists just the items it wants to differ.
int32_t answering_xoinfo(void* member, int64_t item, void* value) {
    auto found = answers.find(item);
    // A null value pointer also goes to the host, which keeps its own behavior for that call and
    // avoids a write through null here.
    if (found == answers.end() || value == nullptr) return host_xoinfo(member, item, value);
    // The width must match the caller's variable: eight bytes for item 53, four for the others.
    // Writing eight bytes for an item such as 52 would overrun a 32-bit variable.
    if (item == 53)
        *static_cast<int64_t*>(value) = found->second;
    else
        *static_cast<int32_t*>(value) = static_cast<int32_t>(found->second);
    return 0;
}

// The session encoding's record as another host would give it.
int32_t other_encoding_class = 0;
// A negative number makes other_encoding fail instead of filling the record. Under the strict
// check the cases use 29 with class 2 to get the class reason, and 20 with class 0 to get the
// number reason.
int32_t other_encoding_number = 29;
int32_t other_encoding(lfx::nls_context_record*, int32_t, lfx::encoding_information* record) {
    // Leaves the record untouched and returns a code with its top bit set, so it is negative as an
    // int32_t; this drives the case without an information record.
    if (other_encoding_number < 0) return static_cast<int32_t>(0x803FE809u);
    // Clears the record first, so fields not set below read as zero rather than as whatever the
    // caller's memory held.
    std::memset(record, 0, sizeof *record);
    record->number = other_encoding_number;
    record->class_word = other_encoding_class;
    std::strcpy(record->name, "dbcs-x");
    std::strcpy(record->label, "DBCS X");
    std::strcpy(record->description, "a double-byte encoding");
    std::strcpy(record->character_set, "X-DBCS");
    std::strcpy(record->family, "Far East");
    return 0;
}

// One call of the eligibility steps: the item values to answer, the flags to pass and the log to
// expect. Rows are filled by position, so the encoding fields can be given only after both lists.
struct step_case {
    const char* name;
    std::map<int64_t, int64_t> items;
    uint32_t flags;
    const char* options;
    std::vector<std::string> expected;  // in this order
    std::vector<std::string> absent;
    // Without this the session's own encoding routine stays in place, and the class and number
    // below have no effect.
    bool other_encoding = false;
    int32_t encoding_class = 0;
    int32_t encoding_number = 29;
};

// Comes to 0x1002. Rows add 0x8000 for the output role, giving 0x9002, or 0x1000000 for the strict
// encoding check, giving 0x1001002.
constexpr uint32_t until_27 = 2 | 0x1000;  // the procedure's flag, no connection
// Of the two bits, 0x2000 asks for the connection information: the row that passes 0x4000 alone
// expects no line about it.
constexpr uint32_t info_only = 0x4000 | 0x2000;
// Stops before the colon and has the singular "reason", so it does not fit a heading that counts
// several reasons.
const std::string heading = "NOTE: The data set DATA=PG.T.DATA is not processed in the database for the following reason";

std::string run_case(const step_case& c, int32_t* result) {
    lfxtest::program_host host("indb-steps");
    std::filesystem::create_directories(host.dir + "/rows");
    std::ofstream(host.dir + "/rows/t.csv") << "y,x\n1,2\n2,3\n";
    EXPECT_EQ(host.data->define_dbms_library(
                  "pg", "postgres", {{"USER", "ann"}, {"PASSWORD", "s3cret"}, {"SERVER", "db1"}, {"DATABASE", "sales"}}),
              "");
    host.data->dbms_library_of("PG")->rows_directory = host.dir + "/rows";
    // Runs as a program of its own, so the options are in force before the direct call below.
    lfxtest::run_program_in_process(host.session, c.options);
    std::string error;
    // Opened while the host's own information routine is still bound; the case's answers take
    // effect afterwards.
    void* member = host.data->open({"PG", "T"}, lfxhost::open_mode::input, error);
    EXPECT_NE(member, nullptr) << error;
    constexpr auto table = lfx::routine_info<lfx::routine_id::xoinfo>::table;
    constexpr auto slot = lfx::routine_info<lfx::routine_id::xoinfo>::slot;
    host_xoinfo = reinterpret_cast<xoinfo_routine*>(host.session.routines().tables()[table][slot]);
    answers = c.items;
    host.session.routines().bind<lfx::routine_id::xoinfo>(&answering_xoinfo);
    other_encoding_class = c.encoding_class;
    other_encoding_number = c.encoding_number;
    lfxhost::program_item step;
    step.procedure = "LFX";
    host.session.run_in_step(step, [&] {
        mcn_main(host.session.context(), &host.session);
        auto* nls = static_cast<lfx::nls_context_record*>(host.session.context()->nls_context);
        // A copy with one routine pointer exchanged, so everything else in the language context
        // stays the session's own and the original record is not altered.
        lfx::nls_context_record other = *nls;
        other.encoding_information = &other_encoding;
        if (c.other_encoding) host.session.context()->nls_context = &other;
        // Starts from zeros with just the data set filled in; lfx::zsqluse1 must run before
        // lfx::zsqlwhy, which prints the reasons and display name held in the same record.
        lfx::zsqluse_record z{};
        z.data_set = member;
        *result = lfx::zsqluse1(&z, c.flags);
        lfx::zsqlwhy(&z.reasons, 0, z.display_name);  // the reasons, printed
        // Needed before the lambda returns: other is local to it, and the context would be left
        // pointing at a dead object.
        host.session.context()->nls_context = nls;
    });
    // Undoes the bind, so later work in this session no longer gets the case's answers.
    host.session.routines().bind<lfx::routine_id::xoinfo>(host_xoinfo);
    return host.session.log().copy();
}

TEST(indb_eligibility_steps, FlagsSettingsEncodingAndConnectionInformation) {
    // Three levels of output: listing shows the attribute and encoding lines, tracing shows engine
    // settings and connection information, and notes shows the reasons without the attribute
    // lines.
    const char* listing = "options sql_ip_trace=note;";
    const char* tracing = "options sql_ip_trace=all;";
    const char* notes = "options msglevel=i;";
    // In the first row item 52 answers 0x7000, which is 0x1000, 0x2000 and 0x4000 together, so
    // three attribute lines are expected but one reason. Item 76 is the engine setting and item 77
    // its detail: 5 with detail 3 gives a reason naming 3, while 5 alone gives none unless the
    // data set has the output role.
    const step_case cases[] = {
        {"attribute flags, listed", {{52, 0x7000}}, until_27, listing,
         {"NOTE: The data set DATA=PG.T.DATA carries the attribute 0x1000, which the database cannot process.",
          "NOTE: The data set DATA=PG.T.DATA carries the attribute 0x2000",
          "NOTE: The data set DATA=PG.T.DATA carries the attribute 0x4000", heading,
          "The data set has attributes that the TERADATA engine cannot process in the database."},
         {}},
        {"attribute flags without listing: only the reason", {{52, 0x1000}}, until_27, notes,
         {heading, "The data set has attributes that the TERADATA engine cannot process"},
         {"carries the attribute"}},
        {"engine setting and its detail, traced; the detail is the reason", {{76, 5}, {77, 3}}, until_27, tracing,
         {"NOTE: The data set DATA=PG.T.DATA has the engine setting 5.",
          "NOTE: The data set DATA=PG.T.DATA has the detail 3 of that engine setting.", heading,
          "The data set's setting 3 is not supported by the TERADATA engine in the database."},
         {}},
        {"an engine setting without detail is no reason", {{76, 5}}, until_27, tracing,
         {"has the engine setting 5.", "has the detail 0 of that engine setting."},
         {"not processed in the database"}},
        {"output role: the setting is the reason, no encoding step", {{76, 5}}, until_27 | 0x8000, tracing,
         {"has the engine setting 5.",
          "The output data set's setting 5 is not supported by the TERADATA engine in the database."},
         {"detail", "Session encoding"}},
        {"the encoding record, listed", {}, until_27, listing,
         {"NOTE: The session encoding is of class 0: based on ASCII",
          "NOTE: Session encoding utf-8 (UTF-8): Unicode, UTF-8 (one to four bytes a character); character set UTF-8, "
          "family Unicode.",
          "NOTE: Session encoding=utf-8, locale=en_US."},
         {"Session locale", "not processed in the database"}},
        {"strict: a class word is the reason, and the records are shown", {}, until_27 | 0x1000000, notes,
         {"NOTE: The session encoding is of class 2: a double-byte encoding.",
          "NOTE: Session encoding dbcs-x (DBCS X): a double-byte encoding; character set X-DBCS, family Far East.",
          "NOTE: Session locale en_US, number 1033 (0x409): English (United States).", heading,
          "The session encoding is not of a class the database supports."},
         {"not one the database supports"}, true, 2, 29},
        {"strict: an encoding number other than UTF-8's", {}, until_27 | 0x1000000, notes,
         {"class 0", "Session encoding dbcs-x", "Session locale en_US", heading,
          "The session encoding is not one the database supports (UTF-8)."},
         {}, true, 0, 20},
        {"the class is no reason without the strict check", {}, until_27, notes, {},
         {"not processed in the database", "Session locale"}, true, 2, 20},
        {"no information record: the rest of the encoding step is left out", {}, until_27, listing,
         {"ERROR: The information record of the session encoding is not available.", heading,
          "The session encoding is not available."},
         {"Session encoding="}, true, 0, -1},
        {"connection information, traced with the password masked", {}, info_only, tracing,
         {"NOTE: Connection information of DATA=PG.T.DATA: USER=ann PASSWORD=******** SERVER=db1 DATABASE=sales"},
         {"not processed in the database"}},
        {"connection information is asked only under its flag", {}, 0x4000, tracing, {},
         {"Connection information", "no connection information", "not processed"}},
        {"no connection information", {{35, 0}, {53, 0}}, info_only, tracing,
         {"NOTE: The data set DATA=PG.T.DATA has no connection information."},
         {"not processed in the database"}},
        {"a connection that cannot be named", {{53, 0}}, info_only, tracing,
         {heading, "The data set is read through a connection that cannot be named to the database computation."},
         {"Connection information"}},
        {"the library's information cannot be given", {{53, 987654321}}, info_only, tracing,
         {heading, "The connection information of the data set's library is not available."},
         {"Connection information of"}},
        {"output role through a connection", {}, 0x4000 | 0x8000, tracing,
         {"NOTE: The data set OUT=PG.T.DATA is not processed in the database for the following reason",
          "The output data set is written through a connection that the database computation cannot share."},
         {"Connection information"}},
    };
    for (const step_case& c : cases) {
        int32_t result = -1;
        const std::string log = run_case(c, &result);
        lfxtest::expect_log_lines(c.name, log, c.expected, c.absent, "s3cret");
        // A printed reason must go with a result of 0. The starting value of -1 makes this fail
        // too if the call never stored a result.
        if (log.find("not processed in the database") != std::string::npos) {
            EXPECT_EQ(result, 0) << c.name;
        }
    }
}

}  // namespace
