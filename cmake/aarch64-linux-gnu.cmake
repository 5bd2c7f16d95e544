# Cross-compiles Cartwise for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#   cmake --build build-arm64
# gives build-arm64/cartwise for arm64 Debian (Raspberry Pi OS 64-bit among them). Tests
# built here run under qemu-aarch64 (qemu-user-static), the end-to-end runs of the program
# included.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(arm64_triplet aarch64-linux-gnu)
find_program(CMAKE_CXX_COMPILER NAMES ${arm64_triplet}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${arm64_triplet}-gcc REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${arm64_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The statically linked qemu: it has no dynamic loader of its own, so that an LD_PRELOAD
# in the environment (the fault library, the home shim) reaches only the emulated program's
# loader, which loads the aarch64 library it names. CARTWISE_QEMU_CPU is the CPU qemu
# emulates: "max" has every instruction the CRC-32 kernels use.
#
# The emulated programs take their loader and libraries from one place only. Where Debian's
# own arm64 libraries are installed (multiarch: libstdc++6:arm64, as for the arm64 Debian
# package) they are found at their usual paths, as on an arm64 system; else from the cross
# compiler's folder (-L). Both at once would not do: with -L, qemu finds the loader there
# but libc.so.6 in the multiarch folder, whichever it finds first, and a loader and C
# library of two builds hang the first forked child.
find_program(CARTWISE_QEMU NAMES qemu-aarch64-static)
set(CARTWISE_QEMU_CPU max CACHE STRING "The CPU that qemu-aarch64 emulates for the tests")
if(CARTWISE_QEMU)
  if(EXISTS /lib/ld-linux-aarch64.so.1 AND EXISTS /usr/lib/${arm64_triplet}/libstdc++.so.6)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CARTWISE_QEMU} -cpu ${CARTWISE_QEMU_CPU})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CARTWISE_QEMU} -L /usr/${arm64_triplet}
                                      -cpu ${CARTWISE_QEMU_CPU})
  endif()
endif()
