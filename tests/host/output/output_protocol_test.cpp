// Tables, matrices, lists, titles, levels and graphs sent through the output
// protocol by module code, checked in the output tree, the listing, the HTML
// and the JSON.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "contract/missing.h"
#include "output_fixture.h"

namespace {

using lfxtest::client;
using lfxtest::output_fixture;
namespace key = lfx::pxo_key;
namespace op = lfx::pxo_op;

// The name is a fixed field without a terminator: a shorter initialiser such as {'a'} leaves zero
// bytes behind it, and a full one such as Intercep uses all 8 characters.
struct estimates_row {
    char name[8];
    int32_t df;
    double estimate;
    double p;
};

// A parameter-estimates table sent as reporting code sends one.
void send_estimates(client& c, const char* label, const std::vector<estimates_row>& rows) {
    // These four variables are the column slots. The loop below copies each row into them and
    // sends it, so they have to live as long as the table is open.
    char name[8];
    int32_t df = 0;
    double estimate = 0, p = 0;
    void* data = c.create("data", "ParameterEstimates", label);
    c.column(data, 6, "Variable", name, "Variable", 8);
    c.column(data, 3, "DF", &df);
    c.column(data, 5, "Estimate", &estimate, "Parameter Estimate");
    c.column(data, 5, "Probt", &p, "Pr > |t|");
    // The tables built by hand in the tests below go straight from their last column to apply(),
    // without this request.
    lfx::pxo_send(data, op::end_columns, 0, nullptr);
    void* bound = c.apply(data, "Vesk.LFX.ParameterEstimates");
    for (const estimates_row& r : rows) {
        // Copies 8 bytes whatever they hold, since the field may have no terminator.
        std::memcpy(name, r.name, 8);
        df = r.df;
        estimate = r.estimate;
        p = r.p;
        c.row(data);
    }
    c.finish(data, bound);
}

// The graphics query is answered on only where a graph can be seen: an HTML
// report, or graph data asked for in the JSON document.
TEST(OutputGraphicsAnswer, OnOnlyWhereAGraphCanBeSeen) {
    // One row for each combination of destinations, with the answer expected from the graphics
    // query.
    struct destination_case {
        const char* what;
        bool html, json, graph_data, expected;
    };
    for (const destination_case& c : {destination_case{"listing only", false, false, false, false},
                                      destination_case{"--html", true, false, false, true},
                                      destination_case{"--json", false, true, false, false},
                                      destination_case{"--json --graphs", false, true, true, true},
                                      destination_case{"--html --json", true, true, false, true}}) {
        // A session and output system of its own for each case, because the settings are handed
        // over when the output system is built.
        lfxhost::session session;
        session.log().open("/dev/null", nullptr);
        lfxhost::output::settings s;
        s.keep_listing = true;
        // The answer turns on whether a path is given; nothing in this test reads a report back.
        if (c.html) s.html_path = "/nonexistent/r.html";
        if (c.json) s.json_path = "/nonexistent/r.json";
        s.graph_data = c.graph_data;
        lfxhost::output::output_system output(session, s);
        // Starts as the opposite of the expected answer, so a step whose body did not run, or a
        // query that did not get that far, fails the check.
        bool graphics = !c.expected;
        lfxhost::program_item step;
        step.procedure = "LFX";
        session.run_in_step(step, [&] {
            mcn_main(session.context(), &session);
            client k;
            k.start("The LFX Procedure");
            lfx::pxo_attribute q[] = {lfx::cell_flag(key::graphics_on, false)};
            EXPECT_GE(lfx::pxo_query(k.manager, q), 0);
            // The query answers in the cell it was sent with: the flag goes out as false and is
            // read back here.
            graphics = q[0].value.small.flag != 0;
            lfx::pxo_close(k.manager);
        });
        EXPECT_EQ(graphics, c.expected) << c.what;
        // The session is destroyed at the end of this pass, so the global is cleared first, as the
        // fixture's destructor does.
        lfx::globals::host_context = nullptr;
    }
}

// One table is read three ways. The listing and the HTML show formatted values, while the JSON
// keeps the full number: a probability of 1e-9 is <.0001 in the first two and exactly 1e-9 in the
// third, and 0.012345 is shown as .0123.
TEST_F(output_fixture, TableAppearsAlikeInListingHtmlAndJson) {
    bool graphics = false;
    const auto outcome = run([&] {
        client c;
        c.start("The LFX Procedure");
        lfx::pxo_attribute q[] = {lfx::cell_flag(key::graphics_on, false)};
        lfx::pxo_query(c.manager, q);
        graphics = q[0].value.small.flag != 0;
        // The three rows cover a name that fills its field, a blank-padded name with ordinary
        // values, and the two sorts of missing value.
        send_estimates(c, "Parameter Estimates",
                       {{{'I', 'n', 't', 'e', 'r', 'c', 'e', 'p'}, 1, 12.345678912, 1e-9},
                        {{'x', '1', ' ', ' ', ' ', ' ', ' ', ' '}, 1, -0.5, 0.012345},
                        {{'x', '2', ' ', ' ', ' ', ' ', ' ', ' '}, 1, lfx::missing_dot(), lfx::missing_value('A')}});
        lfx::pxo_close(c.manager);
    });
    EXPECT_EQ(outcome.return_code, 0);
    EXPECT_FALSE(graphics);  // a listing-only run shows no graph

    const auto j = json();
    ASSERT_EQ(j["steps"].size(), 1u);
    EXPECT_EQ(j["steps"][0]["procedure"], "LFX");
    EXPECT_EQ(j["steps"][0]["rc"], 0);
    const auto& table = j["steps"][0]["output"][0];
    EXPECT_EQ(table["type"], "table");
    EXPECT_EQ(table["name"], "ParameterEstimates");
    EXPECT_EQ(table["template"], "Vesk.LFX.ParameterEstimates");
    ASSERT_EQ(table["columns"].size(), 4u);
    EXPECT_EQ(table["columns"][0]["kind"], "text");
    EXPECT_EQ(table["columns"][1]["kind"], "integer");
    EXPECT_EQ(table["columns"][2]["label"], "Parameter Estimate");
    const auto& rows = table["rows"];
    ASSERT_EQ(rows.size(), 3u);
    // All 8 characters come through although no terminator follows them; the neighbouring fields
    // must not leak into the name.
    EXPECT_EQ(rows[0]["Variable"], "Intercep");
    EXPECT_EQ(rows[0]["Probt"].get<double>(), 1e-9);
    EXPECT_EQ(rows[0]["Estimate"].get<double>(), 12.345678912);
    // An ordinary missing value is null in JSON, whereas a special one keeps its letter as the
    // text .A, so the two can be told apart.
    EXPECT_TRUE(rows[2]["Estimate"].is_null());
    EXPECT_EQ(rows[2]["Probt"], ".A");

    const std::string& listing = output->listing();
    EXPECT_NE(listing.find("The LFX Procedure"), std::string::npos);
    EXPECT_NE(listing.find("<.0001"), std::string::npos);
    EXPECT_NE(listing.find(".0123"), std::string::npos);
    EXPECT_NE(listing.find("12.345679"), std::string::npos);  // eight significant digits
    EXPECT_NE(listing.find("Pr > |t|"), std::string::npos);

    const std::string h = html();
    EXPECT_NE(h.find("&lt;.0001"), std::string::npos);
    // The bracket on each side ties the match to the whole text of an element: .01234 or 0.0123
    // would not pass.
    EXPECT_NE(h.find(">.0123<"), std::string::npos);
    EXPECT_NE(h.find(">12.345679<"), std::string::npos);
}

// Forty numeric columns cannot stand side by side in 64 characters, so the table is cut into
// panels, each with the row's name in front. The test checks that no line is too long, that no
// column or final value is lost, and that the name is repeated.
TEST_F(output_fixture, WideTableIsPanelledWithinTheLineSize) {
    session.options().linesize = 64;
    session.options().pagesize = 20;
    constexpr int columns = 40;
    run([&] {
        client c;
        c.start("Wide");
        char name[8] = {'o', 'b', 's', ' ', ' ', ' ', ' ', ' '};
        double values[columns];
        void* data = c.create("data", "Wide", "A wide table");
        c.column(data, 6, "Obs", name, "Observation", 8);
        std::vector<std::string> names;
        // The names are complete before the first c_str() is taken, since a growing vector moves
        // its strings and would leave earlier pointers dangling.
        for (int k = 0; k < columns; ++k) names.push_back("Column" + std::to_string(k + 1));
        for (int k = 0; k < columns; ++k) c.column(data, 5, names[k].c_str(), &values[k]);
        void* bound = c.apply(data, "Vesk.LFX.NoSuchTemplate");
        for (int r = 0; r < 12; ++r) {
            // Changes the fourth letter, giving obsA for the first row up to obsL for the twelfth;
            // obsL therefore marks the last row wherever it is printed.
            name[3] = static_cast<char>('A' + r);
            // Each cell gets a number of its own, and .125 is exact in binary. The last row and
            // column hold 1000 * 11 + 39 + 0.125 = 11039.125, the value searched for below.
            for (int k = 0; k < columns; ++k) values[k] = 1000.0 * r + k + 0.125;
            c.row(data);
        }
        c.finish(data, bound);
    });
    const std::string& listing = output->listing();
    std::istringstream in(listing);
    std::string line;
    int longest = 0;
    while (std::getline(in, line)) {
        // Lines are split at newlines only, so a form feed sticks to the first line of its page
        // and would make a full line count as 65.
        if (!line.empty() && line[0] == '\f') line.erase(0, 1);  // a page break is not a column
        longest = std::max(longest, static_cast<int>(line.size()));
    }
    EXPECT_LE(longest, 64);
    for (int k = 1; k <= columns; ++k) EXPECT_NE(listing.find("Column" + std::to_string(k)), std::string::npos) << k;
    // Every value of the last row and column is there, and the stub repeats.
    EXPECT_NE(listing.find("11039.125"), std::string::npos);
    // With 20 lines to a page the panels spread over several pages: at least two form feeds are
    // wanted.
    EXPECT_GT(std::count(listing.begin(), listing.end(), '\f'), 1);
    size_t stubs = 0;
    // Each hit is one more panel that shows the last row, so more than two hits mean at least
    // three panels carry the name.
    for (size_t at = listing.find("obsL"); at != std::string::npos; at = listing.find("obsL", at + 1)) ++stubs;
    EXPECT_GT(stubs, 2u);
}

// Row names of 32 characters take more than half a 64-character line; they
// still head every panel, so no panel shows numbers without their rows.  The
// collinearity table's rows are numbered: the number heads every panel.
TEST_F(output_fixture, RowIdentifiersRepeatInEveryPanel) {
    // The pages are long here because the test is about panels across the line, not about page
    // breaks.
    session.options().linesize = 64;
    session.options().pagesize = 200;
    constexpr int columns = 6;
    run([&] {
        client c;
        c.start("Long names");
        // The field is exactly as long as the names put into it: 28 letters and underscores plus
        // four digits make 32, which leaves no room for a terminator.
        char name[32];
        int32_t number = 0;
        double values[columns];
        std::vector<std::string> names;
        // The headings are 32 characters long as well, so a name and a few columns already
        // overfill the line and force panels.
        for (int k = 0; k < columns; ++k) names.push_back("a_very_long_regressor_name_y" + std::to_string(1000 + k));
        void* named = c.create("data", "Named", "Named rows");
        c.column(named, 6, "Variable", name, "Variable", 32);
        for (int k = 0; k < columns; ++k) c.column(named, 5, names[k].c_str(), &values[k]);
        void* bound = c.apply(named, "Vesk.LFX.NoSuchTemplate");
        for (int r = 0; r < 3; ++r) {
            // One byte more than the field, for the terminator that snprintf writes; the copy
            // below takes only the first 32.
            char text[33];
            std::snprintf(text, sizeof text, "a_very_long_regressor_name_x%04d", r);
            std::memcpy(name, text, sizeof name);
            // The fraction marks the table: .125 here and .375 in the numbered one, which lets the
            // checks below tell from a printed line which table it belongs to.
            for (int k = 0; k < columns; ++k) values[k] = 1000.0 * r + k + 0.125;
            c.row(named);
        }
        c.finish(named, bound);
        void* numbered = c.create("data", "CollinDiag", "Numbered rows");
        c.column(numbered, 3, "Number", &number);
        // The same variables serve as slots again; the first table is finished by now, and its
        // rows were taken when they were sent.
        for (int k = 0; k < columns; ++k) c.column(numbered, 5, names[k].c_str(), &values[k]);
        bound = c.apply(numbered, "Vesk.LFX.CollinDiag");
        for (int r = 0; r < 3; ++r) {
            // Rows are numbered 7, 8 and 9 rather than from 1, so the number expected at the start
            // of a line is not simply the row's position.
            number = r + 7;
            for (int k = 0; k < columns; ++k) values[k] = 1000.0 * r + k + 0.375;
            c.row(numbered);
        }
        c.finish(numbered, bound);
    });
    std::istringstream in(output->listing());
    std::string line;
    int named_lines = 0, numbered_lines = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '\f') line.erase(0, 1);
        EXPECT_LE(static_cast<int>(line.size()), 64) << line;
        if (line.find(".125") != std::string::npos) {
            ++named_lines;
            // A search that may only match at position 0 is a test for how the line starts. The
            // last digit is left off, so one prefix covers the rows 0000 to 0002.
            EXPECT_EQ(line.rfind("a_very_long_regressor_name_x000", 0), 0u) << line;
        }
        if (line.find(".375") != std::string::npos) {
            ++numbered_lines;
            // The row number is right-aligned in six characters, five blanks and the digit, at the
            // very start of the line.
            EXPECT_TRUE(line.rfind("     7", 0) == 0 || line.rfind("     8", 0) == 0 || line.rfind("     9", 0) == 0)
                << line;
        }
    }
    EXPECT_GE(named_lines, 6);  // three rows in at least two panels
    EXPECT_GE(numbered_lines, 6);
}

