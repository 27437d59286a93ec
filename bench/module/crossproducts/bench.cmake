# The crossproducts accumulation kernel from memory beside OpenBLAS dsyrk on
# the same rows, on 1 to 8 threads, in one run.
add_executable(lfx_crossproducts_bench ${CMAKE_CURRENT_LIST_DIR}/accumulate.cpp)
target_link_libraries(lfx_crossproducts_bench PRIVATE lfx_module lfx_openblas benchmark::benchmark_main)
lfx_warnings(lfx_crossproducts_bench)
# A near-exact fit (the rows summed again in double-double) beside an
# ordinary fit of the same shape, through a whole step in-process.
add_executable(lfx_near_exact_bench ${CMAKE_CURRENT_LIST_DIR}/near_exact.cpp)
target_link_libraries(lfx_near_exact_bench PRIVATE lfx_host lfx_module benchmark::benchmark_main)
lfx_warnings(lfx_near_exact_bench)
# The double-double kernel of the near-exact pass from rows in memory, in
# each form of its products, beside the ordinary update of the same rows.
add_executable(lfx_precise_kernel_bench ${CMAKE_CURRENT_LIST_DIR}/precise_kernel.cpp)
target_link_libraries(lfx_precise_kernel_bench PRIVATE lfx_module benchmark::benchmark_main)
lfx_warnings(lfx_precise_kernel_bench)
