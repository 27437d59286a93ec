// An input member that another process replaces, rows and sidecar, after
// the step has read its variables and before it reads its rows: the rows
// then do not fit the variables, and the step says that the member was
// changed while it read it rather than what is wrong with a row.  Every
// read path of the data pass meets it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "data/data_service.h"
#include "program_runner.h"

namespace {

namespace fs = std::filesystem;

// A member of `columns` numeric variables y, x1, x2, ... with a sidecar
// that types them all (so that opening it reads its header alone); with
// `word`, the first row's x1 is a word.
void write_member(const fs::path& rows, const fs::path& sidecar, int columns, bool word = false) {
    std::ofstream csv(rows), meta(sidecar);
    meta << "{\"variables\": [";
    for (int k = 0; k < columns; ++k) {
        std::string name = "y";
        if (k > 0) name = std::string("x").append(std::to_string(k));
        csv << (k > 0 ? "," : "") << name;
        meta << (k > 0 ? ", " : "") << "{\"name\": \"" << name << "\", \"type\": \"numeric\"}";
    }
    meta << "]}\n";
    csv << "\n";
    for (int i = 1; i <= 60; ++i) {
        for (int k = 0; k < columns; ++k) {
            csv << (k > 0 ? "," : "");
            if (word && i == 1 && k == 1)
                csv << "many";
            else
                csv << (i * (k + 3)) % (17 + k);
        }
        csv << "\n";
    }
}

struct ReplacedMember : ::testing::Test, lfxtest::program_host {
    ReplacedMember() : program_host("replaced") {}
};

TEST_F(ReplacedMember, RowsOfAnotherWriteAreSaidToBeAChange) {
    const fs::path lib = fs::path(dir) / "lib";
    fs::create_directories(lib);
    const fs::path rows = lib / "d.csv", sidecar = lib / "d.csv-metadata.json";
    // The other process's write, put in place as a step puts a member:
    // the sidecar first, then the rows.
    const fs::path next_rows = fs::path(dir) / "next.csv", next_sidecar = fs::path(dir) / "next.json";
    const char* paths[] = {"", "performance fanout;\n", "performance iomode=line;\n", "performance nothreads;\n"};
    // What the new write holds that the variables read do not fit: a
    // variable fewer, or a word in a numeric variable.
    const bool words[] = {false, true};
    for (const char* path : paths)
        for (const bool word : words) {
            SCOPED_TRACE(std::string(path) + (word ? "a word" : "a variable fewer"));
            write_member(rows, sidecar, 8);
            write_member(next_rows, next_sidecar, word ? 8 : 7, word);
            int swaps = 0;
            lfxhost::set_member_hooks({[&](const std::string& member) {
                                           if (member != rows.string() || swaps++ > 0) return;
                                           fs::rename(next_sidecar, sidecar);
                                           fs::rename(next_rows, rows);
                                       },
                                       nullptr});
            const size_t log_start = session.log().copy().size();
            const auto outcomes = lfxtest::run_program_in_process(
                session, "libname lib '" + lib.string() +
                             "';\nproc lfx data=lib.d outest=lib.est;\n model y = x1 x2;\n" + path + "run;\nquit;\n");
            lfxhost::set_member_hooks({});
            const std::string log = session.log().copy().substr(log_start);
            EXPECT_EQ(swaps, 1);
            ASSERT_EQ(outcomes.size(), 1u);
            EXPECT_EQ(outcomes[0].severity, 2) << log;
            EXPECT_NE(
                log.find("ERROR: The data set LIB.D (" + rows.string() + ") was changed while the step was reading it"),
                std::string::npos)
                << log;
            EXPECT_EQ(log.find("fields where the header has"), std::string::npos) << log;
            EXPECT_EQ(log.find("is not a number"), std::string::npos) << log;
            EXPECT_FALSE(fs::exists(lib / "est.csv"));
        }
}

}  // namespace
