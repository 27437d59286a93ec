# The crossproducts overlay's parse and sums of raw CSV on 1 to 8 threads,
# beside the single-threaded CSV reader.
add_executable(lfx_overlay_bench ${CMAKE_CURRENT_LIST_DIR}/overlay.cpp)
target_link_libraries(lfx_overlay_bench PRIVATE lfx_host lfx_module benchmark::benchmark_main)
lfx_warnings(lfx_overlay_bench)
