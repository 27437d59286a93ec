# The packed matrix library against LAPACK, an independent oracle linked
# into this test alone (never into the module).  The sweep runs inside a
# host step, so the host library is linked too.
find_library(LFX_LAPACK_LIBRARY NAMES lapack)
if(LFX_LAPACK_LIBRARY)
  lfx_test_executable(lfx_matrix_oracle_tests ${CMAKE_CURRENT_LIST_DIR}/matrix_oracle.cpp)
  target_link_libraries(lfx_matrix_oracle_tests PRIVATE lfx_host lfx_module ${LFX_LAPACK_LIBRARY})
  # The same tests under each family of OpenBLAS kernels the processor can
  # run, so results that hang on the kernels' rounding fail on any machine.
  foreach(core Prescott Haswell SkylakeX)
    add_test(NAME matrix_oracle_under_${core}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/under_core.sh ${core} $<TARGET_FILE:lfx_matrix_oracle_tests>)
    set_tests_properties(matrix_oracle_under_${core} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
else()
  message(WARNING "LAPACK not found: the matrix oracle tests are not built (scripts/setup installs liblapack-dev)")
endif()

# The threaded sweep against the single-threaded one, bit for bit: its own
# target, so that scripts/tsan can also build and run it under
# ThreadSanitizer (LFX_TSAN) in a build of its own.
lfx_test_executable(lfx_threaded_sweep_tests ${CMAKE_CURRENT_LIST_DIR}/threaded_sweep_check.cpp)
target_link_libraries(lfx_threaded_sweep_tests PRIVATE lfx_host lfx_module)
