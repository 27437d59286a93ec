# The sweep beside LAPACK's inverse (dpotrf + dpotri) in one run: LAPACK is
# the baseline of this benchmark only; the sweep runs inside a host step.
find_library(LFX_LAPACK_BENCH_LIBRARY NAMES lapack)
if(LFX_LAPACK_BENCH_LIBRARY)
  add_executable(lfx_matrix_bench ${CMAKE_CURRENT_LIST_DIR}/sweep_baseline.cpp)
  target_link_libraries(lfx_matrix_bench PRIVATE lfx_host lfx_module ${LFX_LAPACK_BENCH_LIBRARY} benchmark::benchmark_main)
  lfx_warnings(lfx_matrix_bench)
endif()
