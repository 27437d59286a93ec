# The key tree's locked operations from several threads: its own target, so
# that scripts/tsan can also build and run it under ThreadSanitizer.
add_executable(lfx_key_tree_lock_tests ${CMAKE_CURRENT_LIST_DIR}/key_tree_lock_check.cpp)
target_link_libraries(lfx_key_tree_lock_tests PRIVATE lfx_host lfx_module GTest::gtest_main)
lfx_warnings(lfx_key_tree_lock_tests)
gtest_discover_tests(lfx_key_tree_lock_tests DISCOVERY_TIMEOUT 60)
