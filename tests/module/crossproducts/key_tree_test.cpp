/*
 * Checks a balanced binary search tree whose nodes carry their own links, mostly by running the
 * same operations on a std::map and comparing the nodes returned. Each link word holds a pointer
 * plus two low bits: bit 0 marks the heavier side, and bit 1 marks a thread to the in-order
 * neighbour in place of a child. The helpers read these words directly, so a walk needs neither a
 * stack nor key comparisons. The tests own the nodes, which must stay at one address while they
 * are linked.
 */
#include "crossproducts/key_tree.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

using lfx::key_tree_node;
using lfx::key_tree_record;

// The links come first so that a pointer to them is also a pointer to the node. The key points
// into the node's own values, so a copied node would still refer to the original's.
struct test_node {
    key_tree_node links;
    const double* key;
    double values[2];
};
// Each record below is given 16 as the place of the key pointer within a node.
static_assert(offsetof(test_node, key) == 16);

// A deque doesn't move its elements when it grows at the end, so linked nodes and their key
// pointers stay valid. Rejected and deleted nodes simply remain in the store until the test ends.
test_node* make(std::deque<test_node>& store, double a, double b) {
    store.emplace_back();
    test_node* n = &store.back();
    n->links = {};
    n->values[0] = a;
    n->values[1] = b;
    n->key = n->values;
    return n;
}

// A null pointer stays null, so results can be compared with nullptr after the cast.
test_node* as_test(key_tree_node* n) { return reinterpret_cast<test_node*>(n); }
bool thread(uintptr_t w) { return (w & 2) != 0; }
key_tree_node* target(uintptr_t w) { return lfx::key_link_target(w); }

key_tree_node* first(const key_tree_record& t) {
    key_tree_node* n = t.root;
    if (n == nullptr) return nullptr;
    while (!thread(n->left)) n = target(n->left);
    return n;
}
// A right thread leads straight to the successor, or to null after the largest key. Otherwise the
// successor is the leftmost node of the right subtree.
key_tree_node* next(key_tree_node* n) {
    if (thread(n->right)) return target(n->right);
    n = target(n->right);
    while (!thread(n->left)) n = target(n->left);
    return n;
}

// Height of the subtree; checks the balance bits against the heights and
// that each thread leads to the in-order neighbour on its side.
int check_shape(key_tree_node* n, key_tree_node* before, key_tree_node* after) {
    const bool left_heavy = (n->left & 1) != 0, right_heavy = (n->right & 1) != 0;
    EXPECT_FALSE(left_heavy && right_heavy);
    // The bounds are the in-order neighbours of the whole subtree: going left, n becomes the one
    // after it; going right, the one before it.
    const int hl = thread(n->left) ? 0 : check_shape(target(n->left), before, n);
    const int hr = thread(n->right) ? 0 : check_shape(target(n->right), n, after);
    if (thread(n->left)) {
        EXPECT_EQ(target(n->left), before);
    }
    if (thread(n->right)) {
        EXPECT_EQ(target(n->right), after);
    }
    // With one right child and no left one, hr - hl is 1 and only the right bit may be set. As
    // both bits are never set together, this also keeps the heights within 1 of each other.
    EXPECT_EQ(hr - hl, int(right_heavy) - int(left_heavy));
    return 1 + (hl > hr ? hl : hr);
}

void check_against(key_tree_record& t, const std::map<std::pair<double, double>, test_node*>& reference) {
    if (t.root != nullptr) check_shape(t.root, nullptr, nullptr);
    auto it = reference.begin();
    for (key_tree_node* n = first(t); n != nullptr; n = next(n), ++it) {
        // Stops before the end iterator is dereferenced if the tree holds more nodes than the map.
        ASSERT_NE(it, reference.end());
        EXPECT_EQ(as_test(n), it->second);
    }
    EXPECT_EQ(it, reference.end());
}

TEST(KeyTree, RandomOperationsAgreeWithOrderedMap) {
    std::mt19937_64 random(20261214);
    // There are 61 * 61 = 3,721 possible keys, so duplicates and hits are frequent. Half of the
    // operations insert, three in ten delete and the rest search, which keeps roughly five eighths
    // of the keys present.
    std::uniform_int_distribution<int> value(0, 60), op(0, 9);
    std::deque<test_node> store;
    key_tree_record t{nullptr, 16, 2, nullptr};
    std::map<std::pair<double, double>, test_node*> reference;
    for (int i = 0; i < 100000; ++i) {
        const double a = value(random), b = value(random) * 0.5;
        const double probe[2] = {a, b};
        const double* key = probe;
        // Looked up before the tree changes, since it decides which result is expected.
        const auto found = reference.find({a, b});
        const int kind = op(random);
        if (kind < 5) {
            test_node* n = make(store, a, b);
            key_tree_node* held = lfx::key_tree_insert(&t, &n->links);
            if (found != reference.end()) {
                EXPECT_EQ(as_test(held), found->second);
                // A linked node has a child or a thread bit in its left word, so 0 shows that the
                // duplicate was not linked.
                EXPECT_EQ(n->links.left, 0u);
            } else {
                EXPECT_EQ(as_test(held), n);
                reference.emplace(std::make_pair(a, b), n);
            }
        } else if (kind < 8) {
            key_tree_node* removed = lfx::key_tree_delete(&t, &key);
            if (found == reference.end()) {
                EXPECT_EQ(removed, nullptr);
            } else {
                ASSERT_EQ(as_test(removed), found->second);
                EXPECT_EQ(removed->left, 0u);
                EXPECT_EQ(removed->right, 0u);
                reference.erase(found);
            }
        } else {
            key_tree_node *pred = nullptr, *succ = nullptr;
            key_tree_node* hit = lfx::key_tree_find_neighbours(&t, &key, &pred, &succ);
            EXPECT_EQ(lfx::key_tree_find(&t, &key), hit);
            // Neighbours are strict even on a hit. With keys 1, 3, 5 a search for 3 gives 1 and 5,
            // and a search for 4 gives 3 and 5.
            auto lower = reference.lower_bound({a, b});
            auto upper = reference.upper_bound({a, b});
            EXPECT_EQ(as_test(hit), found == reference.end() ? nullptr : found->second);
            EXPECT_EQ(as_test(succ), upper == reference.end() ? nullptr : upper->second);
            EXPECT_EQ(as_test(pred), lower == reference.begin() ? nullptr : std::prev(lower)->second);
        }
        if (i % 5000 == 0) check_against(t, reference);
        // Stops at the first disagreement, as tree and map would differ from then on.
        if (::testing::Test::HasFailure()) FAIL() << "after operation " << i;
    }
    check_against(t, reference);
    // Empty it again.
    while (!reference.empty()) {
        const double* key = reference.begin()->second->values;
        ASSERT_EQ(as_test(lfx::key_tree_delete(&t, &key)), reference.begin()->second);
        reference.erase(reference.begin());
    }
    EXPECT_EQ(t.root, nullptr);
}

