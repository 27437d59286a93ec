// Threaded AVL tree operations over caller-owned nodes (see key_tree.h).
// Insert and delete keep the path from the root on a fixed stack and
// rebalance upwards along it with the usual single and double rotations;
// a link that a rotation leaves without a child becomes a thread to the
// in-order neighbour on that side.
#include "crossproducts/key_tree.h"

namespace lfx {

namespace {

// No AVL tree this high fits in memory.
constexpr int max_height = 91;

using node = key_tree_node;

inline uintptr_t& link(node* n, int dir) { return dir == 0 ? n->left : n->right; }
inline bool is_thread(uintptr_t word) { return (word & key_link_thread) != 0; }
inline node* target(uintptr_t word) { return key_link_target(word); }
inline uintptr_t child_word(node* n) { return reinterpret_cast<uintptr_t>(n); }
inline uintptr_t thread_word(node* n) { return reinterpret_cast<uintptr_t>(n) | key_link_thread; }

// Sets the pointer and thread bit of a link, keeping its balance bit.
inline void set_link(node* n, int dir, uintptr_t word) {
    uintptr_t& w = link(n, dir);
    w = (word & ~key_link_heavy) | (w & key_link_heavy);
}

inline int balance(const node* n) {
    return static_cast<int>(n->right & key_link_heavy) - static_cast<int>(n->left & key_link_heavy);
}
inline void set_balance(node* n, int b) {
    n->left = (n->left & ~key_link_heavy) | (b < 0 ? key_link_heavy : 0);
    n->right = (n->right & ~key_link_heavy) | (b > 0 ? key_link_heavy : 0);
}

inline const double* key_of(const key_tree_record* tree, const node* n) {
    return *reinterpret_cast<const double* const*>(reinterpret_cast<const char*>(n) + tree->key_offset);
}

// Element by element; a NaN element decides nothing.
inline int compare(const double* a, const double* b, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (a[i] < b[i]) return -1;
        if (a[i] > b[i]) return 1;
    }
    return 0;
}

// The node furthest to side `dir` under the child link of n on that side.
node* extreme(node* n, int dir) {
    while (!is_thread(link(n, dir))) n = target(link(n, dir));
    return n;
}

// Rotations about x toward its heavy side h; they fix the links only and
// return the subtree's new top.
node* rotate_single(node* x, int h) {
    node* y = target(link(x, h));
    const uintptr_t inner = link(y, 1 - h);
    set_link(x, h, is_thread(inner) ? thread_word(y) : inner);
    set_link(y, 1 - h, child_word(x));
    return y;
}

node* rotate_double(node* x, int h) {
    node* y = target(link(x, h));
    node* z = target(link(y, 1 - h));
    const uintptr_t z_outer = link(z, h);
    const uintptr_t z_inner = link(z, 1 - h);
    set_link(y, 1 - h, is_thread(z_outer) ? thread_word(z) : z_outer);
    set_link(x, h, is_thread(z_inner) ? thread_word(z) : z_inner);
    set_link(z, h, child_word(y));
    set_link(z, 1 - h, child_word(x));
    const int s = h == 1 ? 1 : -1;
    const int bz = balance(z);
    set_balance(x, bz == s ? -s : 0);
    set_balance(y, bz == -s ? s : 0);
    set_balance(z, 0);
    return z;
}

void replace_child(key_tree_record* tree, node** path, const int* dirs, int i, node* top) {
    if (i == 0)
        tree->root = top;
    else
        set_link(path[i - 1], dirs[i - 1], child_word(top));
}

class lock_guard {
public:
    lock_guard(void* lock, int32_t exclusive) : lock_(lock) {
        if (lock_ != nullptr) routine<key_tree_lock_acquire>(key_tree_lock_acquire_slot)(lock_, exclusive, 1);
    }
    ~lock_guard() {
        if (lock_ != nullptr) routine<key_tree_lock_release>(key_tree_lock_release_slot)(lock_);
    }
    lock_guard(const lock_guard&) = delete;
    lock_guard& operator=(const lock_guard&) = delete;

private:
    template <class F>
    F routine(int slot) const {
        return reinterpret_cast<F>((*static_cast<void***>(lock_))[slot]);
    }
    void* lock_;
};

}  // namespace

