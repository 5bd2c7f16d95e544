# The tests of a Windows cross build (cmake/mingw-w64.cmake): the unit tests that do not
# depend on Linux, as one Windows program that ctest runs under Wine (the toolchain file
# sets Wine as CMAKE_CROSSCOMPILING_EMULATOR). GoogleTest is built from its sources with
# the cross compiler: Debian's googletest package puts them in /usr/src/googletest.
# The end-to-end tests run cartwise.exe from a Linux build instead: see
# CARTWISE_TEST_WINDOWS_PROGRAM in CMakeLists.txt.

set(CARTWISE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources that a Windows cross build compiles its tests with")
if(NOT EXISTS ${CARTWISE_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(STATUS "No GoogleTest sources in ${CARTWISE_GOOGLETEST_SOURCE}: "
                 "the Windows unit tests are not built")
  return()
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${CARTWISE_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL SYSTEM)

set(test_warnings ${CARTWISE_WARNINGS} -Wno-missing-field-initializers)

add_library(cartwise_test_support STATIC support/test_support.cpp)
target_include_directories(cartwise_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# Wine shows the Linux root as drive Z:, where the tests find the table's rows.
target_compile_definitions(cartwise_test_support PUBLIC
  CARTWISE_TABLE_FILE="Z:${PROJECT_SOURCE_DIR}/data/known_roms.txt")
target_link_libraries(cartwise_test_support PUBLIC gtest cartwise_forge)
target_compile_options(cartwise_test_support PRIVATE ${test_warnings})

add_executable(cartwise_unit_tests
  crc32_test.cpp
  image_loader_test.cpp
  known_roms_test.cpp
  directory_finder_test.cpp
  file_lock_test.cpp
  files_test.cpp
  report_replacement_test.cpp
  moves_test.cpp
  terminal_test.cpp)
target_link_libraries(cartwise_unit_tests PRIVATE cartwise_core cartwise_test_support gtest_main)
target_compile_options(cartwise_unit_tests PRIVATE ${test_warnings})
if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME cartwise_unit_tests COMMAND cartwise_unit_tests --gtest_brief=1)
  # Wine takes its code page from the locale: with a Japanese one it is 932, double-byte.
  add_test(NAME cartwise_unit_tests_cp932
           COMMAND cartwise_unit_tests --gtest_brief=1 --gtest_filter=CutAtCharacter.*)
  set_tests_properties(cartwise_unit_tests_cp932 PROPERTIES ENVIRONMENT LC_ALL=ja_JP.UTF-8)
else()
  message(STATUS "Wine not found: cartwise_unit_tests.exe is built, but ctest cannot run it")
endif()
