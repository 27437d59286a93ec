# lfx writes the listing, HTML and JSON files it is asked for.
add_test(NAME e2e_output_files
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/output_files.sh $<TARGET_FILE:lfx> ${PROJECT_SOURCE_DIR}/tests/e2e)