// A cell far wider than the line has to be wrapped: between words where they fit, and inside the
// one word that does not.
TEST_F(output_fixture, LongCellTextWrapsWithoutLoss) {
    session.options().linesize = 64;
    std::string long_text;
    for (int i = 0; i < 30; ++i) long_text += "word" + std::to_string(i) + " ";
    long_text += std::string(80, 'z');  // one word longer than the line
    // Ten words of 6 characters with their blank, twenty of 7 and the 80 z's make 60 + 140 + 80 =
    // 280, which fits the 320-character field.
    ASSERT_LT(long_text.size(), 320u);
    run([&] {
        client c;
        c.start("Long");
        char text[320];
        // Blanks first, then the text over them, so that the 40 characters left over are padding
        // rather than stray bytes.
        std::memset(text, ' ', sizeof text);
        std::memcpy(text, long_text.data(), long_text.size());
        double v = 1.5;
        void* data = c.create("data", "Notes", "Notes");
        c.column(data, 6, "Text", text, "Text", 320);
        c.column(data, 5, "Value", &v);
        void* bound = c.apply(data, "Vesk.LFX.Notes");
        c.row(data);
        c.finish(data, bound);
    });
    std::istringstream in(output->listing());
    std::string line, joined;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '\f') line.erase(0, 1);
        EXPECT_LE(line.size(), 64u) << line;
        // The lines are joined without a separator, so the pieces of the table can be searched as
        // one string.
        joined += line;
    }
    for (int i = 0; i < 30; ++i) EXPECT_NE(joined.find("word" + std::to_string(i)), std::string::npos) << i;
    size_t zs = 0;
    // The z's are counted, not searched for as a single run, because blanks or other text may come
    // between the pieces of the broken word.
    for (char ch : joined) zs += ch == 'z';
    EXPECT_EQ(zs, 80u);
    EXPECT_NE(joined.find("1.5"), std::string::npos);
}