key_tree_node* key_tree_insert(key_tree_record* tree, key_tree_node* n) {
    if (tree->root == nullptr) {
        n->left = n->right = key_link_thread;
        tree->root = n;
        return n;
    }
    const double* key = key_of(tree, n);
    node* path[max_height];
    int dirs[max_height];
    int depth = 0;
    node* p = tree->root;
    int dir;
    for (;;) {
        const int c = compare(key, key_of(tree, p), tree->key_count);
        if (c == 0) return p;
        dir = c > 0 ? 1 : 0;
        path[depth] = p;
        dirs[depth] = dir;
        ++depth;
        if (is_thread(link(p, dir))) break;
        p = target(link(p, dir));
    }
    // A new leaf on side dir of p inherits p's thread on that side.
    link(n, dir) = link(p, dir) & ~key_link_heavy;
    link(n, 1 - dir) = thread_word(p);
    set_link(p, dir, child_word(n));

    for (int i = depth - 1; i >= 0; --i) {
        node* x = path[i];
        const int d = dirs[i];
        const int s = d == 1 ? 1 : -1;
        const int b = balance(x);
        if (b == 0) {
            set_balance(x, s);
            continue;
        }
        if (b == -s) {
            set_balance(x, 0);
            break;
        }
        node* y = target(link(x, d));
        node* top;
        if (balance(y) == s) {
            top = rotate_single(x, d);
            set_balance(x, 0);
            set_balance(y, 0);
        } else {
            top = rotate_double(x, d);
        }
        replace_child(tree, path, dirs, i, top);
        break;
    }
    return n;
}

key_tree_node* key_tree_find(key_tree_record* tree, const double** key) {
    node* p = tree->root;
    while (p != nullptr) {
        const int c = compare(*key, key_of(tree, p), tree->key_count);
        if (c == 0) return p;
        const uintptr_t w = link(p, c > 0 ? 1 : 0);
        if (is_thread(w)) return nullptr;
        p = target(w);
    }
    return nullptr;
}

key_tree_node* key_tree_find_neighbours(key_tree_record* tree, const double** key, key_tree_node** pred,
                                        key_tree_node** succ) {
    node* before = nullptr;
    node* after = nullptr;
    node* found = nullptr;
    node* p = tree->root;
    while (p != nullptr) {
        const int c = compare(*key, key_of(tree, p), tree->key_count);
        if (c == 0) {
            found = p;
            before = is_thread(p->left) ? target(p->left) : extreme(target(p->left), 1);
            after = is_thread(p->right) ? target(p->right) : extreme(target(p->right), 0);
            break;
        }
        const int dir = c > 0 ? 1 : 0;
        const uintptr_t w = link(p, dir);
        if (is_thread(w)) {
            before = dir == 0 ? target(w) : p;
            after = dir == 0 ? p : target(w);
            break;
        }
        p = target(w);
    }
    if (pred != nullptr) *pred = before;
    if (succ != nullptr) *succ = after;
    return found;
}

