// JSON trees built while the free store may refuse a request, and from
// text that comes from outside.
//
// nlohmann's destructor of a non-empty array or object first takes a work
// vector as long as the container from the free store, inside a noexcept
// destructor: a request refused there ends the process.  Removing the last
// element of a container, when that element is a scalar or an empty
// container, asks for nothing, and an empty container's destructor asks for
// nothing either, so a tree emptied from its leaves up is destroyed without
// a request.
#pragma once

#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace lfxhost {

// Empties a tree from its leaves up without recursion (a tree may be as deep
// as its text): the current node is always the last element of its parent,
// so its path from the root is the chain of last elements.  The path's top
// levels are kept on the stack and the deeper ones in a vector; when the
// vector cannot grow, a node beyond it is found again down the chain from
// the deepest one kept.
template <typename Json>
void empty_json_tree(Json& root) noexcept {
    constexpr std::size_t kept = 128;
    Json* path[kept];  // the node at depth d < kept of the current path
    std::vector<Json*> deeper;  // the nodes at depths kept, kept + 1, ...
    std::size_t depth = 0;  // of node
    Json* node = &root;
    const auto filled = [](const Json& j) { return (j.is_array() || j.is_object()) && !j.empty(); };
    for (;;) {
        if (filled(*node)) {
            Json& last = node->back();
            if (!filled(last)) {
                node->erase(std::prev(node->end()));
                continue;
            }
            if (depth < kept) {
                path[depth] = node;
            } else if (deeper.size() == depth - kept) {
                try {
                    deeper.push_back(node);
                } catch (...) {
                }
            }
            ++depth;
            node = &last;
            continue;
        }
        if (depth == 0) return;
        --depth;
        if (depth < kept) {
            node = path[depth];
        } else if (depth - kept < deeper.size()) {
            node = deeper[depth - kept];
            deeper.resize(depth - kept);
        } else {
            std::size_t d = kept - 1 + deeper.size();
            node = deeper.empty() ? path[kept - 1] : deeper.back();
            for (; d < depth; ++d) node = &node->back();
        }
    }
}

// Empties a tree when it leaves scope, by return or by exception: declared
// after the tree, so that it runs first.  A tree that is returned is let go
// before the return.
template <typename Json>
class json_tree_guard {
public:
    explicit json_tree_guard(Json& j) noexcept : j_(&j) {}
    json_tree_guard(const json_tree_guard&) = delete;
    json_tree_guard& operator=(const json_tree_guard&) = delete;
    ~json_tree_guard() {
        if (j_ != nullptr) empty_json_tree(*j_);
    }
    void release() noexcept { j_ = nullptr; }

private:
    Json* j_;
};

// The most levels of arrays and objects, one inside another, that a JSON
// text from outside may have: far more than any document we read needs, and
// few enough that nothing which walks the tree runs short of stack.
constexpr std::size_t most_json_levels = 100;

// The document builder for text from outside: it stops at the first array
// or object that would open a level beyond most_json_levels, before that
// level is built (too_deep then tells why the parse failed).
template <typename Json>
struct bounded_json_builder : nlohmann::detail::json_sax_dom_parser<Json> {
    using base = nlohmann::detail::json_sax_dom_parser<Json>;
    explicit bounded_json_builder(Json& doc) : base(doc, false) {}
    bool start_object(std::size_t elements) { return enter() && base::start_object(elements); }
    bool start_array(std::size_t elements) { return enter() && base::start_array(elements); }
    bool end_object() {
        --levels;
        return base::end_object();
    }
    bool end_array() {
        --levels;
        return base::end_array();
    }
    bool too_deep = false;

private:
    bool enter() {
        if (levels == most_json_levels) {
            too_deep = true;
            return false;
        }
        ++levels;
        return true;
    }
    std::size_t levels = 0;
};

// The line and column (from 1) of the bracket that opens the first level
// beyond most_json_levels in a text that is valid JSON up to there; false
// when there is none.
bool json_level_beyond_most(const std::string& text, std::size_t& line, std::size_t& column);

}  // namespace lfxhost