// One output system takes three steps in turn: a failure that is tolerated, one that ends the
// step, and a request with an unknown operation. The output of each step stays in the tree under
// its own index.
TEST_F(output_fixture, FailedOperationEndsTheStepUnlessTolerated) {
    // The status has its top bit set, so as a 32-bit signed number it is negative; the cast states
    // that conversion.
    output->fail_operation(op::add_row, static_cast<int32_t>(0x8001F835u));  // tolerated (bits above 21 differ)
    auto outcome = run([&] {
        client c;
        c.start("Tolerated");
        send_estimates(c, "First", {{{'a'}, 1, 1, 0.5}, {{'b'}, 1, 2, 0.5}});
    });
    // The step goes on; its warning gives it return code 4.
    EXPECT_EQ(outcome.return_code, 4);
    EXPECT_NE(log().find("WARNING: The output system could not complete a request (status 0x8001F835)"),
              std::string::npos);
    // Two rows were sent and one is there: the failed request loses its own row, and the rest of
    // the table goes on.
    EXPECT_EQ(json()["steps"][0]["output"][0]["rows"].size(), 1u);

    // This status is not a tolerated one. The third argument is given this time, unlike in the
    // call above.
    output->fail_operation(op::add_row, static_cast<int32_t>(0x80008001u), 1);
    bool after = false;
    outcome = run([&] {
        client c;
        c.start("Failing");
        send_estimates(c, "Second", {{{'a'}, 1, 1, 0.5}, {{'b'}, 1, 2, 0.5}});
        // Reached only if send_estimates returns. The flag staying false shows that the step was
        // left from inside the failing request.
        after = true;
    });
    EXPECT_EQ(outcome.return_code, 120);
    EXPECT_FALSE(after);
    EXPECT_NE(log().find("ERROR: A host request failed with status 0x80008001."), std::string::npos);
    // The second run of this test is the second step, hence index 1; its return code is recorded
    // in the document as well as in the outcome.
    EXPECT_EQ(json()["steps"][1]["rc"], 120);

    // An operation that no class knows ends the step the same way.
    outcome = run([&] {
        client c;
        c.start("Unknown");
        // Sent to a valid manager, so it is the operation number, not the handle, that is refused.
        lfx::pxo_send(c.manager, 9999, 0, nullptr);
    });
    EXPECT_EQ(outcome.return_code, 120);
}

