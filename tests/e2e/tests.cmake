add_test(NAME e2e.device_graphs
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/device_graphs.sh $<TARGET_FILE:lfx> ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
add_test(NAME e2e.statistical_graphs
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/statistical_graphs.sh $<TARGET_FILE:lfx> ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
