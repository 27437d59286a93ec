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

# Memory and threads that run out while a member is read and fitted.
# (Not under AddressSanitizer, whose shadow memory cannot be mapped within a
# limit on the address space.)
if(NOT LFX_SANITIZE)
  add_test(NAME lfx_out_of_memory
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/out_of_memory_test.sh $<TARGET_FILE:lfx>)
endif()

# Writes cut off by a closed pipe or the limit on file sizes; the WORK
# folder of a killed run.
add_test(NAME lfx_write_failures
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/write_failures_test.sh $<TARGET_FILE:lfx>)

# An input member cut short while a step reads it.
add_test(NAME lfx_changed_input
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/changed_input_test.sh $<TARGET_FILE:lfx>)

# A FIFO or a device as a member.
add_test(NAME lfx_member_not_a_file
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/member_not_a_file_test.sh $<TARGET_FILE:lfx>)

# SIGINT and SIGTERM while a step computes (a sweep, an eigen decomposition,
# an observation pass, the listing of a large table).
add_test(NAME lfx_long_computation_interrupt
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/long_computation_interrupt_test.sh $<TARGET_FILE:lfx>)

# SIGINT while the graphs of an --html run are drawn.
add_test(NAME lfx_drawing_interrupt
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/drawing_interrupt_test.sh $<TARGET_FILE:lfx>)
