add_test(NAME e2e.device_graphs
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/device_graphs.sh $<TARGET_FILE:lfx> ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
add_test(NAME e2e.statistical_graphs
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/statistical_graphs.sh $<TARGET_FILE:lfx> ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
# The HTML report in headless Chromium: each graph on the page shows what
# its SVG shows alone (skipped without Chromium, failed under CI=true).
add_test(NAME e2e.report_in_browser
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/report_in_browser.py $<TARGET_FILE:lfx> ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
set_tests_properties(e2e.report_in_browser PROPERTIES SKIP_RETURN_CODE 77)
# The output data sets read by R's read.csv and by pandas: numeric columns
# with NA for the ordinary missing value (skipped without R or pandas,
# failed under CI=true).
add_test(NAME e2e.output_read_elsewhere
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/output_read_elsewhere.sh $<TARGET_FILE:lfx>)
set_tests_properties(e2e.output_read_elsewhere PROPERTIES SKIP_RETURN_CODE 77)
# Formats on graphs: the labels of the statistical graphs' points and the
# ticks of device plots.
add_test(NAME e2e.graph_formats
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/graph_formats.sh $<TARGET_FILE:lfx>)
# A model reached by a refit (RESTRICT, DELETE, ADD, REWEIGHT, UNDO, a second
# MODEL, PRINT, a selection) prints and stores what the same model fitted
# fresh does, on an ordinary, a near-exact and a large-means data set.
add_test(NAME e2e.refit_equals_fresh
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/refit_equals_fresh.py $<TARGET_FILE:lfx>)
# The colour options of device plots: CFRAME=NONE and EMPTY in any spelling,
# and a colour name lfx does not know.
add_test(NAME e2e.plot_colours
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/plot_colours.sh $<TARGET_FILE:lfx>)
