// Pure error for the lack-of-fit test: the observations of the BY group are
// reread once for the current dependent and grouped by their values of the
// regressors in the model in a key tree of the host's tree extension; per
// group the weighted sums of the dependent give the within-group sum of
// squares, and the degrees of freedom are the used frequency count less the
// number of groups.
#include <cmath>
#include <cstring>

#include "crossproducts/key_tree.h"
#include "contract/data_records.h"
#include "frame/host_binding.h"
#include "frame/messages.h"
#include "frame/pools.h"
#include "matrix/thread_pool.h"
#include "frame/subsystems.h"
#include "plots/edits.h"

namespace lfx {

namespace {

// A group of observations with one regressor setting.
struct group_node {
    key_tree_node links;
    const double* key;
    // The group's weighted sums, updated one observation at a time about
    // the running mean, so that a large mean does not swamp the spread
    // (sum w*y*y - (sum w*y)^2 / sum w loses every digit when it does).
    double sw;    // sum of weights
    double mean;  // weighted mean of y
    double ss;    // weighted sum of squares of y about the mean
};
static_assert(sizeof(group_node) == 48 && offsetof(group_node, key) == 16);

// What the pass holds that must go on every exit.
struct pure_error_pass {
    memory_pool* pool = nullptr;
    void* extension = nullptr;
    key_tree_object* tree = nullptr;
    void* accessor = nullptr;

