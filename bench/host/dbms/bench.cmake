# The in-database crossproducts aggregate's step function, outside the server
# (the server's headers, a few of its routines standing in).  It is built as
# the server module is: C, no contraction into fused multiply-adds.
enable_language(C)
execute_process(COMMAND ${LFX_PG_CONFIG} --includedir-server OUTPUT_VARIABLE LFX_BENCH_PG_INCLUDE
                OUTPUT_STRIP_TRAILING_WHITESPACE)
add_library(lfx_sscp_bench_step STATIC ${CMAKE_CURRENT_LIST_DIR}/server_stand_ins.c
            ${PROJECT_SOURCE_DIR}/host/dbms/pg_sscp/lfx_sscp.c)
set_target_properties(lfx_sscp_bench_step PROPERTIES C_STANDARD 99 COMPILE_OPTIONS
                      "-ffp-contract=off;-fno-fast-math;-Wall;-Wextra;-Werror;-Wno-unused-parameter")
target_include_directories(lfx_sscp_bench_step SYSTEM PRIVATE ${LFX_BENCH_PG_INCLUDE})
target_include_directories(lfx_sscp_bench_step PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_executable(lfx_sscp_bench ${CMAKE_CURRENT_LIST_DIR}/sscp_step_benchmark.cpp)
target_link_libraries(lfx_sscp_bench PRIVATE lfx_sscp_bench_step benchmark::benchmark)
lfx_warnings(lfx_sscp_bench)
