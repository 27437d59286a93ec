// A large table is written to every destination (the listing, the HTML
// report, the JSON document streamed as lfx writes it and whole) in time
// about linear in its cells; and the JSON writers, which write rows straight
// from the output tree, give the very text nlohmann's serializer makes of
// the document's tree (step_json) with indent 1.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "cpu_time.h"
#include "kernel/interrupt.h"
#include "memory/out_of_memory.h"
#include "output/output_tree.h"
#include "output/render.h"

namespace {

using namespace lfxhost::output;

double missing(char code) {
    // The host's missing values: the ordinary one (.) and .A to .Z, ._.
    const uint64_t tag = code == '.' ? 0xD2 : static_cast<uint64_t>(static_cast<uint8_t>(~static_cast<uint8_t>(code)));
    return std::bit_cast<double>(0xFFFF000000000000ULL | (tag << 40));
}

std::string numbered(const char* prefix, size_t k) {
    std::string s = prefix;
    s += std::to_string(k);
    return s;
}

// A table of `rows` rows: a text column, then `numbers` columns of numbers
// named as a collinearity table or a graph's data names its columns.
std::unique_ptr<node> wide_table(size_t rows, size_t numbers, bool by_column) {
    auto n = std::make_unique<node>();
    n->type = by_column ? node_type::graph : node_type::table;
    n->name = "CollinDiag";
    n->label = "Collinearity Diagnostics";
    n->titles = {"The LFX Procedure"};
    n->columns.push_back({"Number", "", column_kind::text, "", 0, -1});
    for (size_t j = 0; j < numbers; ++j)
        n->columns.push_back({numbered("_INDEPVAR", j + 1), numbered("x", j + 1), column_kind::number, "", 0, -1});
    if (by_column) {
        n->hidden = true;
        n->compact = std::make_shared<compact_rows>();
    }
    for (size_t i = 0; i < rows; ++i) {
        row r;
        r.push_back(value::of_text(std::to_string(i + 1)));
        for (size_t j = 0; j < numbers; ++j) r.push_back(value::of_number(std::sin(static_cast<double>(i * 7919 + j))));
        if (by_column)
            n->compact->append(n->columns, std::move(r));
        else
            n->rows.push_back(std::move(r));
    }
    return n;
}

// Two million cells in rows of 40,000 columns (a writer that looks a row's
// members up one by one among those already written takes minutes), as a
// table and as a graph's data kept by column, beside the same number of
// cells in rows of 40 columns written in the same run: each destination
// takes about as long for either shape.  The comparison is of the CPU
// time each takes (the writers run on this thread), with the narrow
// shape's, not with a limit: a busy machine neither stretches the times
// nor slows one shape more than the other.
TEST(LargeTable, WrittenToEveryDestinationInTimeLinearInItsCells) {
    struct shape {
        document doc;
        std::unique_ptr<node> graph_data;
        std::unique_ptr<node> hidden_table;  // the same rows kept by column, written as rows
    };
    auto make = [](size_t rows, size_t numbers) {
        shape s;
        s.doc.steps.emplace_back();
        s.doc.steps[0].procedure = "LFX";
        s.doc.steps[0].nodes.push_back(wide_table(rows, numbers, false));
        s.graph_data = wide_table(rows, numbers, true);
        s.hidden_table = wide_table(rows, numbers, true);
        s.hidden_table->type = node_type::table;
        return s;
    };
    const shape wide = make(50, 40000);
    const shape narrow = make(50000, 40);

    using writer = std::function<size_t(const shape&)>;
    auto json_of = [](const node& n) {
        size_t bytes = 0;
        json_stream json([&](std::string_view text) { bytes += text.size(); });
        json.begin_document();
        json.begin_step("LFX");
        json.write(n);
        json.end_step(0);
        json.end_document();
        return bytes;
    };
    const std::vector<std::pair<const char*, writer>> destinations = {
        {"listing",
         [](const shape& s) {
             listing_state pages;
             return render_listing(s.doc.steps[0], 132, 60, pages).size();
         }},
        {"HTML",
         [](const shape& s) {
             html_stream html;
             return html.write(*s.doc.steps[0].nodes[0]).size();
         }},
        {"JSON streamed", [&](const shape& s) { return json_of(*s.doc.steps[0].nodes[0]); }},
        {"JSON (graph data)", [&](const shape& s) { return json_of(*s.graph_data); }},
        {"JSON (hidden table)", [&](const shape& s) { return json_of(*s.hidden_table); }},
        {"JSON whole", [](const shape& s) { return render_json(s.doc).size(); }},
    };
    for (const auto& [destination, write] : destinations) {
        auto timed = [&](const shape& s) {
            const double begun = lfxtest::thread_cpu_seconds();
            EXPECT_GT(write(s), 2'000'000u) << destination;
            return lfxtest::thread_cpu_seconds() - begun;
        };
        const double narrow_seconds = timed(narrow);
        const double wide_seconds = timed(wide);
        // A quarter of a second besides, for the noise of short times.
        EXPECT_LT(wide_seconds, 4 * narrow_seconds + 0.25)
            << destination << ": rows of 40,000 columns " << wide_seconds << " s, rows of 40 columns "
            << narrow_seconds << " s";
    }
}

// Every kind of cell and member the document has, and the cases of a row's
// object: columns that share a name (the first place, the last value), rows
// shorter than the columns, empty rows, no columns.
document every_kind_of_node() {
    document doc;
    doc.steps.emplace_back();
    step_output& step = doc.steps.back();
    step.procedure = "LFX";
    step.return_code = 1;
    auto level = std::make_unique<node>();
    level->type = node_type::level;
    level->name = "MODEL1";
    level->label = "MODEL1";
    level->level_type = "Model";
    auto empty_level = std::make_unique<node>();
    empty_level->type = node_type::level;
    empty_level->name = "Empty";
    empty_level->hidden = true;
    level->children.push_back(std::move(empty_level));

    auto t = std::make_unique<node>();
    t->type = node_type::table;
    t->name = "Cells";
    t->label = "Tab\tquote\" backslash\\ \x01 bad \xC3 utf8 \xE2\x82\xAC";
    t->template_name = "Vesk.LFX.ParameterEstimates";
    t->description = "all kinds";
    t->titles = {"The LFX Procedure", "Model: MODEL1"};
    t->notes = {"a note"};
    t->columns = {{"Variable", "", column_kind::text, "", 0, -1},
                  {"Estimate", "Parameter Estimate", column_kind::number, "", 0, -1},
                  {"DF", "", column_kind::integer, "", 0, -1},
                  {"Estimate", "again", column_kind::number, "", 0, -1},
                  {"Name \"q\"", "", column_kind::text, "", 0, -1}};
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.1,          -0.0,         0.0,          1e300,        -1.5e-310,   123456789012345678.0,
                             1.0 / 3,      2.5,          1e21,         1e-7,         inf,         -inf,
                             std::nan(""), missing('.'), missing('A'), missing('Z'), missing('_')};
    int k = 0;
    for (double v : values) {
        t->rows.push_back({value::of_text(numbered("x", static_cast<size_t>(k))), value::of_number(v),
                           value::of_integer(k % 2 == 0 ? -9223372036854775807LL : k),
                           value::of_number(values[(k + 3) % std::size(values)]), value::of_text("\n\x7F\xFF")});
        ++k;
    }
    t->rows.push_back({value::of_text("short"), value::of_number(1)});  // the second "Estimate" unset
    t->rows.push_back({value::of_text("shorter")});
    t->rows.push_back({});
    t->dynamics["Title"] = value::of_text("dynamic");
    t->dynamics["Flag"] = value::of_integer(1);
    t->dynamics["Zero"] = value::of_number(-0.0);
    level->children.push_back(std::move(t));

