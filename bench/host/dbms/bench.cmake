# The in-database crossproducts aggregate's step function, outside the server
# (the server's headers, a few of its routines standing in).  It is built as
# the server module lfx_sscp is: its include directories and compile options.
enable_language(C)
get_target_property(LFX_SSCP_INCLUDES lfx_sscp INCLUDE_DIRECTORIES)
get_target_property(LFX_SSCP_OPTIONS lfx_sscp COMPILE_OPTIONS)
add_library(lfx_sscp_bench_step STATIC ${CMAKE_CURRENT_LIST_DIR}/server_stand_ins.c
            ${PROJECT_SOURCE_DIR}/host/dbms/pg_sscp/lfx_sscp.c)
set_target_properties(lfx_sscp_bench_step PROPERTIES C_STANDARD 99 COMPILE_OPTIONS "${LFX_SSCP_OPTIONS}")
target_include_directories(lfx_sscp_bench_step SYSTEM PRIVATE ${LFX_SSCP_INCLUDES})
target_include_directories(lfx_sscp_bench_step PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_executable(lfx_sscp_bench ${CMAKE_CURRENT_LIST_DIR}/sscp_step_benchmark.cpp)
target_link_libraries(lfx_sscp_bench PRIVATE lfx_sscp_bench_step benchmark::benchmark)
lfx_warnings(lfx_sscp_bench)
