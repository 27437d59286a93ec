// The crossproducts overlay stand-in against the procedure's own record
// loop: the same matrix, extremes and counts for every BY group of a
// generated data set with weights (negative, zero, missing), frequencies
// (fractional, below one, missing) and missing analysis values; and an
// overlay that cannot be used ends the step, with an error, before any
// group is read.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "program_runner.h"
#include "data/data_service.h"
#include "contract/entry.h"
#include "frame/procedure_state.h"
#include "kernel/procedure_support.h"
#include "kernel/session.h"
#include "output/output_system.h"
#include "parser/global_statements.h"
#include "parser/program.h"
#include "frame/subsystems.h"
#include "siblings/sscp_overlay.h"

namespace {

// What the procedure holds after a group's read.
struct group_result {
    double read, used, missing, frequencies_read, frequencies_used, n;
    std::vector<double> sscp, lo, hi;
};

std::vector<group_result> groups;
int data_passes = 0;

int32_t capture_group(lfx::statement_node*) {
    const lfx::procedure_state* s = lfx::current_state();
    const int n = s->nvars + 1;
    group_result g{s->nobs_read,       s->nobs_used,          s->nobs_missing, s->sum_freqs_read,
                   s->sum_freqs_used,  s->column_means[0],    {},              {},
                   {}};
    g.sscp.assign(s->sscp, s->sscp + n * (n + 1) / 2);
    g.lo.assign(s->variable_min + 1, s->variable_min + n);
    g.hi.assign(s->variable_max + 1, s->variable_max + n);
    groups.push_back(std::move(g));
    return 0;
}

int32_t counting_data_pass(int32_t) {
    ++data_passes;
    return lfx::run_data_pass();
}

// An overlay that leaves no read routine: the record loop reads instead.
int32_t overlay_without_reader(void*, void*) { return 0; }

struct Overlay : ::testing::Test, lfxtest::program_host {
    Overlay() : program_host("overlay", false) {}

    void SetUp() override {
        write_data(dir + "/obs.csv");
        write_quoted(dir + "/obs.csv", dir + "/obsq.csv");
        lfx::set_dispatcher_for_testing(&capture_group);
        lfx::set_data_pass_for_testing(&counting_data_pass);
    }
    void TearDown() override {
        lfx::set_dispatcher_for_testing(nullptr);
        lfx::set_data_pass_for_testing(nullptr);
        lfxhost::register_sscp_overlay();
    }

    // 12000 rows in four BY groups; about one value in 200 missing.
    static void write_data(const std::string& path) {
        std::ofstream out(path);
        out << "g,w,f";
        for (int j = 1; j <= 8; ++j) out << ",x" << j;
        out << ",y\n";
        std::mt19937_64 r(20261214);
        std::normal_distribution<double> d;
        std::uniform_real_distribution<double> u(0, 1);
        char buffer[40];
        auto maybe_missing = [&](const char* text) { return u(r) < 0.005 ? std::string() : std::string(text); };
        for (int i = 0; i < 12000; ++i) {
            out << 1 + i / 3000;
            std::snprintf(buffer, sizeof buffer, "%.6g", u(r) * 3 - 0.3);  // some weights negative
            out << "," << (u(r) < 0.01 ? std::string("0") : maybe_missing(buffer));
            std::snprintf(buffer, sizeof buffer, "%.3g", u(r) * 4);  // some below one
            out << "," << maybe_missing(buffer);
            for (int j = 0; j < 9; ++j) {
                std::snprintf(buffer, sizeof buffer, "%.12g", d(r) * (j + 1) * 1e3 + 1e4 * j);
                out << "," << maybe_missing(buffer);
            }
            out << "\n";
        }
    }

    // The same rows with quoted fields (BY values among them), CRLF and CR
    // line ends and now and then an empty line.
    static void write_quoted(const std::string& from, const std::string& path) {
        std::ifstream in(from);
        std::ofstream out(path, std::ios::binary);
        std::string line;
        for (int i = 0; std::getline(in, line); ++i) {
            if (i > 0 && i % 5 == 0) {
                line.insert(line.find(','), 1, '"');
                line.insert(0, 1, '"');
            }
            if (i > 0 && i % 3 == 0) {
                const size_t comma = line.rfind(',');
                line = line.substr(0, comma + 1) + "\"" + line.substr(comma + 1) + "\"";
            }
            out << line << (i % 7 == 3 ? "\r\n" : i % 11 == 5 ? "\r" : "\n");
            if (i % 401 == 17) out << "\n";
        }
    }