    auto none = std::make_unique<node>();
    none->type = node_type::factoid;
    none->name = "NoColumns";
    none->rows.push_back({});
    level->children.push_back(std::move(none));

    auto text = std::make_unique<node>();
    text->type = node_type::text;
    text->name = "Text";
    text->lines = {"line", "\x01", ""};
    text->preformatted = true;
    text->dynamics["D"] = value::of_number(2);
    level->children.push_back(std::move(text));

    auto data = wide_table(3, 2, true);
    data->columns.push_back({"Count", "", column_kind::integer, "", 0, -1});
    data->columns.push_back({"_INDEPVAR1", "same name", column_kind::number, "", 0, -1});
    data->compact->append(data->columns, {value::of_text("4"), value::of_number(missing('B')), value::of_number(0.25),
                                          value::of_integer(7), value::of_number(-0.0)});
    // Graphs drawn from the data share its rows; one names fewer columns.
    // The data's hidden table (rows kept by column, written as rows) comes
    // between them: each writes the text of the shared rows again in its
    // own layout, or takes the text the one before it kept.
    data->type = node_type::table;
    const node& shared = *data;
    for (int k = 0; k < 4; ++k) {
        auto graph = std::make_unique<node>();
        graph->type = node_type::graph;
        graph->name = numbered("Panel", static_cast<size_t>(k));
        graph->columns = shared.columns;
        if (k == 2) graph->columns.pop_back();
        graph->compact = shared.compact;
        level->children.push_back(std::move(graph));
        if (k == 2) level->children.push_back(std::move(data));
    }