// The same hostile text goes in as a title, a table label and a text block, and a tag goes in as a
// cell value. HTML must show all of them as characters, and JSON must give them back unchanged.
TEST_F(output_fixture, TextFromDataIsEscaped) {
    const char* nasty = "</table><script>alert(1)</script>\"&'";
    run([&] {
        client c;
        c.start(nasty);
        send_estimates(c, nasty, {{{'<', 'b', '>'}, 1, 1, 0.5}});
        lfx::pxo_attribute text[] = {lfx::cell_string(key::text, lfx::make_label_string(nasty, -1)),
                                     lfx::cell_character(key::justification, 'l'), lfx::cell_integer(key::key_371, 1)};
        lfx::pxo_send(c.manager, op::add_text, text);
    });
    const std::string h = html();
    EXPECT_EQ(h.find("<script>"), std::string::npos);
    // This searches the whole page, so it also fails if the HTML writer itself puts a tag directly
    // after a closing table tag, with no line break between.
    EXPECT_EQ(h.find("</table><"), std::string::npos);
    // All five special characters occur in the text, so each one's escaped form is checked, the
    // apostrophe's as &#39;.
    EXPECT_NE(h.find("&lt;/table&gt;&lt;script&gt;alert(1)&lt;/script&gt;&quot;&amp;&#39;"), std::string::npos);
    EXPECT_NE(h.find("&lt;b&gt;"), std::string::npos);
    const auto j = json();
    EXPECT_EQ(j["steps"][0]["output"][0]["label"], nasty);
    // The five zero bytes that fill the rest of the name field are not part of the value.
    EXPECT_EQ(j["steps"][0]["output"][0]["rows"][0]["Variable"], "<b>");
}

