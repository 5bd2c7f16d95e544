# Checks that the table generator refuses malformed rows with a clear message, and accepts
# the real table. Run as: cmake -DGENERATOR=... -DTABLE=... -DWORK_DIR=... -P this file.

cmake_minimum_required(VERSION 3.25)

file(READ "${TABLE}" good_text)
file(MAKE_DIRECTORY "${WORK_DIR}")

# Writes the real table with its line `line` (1-based) replaced by `row`, runs the
# generator and checks that it fails with `expected` in its message.
function(expect_refusal label line row expected)
  string(REPLACE "\n" ";" rows "${good_text}")
  list(POP_BACK rows)
  math(EXPR at "${line} - 1")
  list(REMOVE_AT rows ${at})
  list(INSERT rows ${at} "${row}")
  list(JOIN rows "\n" text)
  file(WRITE "${WORK_DIR}/${label}.txt" "${text}\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DINPUT=${WORK_DIR}/${label}.txt -DOUTPUT=${WORK_DIR}/${label}.cpp
            -DNAME_ENCODING=UTF-8 -P ${GENERATOR}
    RESULT_VARIABLE result ERROR_VARIABLE message OUTPUT_QUIET)
  if(result EQUAL 0)
    message(FATAL_ERROR "${label}: the generator accepted a malformed row")
  endif()
  string(REGEX REPLACE "[ \n]+" " " message "${message}")
  if(NOT message MATCHES "${expected}")
    message(FATAL_ERROR "${label}: unexpected message: ${message}")
  endif()
endfunction()

expect_refusal(capital_hex 5 "0372D188 Barbie - Game Girl (bad)" "capital_hex.txt:5: a row must start with 8 lowercase hex digits")
expect_refusal(seven_digits 7 "0372d18 Barbie - Game Girl (bad)" "seven_digits.txt:7: a row must start")
expect_refusal(two_spaces 9 "0372d188  Barbie - Game Girl" "two_spaces.txt:9: more than one space after the CRC text")
expect_refusal(short_name 1552 "ffd4a9e3 Fidgett" "short_name.txt:1552: the name has 7 bytes, not 8 to 66")
string(REPEAT "x" 67 name_of_67)
expect_refusal(long_name 1 "e6a136db ${name_of_67}" "long_name.txt:1: the name has 67 bytes")
expect_refusal(tab_in_name 2 "8362d3de Alien 3\t(usa eur) (bad)" "tab_in_name.txt:2: the name holds a control byte")

# A missing row and a missing final line feed.
string(REGEX REPLACE "\n[^\n]*\n$" "\n" one_short "${good_text}")
file(WRITE "${WORK_DIR}/one_short.txt" "${one_short}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -DINPUT=${WORK_DIR}/one_short.txt -DOUTPUT=${WORK_DIR}/one_short.cpp
          -DNAME_ENCODING=UTF-8 -P ${GENERATOR}
  RESULT_VARIABLE result ERROR_VARIABLE message OUTPUT_QUIET)
string(REGEX REPLACE "[ \n]+" " " message "${message}")  # CMake wraps long messages
if(result EQUAL 0 OR NOT message MATCHES "1551 rows, expected 1552")
  message(FATAL_ERROR "one_short: ${result} ${message}")
endif()

# The real table passes, and gives one literal per row.
execute_process(
  COMMAND ${CMAKE_COMMAND} -DINPUT=${TABLE} -DOUTPUT=${WORK_DIR}/real.cpp -DNAME_ENCODING=UTF-8
          -P ${GENERATOR}
  RESULT_VARIABLE result ERROR_VARIABLE message)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the real table was refused: ${message}")
endif()
file(STRINGS "${WORK_DIR}/real.cpp" literals REGEX "^    \".*\",  // [0-9]+$")
list(LENGTH literals count)
if(NOT count EQUAL 1552)
  message(FATAL_ERROR "the real table gave ${count} rows")
endif()