    std::vector<lfxhost::step_outcome> run(const std::string& text) {
        groups.clear();
        data_passes = 0;
        return lfxtest::run_program_in_process(session, "libname t '" + dir + "';\n" + text);
    }
};

TEST_F(Overlay, GivesTheRecordLoopsCrossproductsAndCounts) {
    const char* steps[] = {
        "options nothreads; proc lfx data=t.obs; weight w; freq f; model y = x1-x8; run;",
        "options nothreads; proc lfx data=t.obs; by g; weight w; freq f; model y = x1-x8; run;",
        "options nothreads; proc lfx data=t.obs; by g; model y = x1 x2; run;",
        // Without BY groups and with threads the file is read in parallel.
        "options threads cpucount=4; proc lfx data=t.obs; weight w; freq f; model y = x1-x8; "
        "performance iomode=line; run;",
        // BY groups found while the pieces are read on several threads, a
        // group running across pieces.
        "options threads cpucount=4; proc lfx data=t.obs; by g; weight w; freq f; model y = x1-x8; "
        "performance iomode=line; run;",
        "options threads cpucount=3; proc lfx data=t.obs; by descending g notsorted; model y = x1 x2; "
        "performance iomode=line; run;",
        // Quoted fields, CRLF and CR line ends on the same path.
        "options threads cpucount=4; proc lfx data=t.obsq; weight w; freq f; model y = x1-x8; "
        "performance iomode=line; run;",
        "options threads cpucount=4; proc lfx data=t.obsq; by g; model y = x1-x8; performance iomode=line; run;",
    };
    for (const char* step : steps) {
        auto outcomes = run(step);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].return_code, 0) << session.log().copy();
        EXPECT_EQ(data_passes, 0) << step;  // the overlay read every group
        const std::vector<group_result> overlay = groups;

        lfxhost::register_image("QORZLFX", &overlay_without_reader);
        run(step);
        lfxhost::register_sscp_overlay();
        EXPECT_GT(data_passes, 0) << step;  // the record loop read
        const std::vector<group_result> loop = groups;

        ASSERT_EQ(overlay.size(), loop.size()) << step;
        ASSERT_FALSE(loop.empty()) << step;
        for (size_t g = 0; g < loop.size(); ++g) {
            const group_result &a = overlay[g], &b = loop[g];
            EXPECT_GT(b.used, 0) << step;
            if (std::string(step).find("weight") != std::string::npos) {
                EXPECT_LT(b.used + b.missing, b.read) << step;  // some records read but not used
            }
            EXPECT_EQ(a.read, b.read) << step << " group " << g;
            EXPECT_EQ(a.used, b.used) << step << " group " << g;
            EXPECT_EQ(a.missing, b.missing) << step << " group " << g;
            EXPECT_EQ(a.frequencies_read, b.frequencies_read) << step << " group " << g;
            EXPECT_EQ(a.frequencies_used, b.frequencies_used) << step << " group " << g;
            EXPECT_EQ(a.n, b.n) << step << " group " << g;
            EXPECT_EQ(a.lo, b.lo) << step << " group " << g;
            EXPECT_EQ(a.hi, b.hi) << step << " group " << g;
            ASSERT_EQ(a.sscp.size(), b.sscp.size());
            // Relative to the element's scale sqrt(S(i,i) S(j,j)).
            auto diagonal = [&](size_t i) { return b.sscp[i * (i + 3) / 2]; };
            size_t k = 0;
            for (size_t i = 0; k < b.sscp.size(); ++i)
                for (size_t j = 0; j <= i; ++j, ++k)
                    EXPECT_LE(std::fabs(a.sscp[k] - b.sscp[k]), 1e-13 * std::sqrt(diagonal(i) * diagonal(j)))
                        << step << " group " << g << " (" << i << "," << j << ")";
        }
    }
}