// The step leaves four items at the top level, in the order sent: the model level, the hidden
// table with the graph's data, the graph, and a graph without data. The indexes in the checks
// below depend on that order.
TEST_F(output_fixture, LevelsTitlesMatricesListsAndGraphs) {
    run([&] {
        client c;
        c.start("Procedure");
        // A model level with a title line; tables inside it.
        lfx::pxo_attribute level[] = {lfx::cell_new_handle(key::new_handle),
                                      lfx::cell_string(key::name, lfx::make_string("MODEL1", -1)),
                                      lfx::cell_string(key::label, lfx::make_string("MODEL1", -1)),
                                      lfx::cell_flag(key::typed_level, true),
                                      lfx::cell_string(key::level_type, lfx::make_string("Model", -1)),
                                      lfx::cell_flag(key::model_level, true),
                                      lfx::cell_integer(key::char_width, 32)};
        lfx::pxo_send(c.manager, op::create_group, level);
        // The level's handle is needed only to close it. What follows is still sent to the manager
        // and lands inside the level because the level is open.
        void* model = level[0].value.address;
        c.set_title(2, "Model: MODEL1");

        // A symmetric matrix as its packed lower triangle ("sb").
        const double packed[] = {4, 2, 5, 1, 3, 6};
        // Three names in fields of 8 characters laid end to end, Intercep, x1 and y, with blanks
        // as padding. The stride and the width are therefore both 8, and one array names the rows
        // and the columns alike.
        const char names[] = "Intercepx1      y       ";
        const int32_t format = 98;
        lfx::pxo_attribute m[] = {lfx::cell_string(key::template_name, lfx::make_string("Vesk.LFX.CrossProducts", -1)),
                                  lfx::cell_string(key::name, lfx::make_string("CrossProducts", -1)),
                                  lfx::cell_string(key::label, lfx::make_string("Crossproducts", -1)),
                                  lfx::cell_address(key::matrix_values, lfx::pxo_type::doubles, packed),
                                  lfx::cell_integer(key::matrix_rows, 3),
                                  lfx::cell_integer(key::matrix_columns, 3),
                                  lfx::cell_address(key::column_names, lfx::pxo_type::fields, names),
                                  lfx::cell_integer(key::column_name_stride, 8),
                                  lfx::cell_integer(key::column_name_width, 8),
                                  lfx::cell_address(key::row_names, lfx::pxo_type::fields, names),
                                  lfx::cell_integer(key::row_name_stride, 8),
                                  lfx::cell_integer(key::row_name_width, 8),
                                  lfx::cell_text(key::storage_code, "sb", 2),
                                  lfx::cell_integer(key::key_278, 12),
                                  lfx::cell_address(key::format_code, lfx::pxo_type::integer_address, &format),
                                  lfx::cell_address(key::row_labels, lfx::pxo_type::fields, nullptr),
                                  lfx::cell_integer(key::key_280, 1)};
        lfx::pxo_send(c.manager, op::add_matrix, m);

        // A label/value list.
        void* factoid = c.create("factoid", "ModelInfo", "Model Information", "Common.Factoid");
        // An entry is a label and a value sent together; the value may be text, as here, or a
        // number, as in the next one.
        lfx::pxo_attribute e1[] = {lfx::cell_string(key::label, lfx::make_string("Dependent Variable", -1)),
                                   lfx::cell_string(key::value, lfx::make_string("y", -1))};
        lfx::pxo_send(factoid, op::add_entry, e1);
        lfx::pxo_attribute e2[] = {lfx::cell_string(key::label, lfx::make_string("Root MSE", -1)),
                                   lfx::cell_number(key::value, 1.25)};
        lfx::pxo_send(factoid, op::add_entry, e2);
        lfx::pxo_send(factoid, op::end_table, 0, nullptr);
        // A level left empty (its tables were skipped).
        lfx::pxo_attribute empty[] = {lfx::cell_new_handle(key::new_handle),
                                      lfx::cell_string(key::name, lfx::make_string("Skipped", -1)),
                                      lfx::cell_string(key::label, lfx::make_string("Nothing Here", -1))};
        lfx::pxo_send(c.manager, op::create_group, empty);
        // Closed while the model level is still open, so the empty level is that level's third
        // child and not an item of the step.
        lfx::pxo_close(empty[0].value.address);
        // From here on output goes to the step's top level again.
        lfx::pxo_close(model);

        // After the level: the title line 2 reset, then a graph from hidden data.
        lfx::pxo_attribute reset[] = {lfx::pxo_cell(0xFFFF, 0xFFFF), lfx::cell_integer(key::title_reset, 2)};
        lfx::pxo_send(c.manager, op::set_context, reset);
        double x = 0, y = 0;
        void* data = c.create("data", "FitData", "fit");
        c.column(data, 5, "x", &x);
        c.column(data, 5, "y", &y);
        // The slot receives the reference to the table's data when the template is applied. Its
        // address is passed on below as a list of one, which is how the graph finds its rows.
        void* reference = nullptr;
        void* bound = c.apply(data, "Vesk.LFX.Graphics.Fit", &reference);
        for (int i = 0; i < 5; ++i) {
            x = i;
            y = i * i;
            c.row(data);
        }
        c.finish(data, bound);
        // A dynamic variable is two cells in a row, its name and then its value, so their order in
        // the array matters.
        lfx::pxo_attribute g[] = {lfx::cell_string(key::name, lfx::make_string("FitPlot", -1)),
                                  lfx::cell_string(key::label, lfx::make_string("Fit Plot", -1)),
                                  lfx::cell_string(key::template_name, lfx::make_string("Vesk.LFX.Graphics.Fit", -1)),
                                  lfx::cell_counted(key::data_references, lfx::pxo_type::reference_list, 1, &reference),
                                  lfx::cell_string(key::dynamic_name, lfx::make_string("_DEPNAME", -1)),
                                  lfx::cell_string(key::value, lfx::make_string("y", -1))};
        lfx::pxo_send(c.manager, op::render_graph, g);
        // Neither data references nor dynamic variables: a graph that has nothing to draw.
        lfx::pxo_attribute none[] = {
            lfx::cell_string(key::name, lfx::make_string("Panel", -1)),
            lfx::cell_string(key::template_name, lfx::make_string("Vesk.LFX.Graphics.Panel", -1))};
        lfx::pxo_send(c.manager, op::render_graph, none);
        lfx::pxo_close(c.manager);
    });
    const auto out = json()["steps"][0]["output"];
    ASSERT_EQ(out.size(), 4u);
    const auto& level = out[0];
    EXPECT_EQ(level["type"], "level");
    EXPECT_EQ(level["level_type"], "Model");
    ASSERT_EQ(level["children"].size(), 3u);
    EXPECT_EQ(level["children"][2]["name"], "Skipped");  // the JSON keeps the empty level
    const auto& matrix = level["children"][0];
    EXPECT_EQ(matrix["type"], "matrix");
    EXPECT_EQ(matrix["titles"], nlohmann::json::array({"Procedure", "Model: MODEL1"}));
    EXPECT_EQ(matrix["rows"][0]["Row"], "Intercep");
    // Row i, column j of the triangle is at i(i+1)/2 + j when j is not above i, and otherwise the
    // two are swapped. Row 0, column y is thus read as (2, 0), place 3, which holds 1.
    EXPECT_EQ(matrix["rows"][0]["y"], 1.0);  // element (2, 0) of the packed triangle
    // (2, 1) is at place 3 + 1 = 4 and holds 3; the diagonal (1, 1) in the next line is at place 1
    // + 1 = 2 and holds 5.
    EXPECT_EQ(matrix["rows"][2]["x1"], 3.0);
    EXPECT_EQ(matrix["rows"][1]["x1"], 5.0);
    const auto& list = level["children"][1];
    EXPECT_EQ(list["type"], "factoid");
    // The number stays a number in JSON even though the entry above it holds text.
    EXPECT_EQ(list["rows"][1]["Value"], 1.25);
    EXPECT_EQ(out[1]["name"], "FitData");  // the graph's data, kept as a hidden table
    EXPECT_EQ(out[1]["hidden"], true);
    EXPECT_EQ(out[1]["rows"].size(), 5u);
    const auto& graph = out[2];
    EXPECT_EQ(graph["type"], "graph");
    EXPECT_EQ(graph["titles"], nlohmann::json::array({"Procedure"}));
    // The graph's data are the hidden table's rows, written before it: the
    // graph names the table's place in the step's output instead of
    // writing them again.
    EXPECT_FALSE(graph.contains("rows"));
    EXPECT_FALSE(graph.contains("data"));
    // The 1 is the place of FitData in the step's output, counted from 0 with the model level
    // first; an item added before the table would change it.
    EXPECT_EQ(graph["data_from"], nlohmann::json::array({1}));
    EXPECT_EQ(graph["columns"].size(), 2u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out[1]["rows"][i]["x"], i);
        EXPECT_EQ(out[1]["rows"][i]["y"], i * i);
    }
    EXPECT_EQ(graph["dynamics"]["_DEPNAME"], "y");
    EXPECT_EQ(out[3]["template"], "Vesk.LFX.Graphics.Panel");
    EXPECT_EQ(out[3]["data"], nlohmann::json::object());  // a graph without data
    const std::string h = html();
    // The graph with data is drawn with circles, while the one without is represented by its
    // template's name.
    EXPECT_NE(h.find("<circle"), std::string::npos);
    EXPECT_NE(h.find("Graph Vesk.LFX.Graphics.Panel"), std::string::npos);
    EXPECT_EQ(h.find("Nothing Here"), std::string::npos);  // HTML leaves it out
    const std::string& listing = output->listing();
    EXPECT_NE(listing.find("Model: MODEL1"), std::string::npos);
    EXPECT_NE(listing.find("Root MSE"), std::string::npos);
}