TEST(KeyTree, DeleteReplacesByTheHeavierSidesNeighbour) {
    struct scenario {
        std::vector<double> inserts;
        double removed;
        // Key expected at the root afterwards; a negative value stands for an empty tree, as all
        // keys here are positive.
        double new_root;
    };
    // The order of insertion fixes the shape. In the first case 2 has 1 on its left and 3 with
    // child 4 on its right; removing 2 lifts 3 to the root above 1 and 4.
    const scenario table[] = {
        {{2, 1, 3, 4}, 2, 3},  // right-heavy: successor
        {{3, 2, 4, 1}, 3, 2},  // left-heavy: predecessor
        {{2, 1, 3}, 2, 1},     // balanced: predecessor
        {{5}, 5, -1},          // the only node: empty tree
    };
    for (const scenario& s : table) {
        std::deque<test_node> store;
        key_tree_record t{nullptr, 16, 1, nullptr};
        std::map<std::pair<double, double>, test_node*> reference;
        for (double v : s.inserts) {
            test_node* n = make(store, v, 0);
            lfx::key_tree_insert(&t, &n->links);
            reference[{v, 0}] = n;
        }
        const double probe = s.removed;
        const double* key = &probe;
        key_tree_node* removed = lfx::key_tree_delete(&t, &key);
        ASSERT_NE(removed, nullptr);
        EXPECT_EQ(removed->left | removed->right, 0u);
        reference.erase({s.removed, 0});
        if (s.new_root < 0) {
            EXPECT_EQ(t.root, nullptr);
        } else {
            ASSERT_NE(t.root, nullptr);
            EXPECT_EQ(as_test(t.root)->values[0], s.new_root);
        }
        check_against(t, reference);
    }
}

TEST(KeyTree, OuterThreadsAreNullAndEmptyKeysAreAllEqual) {
    std::deque<test_node> store;
    key_tree_record t{nullptr, 16, 1, nullptr};
    for (double v : {4.0, 1.0, 9.0, 7.0, 3.0}) lfx::key_tree_insert(&t, &make(store, v, 0)->links);
    key_tree_node* lo = first(t);
    key_tree_node* hi = lo;
    while (next(hi) != nullptr) hi = next(hi);
    // The balance bit is masked out; the remaining 2 is the thread bit with a null target.
    EXPECT_EQ(lo->left & ~uintptr_t{1}, 2u);
    EXPECT_EQ(hi->right & ~uintptr_t{1}, 2u);
    // Neighbours of keys outside the range and of an absent inner key.
    const double below = 0, inside = 5, above = 10;
    const double* key = &below;
    // Starts as a non-null value to prove that the search writes null when there is no
    // predecessor.
    key_tree_node *pred = reinterpret_cast<key_tree_node*>(1), *succ = nullptr;
    EXPECT_EQ(lfx::key_tree_find_neighbours(&t, &key, &pred, &succ), nullptr);
    EXPECT_EQ(pred, nullptr);
    EXPECT_EQ(as_test(succ)->values[0], 1);
    key = &inside;
    // Either output may be null when the caller doesn't want that neighbour.
    lfx::key_tree_find_neighbours(&t, &key, &pred, nullptr);
    EXPECT_EQ(as_test(pred)->values[0], 4);
    key = &above;
    lfx::key_tree_find_neighbours(&t, &key, nullptr, &succ);
    EXPECT_EQ(succ, nullptr);

    // With no doubles to compare, each key equals every other, so the first node stays and later
    // inserts return it whatever their values.
    key_tree_record none{nullptr, 16, 0, nullptr};
    test_node* a = make(store, 1, 0);
    EXPECT_EQ(lfx::key_tree_insert(&none, &a->links), &a->links);
    EXPECT_EQ(lfx::key_tree_insert(&none, &make(store, 2, 0)->links), &a->links);
    EXPECT_EQ(lfx::key_tree_insert(&none, &make(store, -3, 0)->links), &a->links);
}

}  // namespace
