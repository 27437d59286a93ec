// A threaded AVL tree keyed by a fixed number of doubles, whose ordering
// and balancing code the procedure hands to the host's balanced-tree
// extension "qvrosk".  Nodes belong to the caller: the operations touch only
// a node's two link words and its key pointer.
//
// Link words hold a pointer with two tag bits: bit 1 marks a thread (the
// in-order predecessor for a left link, the successor for a right link, or
// null at the ends of the order); bit 0 of the left word marks a left-heavy
// node, bit 0 of the right word a right-heavy one.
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

// Insert returns the node that holds the key afterwards: the node already
// there, untouched, or the new node linked in.
key_tree_node* key_tree_insert(key_tree_record* tree, key_tree_node* node);
key_tree_node* key_tree_find(key_tree_record* tree, const double** key);
// The node with the key or null; *pred and *succ receive its in-order
// neighbours, or the nodes the key would lie between (null past an end).
key_tree_node* key_tree_find_neighbours(key_tree_record* tree, const double** key, key_tree_node** pred,
                                        key_tree_node** succ);
// The removed node with its link words cleared, or null.
key_tree_node* key_tree_delete(key_tree_record* tree, const double** key);

// The same, each holding the tree's lock throughout: exclusive for insert
// and delete, shared for the finds.
key_tree_node* key_tree_insert_locked(key_tree_record* tree, key_tree_node* node);
key_tree_node* key_tree_find_locked(key_tree_record* tree, const double** key);
key_tree_node* key_tree_find_neighbours_locked(key_tree_record* tree, const double** key, key_tree_node** pred,
                                               key_tree_node** succ);
key_tree_node* key_tree_delete_locked(key_tree_record* tree, const double** key);

// The eight operations in the order the extension expects them.
struct key_tree_operations {
    decltype(&key_tree_insert) insert;
    decltype(&key_tree_find) find;
    decltype(&key_tree_find_neighbours) find_neighbours;
    decltype(&key_tree_delete) remove;
    decltype(&key_tree_insert_locked) insert_locked;
    decltype(&key_tree_find_locked) find_locked;
    decltype(&key_tree_find_neighbours_locked) find_neighbours_locked;
    decltype(&key_tree_delete_locked) remove_locked;
};
const key_tree_operations* key_tree_operation_table();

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
    decltype(&key_tree_insert) insert;                    // 48
    decltype(&key_tree_find) find;                        // 56
    decltype(&key_tree_find_neighbours) find_neighbours;  // 64
    decltype(&key_tree_delete) remove;                    // 72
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
