# Run by cpack once it has installed a package's files into its staging folder
# (CPACK_PRE_BUILD_SCRIPTS): strips every program there (an ELF or PE file, known by its
# first bytes) of its symbols, as CPack's own stripping would, and of the .comment and .note
# sections, as Debian strips the programs of its packages: .comment holds the compiler's
# and the C library's version strings from every object linked in, which the program has
# no use for. The GNU notes (.note.gnu.build-id, .note.ABI-tag ...) stay. The strip program
# is the toolchain's, CARTWISE_STRIP (set in the project config file); stripping gives the
# same bytes from the same input. Fails when strip fails.

cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${CARTWISE_STRIP}")
  message(FATAL_ERROR "no strip program (CMAKE_STRIP) to strip the programs of the package")
endif()

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46" OR magic MATCHES "^4d5a")  # "\x7fELF" or "MZ"
    execute_process(COMMAND "${CARTWISE_STRIP}" --remove-section=.comment
                            --remove-section=.note "${file}"
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "cannot strip ${file}: ${result}")
    endif()
  endif()
endforeach()
