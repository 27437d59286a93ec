# The statement parser on a long program (needs the host, so it is not a
# *_bench.cpp of lfx_bench).
add_executable(lfx_parser_bench ${CMAKE_CURRENT_LIST_DIR}/statement_parsing.cpp)
target_include_directories(lfx_parser_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(lfx_parser_bench PRIVATE lfx_host lfx_module benchmark::benchmark_main)
lfx_warnings(lfx_parser_bench)
