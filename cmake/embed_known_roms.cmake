# Turns data/known_roms.txt into the C++ source of the compiled-in table.
#
# Runs in script mode at build time, so the table needs nothing beyond CMake and the
# compiler, also when the program is cross-compiled:
#   cmake -DINPUT=<known_roms.txt> -DOUTPUT=<file.cpp> -DNAME_ENCODING=<UTF-8|Windows-1252>
#         -P embed_known_roms.cmake
#
# Each row must be 8 lowercase hex digits, one space and a name of 8 to 66 bytes that does
# not begin with a space and holds no control byte; the file must hold exactly 1552 such
# rows, each ended by LF. Anything else stops the build with the line number of the first
# bad row.
#
# The file is read as hex so that every byte survives untouched: trailing spaces, bytes
# above 127, and any character CMake would otherwise treat as a list separator. With
# NAME_ENCODING UTF-8 the Windows-1252 bytes of the names become UTF-8, as Linux file
# names and text files expect; Windows-1252 keeps them as they are.

cmake_minimum_required(VERSION 3.25)

set(expected_rows 1552)

foreach(var INPUT OUTPUT NAME_ENCODING)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_known_roms.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT NAME_ENCODING MATCHES "^(UTF-8|Windows-1252)$")
  message(FATAL_ERROR "embed_known_roms.cmake: NAME_ENCODING must be UTF-8 or Windows-1252")
endif()

# Unicode code points of Windows-1252 bytes 0x80 to 0x9f; 0 marks the five unassigned ones.
set(cp1252_high
  8364 0 8218 402 8222 8230 8224 8225 710 8240 352 8249 338 0 381 0
  0 8216 8217 8220 8221 8226 8211 8212 732 8482 353 8250 339 0 382 376)

# Appends the UTF-8 form of code point `cp` to the list variable `out` as two-digit hex.
function(append_utf8 out cp)
  set(bytes ${${out}})
  if(cp LESS 2048)
    math(EXPR b1 "0xc0 | (${cp} >> 6)" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR b2 "0x80 | (${cp} & 0x3f)" OUTPUT_FORMAT HEXADECIMAL)
    list(APPEND bytes ${b1} ${b2})
  else()
    math(EXPR b1 "0xe0 | (${cp} >> 12)" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR b2 "0x80 | ((${cp} >> 6) & 0x3f)" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR b3 "0x80 | (${cp} & 0x3f)" OUTPUT_FORMAT HEXADECIMAL)
    list(APPEND bytes ${b1} ${b2} ${b3})
  endif()
  set(${out} ${bytes} PARENT_SCOPE)
endfunction()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "${INPUT}: the file is empty")
endif()
math(EXPR last_byte_at "${hex_length} - 2")
string(SUBSTRING "${hex}" ${last_byte_at} 2 last_byte)
if(NOT last_byte STREQUAL "0a")
  message(FATAL_ERROR "${INPUT}: the last row does not end with a line feed")
endif()

# "xx " per byte keeps byte boundaries visible to the regular expressions below; rows
# are then split at the line feeds. The hex form holds no ';', so the list is exact.
string(REGEX REPLACE "(..)" "\\1 " spaced "${hex}")
string(REPLACE "0a " ";" rows "${spaced}")
list(POP_BACK rows)  # the empty text after the final line feed

list(LENGTH rows row_count)
if(NOT row_count EQUAL expected_rows)
  message(FATAL_ERROR "${INPUT}: ${row_count} rows, expected ${expected_rows}")
endif()

# One lowercase hex digit in the spaced hex form (CMake's regular expressions have no
# repeat counts).
set(hex_digit "(3[0-9] |6[1-6] )")
set(body "")
set(line 0)
foreach(row IN LISTS rows)
  math(EXPR line "${line} + 1")
  if(NOT row MATCHES "^${hex_digit}${hex_digit}${hex_digit}${hex_digit}${hex_digit}${hex_digit}${hex_digit}${hex_digit}20 (.*)$")
    message(FATAL_ERROR "${INPUT}:${line}: a row must start with 8 lowercase hex digits "
                        "and one space")
  endif()
  set(name "${CMAKE_MATCH_9}")  # groups 1 to 8 are the digits
  string(LENGTH "${name}" name_chars)
  math(EXPR name_bytes "${name_chars} / 3")
  if(name_bytes LESS 8 OR name_bytes GREATER 66)
    message(FATAL_ERROR "${INPUT}:${line}: the name has ${name_bytes} bytes, not 8 to 66")
  endif()
  if(name MATCHES "^20 ")
    message(FATAL_ERROR "${INPUT}:${line}: more than one space after the CRC text")
  endif()
  if(name MATCHES "(^| )([01][0-9a-f]|7f) ")
    message(FATAL_ERROR "${INPUT}:${line}: the name holds a control byte")
  endif()

  if(NAME_ENCODING STREQUAL "UTF-8" AND name MATCHES "[89a-f][0-9a-f] ")
    string(STRIP "${name}" name_list)
    string(REPLACE " " ";" name_list "${name_list}")
    set(converted "")
    foreach(byte IN LISTS name_list)
      math(EXPR value "0x${byte}")
      if(value LESS 128)
        list(APPEND converted "${byte}")
      else()
        set(cp ${value})
        if(value LESS 160)
          math(EXPR at "${value} - 128")
          list(GET cp1252_high ${at} cp)
          if(cp EQUAL 0)
            message(FATAL_ERROR "${INPUT}:${line}: byte 0x${byte} is not a Windows-1252 character")
          endif()
        endif()
        append_utf8(converted ${cp})
      endif()
    endforeach()
    list(TRANSFORM converted REPLACE "^0x" "")
    list(TRANSFORM converted TOLOWER)
    list(JOIN converted " " name)
    set(name "${name} ")
  endif()

  # The key of the CRC order: the text's spaced hex (which sorts as its bytes do), then the
  # row's index, zero-padded, so that rows of one text keep their order.
  string(SUBSTRING "${row}" 0 24 crc_hex)
  math(EXPR row_index "${line} - 1")
  string(LENGTH "${row_index}" index_digits)
  math(EXPR padding_digits "4 - ${index_digits}")
  string(REPEAT "0" ${padding_digits} padding)
  list(APPEND crc_order "${crc_hex}${padding}${row_index}")

  string(SUBSTRING "${row}" 0 27 crc_and_space)
  # Every byte becomes a \x escape; since each is followed by another escape or the
  # closing quote, no escape can swallow the character after it.
  string(REGEX REPLACE "([0-9a-f][0-9a-f]) " "\\\\x\\1" literal "${crc_and_space}${name}")
  string(APPEND body "    \"${literal}\",  // ${row_index}\n")
endforeach()

list(SORT crc_order)
list(TRANSFORM crc_order REPLACE "^.* 0*([0-9]+)$" "\\1")  # the row's index alone
list(JOIN crc_order ", " order_body)

set(source "// Generated from data/known_roms.txt at build time. Do not edit.
// Names are ${NAME_ENCODING} bytes.

#include \"identify/known_roms.h\"

const char* const known_roms[KNOWN_ROM_COUNT] = {
${body}};

const short known_roms_by_crc[KNOWN_ROM_COUNT] = {${order_body}};
")

# Rewrite only on change, so that an unchanged table does not trigger a rebuild.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
