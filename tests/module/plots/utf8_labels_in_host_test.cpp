// Labels with characters of two, three and four bytes and with East Asian
// wide characters, through the fitted-model tables, the printer plots and
// the partial regression plots, into the listing, the HTML report and the
// JSON document: every output is UTF-8, no character is cut in two, and the
// columns of a plot and of a table line up in listing columns.  Characters
// and columns are measured with the C library in the C.UTF-8 locale
// (mbrtowc, wcwidth), independently of the code under test.
#include <gtest/gtest.h>
#include <locale.h>

#include <clocale>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "output/output_system.h"
#include "output/output_tree.h"
#include "output/render.h"
#include "program_runner.h"

namespace {

using lfxhost::output::node;

// A text as its characters, each with the listing columns it takes; false
// when the text is not UTF-8.
struct character {
    std::string bytes;
    int columns;
};

bool decode(const std::string& text, std::vector<character>* out) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr)) {
        ADD_FAILURE() << "no C.UTF-8 locale";
        return false;
    }
    locale_t previous = uselocale(utf8);
    std::mbstate_t state{};
    bool ok = true;
    for (size_t i = 0; i < text.size();) {
        wchar_t c = 0;
        const size_t n = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
        if (n == 0 || n > 4) {
            ok = false;
            break;
        }
        const int w = wcwidth(c);
        if (out != nullptr) out->push_back({text.substr(i, n), c == L'\n' || c == L'\f' ? 0 : (w < 1 ? 1 : w)});
        i += n;
    }
    uselocale(previous);
    freelocale(utf8);
    return ok;
}

bool valid_utf8(const std::string& text) { return decode(text, nullptr); }

