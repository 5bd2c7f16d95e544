# Run by cpack after it has made the tarball or the zip (CPACK_POST_BUILD_SCRIPTS): makes
# the archive again from cpack's staging folder, so that two builds of one commit give the
# same bytes. CPack's own archive takes its entries in the order the file system lists
# them and records the builder's user and group; this one has its entries sorted by name,
# owned by 0:0 (the tarball) or without owners (the zip), every time stamp
# SOURCE_DATE_EPOCH, and no time stamp in the gzip header.
# Needs chmod, GNU tar and gzip for the tarball, Info-ZIP zip and touch for the zip: the Linux
# build machine's tools, also for the Windows cross build. Fails when one of them fails.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set: no time to give the archive's entries")
endif()
set(epoch $ENV{SOURCE_DATE_EPOCH})
# The staging folder holds one folder, named as the package, which is the archive's top.
get_filename_component(stage "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
set(top "${CPACK_PACKAGE_FILE_NAME}")
if(NOT IS_DIRECTORY "${stage}/${top}")
  message(FATAL_ERROR "no staging folder ${stage}/${top} to make the archive from")
endif()

function(run)
  execute_process(${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "making ${archive} failed: ${result}")
  endif()
endfunction()

# Modes as install gives them, whatever the umask was when cpack made the folders.
find_program(CHMOD_PROGRAM chmod REQUIRED)
run(COMMAND "${CHMOD_PROGRAM}" -R u+w,go-w,a+rX "${stage}/${top}")

foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE "${archive}")
  if(archive MATCHES "\\.tar\\.gz$")
    find_program(TAR_PROGRAM tar REQUIRED)
    find_program(GZIP_PROGRAM gzip REQUIRED)
    run(COMMAND "${TAR_PROGRAM}" --create --format=gnu --sort=name --owner=0 --group=0
                --numeric-owner "--mtime=@${epoch}" --file=- -C "${stage}" "${top}"
        COMMAND "${GZIP_PROGRAM}" -9n
        OUTPUT_FILE "${archive}")
  elseif(archive MATCHES "\\.zip$")
    find_program(ZIP_PROGRAM zip REQUIRED)
    find_program(TOUCH_PROGRAM touch REQUIRED)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${stage}" "${stage}/${top}/*")
    list(APPEND entries "${top}")
    list(SORT entries)
    run(COMMAND "${TOUCH_PROGRAM}" --no-dereference "--date=@${epoch}" ${entries}
        WORKING_DIRECTORY "${stage}")
    list(JOIN entries "\n" names)
    file(WRITE "${stage}/zip-entries.txt" "${names}\n")
    # A zip entry's time is local time: UTC makes it the same wherever it is built. -X
    # leaves out the Unix extra fields (owner and exact times), -D nothing.
    run(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${ZIP_PROGRAM}" -q -X -9 -@ "${archive}"
        WORKING_DIRECTORY "${stage}" INPUT_FILE "${stage}/zip-entries.txt")
  else()
    message(FATAL_ERROR "not an archive this script makes: ${archive}")
  endif()
endforeach()
