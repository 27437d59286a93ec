// The data-set service driven as the module drives it: host routines called
// through the module's stubs inside a host step.
#include "data/data_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "contract/data_records.h"
#include "contract/entry.h"
#include "frame/host_binding.h"
#include "contract/missing.h"
#include "kernel/session.h"
#include "data_service_fixture.h"

namespace {

using lfxhost::data_set_name;
using lfxhost::open_mode;

// Reads the whole file in binary, so comparisons are byte for byte. A file that cannot be opened
// gives an empty string, so comparing with non-empty text also fails when the file is absent.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Adds nothing to the fixture except the suite name. The session, the data service and the root
// directory used by the tests come from the base class.
class DataService : public lfxtest::data_service_fixture {};

// Every kind of missing value comes through the accessor as its own bit
// pattern; character values come blank-padded; the descriptor tells types.
TEST_F(DataService, MissingKindsAndCharacterValuesReadBack) {
    // The numeric column holds 1.5, the three written missing values and an empty field. The
    // longest name is abc, which gives the character variable the length 3 checked below.
    write("m.csv", "x,name\n1.5,abc\n.,de\n.A,\n._,f\n,g\n");
    std::vector<uint64_t> bits;
    std::vector<std::string> names;
    int32_t number = -1;
    // An ASSERT that fails inside the step returns from the lambda only, not from the test. That
    // is why the results are captured by reference and checked again after the step.
    const auto outcome = run([&] {
        void* m = open_input("M");
        // Variable numbers start at 1 and the result 0 means not found. The upper-case,
        // blank-padded NAME finds the column written as name in the header.
        ASSERT_EQ(lfx::find_variable(m, "NAME    ", 8, &number, 0), 2);
        EXPECT_EQ(lfx::find_variable(m, "_TYPE_  ", 8, &number, 0), 0);
        void* d = nullptr;
        ASSERT_EQ(lfx::get_variable_descriptor(m, 2, &d), 0);
        const auto* desc = static_cast<const lfx::variable_descriptor*>(d);
        EXPECT_EQ(desc->type, lfx::variable_character);
        EXPECT_EQ(desc->length, 3);
        EXPECT_EQ(std::string(desc->name, static_cast<size_t>(desc->name_length)), "name");
        // Without BY variables the whole member counts as one group. This first call gives 1 and
        // the call after the last record gives 0.
        ASSERT_EQ(lfx::next_by_group(m), 1);
        void* accessor = nullptr;
        ASSERT_EQ(lfx::xvgeti(m, 2, &accessor), 0);
        double x = 0;
        char text[5];
        // Binds the address of x as the target for variable 1. Nothing is read yet: each
        // accessor_fill below stores the current record's value there, so x and text must stay
        // alive through the loop.
        ASSERT_EQ(lfx::xvgetd(accessor, 1, 0, &x, 8, 102, 0, 0), 0);
        // The target is 5 bytes wide while the variable is 3 long, so abc arrives as abc and two
        // blanks, without a terminator. The strings below are therefore built with an explicit
        // length.
        ASSERT_EQ(lfx::xvgetd(accessor, 2, 0, text, 5, 8, 0, 0), 0);
        lfx::stream_cursor cursor{};
        cursor.stream = static_cast<lfx::data_set_object*>(m);
        // The first stream_next loads the first record. The end shows as a null current_record on
        // the stream object, not as a return value, so the test for it must come before each fill.
        for (lfx::stream_next(&cursor); cursor.stream->current_record != nullptr; lfx::stream_next(&cursor)) {
            ASSERT_EQ(lfx::accessor_fill(accessor, 0), 0);
            // Keeps the bit pattern because the kinds of missing value are told apart by their
            // bits, not by a numeric comparison.
            bits.push_back(std::bit_cast<uint64_t>(x));
            names.emplace_back(text, 5);
            // Reading the number straight from the stream must give the same bits as the accessor,
            // with no extra step through the records.
            double again = 0;
            EXPECT_EQ(lfx::stream_get_number(m, 1, &again), 0);
            EXPECT_EQ(std::bit_cast<uint64_t>(again), bits.back());
        }
        EXPECT_EQ(lfx::next_by_group(m), 0);
        // A caller may step the stream through the object's own read
        // routine instead: the record lands in the cursor.
        lfx::stream_rewind(m, 0x42);
        lfx::stream_cursor own{};
        own.stream = static_cast<lfx::data_set_object*>(m);
        int records = 0;
        for (;;) {
            own.request_flags |= 0x40;
            own.request = 11;
            ASSERT_EQ(own.stream->routines[0](&own), 0);
            // The end of the data is not an error: the sixth call still returns 0 and leaves a
            // null record, so the return code alone cannot end this loop.
            if (own.record == nullptr) break;
            ++records;
        }
        EXPECT_EQ(records, 5);
    });
    EXPECT_EQ(outcome.return_code, 0) << session_.log().copy();
    // The empty field in the last row reads as the ordinary missing value, the same bits as the
    // written dot in row two.
    EXPECT_EQ(bits, (std::vector<uint64_t>{std::bit_cast<uint64_t>(1.5), lfx::missing_dot_bits, lfx::missing_bits('A'),
                                           lfx::missing_bits('_'), lfx::missing_dot_bits}));
    EXPECT_EQ(names, (std::vector<std::string>{"abc  ", "de   ", "     ", "f    ", "g    "}));
}

// A value that the metadata calls numeric but is not a number stops the
// step with the file, line and field.
TEST_F(DataService, MetadataNumericColumnWithTextStopsTheStep) {
    write("m.csv", "x\n1\nabc\n");
    // The sidecar is what declares x numeric, whatever the text in the column. In the test above,
    // a column of letters with no sidecar came out as character.
    write("m.csv-metadata.json", R"({"variables": [{"name": "x", "type": "numeric"}]})");
    const auto outcome = run([&] {
        void* m = open_input("M");
        read_group(m, {1});
    });
    EXPECT_EQ(outcome.return_code, lfxhost::fault_return_code);
    EXPECT_NE(
        session_.log().copy().find("m.csv, line 3, field 1: the value \"abc\" of the numeric variable x is not a "
                                   "number"),
        std::string::npos)
        << session_.log().copy();
}

TEST_F(DataService, ByGroupsComeOneAtATimeAndRewindToTheirStart) {
    // g descending, h ascending within g.
    write("b.csv", "g,h,y\n3,1,10\n3,1,11\n3,2,12\n1,.,13\n1,5,14\n");
    std::vector<std::vector<std::vector<double>>> groups;
    std::vector<std::vector<double>> reread;
    const auto outcome = run([&] {
        void* m = open_input("B");
        // The flag beside each name means descending, and the last argument is the NOTSORTED
        // choice. H matches the column h whatever its case, and an empty string means the BY list
        // was accepted.
        ASSERT_EQ(data_->set_by_groups(m, {{"g", true}, {"H", false}}, false), "");
        while (lfx::next_by_group(m) > 0) {
            groups.push_back(read_group(m, {1, 2, 3}));
            // The second group has been read to its end here. A rewind must go back to the start
            // of this group, giving the single value 12; going back to the start of the member
            // would give 10 and 11 first.
            if (groups.size() == 2) {
                lfx::stream_rewind(m, 0x42);
                reread = read_group(m, {3});
            }
        }
    });
    EXPECT_EQ(outcome.return_code, 0) << session_.log().copy();
    // The groups are (3,1) with two rows, then (3,2), (1,missing) and (1,5) with one row each. The
    // fall from 3 to 1 is in order because g is descending, and h may start low again in each new
    // g.
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0], (std::vector<std::vector<double>>{{3, 1, 10}, {3, 1, 11}}));
    EXPECT_EQ(groups[1], (std::vector<std::vector<double>>{{3, 2, 12}}));
    EXPECT_EQ(reread, (std::vector<std::vector<double>>{{12}}));
    EXPECT_EQ(groups[2].size(), 1u);
    EXPECT_EQ(std::bit_cast<uint64_t>(groups[2][0][1]), lfx::missing_dot_bits);  // missing sorts first
    EXPECT_EQ(groups[3], (std::vector<std::vector<double>>{{1, 5, 14}}));
}