TEST_F(Overlay, WithoutAnEntryTheStepEndsBeforeAnyGroupIsRead) {
    lfxhost::register_image("QORZLFX", nullptr);
    auto outcomes = run("options nothreads; proc lfx data=t.obs; model y = x1; run;");
    ASSERT_EQ(outcomes.size(), 1u);
    // Nothing was computed: the step fails visibly rather than end with 0.
    EXPECT_NE(outcomes[0].return_code, 0);
    EXPECT_NE(session.log().copy().find("ERROR: Failed to load the QORZLFX crossproducts overlay."), std::string::npos)
        << session.log().copy();
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(data_passes, 0);
}

}  // namespace

namespace {

// A temporary file holding header then body, flushed; null when it cannot
// be written.
std::FILE* file_with(const std::string& header, const std::string& body) {
    std::FILE* f = std::tmpfile();
    if (f != nullptr && (std::fwrite(header.data(), 1, header.size(), f) != header.size() ||
                         std::fwrite(body.data(), 1, body.size(), f) != body.size() || std::fflush(f) != 0)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// The parallel reading splits at line breaks and leaves rows it cannot
// take to the record stream.
TEST(OverlaySums, ThreadsSplitAtLineBreaksAndRefuseBadRows) {
    lfxhost::column_plan plan;
    plan.n = 3;
    plan.columns = 4;
    plan.role = {0, 2, -1, 3};  // weight, x1, skipped, x2
    plan.weighted = true;
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += std::to_string(i % 3) + "," + std::to_string(i * 0.25) + ",a," + (i % 97 ? std::to_string(i % 11) : "") +
                "\n";
    lfxhost::accumulator one(3), four(3);
    ASSERT_TRUE(lfxhost::sum_csv_rows(text.data(), text.size(), plan, 1, one));
    ASSERT_TRUE(lfxhost::sum_csv_rows(text.data(), text.size(), plan, 4, four));
    EXPECT_EQ(four.read, 5000);
    EXPECT_EQ(four.read, one.read);
    EXPECT_EQ(four.used, one.used);
    EXPECT_EQ(four.missing, one.missing);
    EXPECT_EQ(four.weights_used, one.weights_used);
    EXPECT_EQ(four.lo, one.lo);
    EXPECT_EQ(four.hi, one.hi);
    for (size_t k = 0; k < one.sscp.size(); ++k) EXPECT_NEAR(four.sscp[k], one.sscp[k], 1e-13 * std::fabs(one.sscp[k]));
    for (const char* bad : {"1,2,a,x\n", "1,2,a\n", "1,2,a,3,4\n"}) {
        lfxhost::accumulator a(3);
        const std::string t = text + bad + text;
        EXPECT_FALSE(lfxhost::sum_csv_rows(t.data(), t.size(), plan, 4, a)) << bad;
    }
}

// A file's text read a window at a time on each thread: the windows end at
// line breaks, also where quoted fields hold line breaks, escaped quotes
// and CRLF, so the sums are those of the text read in memory; the last
// record needs no line break, and a bad row is refused wherever it falls.
TEST(OverlaySums, FileReadInWindowsAsTheTextInMemory) {
    lfxhost::column_plan plan;
    plan.n = 3;
    plan.columns = 3;
    plan.role = {2, -1, 3};  // x1, a note, x2
    std::mt19937_64 rng(7);
    std::string text;
    size_t middle = 0;  // where record 2000 starts
    for (int i = 0; i < 3000; ++i) {
        if (i == 2000) middle = text.size();
        const int kind = static_cast<int>(rng() % 8);
        const std::string note = kind == 0   ? "\"two\nlines\""
                                 : kind == 1 ? "\"say \"\"hi\"\"\r\nthen, \"\"bye\"\"\""
                                 : kind == 2 ? "\"\"" : "plain";
        // One note far longer than a window, its line breaks too.
        const std::string long_note = i == 1500 ? "\"" + std::string(40000, 'a') + "\n" + std::string(90000, 'b') +
                                                      "\r\n\"\"" + std::string(30000, 'c') + "\""
                                                : note;
        text += std::to_string(static_cast<double>(rng() % 100000) / 16) + "," + long_note + "," +
                (kind == 3 ? std::string(".") : std::to_string(static_cast<int>(rng() % 2000) - 1000)) +
                (kind == 4 ? "\r\n" : "\n");
    }
    text += "1.5,\"last\nrow\",-2";  // no line break at the end
    lfxhost::accumulator want(3);
    ASSERT_TRUE(lfxhost::sum_csv_rows(text.data(), text.size(), plan, 1, want));
    ASSERT_EQ(want.read, 3001);
    const auto write = [](const std::string& body) { return file_with("x1,note,x2\n", body); };
    const size_t header = std::string("x1,note,x2\n").size();
    std::FILE* file = write(text);
    ASSERT_NE(file, nullptr);
    for (const auto& [threads, window] :
         std::vector<std::pair<int, size_t>>{{2, 0}, {3, 1}, {3, 29}, {8, 300}, {8, 7000}}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, window " << window);
        lfxhost::accumulator got(3);
        ASSERT_TRUE(lfxhost::sum_csv_file_rows(::fileno(file), header, text.size(), plan, threads, got, window));
        EXPECT_EQ(got.read, want.read);
        EXPECT_EQ(got.used, want.used);
        EXPECT_EQ(got.missing, want.missing);
        EXPECT_EQ(got.lo, want.lo);
        EXPECT_EQ(got.hi, want.hi);
        EXPECT_EQ(got.sscp[0], want.sscp[0]);
        // The crossproducts about the means (the pieces may choose other
        // centres to sum about).
        auto centred = [](const lfxhost::accumulator& a, size_t i, size_t j) {
            const double si = a.sscp[i * (i + 1) / 2] + a.sscp[0] * a.centre[i];
            const double sj = a.sscp[j * (j + 1) / 2] + a.sscp[0] * a.centre[j];
            const double sij = a.sscp[i * (i + 1) / 2 + j] + a.centre[i] * a.sscp[j * (j + 1) / 2] +
                               a.centre[j] * a.sscp[i * (i + 1) / 2] + a.sscp[0] * a.centre[i] * a.centre[j];
            return sij - si * sj / a.sscp[0];
        };
        for (size_t i = 1; i < 3; ++i)
            for (size_t j = 1; j <= i; ++j)
                EXPECT_NEAR(centred(got, i, j), centred(want, i, j),
                            1e-10 * std::sqrt(centred(want, i, i) * centred(want, j, j)));
    }
    std::fclose(file);
    for (const char* bad : {"1,\"open\n", "1,a,x\n", "1,a\n", "1,\"q\"z,2\n"}) {
        SCOPED_TRACE(bad);
        std::FILE* f = write(text.substr(0, middle) + bad + text.substr(middle));
        ASSERT_NE(f, nullptr);
        lfxhost::accumulator a(3);
        EXPECT_FALSE(lfxhost::sum_csv_file_rows(::fileno(f), header, text.size() + std::strlen(bad), plan, 4, a, 500));
        std::fclose(f);
    }
}

}  // namespace

// The text may end at the end of a mapping, with nothing readable after
// it: the numbers of the last row are read without looking past the end.
TEST(OverlaySums, TextEndingAtAnUnreadablePageIsReadSafely) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* area = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(::mprotect(static_cast<char*>(area) + page, page, PROT_NONE), 0);
    std::string rows;
    while (rows.size() + 16 < page) rows += "1,2\n";
    rows += "3,";
    rows += std::string(page - rows.size(), '7');  // "3,77...7" ends the page
    char* text = static_cast<char*>(area);
    std::memcpy(text, rows.data(), page);
    lfxhost::column_plan plan;
    plan.n = 3;
    plan.columns = 2;
    plan.role = {2, 3};
    lfxhost::accumulator a(3);
    ASSERT_TRUE(lfxhost::sum_csv_rows(text, page, plan, 1, a));
    EXPECT_EQ(a.read, static_cast<double>(std::count(rows.begin(), rows.end(), '\n') + 1));
    EXPECT_EQ(a.hi[2], std::stod(rows.substr(rows.rfind(',') + 1)));
    ::munmap(area, 2 * page);
}

namespace {

// BY groups found while the pieces are read: the same groups, rows, places
// and sums as one serial pass over the rows, with groups of one row to
// hundreds falling on every side of the pieces' bounds, missing BY values
// ("._" before "." before ".A" before the numbers), a character key cut to
// its length and its trailing blanks, quoted fields and CRLF line ends.
TEST(OverlaySums, GroupsFoundWhileReadingAsOneSerialPass) {
    lfxhost::input_member member;
    member.schema.columns = {{"g", true, 8, "", ""}, {"h", false, 3, "", ""}, {"x1", true, 8, "", ""},
                             {"x2", true, 8, "", ""}};
    lfxhost::column_plan plan;
    plan.n = 3;
    plan.columns = 4;
    plan.role = {-1, -1, 2, 3};
    lfxhost::by_plan by;
    by.member = &member;
    by.slot = {0, 1, -1, -1};
    by.column = {0, 1};
    by.numeric = {1, 0};
    by.descending = {0, 0};
    by.most_groups = 100000;

    struct expected_group {
        lfxhost::accumulator sums{3};
        size_t offset = 0;
        int64_t line = 0, observation = 0;
    };
    std::vector<expected_group> want;
    std::mt19937_64 rng(99);
    std::string text;
    int64_t line = 0, observation = 0;
    const char* missing_keys[] = {"._", ".", ".A"};
    for (int g = 0; g < 400; ++g) {
        const std::string key = g < 3 ? missing_keys[g] : std::to_string(g / 2) + ".5";
        const std::string h = g % 2 == 0 ? "k00" : "k01";
        const int rows = rng() % 4 == 0 ? 1 : static_cast<int>(rng() % 300) + 1;
        want.emplace_back();
        want.back().offset = text.size();
        want.back().line = line;
        want.back().observation = observation;
        for (int r = 0; r < rows; ++r) {
            // Values of h that read as the group's own: longer than the
            // variable, or with trailing blanks.
            const std::string h_text = h + (r % 3 == 0 ? "" : r % 3 == 1 ? "x-longer" : "  ");
            const double x1 = static_cast<double>(rng() % 10000) / 8, x2 = static_cast<double>(rng() % 1000) - 400;
            const bool missing = rng() % 50 == 0;
            const std::string quote = "\"";
            std::string row = r % 5 == 1 ? quote + key + quote : key;
            row += ',';
            row += r % 7 == 2 ? quote + h_text + quote : h_text;
            row += ',';
            row += std::to_string(x1);
            row += ',';
            row += missing ? std::string(".") : std::to_string(x2);
            text += row + (r % 6 == 0 ? "\r\n" : "\n");
            ++line;
            ++observation;
            const double x[3] = {1.0, x1, missing ? lfx::missing_dot() : x2};
            want.back().sums.add(x, 3, nullptr, nullptr);
        }
    }
    // The same text in a file after a header, read a window at a time.
    const std::string header = "g,h,x1,x2\n";
    std::FILE* file = file_with(header, text);
    ASSERT_NE(file, nullptr);
    for (const auto& [threads, window] : std::vector<std::pair<int, size_t>>{{1, 0}, {3, 0}, {8, 0}, {3, 97}, {8, 4096}}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, window " << window);
        std::vector<lfxhost::group_sums> got;
        if (window == 0)
            ASSERT_TRUE(lfxhost::sum_csv_groups(text.data(), text.size(), plan, by, threads, false, got));
        else
            ASSERT_TRUE(lfxhost::sum_csv_file_groups(::fileno(file), header.size(), text.size(), plan, by, threads, got,
                                                     window));
        ASSERT_EQ(got.size(), want.size());
        for (size_t g = 0; g < want.size(); ++g) {
            expected_group& w = want[g];
            w.sums.finish();
            const lfxhost::accumulator& a = *got[g].sums;
            EXPECT_EQ(got[g].offset, w.offset) << g;
            EXPECT_EQ(got[g].line, w.line) << g;
            EXPECT_EQ(got[g].observation, w.observation) << g;
            EXPECT_EQ(got[g].rows, static_cast<int64_t>(w.sums.read)) << g;
            EXPECT_EQ(a.read, w.sums.read) << g;
            EXPECT_EQ(a.used, w.sums.used) << g;
            EXPECT_EQ(a.missing, w.sums.missing) << g;
            EXPECT_EQ(a.lo, w.sums.lo) << g;
            EXPECT_EQ(a.hi, w.sums.hi) << g;
            // The crossproducts about the means, which do not depend on the
            // centre the sums were made about.
            auto centred = [](const lfxhost::accumulator& s, size_t i, size_t j) {
                const double n = s.sscp[0];
                const double si = s.sscp[i * (i + 1) / 2], sj = s.sscp[j * (j + 1) / 2];
                return s.sscp[i * (i + 1) / 2 + j] - si * sj / n;
            };
            for (size_t i = 1; i < 3 && w.sums.used > 1; ++i) {
                for (size_t j = 1; j <= i; ++j) {
                    EXPECT_NEAR(centred(a, i, j), centred(w.sums, i, j),
                                1e-10 * std::sqrt(centred(w.sums, i, i) * centred(w.sums, j, j)))
                        << g << " (" << i << "," << j << ")";
                }
            }
            EXPECT_EQ(a.sscp[0], w.sums.sscp[0]) << g;
        }
    }
    std::fclose(file);
    // Out of order: refused, unless NOTSORTED, where the runs are the groups.
    const std::string swapped = "7.5,k00,1,2\n" + text;
    std::vector<lfxhost::group_sums> got;
    EXPECT_FALSE(lfxhost::sum_csv_groups(swapped.data(), swapped.size(), plan, by, 4, false, got));
    by.notsorted = true;
    ASSERT_TRUE(lfxhost::sum_csv_groups(swapped.data(), swapped.size(), plan, by, 4, false, got));
    EXPECT_EQ(got.size(), want.size() + 1);
    // Descending: the whole text is out of order.
    by.notsorted = false;
    by.descending = {1, 0};
    EXPECT_FALSE(lfxhost::sum_csv_groups(text.data(), text.size(), plan, by, 4, false, got));
    // Too many groups.
    by.descending = {0, 0};
    by.most_groups = 100;
    EXPECT_FALSE(lfxhost::sum_csv_groups(text.data(), text.size(), plan, by, 4, false, got));
}

}  // namespace

namespace {

// A BY variable's value spelled in several ways ("1", "1.0", " 1 ", a
// quoted "1"; "abc", "abcd" cut to the length 3, "abc  "): every spelling
// keeps the row in its group, wherever the pieces and windows fall; a key
// out of order, or one that is not a number, refuses the text.  The key is
// the middle field of x1, key, x2.
TEST(OverlaySums, KeysSpelledApartKeepTheirGroup) {
    struct by_case {
        const char* name;
        bool numeric, descending, notsorted;
        std::vector<std::vector<std::string>> groups;  // each group's rows take these spellings in turn
        bool refused;
    };
    const std::vector<by_case> cases = {
        {"numbers",
         true,
         false,
         false,
         {{"-0", "0", "0.0", "-0.000"},
          {"1", "1.0", "+1", " 1 ", "1e0", "\"1\"", "10e-1"},
          {"2.5", "25e-1", "\"2.50\""}},
         false},
        {"missing values",
         true,
         false,
         false,
         {{"._", "._ ", "\"._\""}, {".", "", " ", "\".\""}, {".A", ".a"}, {".Z", "\".z\""}, {"-7", "-7.0"}},
         false},
        {"text",
         false,
         false,
         false,
         {{"", " ", "\"\""}, {"abc", "abcd", "abc  ", "\"abc\"", "\"abc,x\""}, {"abd", "\"abd\"\"\""}},
         false},
        {"descending", true, true, false, {{"3", "3.0"}, {"2", "02"}, {".", ""}}, false},
        {"notsorted", true, false, true, {{"2", "2.0"}, {"1", "1.00"}, {"2", "+2"}}, false},
        {"out of order", true, false, false, {{"2", "2.0"}, {"1", "1.00"}}, true},
        {"out of order, descending", true, true, false, {{"1"}, {"2", "2.0"}}, true},
        {"text out of order", false, false, false, {{"b", "b "}, {"a"}}, true},
        {"back after another group", true, false, false, {{"1"}, {"2"}, {"1.0"}}, true},
        {"not a number", true, false, false, {{"1"}, {"2", "2", "2x"}}, true},
        {"not finite", true, false, false, {{"1"}, {"inf"}}, true},
    };
    constexpr int rows = 2000;
    for (const by_case& c : cases) {
        SCOPED_TRACE(c.name);
        lfxhost::input_member member;
        member.schema.columns = {
            {"x1", true, 8, "", ""}, {"g", c.numeric, c.numeric ? 8 : 3, "", ""}, {"x2", true, 8, "", ""}};
        lfxhost::column_plan plan;
        plan.n = 3;
        plan.columns = 3;
        plan.role = {2, -1, 3};
        lfxhost::by_plan by;
        by.member = &member;
        by.slot = {-1, 0, -1};
        by.column = {1};
        by.numeric = {static_cast<char>(c.numeric)};
        by.descending = {static_cast<char>(c.descending)};
        by.notsorted = c.notsorted;
        by.most_groups = 1000;
        std::string text;
        std::vector<size_t> offsets;
        std::vector<int> lo1, hi1, sum1, sum2;
        for (size_t g = 0; g < c.groups.size(); ++g) {
            offsets.push_back(text.size());
            lo1.push_back(1000), hi1.push_back(-1000), sum1.push_back(0), sum2.push_back(0);
            for (int r = 0; r < rows; ++r) {
                const int x1 = (r * 7) % 13 - 6 + static_cast<int>(g), x2 = r % 5;
                text += std::to_string(x1) + "," + c.groups[g][static_cast<size_t>(r) % c.groups[g].size()] + "," +
                        std::to_string(x2) + "\n";
                lo1.back() = std::min(lo1.back(), x1);
                hi1.back() = std::max(hi1.back(), x1);
                sum1.back() += x1;
                sum2.back() += x2;
            }
        }
        const std::string header = "x1,g,x2\n";
        std::FILE* file = file_with(header, text);
        ASSERT_NE(file, nullptr);
        for (const auto& [threads, window] : std::vector<std::pair<int, size_t>>{{1, 0}, {4, 0}, {3, 97}}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, window " << window);
            std::vector<lfxhost::group_sums> got;
            const bool ok = window == 0
                                ? lfxhost::sum_csv_groups(text.data(), text.size(), plan, by, threads, false, got)
                                : lfxhost::sum_csv_file_groups(::fileno(file), header.size(), text.size(), plan, by,
                                                               threads, got, window);
            if (c.refused) {
                EXPECT_FALSE(ok);
                continue;
            }
            ASSERT_TRUE(ok);
            ASSERT_EQ(got.size(), c.groups.size());
            for (size_t g = 0; g < got.size(); ++g) {
                const lfxhost::accumulator& a = *got[g].sums;
                EXPECT_EQ(got[g].offset, offsets[g]) << g;
                EXPECT_EQ(got[g].line, static_cast<int64_t>(g) * rows) << g;
                EXPECT_EQ(got[g].observation, static_cast<int64_t>(g) * rows) << g;
                EXPECT_EQ(got[g].rows, rows) << g;
                EXPECT_EQ(a.used, rows) << g;
                EXPECT_EQ(a.sscp[0], rows) << g;
                EXPECT_EQ(a.lo[1], lo1[g]) << g;
                EXPECT_EQ(a.hi[1], hi1[g]) << g;
                EXPECT_EQ(a.lo[2], 0) << g;
                EXPECT_EQ(a.hi[2], 4) << g;
                // Small integers: the sums about the centre are exact.
                EXPECT_EQ(a.sscp[1] + a.sscp[0] * a.centre[1], sum1[g]) << g;
                EXPECT_EQ(a.sscp[3] + a.sscp[0] * a.centre[2], sum2[g]) << g;
            }
        }
        std::fclose(file);
    }
}

// A record's missing values and extremes: any value whose exponent is all
// ones (a NaN, an infinity, a host missing value) makes the record missing,
// at every place in the row; the extremes are those of the rows used, the
// first of two equal extremes (0 and -0) kept.
TEST(OverlaySums, RecordMissingAndExtremesAtEveryPlace) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (int n = 2; n <= 6; ++n) {
        SCOPED_TRACE(n);
        for (int at = 1; at < n; ++at) {
            for (double bad : {inf, -inf, nan, lfx::missing_dot(), lfx::missing_value('A'), lfx::missing_blank()}) {
                std::vector<double> x(static_cast<size_t>(n), 1.0);
                x[static_cast<size_t>(at)] = bad;
                lfxhost::accumulator a(n);
                a.add(x.data(), n, nullptr, nullptr);
                EXPECT_EQ(a.missing, 1) << at;
                EXPECT_EQ(a.used, 0) << at;
            }
        }
        // Extremes: rows in turn, the largest finite double among them.
        const double big = std::numeric_limits<double>::max();
        const std::vector<std::vector<double>> values = {{0.0, -0.0, 5}, {-0.0, 0.0, -big}, {3, -2, big}};
        lfxhost::accumulator a(n);
        for (const std::vector<double>& v : values) {
            std::vector<double> x(static_cast<size_t>(n), 1.0);
            for (int k = 1; k < n; ++k) x[static_cast<size_t>(k)] = v[static_cast<size_t>(k - 1) % 3];
            a.add(x.data(), n, nullptr, nullptr);
        }
        EXPECT_EQ(a.used, 3);
        for (int k = 1; k < n; ++k) {
            SCOPED_TRACE(k);
            const size_t K = static_cast<size_t>(k);
            switch ((k - 1) % 3) {
                case 0:  // 0, -0, 3: the first 0 is the least
                    EXPECT_EQ(a.hi[K], 3);
                    EXPECT_EQ(a.lo[K], 0.0);
                    EXPECT_FALSE(std::signbit(a.lo[K]));
                    break;
                case 1:  // -0, 0, -2: the first 0 was the most until 0 came, and stays
                    EXPECT_EQ(a.hi[K], 0.0);
                    EXPECT_TRUE(std::signbit(a.hi[K]));
                    EXPECT_EQ(a.lo[K], -2);
                    break;
                default:
                    EXPECT_EQ(a.hi[K], big);
                    EXPECT_EQ(a.lo[K], -big);
            }
        }
    }
}

}  // namespace

