# Every catalogue message that the module's code cites exists in the
# catalogue.
add_test(NAME message_citations_in_catalogue
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/host/messages/check_citations.py
          ${PROJECT_SOURCE_DIR}/module ${PROJECT_SOURCE_DIR}/host/messages/catalogue)

# The named catalogue messages: the generator names a catalogue and refuses
# a repeated number or symbol; the module compiles only citations by name.
add_test(NAME catalogue_ids_generator
  COMMAND ${CMAKE_COMMAND} -DCHECK=generator -DGENERATOR=${PROJECT_SOURCE_DIR}/host/messages/catalogue_ids.cmake
          -DWORK=${CMAKE_CURRENT_BINARY_DIR}/catalogue_ids_generator
          -P ${PROJECT_SOURCE_DIR}/tests/host/messages/catalogue_ids_test.cmake)
add_test(NAME catalogue_citations_by_name
  COMMAND ${CMAKE_COMMAND} -DCHECK=citations -DCXX=${CMAKE_CXX_COMPILER}
          "-DINCLUDES=${PROJECT_SOURCE_DIR}/module|${CMAKE_BINARY_DIR}/generated"
          -DWORK=${CMAKE_CURRENT_BINARY_DIR}/catalogue_citations
          -P ${PROJECT_SOURCE_DIR}/tests/host/messages/catalogue_ids_test.cmake)