    // A graph drawn from a table of rows (a copy of them, one short), and a
    // graph without data (a device graph's picture).
    auto copied = std::make_unique<node>();
    copied->type = node_type::graph;
    copied->name = "FromRows";
    copied->columns = {{"x", "", column_kind::number, "", 0, -1},
                       {"Label", "", column_kind::text, "", 0, -1},
                       {"x", "again", column_kind::integer, "", 0, -1}};
    copied->rows = {{value::of_number(missing('C')), value::of_text("a"), value::of_integer(3)},
                    {value::of_number(2.5)},
                    {}};
    copied->dynamics["_NPLOTS"] = value::of_integer(2);
    level->children.push_back(std::move(copied));
    auto device = std::make_unique<node>();
    device->type = node_type::graph;
    device->name = "Device";
    device->svg = "<svg/>";
    level->children.push_back(std::move(device));
    step.nodes.push_back(std::move(level));

    auto empty_table = std::make_unique<node>();
    empty_table->type = node_type::matrix;
    empty_table->name = "Empty";
    step.nodes.push_back(std::move(empty_table));
    return doc;
}

// A graph's data as a reader of the document takes them: its own "data",
// or those of the node whose place in the step "data_from" gives (its index
// in the step's output, then in each level's children): a graph's data, or
// a table's rows taken column by column.
nlohmann::json graph_data(const nlohmann::json& step, const nlohmann::json& graph) {
    if (!graph.contains("data_from")) return graph.at("data");
    const auto& place = graph["data_from"];
    const nlohmann::json* held = &step.at("output").at(place.at(0).get<size_t>());
    for (size_t k = 1; k < place.size(); ++k) held = &held->at("children").at(place[k].get<size_t>());
    if (held->contains("data")) return held->at("data");
    nlohmann::json data = nlohmann::json::object();
    for (const auto& c : graph.at("columns")) {
        auto& values = data[c.at("name").get<std::string>()] = nlohmann::json::array();
        for (const auto& r : held->at("rows")) values.push_back(r.at(c.at("name").get<std::string>()));
    }
    return data;
}