key_tree_node* key_tree_delete(key_tree_record* tree, const double** key) {
    node* path[max_height];
    int dirs[max_height];
    int depth = 0;
    node* p = tree->root;
    if (p == nullptr) return nullptr;
    for (;;) {
        const int c = compare(*key, key_of(tree, p), tree->key_count);
        if (c == 0) break;
        const int dir = c > 0 ? 1 : 0;
        path[depth] = p;
        dirs[depth] = dir;
        ++depth;
        if (is_thread(link(p, dir))) return nullptr;
        p = target(link(p, dir));
    }

    const bool left_thread = is_thread(p->left);
    const bool right_thread = is_thread(p->right);
    if (left_thread || right_thread) {
        // Splice p out; its one child (if any) takes its place.
        uintptr_t replacement;
        if (left_thread && right_thread) {
            // A leaf: the parent's link becomes p's thread on that side.
            replacement = depth > 0 ? (link(p, dirs[depth - 1]) & ~key_link_heavy) : 0;
        } else {
            const int side = left_thread ? 1 : 0;  // the side with the child
            node* c = target(link(p, side));
            // The neighbour whose thread pointed at p now points past it.
            node* neighbour = extreme(c, 1 - side);
            set_link(neighbour, 1 - side, link(p, 1 - side) & ~key_link_heavy);
            replacement = child_word(c);
        }
        if (depth == 0)
            tree->root = replacement == 0 ? nullptr : target(replacement);
        else
            set_link(path[depth - 1], dirs[depth - 1], replacement);
    } else {
        // Two children: the in-order successor replaces a right-heavy node,
        // the predecessor any other.
        const int e = balance(p) > 0 ? 1 : 0;
        const int at = depth;
        path[depth] = p;
        dirs[depth] = e;
        ++depth;
        node* q = target(link(p, e));
        while (!is_thread(link(q, 1 - e))) {
            path[depth] = q;
            dirs[depth] = 1 - e;
            ++depth;
            q = target(link(q, 1 - e));
        }
        node* parent = path[depth - 1];
        const uintptr_t q_outer = link(q, e) & ~key_link_heavy;
        if (parent != p) {
            // q leaves its place on parent's side 1 - e: the parent gets q's
            // child there, or a thread to q at its new place.
            set_link(parent, 1 - e, is_thread(q_outer) ? thread_word(q) : q_outer);
            set_link(q, e, child_word(target(link(p, e))));
        }
        // (when parent is p, q keeps its own side-e link)
        set_link(q, 1 - e, child_word(target(link(p, 1 - e))));
        // The neighbour of p on side 1 - e threaded to p; it now threads to q.
        node* neighbour = extreme(target(link(p, 1 - e)), e);
        set_link(neighbour, e, thread_word(q));
        set_balance(q, balance(p));
        if (at == 0)
            tree->root = q;
        else
            set_link(path[at - 1], dirs[at - 1], child_word(q));
        path[at] = q;
    }

    // The subtree on side dirs[i] of path[i] has lost a level.
    for (int i = depth - 1; i >= 0; --i) {
        node* x = path[i];
        const int d = dirs[i];
        const int s = d == 1 ? 1 : -1;
        const int b = balance(x);
        if (b == 0) {
            set_balance(x, -s);
            break;
        }
        if (b == s) {
            set_balance(x, 0);
            continue;
        }
        const int h = 1 - d;
        node* y = target(link(x, h));
        const int by = balance(y);
        node* top;
        bool lower = true;
        if (by == -s) {
            top = rotate_single(x, h);
            set_balance(x, 0);
            set_balance(y, 0);
        } else if (by == 0) {
            top = rotate_single(x, h);
            set_balance(x, -s);
            set_balance(y, s);
            lower = false;
        } else {
            top = rotate_double(x, h);
        }
        replace_child(tree, path, dirs, i, top);
        if (!lower) break;
    }
    p->left = p->right = 0;
    return p;
}

key_tree_node* key_tree_insert_locked(key_tree_record* tree, key_tree_node* n) {
    lock_guard guard(tree->lock, 1);
    return key_tree_insert(tree, n);
}
key_tree_node* key_tree_find_locked(key_tree_record* tree, const double** key) {
    lock_guard guard(tree->lock, 0);
    return key_tree_find(tree, key);
}
key_tree_node* key_tree_find_neighbours_locked(key_tree_record* tree, const double** key, key_tree_node** pred,
                                               key_tree_node** succ) {
    lock_guard guard(tree->lock, 0);
    return key_tree_find_neighbours(tree, key, pred, succ);
}
key_tree_node* key_tree_delete_locked(key_tree_record* tree, const double** key) {
    lock_guard guard(tree->lock, 1);
    return key_tree_delete(tree, key);
}

const key_tree_operations* key_tree_operation_table() {
    static const key_tree_operations table{
        &key_tree_insert,        &key_tree_find,        &key_tree_find_neighbours,        &key_tree_delete,
        &key_tree_insert_locked, &key_tree_find_locked, &key_tree_find_neighbours_locked, &key_tree_delete_locked};
    return &table;
}

}  // namespace lfx
