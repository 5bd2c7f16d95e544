# Run by cpack after it has made a package (CPACK_POST_BUILD_SCRIPTS), so that two builds
# of one commit give the same bytes whoever builds them, with whatever umask:
# - the tarball and the zip are made again from cpack's staging folder: CPack's own take
#   their entries in the order the file system lists them and record the builder's user
#   and group; these have the entries sorted by name, owned by 0:0 (the tarball) or
#   without owners (the zip), every time stamp SOURCE_DATE_EPOCH, and no time stamp in the
#   gzip header;
# - in the Debian package, the mode of each member of the ar archive (as cpack's umask
#   made it) becomes 100644; dpkg reads none of them;
# - the RPM package is left as rpmbuild made it.
# The modes of the files themselves are those cmake/staging_modes.cmake gave. Needs the
# build machine's GNU tar and gzip (tarball), Info-ZIP zip and touch (zip), perl (Debian
# package, as dpkg-shlibdeps does). Fails when one of them fails.

cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "making ${archive} failed: ${result}")
  endif()
endfunction()

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
# The staging folder of an archive holds one folder, named as the package: its top.
get_filename_component(stage "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
set(top "${CPACK_PACKAGE_FILE_NAME}")

foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  if(archive MATCHES "\\.(tar\\.gz|zip)$")
    if(NOT IS_DIRECTORY "${stage}/${top}")
      message(FATAL_ERROR "no staging folder ${stage}/${top} to make ${archive} from")
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
      message(FATAL_ERROR "no time for the entries of ${archive}: `git log` gave none, so "
                          "set SOURCE_DATE_EPOCH (seconds since 1970)")
    endif()
  endif()
  if(archive MATCHES "\\.tar\\.gz$")
    find_program(TAR_PROGRAM tar REQUIRED)
    find_program(GZIP_PROGRAM gzip REQUIRED)
    file(REMOVE "${archive}")
    run(COMMAND "${TAR_PROGRAM}" --create --format=gnu --sort=name --owner=0 --group=0
                --numeric-owner "--mtime=@${epoch}" --file=- -C "${stage}" "${top}"
        COMMAND "${GZIP_PROGRAM}" -9n
        OUTPUT_FILE "${archive}")
  elseif(archive MATCHES "\\.zip$")
    find_program(ZIP_PROGRAM zip REQUIRED)
    find_program(TOUCH_PROGRAM touch REQUIRED)
    file(REMOVE "${archive}")
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${stage}" "${stage}/${top}/*")
    list(APPEND entries "${top}")
    list(SORT entries)
    run(COMMAND "${TOUCH_PROGRAM}" --no-dereference "--date=@${epoch}" ${entries}
        WORKING_DIRECTORY "${stage}")
    list(JOIN entries "\n" names)
    file(WRITE "${stage}/zip-entries.txt" "${names}\n")
    # A zip entry's time is local time: UTC makes it the same wherever it is built. -X
    # leaves out the Unix extra fields (owner and exact times).
    run(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${ZIP_PROGRAM}" -q -X -9 -@ "${archive}"
        WORKING_DIRECTORY "${stage}" INPUT_FILE "${stage}/zip-entries.txt")
  elseif(archive MATCHES "\\.deb$")
    find_program(PERL_PROGRAM perl REQUIRED)
    # An ar member's header is 60 bytes, its mode the 8 bytes at 40, its size the 10 at 48;
    # its data follows, padded to an even length.
    # (Not through run(): its arguments would be split at the script's semicolons.)
    execute_process(RESULT_VARIABLE result COMMAND "${PERL_PROGRAM}" -e [[
      open(my $deb, "+<:raw", $ARGV[0]) or die "$ARGV[0]: $!";
      my $magic;
      read($deb, $magic, 8) == 8 && $magic eq "!<arch>\n" or die "$ARGV[0]: not ar";
      my $at = 8;
      while (read($deb, my $header, 60) == 60) {
        substr($header, 58, 2) eq "`\n" or die "$ARGV[0]: bad member header at $at";
        my $size = substr($header, 48, 10) + 0;
        seek($deb, $at + 40, 0) and print $deb "100644  " or die "$ARGV[0]: $!";
        $at += 60 + $size + ($size % 2);
        seek($deb, $at, 0) or die "$ARGV[0]: $!";
      }
      close($deb) or die "$ARGV[0]: $!";]] "${archive}")
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "setting the member modes of ${archive} failed: ${result}")
    endif()
  elseif(archive MATCHES "\\.rpm$")
    # rpmbuild makes it the same every time already, by the defines of
    # CPACK_RPM_SPEC_MORE_DEFINE (cmake/packaging.cmake).
  else()
    message(FATAL_ERROR "not a package this script knows: ${archive}")
  endif()
endforeach()