TEST_F(DataService, UnsortedByGroupsStopTheStepUnlessNotsorted) {
    write("u.csv", "g,y\na,1\nb,2\nb,3\na,4\n");
    int groups_seen = 0;
    auto outcome = run([&] {
        void* m = open_input("U");
        ASSERT_EQ(data_->set_by_groups(m, {{"g", false}}, false), "");
        while (lfx::next_by_group(m) > 0) {
            // Counted before the group is read. The 2 expected below thus means that the groups a
            // and b were both entered and the out-of-order a in observation 4 never became a third
            // group.
            ++groups_seen;
            read_group(m, {2});
        }
    });
    EXPECT_EQ(outcome.return_code, lfxhost::fault_return_code);
    EXPECT_EQ(groups_seen, 2);
    EXPECT_NE(
        session_.log().copy().find("ERROR: The data set STUDY.U is not sorted by the BY variable g: observation 4"),
        std::string::npos)
        << session_.log().copy();

    // Both the counter and the outcome are reused, so the counter must go back to 0 before the
    // second step.
    groups_seen = 0;
    outcome = run([&] {
        void* m = open_input("U");
        // With NOTSORTED a group is just a run of equal values, so the same rows give three
        // groups: a, b with two rows, and a again.
        ASSERT_EQ(data_->set_by_groups(m, {{"G", false}}, true), "");
        while (lfx::next_by_group(m) > 0) {
            ++groups_seen;
            read_group(m, {2});
        }
    });
    EXPECT_EQ(outcome.return_code, 0);
    EXPECT_EQ(groups_seen, 3);
    std::string error;
    // A BY variable that the member does not have is reported as a message to the caller, here
    // even outside a step, and not as a stop of the step.
    EXPECT_NE(
        data_->set_by_groups(data_->open(data_set_name{"STUDY", "U"}, open_mode::input, error), {{"z", false}}, false),
        "");
}

