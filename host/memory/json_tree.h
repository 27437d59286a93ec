// JSON trees built while the free store may refuse a request.
//
// nlohmann's destructor of a non-empty array or object first takes a work
// vector as long as the container from the free store, inside a noexcept
// destructor: a request refused there ends the process.  Clearing a
// container whose elements are scalars or empty containers asks for
// nothing, and an empty container's destructor asks for nothing either, so
// a tree emptied from its leaves up is destroyed without a request.
#pragma once

#include <nlohmann/json.hpp>

namespace lfxhost {

template <typename Json>
void empty_json_tree(Json& j) noexcept {
    if (!j.is_array() && !j.is_object()) return;
    for (auto& child : j) empty_json_tree(child);
    j.clear();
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

}  // namespace lfxhost
