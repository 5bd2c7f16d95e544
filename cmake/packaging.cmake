# What `cmake --install` puts where, and the packages `cpack` makes from a build folder:
#   Linux build:  cartwise_<version>_<arch>.deb         (the Debian package)
#                 cartwise-<version>-linux-<cpu>.tar.gz  (program, manual page, README and the
#                                                         documents it links)
#   cross build:  cartwise-<version>-win64.zip           (cartwise.exe, the manual page, README
#                                                         and the documents it links as .txt
#                                                         files)
# Names and versions come from project(). Packages are meant to be made from a Release
# build; two builds of one commit give the same bytes (see cmake/cpack_generator.cmake.in).

# Directories made by an install or for a package get the same modes whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Each file a package holds belongs to one component. `cmake --install` installs the
# program, the manual page and the completion; the package components are installed only
# when CPack asks for them (EXCLUDE_FROM_ALL).
install(TARGETS cartwise RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES docs/cartwise.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)
if(NOT WIN32)
  install(FILES packaging/cartwise.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME cartwise COMPONENT completion)
endif()

# The version stands also in the changelog and on the manual page; a version raised in
# project() alone would make a package that contradicts itself.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog must begin with an entry for "
                      "${PROJECT_NAME} ${PROJECT_VERSION}, the version in project()")
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/docs/cartwise.1 manual_title REGEX "^\\.TH ")
if(NOT manual_title MATCHES "\"Cartwise ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "docs/cartwise.1's .TH line must name \"Cartwise ${PROJECT_VERSION}\", "
                      "the version in project()")
endif()

# Neither the source nor the build folder's path goes into a Release program.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(path_free_flags "$<$<CONFIG:Release>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
                      "$<$<CONFIG:Release>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>")
  foreach(layer IN LISTS cartwise_layers)
    target_compile_options(${layer} PRIVATE ${path_free_flags})
  endforeach()
  target_compile_options(cartwise PRIVATE ${path_free_flags})
endif()
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # The linker's default is to stamp the build time into the executable's header.
  target_link_options(cartwise PRIVATE -Wl,--no-insert-timestamp)
endif()

set(package_files ${PROJECT_BINARY_DIR}/package-files)
set(make_package_file ${PROJECT_SOURCE_DIR}/cmake/package_file.cmake)

# The documents README.md links, in every package beside README.md, so that each of its
# links leads to a file the package holds.
set(linked_documents LICENSE docs/RELIABILITY.md docs/PERFORMANCE.md DEVELOPERS.md)