std::string serialized(const nlohmann::ordered_json& j) {
    return j.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TEST(LargeTable, JsonWritersGiveTheSerializersTextOfTheDocumentsTree) {
    document doc = every_kind_of_node();
    doc.steps.emplace_back();
    doc.steps.back().procedure = "RSQUARE";

    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    for (const step_output& s : doc.steps) steps.push_back(step_json(s));
    nlohmann::ordered_json root;
    root["steps"] = steps;
    EXPECT_EQ(render_json(doc), serialized(root) + "\n");

    // Streamed, each table kept by row is the serializer's text of its tree.
    const node& model = *doc.steps[0].nodes[0];
    for (size_t k = 0; k < model.children.size(); ++k) {
        const node_type type = model.children[k]->type;
        if (model.children[k]->compact || type == node_type::level || type == node_type::graph) continue;
        std::string text;
        json_stream json([&](std::string_view piece) { text += piece; });
        json.write(*model.children[k]);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.substr(1), serialized(steps[0]["output"][0]["children"][k])) << model.children[k]->name;
    }
    // Rows kept by column streamed a row to a line, a graph's data a column
    // to a line, and the heads of levels (hidden ones too): the same
    // document when read.
    std::string text;
    json_stream json([&](std::string_view piece) { text += piece; });
    json.begin_document();
    for (const step_output& s : doc.steps) {
        json.begin_step(s.procedure);
        for (const auto& n : s.nodes) json.write(*n);
        json.end_step(s.return_code);
    }
    json.end_document();
    EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(render_json(doc)));

    // A graph's data by column: a name that two columns share keeps the
    // place of the first and the values of the last, as in a row's object;
    // a point short of a column is null.  The columns hold what the rows of
    // the table they are drawn from hold.
    nlohmann::ordered_json table, panel;
    for (const auto& child : steps[0]["output"][0]["children"]) {
        if (child["name"] == "FromRows") {
            EXPECT_EQ(child["data"], nlohmann::ordered_json::parse(R"({"x": [3, null, null], "Label": ["a", null, null]})"));
        }
        if (child["name"] == "CollinDiag") table = child;
        if (child["name"] == "Panel0") panel = child;
    }
    ASSERT_EQ(table["rows"].size(), 4u);
    std::vector<std::string> names;
    for (const auto& [name, values] : panel["data"].items()) {
        names.push_back(name);
        ASSERT_EQ(values.size(), 4u) << name;
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(values[i], table["rows"][i][name]) << name << " " << i;
    }
    // Five columns, four names.
    EXPECT_EQ(names, std::vector<std::string>({"Number", "_INDEPVAR1", "_INDEPVAR2", "Count"}));

    // A graph drawn from the rows a node written before it holds whole (a
    // graph's data or the hidden table's rows, the same columns) names that
    // node's place instead; one of other columns holds its own.  A reader
    // gets the same data either way.
    const auto read = nlohmann::json::parse(text);
    const auto& children = read["steps"][0]["output"][0]["children"];
    std::map<std::string, size_t> place;
    for (size_t k = 0; k < children.size(); ++k) place[children[k]["name"].get<std::string>()] = k;
    const auto& step = read["steps"][0];
    EXPECT_TRUE(children[place["Panel0"]].contains("data"));
    EXPECT_EQ(children[place["Panel1"]]["data_from"], nlohmann::json::array({0, place["Panel0"]}));
    EXPECT_FALSE(children[place["Panel1"]].contains("data"));
    EXPECT_TRUE(children[place["Panel2"]].contains("data"));  // a column fewer
    EXPECT_EQ(children[place["Panel3"]]["data_from"], nlohmann::json::array({0, place["CollinDiag"]}));
    for (const char* name : {"Panel1", "Panel3"})
        EXPECT_EQ(graph_data(step, children[place[name]]), nlohmann::json::parse(panel["data"].dump())) << name;
    EXPECT_EQ(graph_data(step, children[place["Panel2"]]).size(), 4u);
}

}  // namespace