namespace {

// A field that is not a number, or not a finite one, refuses the text
// whichever variable reads it (weight, frequency, analysis variable), with
// the fields in any order and columns skipped or read twice, in a row whose
// other values are missing or not.
TEST(OverlaySums, BadNumberRefusedInEveryField) {
    struct plan_case {
        std::vector<int> role;
        bool weighted, counted;
    };
    const std::vector<plan_case> plans = {
        {{2, 3, 4}, false, false},      // the fields in the order of the sums
        {{-1, 2, 3, 4}, false, false},  // after a skipped field
        {{0, 2, 3}, true, false},       // weight first
        {{2, 3, 0, 1}, true, true},     // weight and frequency last
        {{4, -1, 2, 3}, false, false},  // another order
        {{1, 3, 2, -1}, false, true},   // frequency first, two variables swapped
        {{2, 3, 3}, false, false},      // a variable read from two fields
    };
    for (const plan_case& c : plans) {
        lfxhost::column_plan plan;
        plan.role = c.role;
        plan.columns = c.role.size();
        plan.n = *std::max_element(c.role.begin(), c.role.end());
        plan.weighted = c.weighted;
        plan.counted = c.counted;
        auto row = [&](size_t bad_at, const std::string& bad, const std::string& other) {
            std::string r;
            for (size_t k = 0; k < plan.columns; ++k)
                r += (k ? "," : "") + (k == bad_at ? bad : other.empty() ? std::to_string(k + 1) : other);
            return r + "\n";
        };
        std::string good;
        for (int i = 0; i < 300; ++i) good += row(plan.columns, "", i % 7 == 0 ? "." : "");
        lfxhost::accumulator a(plan.n);
        ASSERT_TRUE(lfxhost::sum_csv_rows(good.data(), good.size(), plan, 1, a));
        EXPECT_EQ(a.read, 300);
        for (size_t k = 0; k < plan.columns; ++k) {
            if (c.role[k] < 0) continue;
            for (const char* bad : {"x", "1e999", "nan", "-inf", "1..2"}) {
                for (const char* other : {"", "."}) {
                    SCOPED_TRACE(testing::Message() << "field " << k << " of " << plan.columns << ": " << bad
                                                    << ", the others " << (*other ? other : "numbers"));
                    const std::string text = good + row(k, bad, other) + good;
                    lfxhost::accumulator b(plan.n);
                    EXPECT_FALSE(lfxhost::sum_csv_rows(text.data(), text.size(), plan, 1, b));
                }
            }
        }
    }
}

}  // namespace
