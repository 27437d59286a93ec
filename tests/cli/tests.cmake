# lfx's --work option.
add_test(NAME lfx_work_option
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/work_option_test.sh $<TARGET_FILE:lfx>)
