// The widest vector instructions with fused multiply-add that this processor
// has, for kernels built once for each (the same operations in the same
// order, so that every build gives the same bits): 2 for AVX-512 (F, VL,
// DQ), 1 for AVX2, 0 for neither.
#pragma once

namespace lfx {

inline int fma_vector_level() {
    static const int level = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                                     __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("fma")
                                 ? 2
                             : __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? 1
                                                                                               : 0;
    return level;
}

}  // namespace lfx
