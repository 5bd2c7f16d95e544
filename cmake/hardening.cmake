# The hardening that Debian gives the programs of its own packages, for the program's code:
# fortified string, memory and stream calls, a stack protector, stack clash protection,
# control-flow protection, format strings checked, a position-independent executable, and
# relocations made read-only after immediate binding. The program reads names and bytes
# that come from anywhere (cards filled on other machines, downloads).
#
#   cartwise_harden(<target>...)
#
# gives the targets those flags when CARTWISE_HARDEN is on (the default, but not with the
# sanitizers or the fuzz target, whose own instrumentation checks more and which Debian's
# flags would only get in the way of). On a Linux target whose build machine has
# dpkg-buildflags, the flags are what it gives for that target's Debian architecture with
# every hardening feature on (DEB_BUILD_MAINT_OPTIONS=hardening=+all, which adds immediate
# binding), less what it gives with none; a flag of the list below that it does not give
# (Debian 12's dpkg has no stack clash or control-flow feature) is added as written here.
# Without dpkg-buildflags the list below is all. For a Windows target the list holds what
# mingw-w64 offers: the stack protector with its library, fortified calls, and the
# linker's address-space randomisation (also above 4 GiB) and no-execute data.
#
# -D_FORTIFY_SOURCE needs optimisation: it applies to the optimising configurations
# (Release, RelWithDebInfo, MinSizeRel), the rest to every one. The flags come before the
# target's own, so that its -Wformat=2 is not lowered by Debian's -Wformat.

include(CMakeDependentOption)
cmake_dependent_option(CARTWISE_HARDEN
  "Build the program with Debian's hardening flags (not with the sanitizers or fuzzing)" ON
  "NOT CARTWISE_SANITIZE;NOT CARTWISE_FUZZ" OFF)

set(hardening_optimised_configs Release RelWithDebInfo MinSizeRel)

# Sets `out` to the words of dpkg-buildflags' `variable` for Debian architecture `arch` with
# every hardening feature on that are not there with none: the hardening flags alone.
function(dpkg_hardening_flags out dpkg_buildflags arch variable)
  foreach(features all none)
    if(features STREQUAL "all")
      set(options hardening=+all)
    else()
      set(options hardening=-all)
    endif()
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${arch} DEB_BUILD_MAINT_OPTIONS=${options}
              ${dpkg_buildflags} --get ${variable}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed: ${result}")
    endif()
    separate_arguments(${features} UNIX_COMMAND "${flags}")
  endforeach()
  if(none)
    list(REMOVE_ITEM all ${none})
  endif()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Appends to the list `flags` each of the further arguments for which it holds no flag of
# the same option (a macro whatever its value, -fcf-protection or -mbranch-protection
# whatever its level, any -fstack-protector form), so that a later dpkg that gives, say,
# -D_FORTIFY_SOURCE=3 keeps its own.
set(flag_option "^(-D[A-Za-z0-9_]+|-fstack-protector|-fcf-protection|-mbranch-protection)[-=].*$")
function(add_missing_flags flags)
  set(have ${${flags}})
  set(keys "")
  foreach(flag IN LISTS have)
    string(REGEX REPLACE "${flag_option}" "\\1" key "${flag}")
    list(APPEND keys "${key}")
  endforeach()
  foreach(flag IN LISTS ARGN)
    string(REGEX REPLACE "${flag_option}" "\\1" key "${flag}")
    if(NOT key IN_LIST keys)
      list(APPEND have "${flag}")
      list(APPEND keys "${key}")
    endif()
  endforeach()
  set(${flags} ${have} PARENT_SCOPE)
endfunction()

set(hardening_compile "")  # every configuration
set(hardening_fortify "")  # optimising configurations only
set(hardening_link "")  # executables
set(hardening_interface_link "")  # whatever links the hardened static library
set(hardening_source "")

