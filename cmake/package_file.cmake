# Makes one file of a package from a source file, in CMake script mode:
#   cmake -DACTION=<action> -DINPUT=<file> -DOUTPUT=<file> [-DHEAD=<file>] -P package_file.cmake
# ACTION is one of
#   crlf       INPUT with every LF line end turned into CR LF (text files for Windows);
#              with -DLINKS=<name>=<new name>,... every Markdown link to a name, and the
#              link's text when it is the name, names the new name instead (the files as
#              the zip holds them);
#   copyright  HEAD, then INPUT's text as the body of a licence paragraph of a
#              machine-readable Debian copyright file (lines indented by one space, an
#              empty line as " .");
#   gzip       INPUT compressed by `gzip -9n`: the best compression, with neither name nor
#              time stamp in the header, so that the same input always gives the same bytes;
#              with -DLINKS as for crlf, the links renamed first;
#   manual     the manual page INPUT as plain text, as `man` shows it on a terminal of 80
#              columns, with CR LF line ends (for Notepad): groff's ASCII device, without
#              the bold and underlining it would make of overstrikes, as one page (no page
#              breaks), empty lines run together.
# Fails when INPUT cannot be read, OUTPUT cannot be written, or gzip or groff fails.

cmake_minimum_required(VERSION 3.25)

get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")

# Every Markdown link in `text_var` to a name in LINKS names the new name instead.
macro(rename_links text_var)
  string(REPLACE "," ";" links "${LINKS}")
  foreach(link IN LISTS links)
    string(REPLACE "=" ";" link "${link}")
    list(GET link 0 name)
    list(GET link 1 new_name)
    string(REPLACE "[${name}](${name})" "[${new_name}](${new_name})" ${text_var}
                   "${${text_var}}")
    string(REPLACE "](${name})" "](${new_name})" ${text_var} "${${text_var}}")
  endforeach()
endmacro()

if(ACTION STREQUAL "crlf")
  file(READ "${INPUT}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  rename_links(text)
  file(WRITE "${OUTPUT}" "${text}")
elseif(ACTION STREQUAL "copyright")
  file(READ "${HEAD}" head)
  file(READ "${INPUT}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  # The licence's title and copyright line stand in the paragraphs above: the body starts
  # at its second paragraph.
  string(FIND "${text}" "\n\n" title_end)
  string(SUBSTRING "${text}" ${title_end} -1 text)
  string(REGEX REPLACE "^\n+[^\n]*Copyright[^\n]*\n+" "" body "${text}")
  string(REGEX REPLACE "\n+$" "" body "${body}")
  string(REPLACE "\n" "\n " body " ${body}\n")
  string(REPLACE "\n \n" "\n .\n" body "${body}")
  string(REPLACE "\n \n" "\n .\n" body "${body}")
  file(WRITE "${OUTPUT}" "${head}${body}")
elseif(ACTION STREQUAL "gzip")
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(source "${INPUT}")
  if(LINKS)
    file(READ "${INPUT}" text)
    rename_links(text)
    set(source "${OUTPUT}.text")
    file(WRITE "${source}" "${text}")
  endif()
  execute_process(COMMAND "${GZIP_PROGRAM}" -9n --stdout "${source}" OUTPUT_FILE "${OUTPUT}"
                  RESULT_VARIABLE result)
  if(LINKS)
    file(REMOVE "${source}")
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${INPUT}: ${result}")
  endif()
elseif(ACTION STREQUAL "manual")
  find_program(GROFF_PROGRAM groff REQUIRED)
  execute_process(COMMAND "${GROFF_PROGRAM}" -mandoc -Tascii -P-cbou -rLL=78n -rcR=1 "${INPUT}"
                  OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "groff could not render ${INPUT}: ${result} ${errors}")
  endif()
  string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${OUTPUT}" "${text}")
else()
  message(FATAL_ERROR "package_file.cmake: unknown ACTION '${ACTION}'")
endif()
