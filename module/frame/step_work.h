// Work storage of one call: blocks from the step pool, each freed when the
// object goes out of scope, whichever way the call ends.
#pragma once

#include <cstdint>

#include "frame/host_binding.h"
#include "frame/pools.h"

namespace lfx {

class step_work {
public:
    step_work() = default;
    step_work(const step_work&) = delete;
    step_work& operator=(const step_work&) = delete;
    ~step_work() {
        for (int32_t i = 0; i < taken_; ++i)
            if (blocks_[i] != nullptr) pool_free(pool_, blocks_[i]);
    }

    // A block of `count` elements of T (room for one at least), from
    // pool_alloc_2006; null when the pool has none.
    template <typename T>
    T* take(int64_t count) {
        if (taken_ == capacity) {
            complete_ = false;
            return nullptr;
        }
        void* p = pool_alloc_2006(pool_, static_cast<int64_t>(sizeof(T)) * (count > 0 ? count : 1));
        if (p == nullptr) complete_ = false;
        blocks_[taken_++] = p;
        return static_cast<T*>(p);
    }

    // Whether every block asked for so far was given.
    bool complete() const { return complete_; }

private:
    static constexpr int32_t capacity = 32;
    memory_pool* pool_ = context()->step_pool;
    void* blocks_[capacity] = {};
    int32_t taken_ = 0;
    bool complete_ = true;
};

}  // namespace lfx