namespace {

// Memory that runs out while the JSON document is streamed (an exception
// out of any piece of text, on whatever thread writes it) leaves the
// document well formed: the node cut off is closed where it stands, its
// step marked truncated, and the steps after it are written whole.  Each
// piece of a document of every kind of node (with levels within levels,
// tables longer than a piece, rows kept by column and graphs that share
// them) is in turn the one refused.
TEST(LargeTable, JsonStreamCutOffAnywhereStaysWellFormed) {
    document doc = every_kind_of_node();
    auto outer = std::make_unique<node>();
    outer->type = node_type::level;
    outer->name = "ByGroup";
    auto inner = std::make_unique<node>();
    inner->type = node_type::level;
    inner->name = "Model";
    inner->children.push_back(wide_table(2000, 8, false));
    inner->children.push_back(wide_table(2000, 8, true));
    outer->children.push_back(std::move(inner));
    doc.steps[0].nodes.push_back(std::move(outer));
    doc.steps.emplace_back();
    doc.steps.back().procedure = "RSQUARE";
    doc.steps.back().nodes.push_back(wide_table(5, 2, false));

    auto stream = [&](size_t refused, std::string& text) {
        size_t pieces = 0;  // handed over by the nodes' writing
        bool thrown = false, writing = false;
        json_stream json([&](std::string_view piece) {
            if (writing && ++pieces == refused) {
                thrown = true;
                throw std::bad_alloc();
            }
            text += piece;
        });
        json.begin_document();
        for (const step_output& s : doc.steps) {
            json.begin_step(s.procedure);
            int64_t rc = s.return_code;
            for (const auto& n : s.nodes) {
                try {
                    writing = true;
                    json.write(*n);
                    writing = false;
                } catch (const std::bad_alloc&) {
                    writing = false;
                    rc = 1012;
                    break;  // the step ends, as the step runner ends it
                }
            }
            json.end_step(rc);
        }
        json.end_document();
        return std::pair{pieces, thrown};
    };
    std::string whole;
    const size_t pieces = stream(0, whole).first;
    ASSERT_GT(pieces, 20u);
    const auto all = nlohmann::json::parse(whole);
    for (size_t refused = 1; refused <= pieces; ++refused) {
        std::string text;
        const bool thrown = stream(refused, text).second;
        ASSERT_TRUE(thrown) << refused;
        nlohmann::json cut;
        ASSERT_NO_THROW(cut = nlohmann::json::parse(text)) << "refused piece " << refused << ":\n"
                                                            << text.substr(text.size() > 400 ? text.size() - 400 : 0);
        ASSERT_EQ(cut["steps"].size(), 2u) << refused;
        const bool first_cut = cut["steps"][0]["rc"] == 1012;
        const auto& truncated = cut["steps"][first_cut ? 0 : 1];
        EXPECT_EQ(truncated["rc"], 1012) << refused;
        EXPECT_EQ(truncated.value("truncated", false), true) << refused;
        if (first_cut) {
            EXPECT_EQ(cut["steps"][1], all["steps"][1]) << refused;
        }
        // A graph names only a node written whole: its data are those the
        // whole document gives it.
        for (size_t s = 0; s < cut["steps"].size(); ++s) {
            std::function<void(const nlohmann::json&, const nlohmann::json&)> check = [&](const nlohmann::json& n,
                                                                                      const nlohmann::json& w) {
                if (n.contains("data_from")) {
                    nlohmann::json data;
                    ASSERT_NO_THROW(data = graph_data(cut["steps"][s], n)) << refused << " " << n["name"];
                    EXPECT_EQ(data, graph_data(all["steps"][s], w)) << refused << " " << n["name"];
                }
                if (n.contains("children"))
                    for (size_t k = 0; k < n["children"].size(); ++k) check(n["children"][k], w["children"][k]);
            };
            for (size_t k = 0; k < cut["steps"][s]["output"].size(); ++k)
                check(cut["steps"][s]["output"][k], all["steps"][s]["output"][k]);
        }
    }
}

}  // namespace