if(WIN32)
  # The zip: the program, and README, LICENSE and the linked documents as .txt files with
  # CR LF line ends, for Notepad, in the same folders; their links name the .txt files.
  set(zip_texts "")
  foreach(text README.md ${linked_documents})
    string(REGEX REPLACE "\\.md$" "" zip_text ${text})
    string(APPEND zip_text .txt)
    list(APPEND zip_texts ${text}=${zip_text})
  endforeach()
  list(JOIN zip_texts "," zip_links)
  foreach(pair IN LISTS zip_texts)
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 text)
    list(GET pair 1 zip_text)
    add_custom_command(
      OUTPUT ${package_files}/${zip_text}
      COMMAND ${CMAKE_COMMAND} -DACTION=crlf -DINPUT=${PROJECT_SOURCE_DIR}/${text}
              -DOUTPUT=${package_files}/${zip_text} -DLINKS=${zip_links} -P ${make_package_file}
      DEPENDS ${text} ${make_package_file}
      VERBATIM)
    list(APPEND generated_package_files ${package_files}/${zip_text})
    get_filename_component(folder ${zip_text} DIRECTORY)
    if(NOT folder)
      set(folder .)
    endif()
    install(FILES ${package_files}/${zip_text} DESTINATION ${folder} COMPONENT zip
            EXCLUDE_FROM_ALL)
  endforeach()
  # The manual page as a text file, which README sends Windows readers to.
  add_custom_command(
    OUTPUT ${package_files}/cartwise.txt
    COMMAND ${CMAKE_COMMAND} -DACTION=manual -DINPUT=${PROJECT_SOURCE_DIR}/docs/cartwise.1
            -DOUTPUT=${package_files}/cartwise.txt -P ${make_package_file}
    DEPENDS docs/cartwise.1 ${make_package_file}
    VERBATIM)
  list(APPEND generated_package_files ${package_files}/cartwise.txt)
  install(FILES ${package_files}/cartwise.txt DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  install(TARGETS cartwise RUNTIME DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
else()
  # The Debian package's own files: the manual page gzipped as Debian installs them, the
  # copyright file in Debian's machine-readable form, the changelog gzipped.
  add_custom_command(
    OUTPUT ${package_files}/cartwise.1.gz
    COMMAND ${CMAKE_COMMAND} -DACTION=gzip -DINPUT=${PROJECT_SOURCE_DIR}/docs/cartwise.1
            -DOUTPUT=${package_files}/cartwise.1.gz -P ${make_package_file}
    DEPENDS docs/cartwise.1 ${make_package_file}
    VERBATIM)
  add_custom_command(
    OUTPUT ${package_files}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DACTION=gzip -DINPUT=${PROJECT_SOURCE_DIR}/packaging/changelog
            -DOUTPUT=${package_files}/changelog.gz -P ${make_package_file}
    DEPENDS packaging/changelog ${make_package_file}
    VERBATIM)
  add_custom_command(
    OUTPUT ${package_files}/copyright
    COMMAND ${CMAKE_COMMAND} -DACTION=copyright -DINPUT=${PROJECT_SOURCE_DIR}/LICENSE
            -DHEAD=${PROJECT_SOURCE_DIR}/packaging/copyright.head
            -DOUTPUT=${package_files}/copyright -P ${make_package_file}
    DEPENDS LICENSE packaging/copyright.head ${make_package_file}
    VERBATIM)
  set(generated_package_files ${package_files}/cartwise.1.gz ${package_files}/changelog.gz
                              ${package_files}/copyright)
  install(FILES ${package_files}/cartwise.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${package_files}/copyright ${package_files}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
  # README and the documents it links in the package's documentation folder, gzipped as
  # Debian does every file there larger than 4 kB, their links naming the files there (the
  # licence is the copyright file).
  set(deb_links LICENSE=copyright)
  foreach(document IN LISTS linked_documents)
    if(NOT document STREQUAL "LICENSE")
      get_filename_component(name ${document} NAME)
      list(APPEND deb_links ${document}=${name}.gz)
    endif()
  endforeach()
  list(JOIN deb_links "," deb_links)
  foreach(document README.md ${linked_documents})
    if(document STREQUAL "LICENSE")
      continue()
    endif()
    get_filename_component(name ${document} NAME)
    add_custom_command(
      OUTPUT ${package_files}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -DACTION=gzip -DINPUT=${PROJECT_SOURCE_DIR}/${document}
              -DOUTPUT=${package_files}/${name}.gz -DLINKS=${deb_links} -P ${make_package_file}
      DEPENDS ${document} ${make_package_file}
      VERBATIM)
    list(APPEND generated_package_files ${package_files}/${name}.gz)
    install(FILES ${package_files}/${name}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
            COMPONENT deb EXCLUDE_FROM_ALL)
  endforeach()

  # The tarball's program, for other distributions: linked fully static, so that it runs on
  # any Linux of its architecture whatever its C library (or none), as a position-independent
  # static program where the toolchain has the start file for one (rcrt1.o: x86-64 and
  # aarch64), as a plain static one where not (Debian's armhf cross libc). It finds its
  # user's home directory in /etc/passwd itself (src/platform/user_home_passwd.cpp), since a
  # static glibc would load the system's NSS modules for getpwuid().
  if(NOT CARTWISE_SANITIZE)
    add_executable(cartwise_portable src/run/main.cpp src/platform/user_home_passwd.cpp)
    target_link_libraries(cartwise_portable PRIVATE cartwise_core)
    target_compile_options(cartwise_portable PRIVATE ${CARTWISE_WARNINGS} ${path_free_flags})
    cartwise_harden(cartwise_portable)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=rcrt1.o
                    OUTPUT_VARIABLE static_pie_start OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    if(IS_ABSOLUTE "${static_pie_start}" AND EXISTS "${static_pie_start}")
      set(CARTWISE_PORTABLE_LINK static-pie)
      target_link_options(cartwise_portable PRIVATE -static-pie)
    else()
      # -no-pie in place of the hardening's -pie, which asks for a dynamic loader.
      set(CARTWISE_PORTABLE_LINK static)
      target_link_options(cartwise_portable PRIVATE -static -no-pie)
    endif()
    message(STATUS "The tarball's program: linked ${CARTWISE_PORTABLE_LINK}")
    set_target_properties(cartwise_portable PROPERTIES
      OUTPUT_NAME cartwise RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/portable)
    install(TARGETS cartwise_portable RUNTIME DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
    install(FILES docs/cartwise.1 README.md DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
    foreach(document IN LISTS linked_documents)
      get_filename_component(folder ${document} DIRECTORY)
      if(NOT folder)
        set(folder .)
      endif()
      install(FILES ${document} DESTINATION ${folder} COMPONENT tarball EXCLUDE_FROM_ALL)
    endforeach()
  endif()
endif()
add_custom_target(package_files ALL DEPENDS ${generated_package_files})

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Cartwise authors")
set(CPACK_PACKAGE_CONTACT
    "The Cartwise authors <maintainers@users.noreply.c-seed-2812d96b.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "audit and sort a folder of Game Boy ROM images by CRC-32")
# The long description, as the Debian package shows it: lines of at most 79 characters,
# "." for an empty line.
set(CPACK_PACKAGE_DESCRIPTION
    "Cartwise reads every *.gb file of the current directory, checks that it is a
Game Boy (monochrome) ROM image, computes the CRC-32 of the image and looks it
up in a table of 1552 known ROM dumps compiled into the program. Then it logs
the CRC-32 of every image, moves every recognised file into a sub-directory
under its canonical name or under its own, or only reports which known ROMs
are present and which are missing.
.
No run replaces or deletes a ROM file.")
# The programs are stripped by cmake/strip_programs.cmake, which CPack runs on its staging
# folder (see cmake/cpack_generator.cmake.in): CPack's own stripping keeps .comment.
set(CPACK_STRIP_FILES FALSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Debian's name of the target, in place of the build machine's; the project config file
  # makes dpkg-shlibdeps look up that architecture's libraries (see
  # cmake/cpack_generator.cmake.in).
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "armv7")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  endif()
endif()

# The RPM package, made by `cpack -G RPM` (rpmbuild, Debian's package rpm): the files of
# the Debian package, its program the same dynamically linked one (glibc 2.34, the C++
# runtime of GCC 4.8.3 or later: Fedora 35, RHEL 9, openSUSE Tumbleweed and later), its
# Requires found by rpmbuild from the program's symbols. Reproducible: the build host and
# time fixed, every file's time the commit's, no build-id links, and no rpmbuild
# post-install steps (the programs are stripped by cmake/strip_programs.cmake, the manual
# page compressed already).
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/File")
set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_SOURCE_DIR}/packaging/rpm-changelog)
set(CPACK_RPM_PACKAGE_SUMMARY "Audit and sort a folder of Game Boy ROM images by CRC-32")
# The Debian description, its "." lines made empty ones.
string(REPLACE "\n.\n" "\n\n" CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "armv7")
  set(CPACK_RPM_PACKAGE_ARCHITECTURE armv7hl)
else()
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
endif()
# The folders the system owns already (filesystem package) stay out of the package.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/bash-completion /usr/share/bash-completion/completions /usr/share/doc
    /usr/share/man /usr/share/man/man1)
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
  "%define packager ${CPACK_PACKAGE_CONTACT}"
  "%define _buildhost reproducible"
  "%define use_source_date_epoch_as_buildtime 1"
  "%define clamp_mtime_to_source_date_epoch 1"
  "%define _build_id_links none"
  "%define debug_package %{nil}"
  "%define __os_install_post %{nil}")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()
# Every time stamp in a package is SOURCE_DATE_EPOCH, so that two builds of one source give
# the same bytes: when not set from outside, in a Git checkout the commit's time (taken when
# cpack runs, see cmake/cpack_generator.cmake.in); outside one (a tree exported from Git,
# for one) the date of the newest entry of packaging/changelog, which configuring names.
find_package(Git QUIET)
set(source_in_git FALSE)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE git_top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_result ERROR_QUIET)
  file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_path)
  if(git_result EQUAL 0 AND IS_DIRECTORY "${git_top}")
    file(REAL_PATH "${git_top}" git_top)
    if(git_top STREQUAL source_path)
      set(source_in_git TRUE)
    endif()
  endif()
endif()
set(changelog_epoch "")
if(NOT source_in_git)
  # The trailer line of the newest entry: " -- <maintainer>  <RFC 2822 date>".
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_trailer REGEX "^ -- .*  "
       LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*  " "" changelog_date "${changelog_trailer}")
  execute_process(COMMAND date -d "${changelog_date}" +%s OUTPUT_VARIABLE changelog_epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE date_result ERROR_QUIET)
  if(NOT date_result EQUAL 0 OR NOT changelog_epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "packaging/changelog's newest entry has no date that `date -d` reads: "
                        "'${changelog_date}'")
  endif()
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    message(STATUS "The packages' time stamps: SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}, as set")
  else()
    message(STATUS "The packages' time stamps: ${changelog_date} (SOURCE_DATE_EPOCH="
                   "${changelog_epoch}), the date of packaging/changelog's newest entry, as "
                   "the source tree is no Git checkout")
  endif()
endif()
# Per generator: which components go in, and the time stamps (see the file).
configure_file(cmake/cpack_generator.cmake.in ${PROJECT_BINARY_DIR}/CPackGenerator.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackGenerator.cmake)
include(CPack)