// A byte switch among a graph's dynamic variables, given alone or in a block
// of them, is a number as it is in a table: the JSON document writes 0 or 1
// (never a text holding the byte), and the document holds no control
// character.
TEST_F(output_fixture, GraphByteSwitchesAreNumbers) {
    // Two switches are given as cells of their own and two inside a block, one on and one off each
    // way, so both routes are checked with 0 as well as 1.
    run([&] {
        client c;
        c.start("Procedure");
        // Four cells make two pairs of name and value. The outer list holds only this array's
        // address and the count, so the array must outlive the request.
        const lfx::pxo_attribute block[] = {lfx::cell_string(key::dynamic_name, lfx::make_string("_InBlockOn", -1)),
                                            lfx::cell_character(key::value, 1),
                                            lfx::cell_string(key::dynamic_name, lfx::make_string("_InBlockOff", -1)),
                                            lfx::cell_character(key::value, 0)};
        lfx::pxo_attribute g[] = {
            lfx::cell_string(key::name, lfx::make_string("Panel", -1)),
            lfx::cell_string(key::template_name, lfx::make_string("Vesk.LFX.Graphics.Panel", -1)),
            lfx::cell_string(key::dynamic_name, lfx::make_string("_On", -1)),
            lfx::cell_character(key::value, 1),
            lfx::cell_string(key::dynamic_name, lfx::make_string("_Off", -1)),
            lfx::cell_character(key::value, 0),
            lfx::cell_counted(key::dynamic_block, lfx::pxo_type::cell_block, 4, block)};
        lfx::pxo_send(c.manager, op::render_graph, g);
        lfx::pxo_close(c.manager);
    });
    // The text is kept beside the parsed form, because parsing turns an escaped control character
    // back into the byte and would hide it.
    const std::string document = lfxhost::output::render_json(output->tree());
    // Taken as a copy: the parsed document is a temporary that is gone after this line.
    const auto dynamics = nlohmann::json::parse(document)["steps"][0]["output"][0]["dynamics"];
    for (const auto& [name, expected] : {std::pair{"_On", 1}, {"_Off", 0}, {"_InBlockOn", 1}, {"_InBlockOff", 0}}) {
        SCOPED_TRACE(name);
        // Stricter than comparing the value, as it also refuses 1.0 and a boolean.
        ASSERT_TRUE(dynamics[name].is_number_integer()) << dynamics[name];
        EXPECT_EQ(dynamics[name], expected);
    }
    // Newline is the one control character let through; the line after looks for the others in
    // their escaped form.
    for (const char ch : document) EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n') << int{ch};
    EXPECT_EQ(document.find("\\u00"), std::string::npos);
}