if(CARTWISE_HARDEN AND NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  message(STATUS "Hardening: not for ${CMAKE_CXX_COMPILER_ID}; the program is built without")
elseif(CARTWISE_HARDEN AND WIN32)
  # mingw-w64's stack protector and fortified calls live in libssp, which the compiler
  # links when it sees -fstack-protector-strong on the link line: every program that links
  # hardened code needs it. The linker options are binutils' for PE images (its defaults
  # since 2.36, spelled out so that an older linker is held to them too).
  set(hardening_compile -fstack-protector-strong -Wformat -Werror=format-security)
  set(hardening_fortify -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  set(hardening_link -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
  set(hardening_interface_link -fstack-protector-strong)
  set(hardening_source "mingw-w64")
elseif(CARTWISE_HARDEN)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  find_program(DPKG_ARCHITECTURE dpkg-architecture)
  set(debian_arch "")
  if(DPKG_BUILDFLAGS AND DPKG_ARCHITECTURE)
    # The target's Debian architecture, from the compiler's GNU triplet, so that a cross
    # build gets the flags of the machine it builds for.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE triplet
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${DPKG_ARCHITECTURE} -t ${triplet} -q DEB_HOST_ARCH
                    OUTPUT_VARIABLE debian_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE result ERROR_QUIET)
    if(NOT result EQUAL 0)
      set(debian_arch "")
    endif()
  endif()
  if(debian_arch)
    dpkg_hardening_flags(cppflags ${DPKG_BUILDFLAGS} ${debian_arch} CPPFLAGS)
    dpkg_hardening_flags(cxxflags ${DPKG_BUILDFLAGS} ${debian_arch} CXXFLAGS)
    dpkg_hardening_flags(ldflags ${DPKG_BUILDFLAGS} ${debian_arch} LDFLAGS)
    foreach(flag IN LISTS cppflags cxxflags)
      if(flag MATCHES "^-D_FORTIFY_SOURCE")
        list(APPEND hardening_fortify -U_FORTIFY_SOURCE ${flag})
      else()
        list(APPEND hardening_compile ${flag})
      endif()
    endforeach()
    set(hardening_link ${ldflags})
    set(hardening_source "dpkg-buildflags for ${debian_arch}")
  endif()

  # Debian 12's list, as dpkg-buildflags gives it with every feature on, and what later
  # releases add: stack clash protection, and the processor's control-flow protection.
  set(processor_flags "")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
    set(processor_flags -fcf-protection)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(processor_flags -mbranch-protection=standard)
  endif()
  set(given_compile ${hardening_compile})
  set(given_link ${hardening_link})
  set(given_fortify ${hardening_fortify})
  add_missing_flags(hardening_compile -fstack-protector-strong -fstack-clash-protection
                    ${processor_flags} -Wformat -Werror=format-security -fPIE)
  add_missing_flags(hardening_link -Wl,-z,relro -Wl,-z,now -pie)
  if(NOT hardening_fortify)
    set(hardening_fortify -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  endif()
  set(added ${hardening_compile} ${hardening_link} ${hardening_fortify})
  list(REMOVE_ITEM added ${given_compile} ${given_link} ${given_fortify} -U_FORTIFY_SOURCE)
  if(hardening_source)
    string(APPEND hardening_source ", with")
  endif()
  list(JOIN added " " added)
  string(APPEND hardening_source " ${added} written here")
endif()

if(hardening_source)
  list(JOIN hardening_compile " " compile_text)
  list(JOIN hardening_fortify " " fortify_text)
  list(JOIN hardening_link " " link_text)
  message(STATUS "Hardening: ${compile_text}; when optimising ${fortify_text}; "
                 "linking ${link_text} (${hardening_source})")
elseif(NOT CARTWISE_HARDEN)
  message(STATUS "Hardening: off")
endif()

function(cartwise_harden)
  if(NOT hardening_source)
    return()
  endif()
  list(JOIN hardening_optimised_configs "," configs)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} BEFORE PRIVATE ${hardening_compile}
                           "$<$<CONFIG:${configs}>:${hardening_fortify}>")
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE ${hardening_link} ${hardening_interface_link})
    elseif(hardening_interface_link)
      target_link_options(${target} INTERFACE ${hardening_interface_link})
    endif()
  endforeach()
endfunction()
