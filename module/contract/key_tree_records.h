// The records of the balanced-tree extension "qvrosk" that both the module
// and the host read: nodes, the tree record with its lock, the operation
// table the module hands the extension, the create request and the tree
// object.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfx {

struct key_tree_node {
    uintptr_t left;
    uintptr_t right;
    // the key pointer lies at the tree's key offset; the caller's data follows
};

// The tree's lock: routine slot 3 acquires (lock, exclusive, wait), slot 4
// releases.
using key_tree_lock_acquire = int32_t (*)(void* lock, int32_t exclusive, int32_t wait);
using key_tree_lock_release = int32_t (*)(void* lock);
inline constexpr int key_tree_lock_acquire_slot = 3;
inline constexpr int key_tree_lock_release_slot = 4;

struct key_tree_record {
    key_tree_node* root;
    int32_t key_offset;  // byte offset of the key pointer inside a node
    int32_t key_count;   // doubles per key
    void* lock;          // used by the locked forms; may be null
};
static_assert(sizeof(key_tree_record) == 24);

inline constexpr uintptr_t key_link_thread = 2;
inline constexpr uintptr_t key_link_heavy = 1;
inline key_tree_node* key_link_target(uintptr_t word) { return reinterpret_cast<key_tree_node*>(word & ~uintptr_t{3}); }

using key_tree_insert_fn = key_tree_node* (*)(key_tree_record* tree, key_tree_node* node);
using key_tree_find_fn = key_tree_node* (*)(key_tree_record* tree, const double** key);
using key_tree_neighbours_fn = key_tree_node* (*)(key_tree_record* tree, const double** key, key_tree_node** pred,
                                                  key_tree_node** succ);
using key_tree_delete_fn = key_tree_node* (*)(key_tree_record* tree, const double** key);

// The eight operations in the order the extension expects them.
struct key_tree_operations {
    key_tree_insert_fn insert;
    key_tree_find_fn find;
    key_tree_neighbours_fn find_neighbours;
    key_tree_delete_fn remove;
    key_tree_insert_fn insert_locked;
    key_tree_find_fn find_locked;
    key_tree_neighbours_fn find_neighbours_locked;
    key_tree_delete_fn remove_locked;
};

// Creation request of the extension (its routine slot 9), and the tree
// object it returns.
struct key_tree_create_request {
    int32_t key_count;
    int32_t key_offset;
    int32_t reserved;   // 0
    int32_t with_lock;  // 1: the tree gets a lock and its entries below are the locked forms
    const key_tree_operations* operations;
};
static_assert(sizeof(key_tree_create_request) == 24);

struct key_tree_object {
    void** table;  // slot 2 releases the tree
    const key_tree_operations* operations;
    int64_t reserved;
    key_tree_record tree;                                 // byte 24; its lock pointer at byte 40
    key_tree_insert_fn insert;                    // 48
    key_tree_find_fn find;                        // 56
    key_tree_neighbours_fn find_neighbours;  // 64
    key_tree_delete_fn remove;                    // 72
    key_tree_node* (*first)(key_tree_record* tree);       // 80
    key_tree_node* (*last)(key_tree_record* tree);        // 88
    key_tree_node* (*next)(key_tree_node* node);          // 96
    key_tree_node* (*previous)(key_tree_node* node);      // 104
};
static_assert(offsetof(key_tree_object, tree) == 24);
static_assert(offsetof(key_tree_object, tree) + offsetof(key_tree_record, lock) == 40);
static_assert(offsetof(key_tree_object, insert) == 48);
static_assert(offsetof(key_tree_object, first) == 80);
static_assert(offsetof(key_tree_object, next) == 96);

inline constexpr int key_tree_extension_release = 0x10;  // (extension)
inline constexpr int key_tree_extension_create = 0x48;   // (extension, request, 0, 0) -> tree object or null
inline constexpr int key_tree_object_release = 0x10;     // (tree object)

}  // namespace lfx
