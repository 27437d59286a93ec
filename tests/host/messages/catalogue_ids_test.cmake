# The named catalogue messages, run as a script:
#   CHECK=generator: catalogue_ids.cmake names a well-formed catalogue and
#     refuses a number repeated in a table, a symbol repeated across tables
#     and a line without a symbol, naming the file and line.
#   CHECK=citations: a message cited by name compiles; one cited by table
#     and number, or by a symbol the catalogue lacks, does not.
# Arguments: GENERATOR (catalogue_ids.cmake), WORK (a scratch folder); for
# citations also CXX (the compiler), INCLUDES (the module's include folders,
# separated by '|').
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Fails unless `text` holds `part`.
function(expect_in text part)
  string(FIND "${text}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "Expected \"${part}\" in:\n${text}")
  endif()
endfunction()

# Table files for the next run of the generator.
set(tables ${WORK}/tables)
function(new_tables)
  file(REMOVE_RECURSE ${tables})
  file(MAKE_DIRECTORY ${tables})
endfunction()

# Runs the generator over the tables; sets ok, output (the header) and
# error (its message).
function(generate)
  file(REMOVE ${WORK}/ids.h)
  execute_process(COMMAND ${CMAKE_COMMAND} -DDIRECTORY=${tables} -DOUTPUT=${WORK}/ids.h -P ${GENERATOR}
                  RESULT_VARIABLE result ERROR_VARIABLE err OUTPUT_QUIET)
  set(header "")
  if(EXISTS ${WORK}/ids.h)
    file(READ ${WORK}/ids.h header)
  endif()
  if(result EQUAL 0)
    set(ok TRUE PARENT_SCOPE)
  else()
    set(ok FALSE PARENT_SCOPE)
  endif()
  set(output "${header}" PARENT_SCOPE)
  set(error "${err}" PARENT_SCOPE)
endfunction()

if(CHECK STREQUAL "generator")
  new_tables()
  file(WRITE ${tables}/5.txt "# comment\n1 E first_message The first%% is %1s.\n\n2 T second_title Second\n")
  file(WRITE ${tables}/7.txt "3 N third_note A [bracketed] note; with a semicolon.\n")
  generate()
  if(NOT ok)
    message(FATAL_ERROR "A well-formed catalogue was refused: ${error}")
  endif()
  expect_in("${output}" "static constexpr catalogue_message first_message{5, 1};  // E The first%% is %1s.")
  expect_in("${output}" "static constexpr catalogue_message third_note{7, 3};  // N A [bracketed] note; with a semicolon.")
  expect_in("${output}" "{\"second_title\", 'T', msg::second_title},")

  new_tables()
  file(WRITE ${tables}/5.txt "1 E first_message First.\n1 W again Again.\n")
  generate()
  if(ok)
    message(FATAL_ERROR "a number repeated in a table was accepted")
  endif()
  expect_in("${error}" "5.txt:2: duplicate number 1 in table 5")

  new_tables()
  file(WRITE ${tables}/5.txt "1 E same_symbol First.\n")
  file(WRITE ${tables}/7.txt "# table 7\n1 E same_symbol Again.\n")
  generate()
  if(ok)
    message(FATAL_ERROR "a symbol repeated across tables was accepted")
  endif()
  expect_in("${error}" "7.txt:2: duplicate symbol same_symbol, first given at")

  new_tables()
  file(WRITE ${tables}/5.txt "1 E First, without a symbol.\n")
  generate()
  if(ok)
    message(FATAL_ERROR "a line without a symbol was accepted")
  endif()
  expect_in("${error}" "5.txt:1: not \"number level symbol text\"")
elseif(CHECK STREQUAL "citations")
  string(REPLACE "|" ";" includes "${INCLUDES}")
  set(flags -std=c++20 -fsyntax-only)
  foreach(dir IN LISTS includes)
    list(APPEND flags -I${dir})
  endforeach()
  # Each case: a name and the statement in a function body.
  set(cases
    "by_name|lfx::print_catalog_message(lfx::msg::no_statements)"
    "by_name_with_arguments|lfx::print_catalog_message(lfx::msg::variable_added, int64_t{1}, \"x\")"
    "by_numbers|lfx::print_catalog_message(212, 2)"
    "by_braced_numbers|lfx::print_catalog_message({212, 2})"
    "by_missing_symbol|lfx::print_catalog_message(lfx::msg::no_such_message)"
    "label_by_numbers|lfx::make_message_string(0, 731)")
  foreach(c IN LISTS cases)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 statement)
    file(WRITE ${WORK}/${name}.cpp "#include \"frame/host_binding.h\"\nvoid cite() { ${statement}; }\n")
    execute_process(COMMAND ${CXX} ${flags} ${WORK}/${name}.cpp RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
    if(name MATCHES "^by_name" AND NOT result EQUAL 0)
      message(FATAL_ERROR "${name}: a citation by name does not compile:\n${err}")
    elseif(NOT name MATCHES "^by_name" AND result EQUAL 0)
      message(FATAL_ERROR "${name}: compiles, but must not")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "CHECK=generator or CHECK=citations")
endif()