// The character at each listing column of a line ("" for the second column
// of a wide character).
std::vector<std::string> columns_of(const std::string& line) {
    std::vector<character> chars;
    EXPECT_TRUE(decode(line, &chars)) << line;
    std::vector<std::string> cells;
    for (const character& c : chars) {
        cells.push_back(c.bytes);
        for (int k = 1; k < c.columns; ++k) cells.emplace_back();
    }
    return cells;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

std::string without_blanks(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

struct Utf8Labels : ::testing::Test, lfxtest::program_host {
    Utf8Labels() : program_host("utf8-labels") {}

    // Writes the data set with the labels of y and x and runs the program.
    void run(const std::string& y_label, const std::string& x_label, const std::string& program) {
        const std::string data = dir + "/labelled";
        std::filesystem::create_directories(data);
        std::ofstream(data + "/d.csv") << "y,x\n3.1,8.3\n4.2,8.6\n4.0,10.5\n6.3,11.0\n5.9,12.9\n7.7,14.2\n"
                                          "8.1,16.3\n9.9,17.5\n9.4,18.0\n11.8,20.6\n";
        write_metadata(data + "/d.csv-metadata.json", y_label, x_label);
        lfxtest::run_program_in_process(session, "libname n '" + data + "';\n" + program);
    }
    static void write_metadata(const std::string& path, const std::string& y_label, const std::string& x_label) {
        std::ofstream(path) << "{\"variables\": [{\"name\": \"y\", \"type\": \"numeric\", \"label\": \"" << y_label
                            << "\"}, {\"name\": \"x\", \"type\": \"numeric\", \"label\": \"" << x_label << "\"}]}";
    }
    std::string log() { return session.log().copy(); }
    size_t first_step = 0;  // the steps of the current program
    std::vector<std::vector<std::string>> blocks(const std::string& name) const {
        std::vector<std::vector<std::string>> found;
        auto walk = [&](auto&& self, const node& n) -> void {
            if (n.name == name) found.push_back(n.lines);
            for (const auto& child : n.children) self(self, *child);
        };
        const auto& steps = output->tree().steps;
        for (size_t k = first_step; k < steps.size(); ++k)
            for (const auto& n : steps[k].nodes) walk(walk, *n);
        return found;
    }
};

const std::vector<std::string> labels = {
    "Diameter of the trunk at breast height in inches",      // ASCII, longer than the axis's caption room
    "Größe ÄÖÜ",                                             // two-byte characters
    repeated("µ", 40),                                       // two-byte characters, wrapped in the table
    "Preis € je Einheit und Jahr",                           // three-byte characters
    "𝛼 and 𝛽 weights",                                       // four-byte characters
    "体积立方英尺的测量值体积立方英尺的测量值体积立方英尺",  // wide, longer than the vertical axis
    "가격 😀 원",                                             // Hangul and a wide four-byte emoji
};

// A plot's lines: UTF-8; the axis line and the right frame line at one
// listing column on every line of the plot area; the y label down one
// column, character after character; the x label in the caption, cut
// between characters.
void check_plot(const std::vector<std::string>& plot, const std::string& y_label, const std::string& x_label) {
    std::string text;
    for (const std::string& line : plot) text += line + "\n";
    SCOPED_TRACE(text);
    std::vector<std::vector<std::string>> grid;
    for (const std::string& line : plot) {
        ASSERT_TRUE(valid_utf8(line)) << line;
        grid.push_back(columns_of(line));
    }
    // Frame columns: on each line with two '|', the first and the last
    // stand at the same listing columns as on every other such line.
    int left = -1, right = -1, framed = 0;
    for (const auto& cells : grid) {
        std::vector<int> bars;
        for (size_t c = 0; c < cells.size(); ++c)
            if (cells[c] == "|") bars.push_back(static_cast<int>(c));
        if (bars.size() < 2) continue;
        ++framed;
        if (left < 0) left = bars.front(), right = bars.back();
        EXPECT_EQ(bars.front(), left);
        EXPECT_EQ(bars.back(), right);
    }
    EXPECT_GE(framed, 10);
    // The y label: the leftmost column of the plot holds its characters from
    // the top, blanks left out.
    size_t first = std::string::npos;
    for (const auto& cells : grid)
        for (size_t c = 0; c < cells.size(); ++c)
            if (!cells[c].empty() && cells[c] != " ") {
                first = std::min(first, c);
                break;
            }
    std::string down;
    for (const auto& cells : grid)
        if (first < cells.size() && cells[first] != " ") down += cells[first];
    const std::string label = without_blanks(y_label);
    EXPECT_FALSE(down.empty());
    EXPECT_EQ(label.compare(0, down.size(), down), 0) << "down the axis: " << down;
    EXPECT_GE(down.size(), std::min(label.size(), size_t{20}));
    // The caption: the x label (as much as fits), blanks around it trimmed.
    bool caption = false;
    for (const std::string& line : plot) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        const std::string shown = line.substr(start);
        if (shown.size() >= 6 && x_label.compare(0, shown.size(), shown) == 0) caption = true;
        if (shown.size() >= x_label.size() && shown.compare(0, x_label.size(), x_label) == 0) caption = true;
    }
    EXPECT_TRUE(caption) << "no caption from " << x_label;
}

TEST_F(Utf8Labels, PlotsTablesHtmlAndJsonKeepWholeCharacters) {
    for (const std::string& label : labels) {
        SCOPED_TRACE(label);
        first_step = output->tree().steps.size();
        const size_t listed = output->listing().size();
        run(label, label,
            "options linesize=80 pagesize=40;\n"
            "proc lfx data=n.d lineprinter; model y = x; plot y*x; run;\n"
            "proc lfx data=n.d plots=none; model y = x / partial; run;");
        EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
        const auto plots = blocks("PrintPlot");
        const auto partial = blocks("PartialPlot");
        ASSERT_EQ(plots.size(), 1u) << log();
        ASSERT_EQ(partial.size(), 2u) << log();  // the intercept's and x's
        check_plot(plots[0], label, label);
        check_plot(partial[1], label, label);

        const std::string listing = output->listing().substr(listed);
        EXPECT_TRUE(valid_utf8(listing));
        // The label column of the parameter estimates: every line within the
        // line size, the label's pieces starting at one column, together
        // the whole label.
        std::istringstream lines(listing);
        std::string line, pieces;
        int label_column = -1, tables = 0;
        bool in_table = false;
        while (std::getline(lines, line)) {
            if (!line.empty() && line[0] == '\f') line.erase(0, 1);  // a new page
            const std::vector<std::string> cells = columns_of(line);
            EXPECT_LE(cells.size(), 80u) << line;
            if (line.rfind("Variable", 0) == 0 && line.find("Label") != std::string::npos) {
                label_column = static_cast<int>(columns_of(line.substr(0, line.find("Label"))).size());
                in_table = true;
                pieces.clear();
                continue;
            }
            if (!in_table) continue;
            if (line.empty()) {
                in_table = false;
                ++tables;
                EXPECT_EQ(without_blanks(pieces), without_blanks(label)) << listing;
                continue;
            }
            ASSERT_GT(static_cast<int>(cells.size()), label_column) << line;
            EXPECT_EQ(cells[static_cast<size_t>(label_column) - 1], " ") << line;
            if (line.rfind("Intercept", 0) == 0) continue;
            for (size_t c = static_cast<size_t>(label_column); c < cells.size(); ++c) pieces += cells[c];
        }
        EXPECT_EQ(tables, 2) << listing;  // the parameter estimates of both steps

        const std::string html = lfxhost::output::render_html(output->tree());
        EXPECT_TRUE(valid_utf8(html));
        EXPECT_NE(html.find(label), std::string::npos);
        const std::string json = lfxhost::output::render_json(output->tree());
        EXPECT_TRUE(valid_utf8(json));
        EXPECT_EQ(json.find("\\ufffd"), std::string::npos);
        EXPECT_EQ(json.find("\xEF\xBF\xBD"), std::string::npos);
        EXPECT_NE(json.find(label), std::string::npos);
    }
}

// The symbol of an observation taken from a character value (the PLOT
// symbol variable, the partial plots' ID) is the value's first character,
// whole; a wide first character takes two columns, and a control
// character, which no cell can show, shows as '?'.
TEST_F(Utf8Labels, SymbolsFromValuesAreWholeCharacters) {
    const std::string data = dir + "/symbols";
    std::filesystem::create_directories(data);
    std::ofstream(data + "/d.csv") << "y,x,c\n3.1,8.3,Äpfel\n4.2,8.6,élan\n4.0,10.5,体积\n6.3,11.0,Birne\n"
                                      "5.9,12.9,Äste\n7.7,14.2,ö\n9.0,16.0,𝛼β\n8.2,9.4,\"\tq\"\n";
    const std::set<std::string> expected = {"Ä", "é", "体", "B", "ö", "𝛼", "?"};
    lfxtest::run_program_in_process(session, "options linesize=80 pagesize=40;\nlibname n '" + data +
                                                 "';\nproc lfx data=n.d lineprinter; model y = x; plot y*x=c; run;\n"
                                                 "proc lfx data=n.d plots=none; model y = x / partial; id c; run;");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    auto plots = blocks("PrintPlot");
    const auto partial = blocks("PartialPlot");
    ASSERT_EQ(plots.size(), 1u) << log();
    ASSERT_EQ(partial.size(), 2u) << log();
    plots.push_back(partial[1]);
    for (const auto& plot : plots) {
        std::string text;
        for (const std::string& line : plot) text += line + "\n";
        SCOPED_TRACE(text);
        // What stands between the frame sides of the plot rows.
        std::set<std::string> shown;
        for (const std::string& line : plot) {
            ASSERT_TRUE(valid_utf8(line)) << line;
            const std::vector<std::string> cells = columns_of(line);
            std::vector<size_t> bars;
            for (size_t c = 0; c < cells.size(); ++c)
                if (cells[c] == "|" || cells[c] == "+") bars.push_back(c);
            if (bars.size() < 2) continue;
            for (size_t c = bars.front() + 1; c < bars.back(); ++c)
                if (!cells[c].empty() && cells[c] != " " && cells[c] != "-" && cells[c] != "+" && cells[c] != "|")
                    shown.insert(cells[c]);
        }
        EXPECT_EQ(shown, expected);
    }
}

// What a plot shows between its frame sides, character by character; the
// frame's right side stands at one listing column on every line.
std::multiset<std::string> plotted(const std::vector<std::string>& plot) {
    std::multiset<std::string> shown;
    int right = -1;
    for (const std::string& line : plot) {
        EXPECT_TRUE(valid_utf8(line)) << line;
        const std::vector<std::string> cells = columns_of(line);
        std::vector<size_t> bars;
        for (size_t c = 0; c < cells.size(); ++c)
            if (cells[c] == "|" || cells[c] == "+") bars.push_back(c);
        if (bars.size() < 2 || line.find("-+-") != std::string::npos) continue;
        if (right < 0) right = static_cast<int>(bars.back());
        EXPECT_EQ(static_cast<int>(bars.back()), right) << line;
        for (size_t c = bars.front() + 1; c < bars.back(); ++c)
            if (!cells[c].empty() && cells[c] != " ") shown.insert(cells[c]);
    }
    return shown;
}

// A symbol given by SYMBOL= (PLOT's default symbol, a PAINT symbol) or
// quoted in a request is one character, whole however many bytes it takes:
// the plot cells show it (a wide one over two columns), and the log's PAINT
// notes name it, in valid UTF-8.
TEST_F(Utf8Labels, SymbolsGivenInStatementsAreWholeCharacters) {
    const std::string data = dir + "/given";
    std::filesystem::create_directories(data);
    std::ofstream(data + "/d.csv") << "c,x,y\nA,1,2\nB,3,5\nC,5,3\nD,7,8\nE,9,6\n";
    for (const std::string symbol : {"a", "é", "ö", "漢", "😀"}) {
        SCOPED_TRACE(symbol);
        first_step = output->tree().steps.size();
        const size_t logged = log().size();
        const std::string q = "'" + symbol + "'";
        lfxtest::run_program_in_process(
            session, "options linesize=80 pagesize=40;\nlibname n '" + data +
                         "';\nproc lfx data=n.d lineprinter; id c; model y = x;\nplot y*x / symbol=" + q +
                         ";\nplot y*x=" + q + " / symbol='o';\npaint x > 4 / symbol=" + q + ";\nplot y*x;\nrun;\n");
        const std::string notes = log().substr(logged);
        EXPECT_TRUE(valid_utf8(notes));
        EXPECT_EQ(notes.find("ERROR"), std::string::npos) << notes;
        EXPECT_NE(notes.find("Observation 3 (C) has the paint symbol '" + symbol + "'."), std::string::npos) << notes;
        EXPECT_NE(notes.find("3 observations were painted with the symbol '" + symbol + "'."), std::string::npos)
            << notes;
        const auto plots = blocks("PrintPlot");
        ASSERT_EQ(plots.size(), 3u) << notes;
        const std::multiset<std::string> all = {symbol, symbol, symbol, symbol, symbol};
        EXPECT_EQ(plotted(plots[0]), all);  // SYMBOL=
        EXPECT_EQ(plotted(plots[1]), all);  // a quoted request symbol
        const std::multiset<std::string> painted = {symbol, symbol, symbol, "o", "o"};
        EXPECT_EQ(plotted(plots[2]), painted);  // PAINT over the default symbol
    }
}

// A wide symbol whose right-hand cell holds another symbol has no room: it
// shows as '?', as two symbols in one cell do, and the row keeps its
// columns; one with room beside it shows whole.
TEST_F(Utf8Labels, AWideSymbolWithoutRoomClashes) {
    const std::string data = dir + "/adjacent";
    std::filesystem::create_directories(data);
    // x = 1 and 1.125 fall in neighbouring cells of an axis from 1 to 9 in
    // eight columns a unit.
    std::ofstream(data + "/d.csv") << "c,x,y\n漢,1,2\nB,1.125,2\n字,5,5\nD,9,8\n";
    lfxtest::run_program_in_process(session, "options linesize=80 pagesize=40;\nlibname n '" + data +
                                                 "';\nproc lfx data=n.d lineprinter; model y = x; plot y*x=c; run;\n");
    const auto plots = blocks("PrintPlot");
    ASSERT_EQ(plots.size(), 1u) << log();
    EXPECT_EQ(plotted(plots[0]), (std::multiset<std::string>{"?", "B", "字", "D"}));
    bool beside = false;
    for (const std::string& line : plots[0]) beside = beside || line.find("?B") != std::string::npos;
    EXPECT_TRUE(beside);
}

// A character value longer than its variable's length (in bytes) is cut
// between characters: in the OUTPUT data set that copies it and in the
// partial plots' ID column.
TEST_F(Utf8Labels, CharacterValuesAreCutBetweenCharacters) {
    const std::string data = dir + "/values";
    std::filesystem::create_directories(data);
    std::ofstream(data + "/d.csv") << "y,x,c\n3.1,8.3,Größe\n4.2,8.6,µµµ\n4.0,10.5,ab体\n6.3,11.0,Birne\n";
    std::ofstream(data + "/d.csv-metadata.json")
        << R"({"variables": [{"name": "y", "type": "numeric"}, {"name": "x", "type": "numeric"},
              {"name": "c", "type": "character", "length": 4}]})";
    // At most four bytes, ending after a whole character.
    const std::vector<std::string> expected = {"Grö", "µµ", "ab", "Birn"};
    lfxtest::run_program_in_process(session, "libname n '" + data +
                                                 "';\nproc lfx data=n.d plots=none; model y = x / partial partialdata; "
                                                 "id c; output out=o p=p; run;");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    std::ifstream written(dir + "/work/o.csv");
    std::string line;
    std::vector<std::string> copied;
    std::getline(written, line);  // the header
    while (std::getline(written, line)) {
        EXPECT_TRUE(valid_utf8(line)) << line;
        const size_t second = line.find(',', line.find(',') + 1);
        copied.push_back(line.substr(second + 1, line.find(',', second + 1) - second - 1));
    }
    EXPECT_EQ(copied, expected);
    const std::string json = lfxhost::output::render_json(output->tree());
    EXPECT_TRUE(valid_utf8(json));
    for (const std::string& value : expected) EXPECT_NE(json.find("\"" + value + "\""), std::string::npos) << value;
}

}  // namespace
