// The key tree's locked operations through the host's tree extension, from
// several threads at once: writers insert and delete keys of their own,
// readers look keys up.  Built as its own target so that it can also run
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "crossproducts/key_tree.h"
#include "contract/host_context.h"
#include "kernel/session.h"

namespace {

// The links come first, so the address of a node's links is also the address of the node, and the
// casts below depend on that. The key points at the node's own value, so a node must not move
// while it is in the tree.
struct test_node {
    lfx::key_tree_node links;
    const double* key;
    double value;
};

// Calls a routine through the table whose address is the first word of the object. The offset is
// in bytes, so 0x48 selects slot 9. Nothing checks the signature, which is why callers spell out
// argument types such as int64_t{6}.
template <class R, class... A>
R call(void* object, int offset, A... args) {
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<R (*)(void*, A...)>(table[offset / 8])(object, args...);
}

TEST(KeyTreeLocked, ConcurrentWritersAndReadersLeaveAConsistentTree) {
    lfxhost::session session;
    void* kernel = session.context()->kernel;
    static const char16_t name[] = u"qvrosk";
    void* extension =
        call<void*>(kernel, 0x48, static_cast<const char16_t*>(name), int64_t{6}, static_cast<void*>(nullptr));
    ASSERT_NE(extension, nullptr);
    lfx::key_tree_create_request request{1, 16, 0, 1, lfx::key_tree_operation_table()};
    auto* tree =
        call<lfx::key_tree_object*>(extension, lfx::key_tree_extension_create, &request, int64_t{0}, int64_t{0});
    ASSERT_NE(tree, nullptr);
    // The threads below take no lock of their own around the tree, so the tree has to come with
    // one.
    ASSERT_NE(tree->tree.lock, nullptr);

    constexpr int writers = 3, readers = 3, keys_per_writer = 200, rounds = 6000;
    // Sized once and never resized, because the tree holds addresses into these vectors.
    std::vector<std::vector<test_node>> nodes(writers, std::vector<test_node>(keys_per_writer));
    // A vector of bool packs several flags into one word, so each writer has a vector to itself; a
    // shared one would be a data race.
    std::vector<std::vector<bool>> present(writers, std::vector<bool>(keys_per_writer, false));
    std::atomic<int> running_writers{writers};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            // Fixed seeds make each thread's sequence of picks repeatable, though not the way the
            // threads interleave.
            std::mt19937 random(w + 1);
            std::uniform_int_distribution<int> pick(0, keys_per_writer - 1);
            for (int k = 0; k < keys_per_writer; ++k) {
                // Writer w owns the values that leave remainder w when divided by 3: writer 1 with
                // k = 2 gets 7. No two writers share a key, so each knows what its own insert or
                // remove must return.
                nodes[w][k].value = k * writers + w;
                nodes[w][k].key = &nodes[w][k].value;
            }
            for (int r = 0; r < rounds; ++r) {
                const int k = pick(random);
                test_node& n = nodes[w][k];
                if (!present[w][k]) {
                    // A node that was removed earlier still carries old links, so they are cleared
                    // before it goes in again.
                    n.links = {};
                    EXPECT_EQ(tree->insert(&tree->tree, &n.links), &n.links);
                } else {
                    const double* key = &n.value;
                    EXPECT_EQ(tree->remove(&tree->tree, &key), &n.links);
                }
                present[w][k] = !present[w][k];
            }
            running_writers.fetch_sub(1);
        });
    }
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            std::mt19937 random(100 + r);
            std::uniform_int_distribution<int> pick(0, writers * keys_per_writer - 1);
            while (running_writers.load() > 0) {
                const double probe = pick(random);
                const double* key = &probe;
                lfx::key_tree_node *pred = nullptr, *succ = nullptr;
                // The tree changes all the time, so a reader cannot know whether the probe is
                // present. Only the order can be checked: the predecessor is smaller and the
                // successor larger. Reading a node after the lookup is valid even if it has since
                // been removed, as nodes outlive the threads and their values no longer change.
                lfx::key_tree_node* hit = tree->find_neighbours(&tree->tree, &key, &pred, &succ);
                if (hit != nullptr) {
                    EXPECT_EQ(reinterpret_cast<test_node*>(hit)->value, probe);
                }
                if (pred != nullptr) {
                    EXPECT_LT(reinterpret_cast<test_node*>(pred)->value, probe);
                }
                if (succ != nullptr) {
                    EXPECT_GT(reinterpret_cast<test_node*>(succ)->value, probe);
                }
                hit = tree->find(&tree->tree, &key);
                if (hit != nullptr) {
                    EXPECT_EQ(reinterpret_cast<test_node*>(hit)->value, probe);
                }
            }
        });
    }
    // After the joins the flags, nodes and tree can be read without further synchronisation.
    for (std::thread& t : threads) t.join();

    std::set<double> expected;
    for (int w = 0; w < writers; ++w)
        for (int k = 0; k < keys_per_writer; ++k)
            if (present[w][k]) expected.insert(nodes[w][k].value);
    std::vector<double> walked;
    for (lfx::key_tree_node* n = tree->first(&tree->tree); n != nullptr; n = tree->next(n))
        walked.push_back(reinterpret_cast<test_node*>(n)->value);
    // The set is sorted, so equality shows that the walk is in order, with nothing lost, repeated
    // or left over.
    EXPECT_EQ(walked, std::vector<double>(expected.begin(), expected.end()));

    // The tree is released before the extension that created it.
    call<void>(tree, lfx::key_tree_object_release);
    call<void>(extension, lfx::key_tree_extension_release);
}

}  // namespace