    ~pure_error_pass() {
        if (accessor != nullptr) accessor_free(accessor, 0);
        if (tree != nullptr) call_host_object<void>(tree, key_tree_object_release);
        if (extension != nullptr) call_host_object<void>(extension, key_tree_extension_release);
        if (pool != nullptr) pool_destroy(pool);
    }
};

// The pure-error result stays unusable until the pass completes: no block,
// no valid mark.
void drop_result(procedure_state* s) {
    if (s->pure_error != nullptr) pool_free(context()->step_pool, s->pure_error);
    s->pure_error = nullptr;
    s->pure_error_valid = 0;
}

}  // namespace

int32_t compute_pure_error() {
    procedure_state* s = current_state();
    const int32_t n = s->nvars + 1;
    const int32_t g = n - s->ndep;
    const int32_t c = s->current_dependent;
    const int32_t d = c - g;

    pure_error_pass pass;
    drop_result(s);
    pass.pool = pool_create(nullptr, 1024, 0x1004);
    if (pass.pool == nullptr) return 3;
    static const char16_t name[] = u"qvrosk";
    pass.extension =
        call_host_object<void*>(globals::kernel, host_slot::kernel_load_extension, static_cast<const char16_t*>(name),
                                int64_t{6}, static_cast<void*>(nullptr));
    if (pass.extension == nullptr) return 1;

    s->pure_error = static_cast<pure_error_record*>(
        pool_alloc_flags(context()->step_pool, int64_t{16} * (s->ndep > 0 ? s->ndep : 1), 0x3006));
    if (s->pure_error == nullptr) {
        if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
        return 3;
    }

    // Key: the in-model regressors; then the dependent; then every other
    // analysis variable, so that a record missing any of them is left out
    // as the data pass leaves it out.
    int32_t k_count = 0;
    for (int32_t col = 1; col < g; ++col)
        if (s->in_model[col] != 0) ++k_count;
    if (xvgeti(s->input_member, s->nvars, &pass.accessor) != 0 || pass.accessor == nullptr) {
        pass.accessor = nullptr;
        print_catalog_message(msg::input_variables_unreadable);
        drop_result(s);
        return 4;
    }
    int32_t slot = 0;
    auto bind = [&](int32_t col) {
        return xvgetd(pass.accessor, s->column_variables[col], 0, &s->x_row[slot++], 8, 102, 0, 0) == 0;
    };
    bool bound = true;
    for (int32_t col = 1; col < g && bound; ++col)
        if (s->in_model[col] != 0) bound = bind(col);
    if (bound) bound = bind(c);
    for (int32_t col = 1; col < g && bound; ++col)
        if (s->in_model[col] == 0) bound = bind(col);
    for (int32_t col = g; col < n && bound; ++col)
        if (col != c) bound = bind(col);
    if (!bound) {
        print_catalog_message(msg::input_variables_unreadable);
        drop_result(s);
        return 4;
    }
    accessor_end_binding(pass.accessor);
    std::memset(s->x_row, 0, sizeof(double) * static_cast<size_t>(n));

    key_tree_create_request request{k_count, 16, 0, 1, key_tree_operation_table()};
    pass.tree =
        call_host_object<key_tree_object*>(pass.extension, key_tree_extension_create, &request, int64_t{0}, int64_t{0});
    if (pass.tree == nullptr) {
        drop_result(s);
        return 2;
    }

    // The REWEIGHT weights in force: a listed observation takes its latest
    // entry's weight, any other the statement's overall weight (-1 for
    // either: the weight it was read with).
    reweight_walk edits;
    if (!edits.begin(s, dependent_index(s, c))) {
        drop_result(s);
        return 3;
    }

    if (!s->indb.stream_prepared) {
        stream_prepare(s->indb.stream_request, s->input_member);
        s->indb.stream_prepared = 1;
    }
    stream_rewind(s->input_member, 0x42);
    const bool weighted = s->weight_count > 0;
    const bool counted = s->freq_count > 0;
    const size_t key_bytes = sizeof(double) * static_cast<size_t>(k_count);
    double used = 0;
    group_node* spare = nullptr;
    stream_cursor cursor{};
    cursor.stream = static_cast<data_set_object*>(s->input_member);
    for (int32_t record_number = 1;; ++record_number) {
        stream_next(&cursor);
        if (cursor.stream->current_record == nullptr) break;
        double w = 1;
        if (weighted) {
            if (stream_get_number(s->input_member, s->weight_variable[0], &w) != 0 || std::isnan(w) || !(w > 0)) w = 0;
        }
        w = edits.weight(record_number, w);
        if (w == 0) continue;
        double f = 1;
        if (counted) {
            if (stream_get_number(s->input_member, s->freq_variable[0], &f) != 0 || std::isnan(f)) continue;
            f = std::floor(f);
            if (f <= 0) continue;
            w *= f;
        }
        accessor_fill(pass.accessor, 0);
        bool missing = false;
        for (int32_t k = 0; k < n; ++k)
            if (std::isnan(s->x_row[k])) {
                missing = true;
                break;
            }
        if (missing) continue;

        // A node left over from a setting already present is reused, key
        // array and all, so memory grows with the number of settings.
        group_node* node = spare;
        spare = nullptr;
        if (node == nullptr) {
            node = static_cast<group_node*>(pool_alloc_flags(pass.pool, sizeof(group_node), 0x3002));
            double* key =
                k_count > 0 ? static_cast<double*>(pool_alloc_flags(pass.pool, int64_t(key_bytes), 0x3000)) : nullptr;
            if (node == nullptr || (k_count > 0 && key == nullptr)) {
                if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
                drop_result(s);
                return 3;
            }
            node->key = key;
        } else {
            const double* key = node->key;
            std::memset(static_cast<void*>(node), 0, sizeof(group_node));
            node->key = key;
        }
        if (k_count > 0) std::memcpy(const_cast<double*>(node->key), s->x_row, key_bytes);
        auto* held = reinterpret_cast<group_node*>(pass.tree->insert(&pass.tree->tree, &node->links));
        const double y = s->x_row[k_count];
        if (held->sw == 0) {
            held->sw = w;
            held->mean = y;
        } else {
            const double delta = y - held->mean;
            held->sw += w;
            held->mean += delta * (w / held->sw);
            held->ss += w * delta * (y - held->mean);
        }
        if (held != node) spare = node;
        used = std::trunc(used + f);
    }

    void* lock = pass.tree->tree.lock;
    if (lock != nullptr) call_host_object<int32_t>(lock, 8 * key_tree_lock_acquire_slot, int32_t{0}, int32_t{1});
    double ss = 0;
    double df = used;
    for (key_tree_node* p = pass.tree->first(&pass.tree->tree); p != nullptr; p = pass.tree->next(p)) {
        const auto* group = reinterpret_cast<const group_node*>(p);
        ss += group->ss;
        df -= 1;
    }
    if (lock != nullptr) call_host_object<int32_t>(lock, 8 * key_tree_lock_release_slot);

    s->pure_error[d] = pure_error_record{ss > 0 ? ss : 0.0, static_cast<int64_t>(df)};
    s->pure_error_valid = 1;
    return 0;
}

}  // namespace lfx
