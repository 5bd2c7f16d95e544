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
