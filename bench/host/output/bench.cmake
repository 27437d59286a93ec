# Writing one large table to each destination of the output tree (listing,
# HTML report, JSON document streamed and whole).
add_executable(lfx_output_bench ${CMAKE_CURRENT_LIST_DIR}/table_writing.cpp)
target_link_libraries(lfx_output_bench PRIVATE lfx_host lfx_module benchmark::benchmark_main)
lfx_warnings(lfx_output_bench)