// Writes an OUTSSCP=-like data set: type and label, a character and two
// numeric variables, BY variables carried from the input.
void write_sscp(void* out, void* in, double* values, char* type, int rows) {
    void* defs = nullptr;
    // The 4 covers one carried BY variable and the three defined below. With no input only three
    // are defined, which is accepted too. Type, label, variables, xvpute and then the rows follow
    // in that order.
    ASSERT_EQ(lfx::xvputi(out, 4, 32, &defs), 0);
    ASSERT_EQ(lfx::xoinfo(defs, lfx::info_item::set_type, const_cast<char*>("SSCP    ")), 0);
    // The label travels as a 2-byte length followed by its text, with no terminator. Here that is
    // 2 + 32 = 34 bytes, which fits in the 40.
    char label[40];
    const char text[] = "Sum of Squares and Crossproducts";
    const int16_t n = sizeof text - 1;
    std::memcpy(label, &n, 2);
    std::memcpy(label + 2, text, static_cast<size_t>(n));
    ASSERT_EQ(lfx::xoinfo(out, lfx::info_item::set_label, label), 0);
    if (in != nullptr) {
        // Variable numbers in the input, counted from 1. Marking them before the other definitions
        // puts g in front of _TYPE_ in the output.
        int32_t by[] = {1};
        ASSERT_EQ(lfx::member_mark_variables(defs, in, by, 1, 0), 0);
    }
    // One descriptor serves all three definitions, so a field keeps its value until it is set
    // again: the length 8 set for _TYPE_ still holds for the two numeric variables.
    lfx::variable_descriptor d;
    ASSERT_EQ(lfx::init_variable_descriptor(&d), 0);
    d.type = lfx::variable_character;
    d.length = 8;
    d.name = "_TYPE_";
    d.name_length = 6;
    // Hands over the address of the value, not the value itself. Each xvput picks up what is
    // stored there at that moment, so the caller's type and values must outlive the rows.
    ASSERT_EQ(lfx::xvputd(defs, &d, 0, type, 0, 0, 0), 0);
    d.type = lfx::variable_numeric;
    d.name = "Intercept";
    d.name_length = 9;
    d.label = "Intercept";
    d.label_length = 9;
    ASSERT_EQ(lfx::xvputd(defs, &d, 0, &values[0], 0, 0, 0), 0);
    d.name = "x";
    d.name_length = 1;
    // Clears the label left over from Intercept; otherwise x would be defined with that label as
    // well.
    d.label_length = 0;
    ASSERT_EQ(lfx::xvputd(defs, &d, 0, &values[1], 0, 0, 0), 0);
    // Closes the list of definitions. It comes after the last xvputd and before the first xvput.
    ASSERT_EQ(lfx::xvpute(defs), 0);
    for (int i = 0; i < rows; ++i) {
        // Filling the bound variables is all it takes to make a row. The rows come out as 0 and 0,
        // then 1 and .B, then 2 and 0.2.
        values[0] = i;
        values[1] = i == 1 ? lfx::missing_value('B') : 0.1 * i;
        ASSERT_EQ(lfx::xvput(defs, nullptr), 0);
    }
}

TEST_F(DataService, OutputMemberAppearsWhenTheStepSucceedsAndReadsBackWithItsType) {
    write("in.csv", "g,x\n1,5\n");
    double values[2];
    char type[8];
    // Copies exactly eight bytes: the value is blank-padded to the variable's length and has no
    // room for a terminator.
    std::memcpy(type, "SSCP    ", 8);
    auto outcome = run([&] {
        void* in = open_input("IN");
        // Moves to the first BY group before any row is written. The rows are put without an input
        // record, and the 1 in their g column is this group's value.
        ASSERT_EQ(lfx::next_by_group(in), 1);
        std::string error;
        void* out = data_->open(data_set_name{"STUDY", "OUT"}, open_mode::output, error);
        ASSERT_NE(out, nullptr) << error;
        write_sscp(out, in, values, type, 3);
        // All rows have been written by now, yet no file has the member's name. It appears only
        // once the step has ended successfully.
        EXPECT_FALSE(std::filesystem::exists(lib("out.csv")));
    });
    ASSERT_EQ(outcome.return_code, 0) << session_.log().copy();
    // The blanks that pad SSCP to eight characters are not written, and the special missing value
    // is written as .B so that its kind is kept.
    EXPECT_EQ(slurp(lib("out.csv")), "g,_TYPE_,Intercept,x\n1,SSCP,0,0\n1,SSCP,1,.B\n1,SSCP,2,0.2\n");
    EXPECT_EQ(data_->last_created().member, "OUT");
    // Read back as input: TYPE=SSCP, the label and the character _TYPE_.
    outcome = run([&] {
        void* m = open_input("OUT");
        char t[8];
        ASSERT_EQ(lfx::xoinfo(m, lfx::info_item::type, t), 0);
        EXPECT_EQ(std::string(t, 8), "SSCP    ");
        void* d = nullptr;
        ASSERT_EQ(lfx::get_variable_descriptor(m, 2, &d), 0);
        EXPECT_EQ(static_cast<lfx::variable_descriptor*>(d)->type, lfx::variable_character);
        // The stored text SSCP has four characters, so a length of 8 cannot come from the rows; it
        // shows that the sidecar's description is used.
        EXPECT_EQ(static_cast<lfx::variable_descriptor*>(d)->length, 8);
        ASSERT_EQ(lfx::get_variable_descriptor(m, 3, &d), 0);
        EXPECT_EQ(std::string(static_cast<lfx::variable_descriptor*>(d)->label), "Intercept");
    });
    EXPECT_EQ(outcome.return_code, 0) << session_.log().copy();
    EXPECT_NE(slurp(lib("out.csv-metadata.json")).find("\"label\": \"Sum of Squares and Crossproducts\""),
              std::string::npos);
}

