# Tests against a private PostgreSQL server (pg_server.h): the table-services
# extension and client, the column and function checks, the in-database
# crossproducts.  One executable, one ctest per test.
find_package(PostgreSQL REQUIRED)
file(GLOB LFX_PG_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_pgtest.cpp)
lfx_test_executable(lfx_pg_tests ${LFX_PG_TEST_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/pg_server.cpp)
target_link_libraries(lfx_pg_tests PRIVATE lfx_host lfx_module PostgreSQL::PostgreSQL)
target_compile_definitions(lfx_pg_tests PRIVATE LFX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           LFX_SSCP_LIBRARY="$<TARGET_FILE:lfx_sscp>" LFX_BINARY="$<TARGET_FILE:lfx>")
add_dependencies(lfx_pg_tests qorlfx lfx_sscp lfx)
