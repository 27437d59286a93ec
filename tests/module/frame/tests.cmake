# The shared library exports its two entries and nothing else.
add_test(NAME module_exports_only_entries
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/exports_test.sh $<TARGET_FILE:qorlfx>)
