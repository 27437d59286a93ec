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

#include "contract/key_tree_records.h"

namespace lfx {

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

const key_tree_operations* key_tree_operation_table();

}  // namespace lfx