TEST_F(DataService, FailedStepLeavesTheOldMemberAndNoTemporaryFile) {
    write("out.csv", "old\n1\n");
    double values[2];
    // Eight separate characters fill the array exactly; a string literal of that length would need
    // a ninth byte for its terminator.
    char type[8] = {'S', 'S', 'C', 'P', ' ', ' ', ' ', ' '};
    const auto outcome = run([&] {
        std::string error;
        void* out = data_->open(data_set_name{"STUDY", "OUT"}, open_mode::output, error);
        write_sscp(out, nullptr, values, type, 2);
        // Ends the step with code 1012 after every row has been written. Complete rows are not
        // enough: the old member is replaced only if the step itself succeeds.
        lfx::end_step(1012, 0);
    });
    EXPECT_EQ(outcome.return_code, 1012);
    EXPECT_EQ(slurp(lib("out.csv")), "old\n1\n");
    EXPECT_NE(session_.log().copy().find("STUDY.OUT was not replaced"), std::string::npos);
    // Looks for temporary files by the start of their name, which is the member's file name
    // between a leading dot and .tmp.
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/lib"))
        EXPECT_EQ(e.path().filename().string().find(".out.csv.tmp"), std::string::npos) << e.path();
}

// When the new rows cannot be put in place, the old sidecar comes back.
TEST_F(DataService, MemberThatCannotBeStoredKeepsTheOldMetadata) {
    // Makes out.csv a directory with something in it. A file cannot be moved over that, so the
    // rows are written but putting them in place fails.
    std::filesystem::create_directories(lib("out.csv/blocker"));
    write("out.csv-metadata.json", "{\"label\": \"old\"}");
    const auto outcome = run([&] {
        double values[2];
        char type[8] = {'S', 'S', 'C', 'P', ' ', ' ', ' ', ' '};
        std::string error;
        write_sscp(data_->open(data_set_name{"STUDY", "OUT"}, open_mode::output, error), nullptr, values, type, 1);
    });
    // The failure comes while the member is being stored, after the step's own code has finished
    // without trouble, so it shows in the error count and the log.
    EXPECT_GT(outcome.errors, 0);
    EXPECT_NE(session_.log().copy().find("ERROR: The data set STUDY.OUT could not be stored in"), std::string::npos)
        << session_.log().copy();
    EXPECT_EQ(slurp(lib("out.csv-metadata.json")), "{\"label\": \"old\"}");
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/lib"))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// A process killed while it writes leaves the old member as it was.
TEST_F(DataService, KilledStepLeavesTheOldMember) {
    write("out.csv", "old\n1\n");
    // The child gets its own copy of the session and data service but shares the files on disk,
    // which is all the parent looks at afterwards.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        double values[2];
        char type[8] = {'S', 'S', 'C', 'P', ' ', ' ', ' ', ' '};
        run([&] {
            std::string error;
            void* out = data_->open(data_set_name{"STUDY", "OUT"}, open_mode::output, error);
            // SIGKILL cannot be caught, so no destructor or end-of-step work runs in the child.
            // Whatever the 100000 rows have put on disk by then stays there.
            write_sscp(out, nullptr, values, type, 100000);
            ::kill(::getpid(), SIGKILL);
        });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Proves that the child died from the signal. Had the step returned early, the child would
    // have reached _exit and this would be false, and the unchanged member would prove nothing.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(slurp(lib("out.csv")), "old\n1\n");
    // The next write of the member clears what the killed process left.
    const auto outcome = run([&] {
        double values[2];
        char type[8] = {'S', 'S', 'C', 'P', ' ', ' ', ' ', ' '};
        std::string error;
        write_sscp(data_->open(data_set_name{"STUDY", "OUT"}, open_mode::output, error), nullptr, values, type, 1);
    });
    EXPECT_EQ(outcome.return_code, 0);
    // No input was given, so there is no BY column in front, unlike the member written from IN
    // above.
    EXPECT_EQ(slurp(lib("out.csv")), "_TYPE_,Intercept,x\nSSCP,0,0\n");
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/lib"))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// OUTEST= may name the DATA= member: the input is read to its end and the
// member replaced only when the step is over.
TEST_F(DataService, OutputMayReplaceTheInputMember) {
    write("same.csv", "x\n1\n2\n3\n");
    double values[2];
    char type[8] = {'E', 'S', 'T', ' ', ' ', ' ', ' ', ' '};
    std::vector<std::vector<double>> rows;
    const auto outcome = run([&] {
        void* in = open_input("SAME");
        std::string error;
        void* out = data_->open(data_set_name{"STUDY", "SAME"}, open_mode::output, error);
        ASSERT_NE(out, nullptr);
        // Writes the new member completely before the input's first record is asked for. The input
        // must still deliver 1, 2 and 3, so the two may not share a file while the step runs.
        write_sscp(out, nullptr, values, type, 1);
        ASSERT_EQ(lfx::next_by_group(in), 1);
        rows = read_group(in, {1});
        // Identities of the two name one data set.
        unsigned char a[80] = {}, b[80] = {};
        // Each 80-byte block gets the library at its start and the member name at offset 32, and
        // same_member compares two such blocks.
        ASSERT_EQ(lfx::xoinfo(in, lfx::info_item::library, a), 0);
        ASSERT_EQ(lfx::xoinfo(in, lfx::info_item::member_name, a + 32), 0);
        ASSERT_EQ(lfx::xoinfo(out, lfx::info_item::library, b), 0);
        ASSERT_EQ(lfx::xoinfo(out, lfx::info_item::member_name, b + 32), 0);
        EXPECT_NE(lfx::same_member(a, b), 0);
    });
    EXPECT_EQ(outcome.return_code, 0) << session_.log().copy();
    EXPECT_EQ(rows, (std::vector<std::vector<double>>{{1}, {2}, {3}}));
    EXPECT_EQ(slurp(lib("same.csv")), "_TYPE_,Intercept,x\nEST,0,0\n");
}

// OUT=-style rows carry input variables from the record handed to xvput.
TEST_F(DataService, CarriedVariablesComeFromTheInputRecord) {
    write("in.csv", "id,x\n\"a,1\",5\nb,6\n");
    double pred = 0;
    const auto outcome = run([&] {
        void* in = open_input("IN");
        std::string error;
        void* out = data_->open(data_set_name{"WORK", "DIAG"}, open_mode::output, error);
        void* defs = nullptr;
        ASSERT_EQ(lfx::xvputi(out, 3, 32, &defs), 0);
        // Passes on the input's own descriptors. The null address in xvputd means that the value
        // has no variable here and comes from the record given to xvput.
        for (int32_t v = 1; v <= 2; ++v) {
            void* d = nullptr;
            ASSERT_EQ(lfx::get_variable_descriptor(in, v, &d), 0);
            ASSERT_EQ(lfx::xvputd(defs, d, 0, nullptr, 0, 0, 0), 0);
        }
        lfx::variable_descriptor d;
        lfx::init_variable_descriptor(&d);
        d.name = "pred";
        d.name_length = 4;
        ASSERT_EQ(lfx::xvputd(defs, &d, 0, &pred, 0, 0, 0), 0);
        ASSERT_EQ(lfx::xvpute(defs), 0);
        ASSERT_EQ(lfx::next_by_group(in), 1);
        lfx::stream_cursor cursor{};
        cursor.stream = static_cast<lfx::data_set_object*>(in);
        for (lfx::stream_next(&cursor); cursor.stream->current_record != nullptr; lfx::stream_next(&cursor)) {
            void* record = nullptr;
            // Has to be asked for again after each stream_next, since it names the record the
            // stream stands on now.
            ASSERT_EQ(lfx::xoinfo(in, lfx::info_item::current_record, &record), 0);
            pred += 0.5;
            ASSERT_EQ(lfx::xvput(defs, record), 0);
        }
    });
    EXPECT_EQ(outcome.return_code, 0) << session_.log().copy();
    // pred is raised before each row, giving 0.5 and then 1. The id that contains a comma is
    // quoted again on output, and the member DIAG is stored under a lower-case file name.
    EXPECT_EQ(slurp(data_->work_directory() + "/diag.csv"), "id,x,pred\n\"a,1\",5,0.5\nb,6,1\n");
    // A name defined twice is refused with an error.
    run([&] {
        std::string error;
        void* out = data_->open(data_set_name{"WORK", "TWICE"}, open_mode::output, error);
        void* defs = nullptr;
        ASSERT_EQ(lfx::xvputi(out, 2, 32, &defs), 0);
        lfx::variable_descriptor d;
        lfx::init_variable_descriptor(&d);
        d.name = "p";
        d.name_length = 1;
        EXPECT_EQ(lfx::xvputd(defs, &d, 0, &pred, 0, 0, 0), 0);
        // The names p and P differ only in case and so count as the same variable. The second
        // definition returns a negative value.
        d.name = "P";
        EXPECT_LT(lfx::xvputd(defs, &d, 0, &pred, 0, 0, 0), 0);
    });
    EXPECT_NE(session_.log().copy().find("ERROR: The variable P is defined twice for the data set WORK.TWICE."),
              std::string::npos);
}

TEST_F(DataService, LibraryAndMemberErrors) {
    EXPECT_NE(data_->define_library("nolib", root_ + "/absent").find("does not exist"), std::string::npos);
    write("plain.csv", "x\n1\n");
    EXPECT_NE(data_->define_library("file", lib("plain.csv")).find("is not a directory"), std::string::npos);
    // The directory exists, so only the library name can be the reason for the refusal.
    EXPECT_NE(data_->define_library("much_too_long", root_).find("not valid"), std::string::npos);
    std::string error;
    EXPECT_EQ(data_->open(data_set_name{"STUDY", "ABSENT"}, open_mode::input, error), nullptr);
    EXPECT_NE(error.find("STUDY.ABSENT does not exist"), std::string::npos) << error;
    // A member name is not a path: one that contains a directory part is refused as not valid,
    // even for output.
    EXPECT_EQ(data_->open(data_set_name{"STUDY", "../plain"}, open_mode::output, error), nullptr);
    EXPECT_NE(error.find("not valid"), std::string::npos) << error;
    EXPECT_EQ(data_->open(data_set_name{"NOLIB", "X"}, open_mode::input, error), nullptr);
    EXPECT_NE(error.find("library NOLIB is not defined"), std::string::npos) << error;
    // Member files are found whatever the case of their names.
    write("Mixed.CSV", "a\n1\n");
    std::vector<lfxhost::variable_info> vars;
    // The file is called Mixed.CSV, so both the name and its extension must be matched without
    // regard to case.
    EXPECT_EQ(data_->describe(data_set_name{"STUDY", "MIXED"}, vars), "");
    ASSERT_EQ(vars.size(), 1u);
    // Each call uses up a name, so two calls in a row give different members even though neither
    // was created.
    EXPECT_EQ(data_->next_work_name().member, "DATA1");
    EXPECT_EQ(data_->next_work_name().member, "DATA2");
    // A sidecar that is not JSON: where it goes wrong, without the parser's
    // internal exception id.
    write("broken.csv", "a\n1\n");
    write("broken.csv-metadata.json", "{\"variables\": [");
    const std::string broken = data_->describe(data_set_name{"STUDY", "BROKEN"}, vars);
    // The sidecar has 15 characters, ending in the open bracket. The parser fails at the end of
    // the text, just after them, which is column 16.
    EXPECT_NE(broken.find("is not valid JSON: parse error at line 1, column 16"), std::string::npos) << broken;
    EXPECT_EQ(broken.find("json.exception"), std::string::npos) << broken;
}

// A member replaced by another process between the reading of the step's
// statements (describe) and the opening of the member: the open is refused
// with a message saying so; unchanged, it opens.
TEST_F(DataService, MemberReplacedAfterItWasDescribedIsRefused) {
    std::vector<lfxhost::variable_info> vars;
    std::string error;
    write("r.csv", "x,y\n1,2\n");
    ASSERT_EQ(data_->describe(data_set_name{"STUDY", "R"}, vars), "");
    EXPECT_NE(data_->open(data_set_name{"STUDY", "R"}, open_mode::input, error), nullptr) << error;
    ASSERT_EQ(data_->describe(data_set_name{"STUDY", "R"}, vars), "");
    // Changes only the sidecar and leaves r.csv alone. That is enough for a refusal, so what
    // describe remembers covers both files of the member.
    write("r.csv-metadata.json", R"({"type": "CORR", "variables": [{"name": "x", "type": "character"}]})");
    EXPECT_EQ(data_->open(data_set_name{"STUDY", "R"}, open_mode::input, error), nullptr);
    EXPECT_NE(error.find("STUDY.R (" + lib("r.csv") + ") was replaced while the step's statements were being read"),
              std::string::npos)
        << error;
}

TEST_F(DataService, WorkIsRemovedUnlessNamed) {
    // Declared outside the block so that the path outlives the service, whose destructor removes
    // the directory.
    std::string temporary;
    {
        lfxhost::data_service own;
        std::string error;
        ASSERT_TRUE(own.ready(error)) << error;
        temporary = own.work_directory();
        EXPECT_TRUE(std::filesystem::is_directory(temporary));
    }
    EXPECT_FALSE(std::filesystem::exists(temporary));
    { lfxhost::data_service named(root_ + "/kept"); }
    // A work directory named by the caller is created if needed and stays after the service is
    // gone.
    EXPECT_TRUE(std::filesystem::is_directory(root_ + "/kept"));
}

// The bulk reader hands every record, as doubles at the offsets it gives,
// to the partitions in turn.
struct partition_sums {
    // Borrowed from the reader, so it may be used only while the reader is open. The totals below
    // are not locked: buffers of one partition must not be added at the same time.
    const int32_t* offsets;
    int32_t length;
    double sum = 0;
    int64_t records = 0;
    int buffers = 0;
};

int64_t add_buffer(void* context, lfx::record_buffer* buffer) {
    auto* p = static_cast<partition_sums*>(context);
    for (int32_t i = 0; i < buffer->count; ++i) {
        double x;
        // Record i starts at i times the record length, and offsets[1] is the place of x within
        // it, counted from 0 unlike variable numbers. The memcpy reads the double from a byte
        // buffer without relying on its alignment.
        std::memcpy(&x, buffer->records + static_cast<size_t>(i) * static_cast<size_t>(p->length) + p->offsets[1], 8);
        p->sum += x;
    }
    p->records += buffer->count;
    ++p->buffers;
    return 0;
}

TEST_F(DataService, BulkReaderDealsBuffersToPartitions) {
    std::string csv = "name,x\n";
    for (int i = 1; i <= 10001; ++i) {
        const std::string number = std::to_string(i);
        csv.append("n").append(number).append(",").append(number).append("\n");
    }
    write("bulk.csv", csv);
    std::vector<partition_sums> parts;
    int32_t allowed = 0;
    const auto outcome = run([&] {
        void* m = open_input("BULK");
        ASSERT_EQ(lfx::xoinfo(m, lfx::info_item::bulk_read_allowed, &allowed), 0);
        int32_t rereadable = 0;
        ASSERT_EQ(lfx::xoinfo(m, lfx::info_item::rereadable, &rereadable), 0);
        EXPECT_EQ(rereadable, 1);
        lfx::bulk_reader_record reader{};
        // Must agree with the number of contexts passed below, one for each partition.
        reader.threads = 3;
        reader.flags |= 0x21;
        ASSERT_EQ(lfx::bulk_reader_open(m, &reader, 1, 2), 0);
        ASSERT_EQ(reader.record_length, 16);
        // Filled before the addresses are taken in the next line. Growing the vector later would
        // move its elements and leave the contexts dangling.
        parts.assign(3, partition_sums{reader.offsets, reader.record_length});
        void* contexts[3] = {&parts[0], &parts[1], &parts[2]};
        lfx::bulk_run_request request{};
        request.per_buffer = &add_buffer;
        request.partition_contexts = contexts;
        ASSERT_EQ(lfx::bulk_reader_run(&reader, &request), 0);
        ASSERT_EQ(lfx::bulk_reader_close(&reader), 0);
        // The bulk read leaves the member at its end, so the BY-group loop
        // ends; once reset, the record stream reads it again.
        ASSERT_EQ(lfx::next_by_group(m), 0);
        // Without the reset the BY-group loop would stay at its end, as the call above shows.
        ASSERT_EQ(lfx::member_reset(m), 0);
        ASSERT_EQ(lfx::next_by_group(m), 1);
        EXPECT_EQ(read_group(m, {2}).size(), 10001u);
    });
    EXPECT_EQ(outcome.return_code, 0) << session_.log().copy();
    EXPECT_EQ(allowed, 1);
    ASSERT_EQ(parts.size(), 3u);
    // The 10001 rows make buffers of 4096, 4096 and 1809, dealt to the three partitions in order.
    EXPECT_EQ(parts[0].records, 4096);
    EXPECT_EQ(parts[1].records, 4096);
    EXPECT_EQ(parts[2].records, 10001 - 8192);
    // The sum of 1 to 10001 is 50015001, exact in a double, so any record lost or read twice would
    // show.
    EXPECT_EQ(parts[0].sum + parts[1].sum + parts[2].sum, 10001.0 * 10002.0 / 2);
    // The first partition holds rows 1 to 4096, which add up to 8390656. This checks which records
    // it got, not just how many.
    EXPECT_EQ(parts[0].sum, 4096.0 * 4097.0 / 2);
}

// Utility files: records written, repositioned and read back, past 4 GiB
// (sparse), exact-length reads, null handles closed.
TEST_F(DataService, UtilityFilesPastFourGigabytes) {
    std::vector<char> back(64);
    int32_t short_read = 0;
    double position = 0;
    void* file = nullptr;
    const auto outcome = run([&] {
        lfx::utility_file_spec spec{};
        ASSERT_EQ(lfx::xcopen(&file, &spec), 0);
        ASSERT_NE(file, nullptr);
        const std::string first = "first record";
        ASSERT_EQ(lfx::utility_file_write(file, first.data(), static_cast<int64_t>(first.size())), 0);
        // The value must be built in 64 bits, since 5 shifted by 30 does not fit in an int. The
        // odd 3 puts the doubles at an unaligned position.
        const int64_t far = (int64_t{5} << 30) + 3;  // 5 GiB + 3
        ASSERT_EQ(lfx::xcpoint(file, far), 0);
        double values[3] = {1.25, lfx::missing_dot(), -7};
        ASSERT_EQ(lfx::utility_file_write(file, values, sizeof values), 0);
        ASSERT_EQ(lfx::utility_file_tell(file, &position), 0);
        // Positions may be given as a double too. A double holds whole numbers exactly up to 2 to
        // the 53rd power, far beyond this one.
        ASSERT_EQ(lfx::xcpntd(file, static_cast<double>(far)), 0);
        double read[3];
        ASSERT_EQ(lfx::xcread(file, read, sizeof read), 0);
        // Compares bytes, since the missing value in the middle has to come back with its exact
        // bit pattern.
        EXPECT_EQ(std::memcmp(read, values, sizeof values), 0);
        // The three values are the last bytes of the file, so even a one-byte read must fail
        // rather than report success with nothing read.
        short_read = lfx::xcread(file, back.data(), 1);
        ASSERT_EQ(lfx::xcpoint(file, 0), 0);
        ASSERT_EQ(lfx::xcread(file, back.data(), static_cast<int64_t>(first.size())), 0);
        EXPECT_EQ(std::string(back.data(), first.size()), first);
        // Negative and fractional positions are refused with a non-zero code, and the step goes
        // on.
        EXPECT_NE(lfx::xcpntd(file, -1.0), 0);
        EXPECT_NE(lfx::xcpntd(file, 0.5), 0);
        EXPECT_EQ(lfx::utility_file_close(nullptr, 1), 0);
    });
    EXPECT_EQ(outcome.return_code, 0) << session_.log().copy();
    EXPECT_NE(short_read, 0);
    EXPECT_EQ(position, static_cast<double>((int64_t{5} << 30) + 3 + 24));
    // The file went with the step.
    EXPECT_EQ(lfxhost::utility_files::active()->open_count(), 0u);
    for (const auto& e : std::filesystem::directory_iterator(data_->work_directory()))
        ADD_FAILURE() << "left in WORK: " << e.path();
}

// Records read one at a time come from blocks read ahead: few system reads,
// and a record rewritten after it was read reads back as written, as does
// one appended past the end of the block.
TEST_F(DataService, UtilityFileReadsComeFromBlocks) {
    constexpr int64_t records = 20000;
    int64_t system_reads = -1;
    const auto outcome = run([&] {
        lfx::utility_file_spec spec{};
        void* file = nullptr;
        ASSERT_EQ(lfx::xcopen(&file, &spec), 0);
        for (int64_t i = 0; i < records; ++i) {
            const double record[5] = {static_cast<double>(i), 1, 2, 3, 4};
            ASSERT_EQ(lfx::utility_file_write(file, record, sizeof record), 0);
        }
        auto* f = static_cast<lfxhost::utility_file*>(file);
        // Takes the counter after the writes, so the difference covers the sequential reads alone.
        const int64_t before = f->blocks_read;
        ASSERT_EQ(lfx::xcpoint(file, 0), 0);
        double record[5];
        for (int64_t i = 0; i < records; ++i) {
            ASSERT_EQ(lfx::xcread(file, record, sizeof record), 0);
            ASSERT_EQ(record[0], static_cast<double>(i));
        }
        system_reads = f->blocks_read - before;
        EXPECT_NE(lfx::xcread(file, record, sizeof record), 0) << "past the end";
        // Rewrite record 7 after it was read into a block, and add one more.
        ASSERT_EQ(lfx::xcpoint(file, 7 * 40), 0);
        // Brings the block with record 7 into memory. The write that follows must also reach this
        // copy, or the later read would return 7 instead of -7.
        ASSERT_EQ(lfx::xcread(file, record, sizeof record), 0);
        const double seven[5] = {-7, -7, -7, -7, -7};
        ASSERT_EQ(lfx::xcpoint(file, 7 * 40), 0);
        ASSERT_EQ(lfx::utility_file_write(file, seven, sizeof seven), 0);
        ASSERT_EQ(lfx::xcpoint(file, 6 * 40), 0);
        ASSERT_EQ(lfx::xcread(file, record, sizeof record), 0);
        EXPECT_EQ(record[0], 6);
        ASSERT_EQ(lfx::xcread(file, record, sizeof record), 0);
        EXPECT_EQ(record[0], -7);
        const double last[5] = {99, 0, 0, 0, 0};
        // Position 20000 * 40 = 800000 is the end of the file, so this write makes it longer. The
        // reads then start one record earlier and cross the old end.
        ASSERT_EQ(lfx::xcpoint(file, records * 40), 0);
        ASSERT_EQ(lfx::utility_file_write(file, last, sizeof last), 0);
        ASSERT_EQ(lfx::xcpoint(file, (records - 1) * 40), 0);
        ASSERT_EQ(lfx::xcread(file, record, sizeof record), 0);
        EXPECT_EQ(record[0], records - 1);
        ASSERT_EQ(lfx::xcread(file, record, sizeof record), 0);
        EXPECT_EQ(record[0], 99);
        // A read longer than a block goes straight to the file.
        std::vector<double> all(static_cast<size_t>(5 * records));
        // Reads 100000 doubles, 800000 bytes, in one call. The record just appended lies beyond
        // them, and the rewritten record 7 must show its new value here as well.
        ASSERT_EQ(lfx::xcpoint(file, 0), 0);
        ASSERT_EQ(lfx::xcread(file, all.data(), static_cast<int64_t>(all.size() * 8)), 0);
        EXPECT_EQ(all[5 * 7], -7);
        EXPECT_EQ(all[5 * (records - 1)], records - 1);
    });
    EXPECT_EQ(outcome.return_code, 0) << session_.log().copy();
    // The count starts at -1, so a step that stopped before the measurement fails here instead of
    // passing the upper limit below.
    EXPECT_GT(system_reads, 0);
    // 800000 / 65536 is 12 in whole numbers, so at most 13 reads are allowed, just enough for the
    // 13 blocks the data touches. One read per record would be 20000.
    EXPECT_LT(system_reads, records * 40 / 65536 + 2) << "one system read per record";
}

}  // namespace
