/*
 * Serves trees whose nodes and insert, find and remove code belong to the client, while the host
 * holds the tree record, walks it in key order and lends an optional lock. Loading the extension
 * runs new_extension, whose table leads to tree_create; the tree's own table leads to
 * tree_release. Extensions and trees enter the live sets when made and leave them on release, so
 * that the step service can free what a step left behind. bind_key_tree_extension must run before
 * the first load, since it fills the extension's table and registers the factory.
 */
#include "kernel/key_tree_extension.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "contract/key_tree_records.h"
#include "kernel/kernel_routines.h"

namespace lfxhost {

namespace {

using lfx::key_tree_node;
using lfx::key_tree_object;
using lfx::key_tree_record;

// A reader-writer lock: many holders in shared mode or one in exclusive
// mode.  Release finds the mode from the state: while a writer holds the
// lock no reader can.
struct tree_lock {
    void** table;
    std::mutex mutex;
    std::condition_variable changed;
    int64_t readers = 0;
    bool writer = false;
};

int32_t lock_acquire(tree_lock* lock, int32_t exclusive, int32_t) {
    std::unique_lock<std::mutex> guard(lock->mutex);
    if (exclusive != 0) {
        // An exclusive holder needs the lock wholly free; a shared one needs only that no writer
        // holds it, so it may enter while a writer is still waiting.
        lock->changed.wait(guard, [lock] { return !lock->writer && lock->readers == 0; });
        lock->writer = true;
    } else {
        lock->changed.wait(guard, [lock] { return !lock->writer; });
        ++lock->readers;
    }
    return 0;
}

int32_t lock_release(tree_lock* lock) {
    {
        std::lock_guard<std::mutex> guard(lock->mutex);
        if (lock->writer)
            lock->writer = false;
        else if (lock->readers > 0)
            --lock->readers;
        else
            return 1;
    }
    // Readers and writers wait on the same condition variable, and a writer's release may let
    // several readers go on at once, so all are woken and each tests its own condition again.
    lock->changed.notify_all();
    return 0;
}

void* lock_table[5] = {nullptr, nullptr, nullptr, reinterpret_cast<void*>(&lock_acquire),
                       reinterpret_cast<void*>(&lock_release)};

bool is_thread(uintptr_t word) { return (word & lfx::key_link_thread) != 0; }

// Follows real child links until the left one is a thread; n must not be null.
key_tree_node* leftmost(key_tree_node* n) {
    while (!is_thread(n->left)) n = lfx::key_link_target(n->left);
    return n;
}
key_tree_node* rightmost(key_tree_node* n) {
    while (!is_thread(n->right)) n = lfx::key_link_target(n->right);
    return n;
}

key_tree_node* tree_first(key_tree_record* tree) { return tree->root == nullptr ? nullptr : leftmost(tree->root); }
key_tree_node* tree_last(key_tree_record* tree) { return tree->root == nullptr ? nullptr : rightmost(tree->root); }
// A thread on the right leads straight to the successor; a real child means the successor is the
// leftmost node below it. With 20 at the root over 10 and 30, the next of 10 is its thread's
// target 20, and the next of 20 is 30.
key_tree_node* node_next(key_tree_node* n) {
    if (is_thread(n->right)) return lfx::key_link_target(n->right);
    return leftmost(lfx::key_link_target(n->right));
}
key_tree_node* node_previous(key_tree_node* n) {
    if (is_thread(n->left)) return lfx::key_link_target(n->left);
    return rightmost(lfx::key_link_target(n->left));
}

struct host_tree {
    key_tree_object object;
    tree_lock* lock = nullptr;
};
// tree_create hands out the address of the host_tree, so the object must sit at its very start for
// the client to find the table and functions there.
static_assert(offsetof(host_tree, object) == 0);

struct host_extension {
    void** table;
};

struct live_objects {
    std::mutex mutex;
    std::set<host_tree*> trees;
    std::set<host_extension*> extensions;
};

live_objects& live() {
    static live_objects objects;
    return objects;
}

// Tree slot 2: frees the tree's own storage (the nodes are the client's).
void tree_release(host_tree* tree) {
    {
        std::lock_guard<std::mutex> guard(live().mutex);
        // A tree already released is no longer in the set, so a second release returns before
        // anything in the tree is read.
        if (live().trees.erase(tree) == 0) return;
    }
    delete tree->lock;
    delete tree;
}

void* tree_table[3] = {nullptr, nullptr, reinterpret_cast<void*>(&tree_release)};

// Extension slot 9: (extension, request, 0, 0) -> tree or null.
void* tree_create(host_extension*, const lfx::key_tree_create_request* request, int64_t, int64_t) {
    // A key offset of 16 or 24 passes; 8 is too small and 20 is not a multiple of 8.
    if (request == nullptr || request->operations == nullptr || request->key_count < 0 || request->key_offset < 16 ||
        request->key_offset % 8 != 0)
        return nullptr;
    const lfx::key_tree_operations* ops = request->operations;
    if (ops->insert == nullptr || ops->find == nullptr || ops->find_neighbours == nullptr || ops->remove == nullptr)
        return nullptr;
    auto* tree = new host_tree;
    key_tree_object& t = tree->object;
    t.table = tree_table;
    t.operations = ops;
    t.reserved = 0;
    t.tree = key_tree_record{nullptr, request->key_offset, request->key_count, nullptr};
    // The lock is given only when it is asked for and all four locked operations exist; otherwise
    // the tree gets the plain operations and a null lock.
    const bool locked = request->with_lock != 0 && ops->insert_locked != nullptr && ops->find_locked != nullptr &&
                        ops->find_neighbours_locked != nullptr && ops->remove_locked != nullptr;
    if (locked) {
        tree->lock = new tree_lock;
        tree->lock->table = lock_table;
        t.tree.lock = tree->lock;
    }
    t.insert = locked ? ops->insert_locked : ops->insert;
    t.find = locked ? ops->find_locked : ops->find;
    t.find_neighbours = locked ? ops->find_neighbours_locked : ops->find_neighbours;
    t.remove = locked ? ops->remove_locked : ops->remove;
    t.first = &tree_first;
    t.last = &tree_last;
    t.next = &node_next;
    t.previous = &node_previous;
    std::lock_guard<std::mutex> guard(live().mutex);
    live().trees.insert(tree);
    return tree;
}

void extension_release(host_extension* extension) {
    {
        std::lock_guard<std::mutex> guard(live().mutex);
        if (live().extensions.erase(extension) == 0) return;
    }
    delete extension;
}

void* extension_table[10] = {};

void* new_extension() {
    auto* extension = new host_extension;
    extension->table = extension_table;
    std::lock_guard<std::mutex> guard(live().mutex);
    live().extensions.insert(extension);
    return extension;
}

class tree_cleanup final : public step_service {
public:
    void step_begins(const program_item&) override {}
    void step_ends(step_outcome&) override {
        std::vector<host_tree*> trees;
        std::vector<host_extension*> extensions;
        {
            std::lock_guard<std::mutex> guard(live().mutex);
            // The sets are copied because the release functions take this same mutex and erase
            // from the sets, which would deadlock under the guard.
            trees.assign(live().trees.begin(), live().trees.end());
            extensions.assign(live().extensions.begin(), live().extensions.end());
        }
        for (host_tree* tree : trees) tree_release(tree);
        for (host_extension* extension : extensions) extension_release(extension);
    }
};

}  // namespace

step_service* key_tree_step_service() {
    static tree_cleanup service;
    return &service;
}

void bind_key_tree_extension() {
    extension_table[lfx::key_tree_extension_release / 8] = reinterpret_cast<void*>(&extension_release);
    extension_table[lfx::key_tree_extension_create / 8] = reinterpret_cast<void*>(&tree_create);
    register_extension(u"qvrosk", &new_extension);
}

}  // namespace lfxhost