// Each storage code is sent as a matrix of 2 rows and 3 columns and read back cell by cell from
// the JSON.
TEST_F(output_fixture, MatrixStorageCodes) {
    // 2 x 3 tables: packed symmetric ("sb", "sf"), packed lower triangle
    // ("lf"), full by rows with a row stride ("rf").
    const double packed[] = {1, 2, 3, 4, 5, 6};
    // Each row takes four places for three values. The 99 is filler and would turn up in the
    // second row if the stride were ignored: 99, 4, 5 instead of 4, 5, 6.
    const double full[] = {1, 2, 3, 99, 4, 5, 6, 99};
    struct storage_case {
        const char* code;
        const double* values;
        // Left out of the request when 0. The first case gives one for packed storage and expects
        // the same table as the second, which gives none.
        int stride;
        std::vector<std::vector<double>> expected;  // NaN: blank, null in JSON
    };
    const double blank = std::nan("");
    // In symmetric storage the third column lies outside the two rows' own part of the triangle
    // and is taken by mirroring: (0, 2) is (2, 0) at place 3, value 4, and (1, 2) is (2, 1) at
    // place 4, value 5. The lower triangle leaves the cells above its diagonal blank.
    const std::vector<storage_case> cases = {
        {"sb", packed, 3, {{1, 2, 4}, {2, 3, 5}}},
        {"sf", packed, 0, {{1, 2, 4}, {2, 3, 5}}},
        {"lf", packed, 0, {{1, blank, blank}, {2, 3, blank}}},
        {"rf", full, 4, {{1, 2, 3}, {4, 5, 6}}},
    };
    run([&] {
        client c;
        c.start("Matrices");
        for (const storage_case& k : cases) {
            std::vector<lfx::pxo_attribute> m = {
                lfx::cell_string(key::name, lfx::make_string(k.code, -1)),
                lfx::cell_address(key::matrix_values, lfx::pxo_type::doubles, k.values),
                lfx::cell_integer(key::matrix_rows, 2), lfx::cell_integer(key::matrix_columns, 3),
                lfx::cell_text(key::storage_code, k.code, 2)};
            // The list has 5 or 6 cells, so it is a vector, and its length and address are passed
            // explicitly.
            if (k.stride > 0) m.push_back(lfx::cell_integer(key::matrix_extra, k.stride));
            lfx::pxo_send(c.manager, op::add_matrix, static_cast<int64_t>(m.size()), m.data());
        }
    });
    const auto out = json()["steps"][0]["output"];
    ASSERT_EQ(out.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& rows = out[i]["rows"];
        ASSERT_EQ(rows.size(), 2u) << cases[i].code;
        for (size_t r = 0; r < 2; ++r)
            for (size_t col = 0; col < 3; ++col) {
                // No column names were sent, so the columns are called Col1, Col2 and Col3.
                const auto& v = rows[r]["Col" + std::to_string(col + 1)];
                const double want = cases[i].expected[r][col];
                // NaN is not equal even to itself, so the blank cells need a test of their own.
                if (std::isnan(want))
                    EXPECT_TRUE(v.is_null()) << cases[i].code << r << col;
                else
                    EXPECT_EQ(v, want) << cases[i].code << r << col;
            }
    }
}

