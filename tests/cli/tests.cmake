# lfx's --work option.
add_test(NAME lfx_work_option
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/work_option_test.sh $<TARGET_FILE:lfx>)

# SIGINT and SIGTERM during a BY step.
add_test(NAME lfx_interrupt
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/interrupt_test.sh $<TARGET_FILE:lfx>)

# A PostgreSQL library when libpq cannot be loaded.
add_test(NAME lfx_missing_client_library
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/missing_client_library_test.sh $<TARGET_FILE:lfx>)

# Links planted at the temporary names of output files in a shared library.
add_test(NAME lfx_planted_links
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/planted_links_test.sh $<TARGET_FILE:lfx>)

# Control characters and very long names from data files in the log and the
# listing.
add_test(NAME lfx_control_characters
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/control_characters_test.sh $<TARGET_FILE:lfx>)
