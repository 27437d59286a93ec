#include "memory/json_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lfxhost::bounded_json_builder;
using lfxhost::empty_json_tree;
using lfxhost::json_level_beyond_most;
using lfxhost::most_json_levels;

// A chain far deeper than a thread's stack could follow one call a level,
// arrays and objects in turn, with a scalar beside each link.
template <typename Json>
void build_chain(Json& root, std::size_t levels) {
    root = Json::array();
    Json* node = &root;
    for (std::size_t d = 0; d < levels; ++d) {
        Json next = d % 2 == 0 ? Json::object() : Json::array();
        if (node->is_array()) {
            node->push_back(d);
            node->push_back(std::move(next));
            node = &node->back();
        } else {
            (*node)["a"] = "text";
            (*node)["z"] = std::move(next);
            node = &(*node)["z"];
        }
    }
}

TEST(json_tree, EmptiesAChainAMillionLevelsDeep) {
    nlohmann::json plain;
    build_chain(plain, 1000000);
    empty_json_tree(plain);
    EXPECT_TRUE(plain.is_array() && plain.empty());
    nlohmann::ordered_json ordered;
    build_chain(ordered, 1000000);
    empty_json_tree(ordered);
    EXPECT_TRUE(ordered.is_array() && ordered.empty());
}

TEST(json_tree, EmptiesWideAndNestedContainersAndLeavesScalarsAlone) {
    nlohmann::json doc = nlohmann::json::parse(R"({"variables": [{"name": "x", "a": [1, [2, [], {}], {"b": {}}]},
        {"name": "y"}, [], 3], "type": "SSCP", "n": {"m": [[[[["deep"]]]]]}})");
    empty_json_tree(doc);
    EXPECT_TRUE(doc.is_object() && doc.empty());
    nlohmann::json scalar = "text";
    empty_json_tree(scalar);
    EXPECT_EQ(scalar, "text");
}

// Text nested level on level: the builder takes most_json_levels and stops
// at one more, and the place of the refused level is its bracket.
TEST(json_tree, BuilderRefusesTheLevelBeyondTheMostAndItsPlaceIsFound) {
    for (const std::size_t levels : {most_json_levels - 1, most_json_levels, most_json_levels + 1,
                                     std::size_t{80000}}) {
        // A string with brackets and an escaped quote before the nesting,
        // and a line break, that must not count.
        const std::string text = "{\"s\": \"[[{\\\"[\",\n \"v\": " + std::string(levels - 1, '[') +
                                 std::string(levels - 1, ']') + "}";
        nlohmann::json doc;
        bounded_json_builder<nlohmann::json> events(doc);
        const bool parsed = nlohmann::json::sax_parse(text, &events);
        std::size_t line = 0, column = 0;
        const bool beyond = json_level_beyond_most(text, line, column);
        if (levels <= most_json_levels) {
            EXPECT_TRUE(parsed) << levels;
            EXPECT_FALSE(events.too_deep) << levels;
            EXPECT_FALSE(beyond) << levels;
        } else {
            EXPECT_FALSE(parsed) << levels;
            EXPECT_TRUE(events.too_deep) << levels;
            ASSERT_TRUE(beyond) << levels;
            EXPECT_EQ(line, 2u);
            // " \"v\": " is 6 characters; the object is level 1.
            EXPECT_EQ(column, 6 + most_json_levels);
        }
        empty_json_tree(doc);
    }
}

}  // namespace
