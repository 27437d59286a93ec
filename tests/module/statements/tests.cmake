# The grammar dump test reads grammar_tables.dump beside it.
target_compile_definitions(lfx_module_tests PRIVATE
  LFX_STATEMENTS_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
