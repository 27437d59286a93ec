# Tests against a private PostgreSQL server (pg_server.h): the table-services
# extension and client, the column and function checks, the in-database
# crossproducts.  One executable, one ctest per test.
find_package(PostgreSQL REQUIRED)
file(GLOB LFX_PG_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_pgtest.cpp)
lfx_test_executable(lfx_pg_tests ${LFX_PG_TEST_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/pg_server.cpp)
target_link_libraries(lfx_pg_tests PRIVATE lfx_host lfx_module PostgreSQL::PostgreSQL)
# The crossproducts aggregate's library built as lfx_sscp is, but taking
# its plain vectors on any processor (QOR_SSCP_PLAIN): the server loads it
# beside lfx_sscp, and a test compares their sums to the bit.
enable_language(C)
get_target_property(LFX_SSCP_INCLUDES lfx_sscp INCLUDE_DIRECTORIES)
get_target_property(LFX_SSCP_OPTIONS lfx_sscp COMPILE_OPTIONS)
add_library(lfx_sscp_plain MODULE ${PROJECT_SOURCE_DIR}/host/dbms/pg_sscp/lfx_sscp.c)
set_target_properties(lfx_sscp_plain PROPERTIES PREFIX "" C_STANDARD 99 COMPILE_OPTIONS "${LFX_SSCP_OPTIONS}"
                      LINK_OPTIONS "")
target_compile_definitions(lfx_sscp_plain PRIVATE QOR_SSCP_PLAIN)
target_include_directories(lfx_sscp_plain SYSTEM PRIVATE ${LFX_SSCP_INCLUDES})
target_compile_definitions(lfx_pg_tests PRIVATE LFX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           LFX_SSCP_LIBRARY="$<TARGET_FILE:lfx_sscp>"
                           LFX_SSCP_PLAIN_LIBRARY="$<TARGET_FILE:lfx_sscp_plain>" LFX_BINARY="$<TARGET_FILE:lfx>")
add_dependencies(lfx_pg_tests qorlfx lfx_sscp lfx_sscp_plain lfx)
