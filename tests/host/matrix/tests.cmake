# The threaded sweep against the single-threaded one, bit for bit: its own
# target, so that scripts/test can also build and run it under
# ThreadSanitizer (LFX_TSAN) in a build of its own.
add_executable(lfx_threaded_sweep_tests ${CMAKE_CURRENT_LIST_DIR}/threaded_sweep_check.cpp)
target_link_libraries(lfx_threaded_sweep_tests PRIVATE lfx_host lfx_module GTest::gtest_main)
lfx_warnings(lfx_threaded_sweep_tests)
gtest_discover_tests(lfx_threaded_sweep_tests DISCOVERY_TIMEOUT 60)
