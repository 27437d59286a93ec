# Writes OUTPUT: the header of named catalogue messages (contract/catalogue_ids.h)
# from every catalogue/NNN.txt of DIRECTORY.  Each message becomes
# lfx::msg::<symbol>, a catalogue_message of its table and number.  A line
# that is not "number level symbol text", a number given twice in a table or
# a symbol given twice in the catalogue stops the build with the file and
# line.  Run as: cmake -DDIRECTORY=... -DOUTPUT=... -P catalogue_ids.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB files ${DIRECTORY}/*.txt)
list(SORT files)

set(constants "")
set(entries "")
set(errors "")
foreach(f IN LISTS files)
  get_filename_component(name ${f} NAME_WE)
  if(NOT name MATCHES "^[0-9]+$")
    string(APPEND errors "${f}: a table file is named by its table number\n")
    continue()
  endif()
  math(EXPR table "${name}")
  file(READ ${f} text)
  # Characters that CMake lists treat specially stand in for themselves
  # until a line has been split off.
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE ";" "<lfx:semicolon>" text "${text}")
  string(REPLACE "[" "<lfx:open>" text "${text}")
  string(REPLACE "]" "<lfx:close>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  string(APPEND constants "\n    // Table ${table}\n")
  set(line_number 0)
  set(numbers "")
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REPLACE "<lfx:semicolon>" ";" shown "${line}")
    string(REPLACE "<lfx:open>" "[" shown "${shown}")
    string(REPLACE "<lfx:close>" "]" shown "${shown}")
    set(where "${f}:${line_number}")
    if(NOT line MATCHES "^([0-9]+) ([EWNT]) ([a-z][a-z0-9_]*) ([^ ].*)$")
      string(APPEND errors "${where}: not \"number level symbol text\": ${shown}\n")
      continue()
    endif()
    set(number ${CMAKE_MATCH_1})
    set(number_text ${CMAKE_MATCH_1})
    set(level ${CMAKE_MATCH_2})
    set(symbol ${CMAKE_MATCH_3})
    set(wording "${CMAKE_MATCH_4}")
    math(EXPR number "${number}")
    if(number IN_LIST numbers)
      string(APPEND errors "${where}: duplicate number ${number} in table ${table}\n")
      continue()
    endif()
    list(APPEND numbers ${number})
    if(DEFINED symbol_at_${symbol})
      string(APPEND errors "${where}: duplicate symbol ${symbol}, first given at ${symbol_at_${symbol}}\n")
      continue()
    endif()
    set(symbol_at_${symbol} "${where}")
    # The text is shown in a line comment, which a final backslash would
    # continue onto the next line.
    if(wording MATCHES "\\\\$")
      string(APPEND errors "${where}: a text may not end with a backslash\n")
      continue()
    endif()
    string(LENGTH "${number_text} ${level} ${symbol} " skip)
    string(SUBSTRING "${shown}" ${skip} -1 wording)
    string(APPEND constants "    static constexpr catalogue_message ${symbol}{${table}, ${number}};  // ${level} ${wording}\n")
    string(APPEND entries "    {\"${symbol}\", '${level}', msg::${symbol}},\n")
  endforeach()
endforeach()
if(NOT errors STREQUAL "")
  # Printed as they are, one a line, before the failure (which would rewrap them).
  message(NOTICE "${errors}")
  message(FATAL_ERROR "The message catalogue cannot be named: see the lines above.")
endif()
if(entries STREQUAL "")
  message(FATAL_ERROR "No catalogue messages in ${DIRECTORY}")
endif()

set(body "// Generated from host/messages/catalogue/*.txt by host/messages/catalogue_ids.cmake; do not edit.
// The catalogue's messages by name: lfx::msg::<symbol> is the message that
// the catalogue line \"number level symbol text\" describes.
#pragma once

#include \"contract/catalogue_message.h\"

namespace lfx {

struct msg {${constants}};

// Every named message, in catalogue order.
inline constexpr named_catalogue_message catalogue_messages[] = {
${entries}};

}  // namespace lfx
")
file(WRITE ${OUTPUT}.tmp "${body}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
