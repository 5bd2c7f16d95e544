# Checks that the committed seed corpus of the fuzz target, fuzz/corpus, is what its writer
# (fuzz/make_seed_corpus.cpp, on the forging helper) makes: the same files, byte for byte.
# Run as: cmake -DWRITER=... -DCORPUS=... -DWORK_DIR=... [-DEMULATOR="..."] -P this file.

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} ${WRITER} ${WORK_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the seed corpus writer failed: ${result}")
endif()

file(GLOB written RELATIVE "${WORK_DIR}" "${WORK_DIR}/*")
file(GLOB committed RELATIVE "${CORPUS}" "${CORPUS}/*")
list(SORT written)
list(SORT committed)
if(NOT written STREQUAL committed)
  message(FATAL_ERROR "the writer makes [${written}], the corpus holds [${committed}]")
endif()
foreach(name IN LISTS committed)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/${name}"
                          "${CORPUS}/${name}" RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${name}: the writer's bytes are not the corpus's")
  endif()
endforeach()
