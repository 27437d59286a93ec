# Every catalogue message that the module's code cites exists in the
# catalogue.
add_test(NAME message_citations_in_catalogue
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/host/messages/check_citations.py
          ${PROJECT_SOURCE_DIR}/module ${PROJECT_SOURCE_DIR}/host/messages/catalogue)
