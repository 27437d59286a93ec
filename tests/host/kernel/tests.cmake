# A test module: the real entry records paired with a probe procedure that
# exercises the step runner (deep end_step, faults, unbound routines).
add_library(qorlfx_probe SHARED
  ${CMAKE_CURRENT_LIST_DIR}/probe_module.cpp
  ${PROJECT_SOURCE_DIR}/module/frame/fault.cpp
  $<TARGET_OBJECTS:lfx_entry_objects>)
target_include_directories(qorlfx_probe PRIVATE ${PROJECT_SOURCE_DIR}/module)
target_compile_options(qorlfx_probe PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
target_link_options(qorlfx_probe PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/module/qorlfx.map)
target_link_libraries(qorlfx_probe PRIVATE Threads::Threads lfx_catalogue_ids)
lfx_warnings(qorlfx_probe)
add_dependencies(lfx_host_tests qorlfx_probe)

# The key tree's locked operations from several threads: its own target, so
# that scripts/tsan can also build and run it under ThreadSanitizer.
lfx_test_executable(lfx_key_tree_lock_tests ${CMAKE_CURRENT_LIST_DIR}/key_tree_lock_check.cpp)
target_link_libraries(lfx_key_tree_lock_tests PRIVATE lfx_host lfx_module)