namespace {

// The free store refusing any one request while the JSON document is
// streamed (as it does on the thread that writes a step's output while the
// procedure goes on): the exception reaches the step, the document stays
// well formed, and nothing on the way (no destructor, no cleanup) needs
// memory of its own, which would end the process.  Every request the
// streaming makes is in turn the one refused, in a child process so that
// an ended process fails the test rather than the whole run.
TEST(LargeTable, JsonStreamRefusedAnyRequestEndsNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    document doc = every_kind_of_node();
    auto stream = [&](long long refused, std::string& text) {
        text.reserve(1 << 22);
        bool thrown = false;
        json_stream json([&](std::string_view piece) { text += piece; });
        json.begin_document();
        for (const step_output& s : doc.steps) {
            json.begin_step(s.procedure);
            int64_t rc = s.return_code;
            lfxhost::count_allocations_from(1);
            lfxhost::fail_large_allocation_at(refused);
            for (const auto& n : s.nodes) {
                try {
                    json.write(*n);
                } catch (const std::bad_alloc&) {
                    thrown = true;
                    rc = 1012;
                    break;
                }
            }
            lfxhost::fail_large_allocation_at(0);
            lfxhost::count_allocations_from(lfxhost::large_allocation);
            json.end_step(rc);
        }
        json.end_document();
        return thrown;
    };
    std::string whole;
    stream(0, whole);
    lfxhost::count_allocations_from(1);
    lfxhost::fail_large_allocation_at(1LL << 60);
    {
        std::string text;
        text.reserve(1 << 22);
        json_stream json([&](std::string_view piece) { text += piece; });
        json.begin_document();
        json.begin_step("LFX");
        for (const auto& n : doc.steps[0].nodes) json.write(*n);
        json.end_step(0);
        json.end_document();
    }
    const long long requests = lfxhost::large_allocations_counted();
    lfxhost::fail_large_allocation_at(0);
    lfxhost::count_allocations_from(lfxhost::large_allocation);
    ASSERT_GT(requests, 20);
    EXPECT_EXIT(
        {
            for (long long refused = 1; refused <= requests; ++refused) {
                std::string text;
                if (!stream(refused, text)) continue;
                if (!nlohmann::json::accept(text)) {
                    std::fprintf(stderr, "refused request %lld: the document does not parse\n", refused);
                    std::exit(1);
                }
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// An interrupt whose grace is over while the JSON document is streamed: a
// table's rows (kept as rows, or by column as a graph's data are) or a
// graph's values stop within a thousand or so, the step marked as cut and
// the document well formed.
TEST(LargeTable, JsonStreamStopsATablesRowsOnceAnInterruptsGraceIsOver) {
    enum class kind { rows, table_by_column, graph };
    for (const kind k : {kind::rows, kind::table_by_column, kind::graph}) {
        const char* what = k == kind::rows ? "rows" : k == kind::graph ? "graph" : "table kept by column";
        auto table = wide_table(100000, 4, k != kind::rows);
        if (k == kind::table_by_column) table->type = node_type::table;
        auto model = std::make_unique<node>();
        model->type = node_type::level;
        model->name = "Model";
        // A graph drawn from the table's rows kept by column, after it.
        node graph;
        graph.type = node_type::graph;
        graph.name = "Panel";
        graph.columns = table->columns;
        graph.compact = table->compact;
        model->children.push_back(std::move(table));
        auto stream = [&] {
            std::string text;
            json_stream json([&](std::string_view piece) { text += piece; });
            json.begin_document();
            json.begin_step("LFX");
            json.write(*model);
            if (k == kind::table_by_column) json.write(graph);
            json.end_step(4);
            json.end_document();
            return text;
        };
        const std::string whole = stream();
        lfxhost::request_interrupt(SIGINT);
        // The grace runs from the first time it is asked about.
        while (!lfxhost::interrupt_grace_over()) usleep(1000);
        const std::string cut = stream();
        lfxhost::take_interrupt();
        EXPECT_LT(cut.size(), whole.size() / 20) << what;
        nlohmann::json doc;
        ASSERT_NO_THROW(doc = nlohmann::json::parse(cut)) << what;
        EXPECT_EQ(doc["steps"][0].value("truncated", false), true) << what;
        // The graph names the table only when its rows were written whole.
        if (k == kind::table_by_column) {
            EXPECT_EQ(nlohmann::json::parse(whole)["steps"][0]["output"][1]["data_from"],
                      nlohmann::json::array({0, 0}));
            EXPECT_FALSE(doc["steps"][0]["output"].at(1).contains("data_from"));
        }
    }
}

}  // namespace