// Text placed piece by piece on listing lines between the begin and end requests becomes one text
// block, whose lines keep their spacing in both JSON and HTML.
TEST_F(output_fixture, PreformattedBlocksTakeListingLines) {
    session.options().linesize = 72;
    // Starts at -1 so that the 0 checked below must have been written by the query.
    int32_t line_size = 0, status = -1;
    run([&] {
        client c;
        c.start("Plots");
        line_size = lfx::query_print_option(0, 5, &status);
        lfx::pxo_attribute begin[] = {lfx::cell_string(key::name, lfx::make_string("PrintPlot", -1)),
                                      lfx::cell_string(key::label, lfx::make_string("y by x", -1))};
        lfx::pxo_send(c.manager, op::begin_preformatted, begin);
        lfx::new_listing_page(nullptr);
        // The last two numbers are the length and the column counted from 0. The 3 characters from
        // column 2 fill columns 2 to 4, and the star at column 8 leaves three blanks between,
        // giving the first line expected below.
        lfx::print_text_line(0, "y |", 3, 2);
        lfx::print_text_line(0, "*", 1, 8);
        // Ends the line being built, so the next text starts a new one.
        lfx::print_plot_line(1, 0);
        // The text brings two blanks of its own and starts at column 2, so the plus sign stands
        // after four. No line end follows: the end request completes this last line.
        lfx::print_text_line(0, "  +------", 9, 2);
        lfx::pxo_send(c.manager, op::end_preformatted, 0, nullptr);
    });
    EXPECT_EQ(line_size, 72);
    EXPECT_EQ(status, 0);
    const auto block = json()["steps"][0]["output"][0];
    EXPECT_EQ(block["type"], "text");
    EXPECT_EQ(block["preformatted"], true);
    EXPECT_EQ(block["lines"], nlohmann::json::array({"  y |   *", "    +------"}));
    // In HTML each line of the block, the last included, ends with a newline inside the pre
    // element.
    EXPECT_NE(html().find("<pre>  y |   *\n    +------\n</pre>"), std::string::npos);
}

}  // namespace
