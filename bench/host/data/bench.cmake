# The CSV reader against a plain getline + strtod baseline, in one run.
add_executable(lfx_data_bench ${CMAKE_CURRENT_LIST_DIR}/csv_reader_benchmark.cpp)
target_link_libraries(lfx_data_bench PRIVATE lfx_host lfx_module benchmark::benchmark_main)
lfx_warnings(lfx_data_bench)
