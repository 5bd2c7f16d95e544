# Run by cpack once it has installed a package's files into its staging folder
# (CPACK_PRE_BUILD_SCRIPTS): gives every file and folder there the mode install gives it
# under umask 022 (folders and programs 0755, other files 0644), whatever the umask of
# the build was, since each package keeps the modes it finds. Fails when chmod fails.

cmake_minimum_required(VERSION 3.25)

find_program(CHMOD_PROGRAM chmod REQUIRED)
execute_process(COMMAND "${CHMOD_PROGRAM}" -R u+w,go-w,a+rX "${CPACK_TEMPORARY_DIRECTORY}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot set the modes in ${CPACK_TEMPORARY_DIRECTORY}: ${result}")
endif()

# rpmbuild keeps each file's time unless it is later than SOURCE_DATE_EPOCH: the files of an
# RPM package get that time here, whenever they were built.
if(CPACK_GENERATOR STREQUAL "RPM" AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  find_program(FIND_PROGRAM find REQUIRED)
  execute_process(COMMAND "${FIND_PROGRAM}" "${CPACK_TEMPORARY_DIRECTORY}" -exec touch
                          --no-dereference "--date=@$ENV{SOURCE_DATE_EPOCH}" {} +
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot set the times in ${CPACK_TEMPORARY_DIRECTORY}: ${result}")
  endif()
endif()
