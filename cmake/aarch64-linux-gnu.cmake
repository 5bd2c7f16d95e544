# Cross-compiles Cartwise for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#   cmake --build build-arm64
# gives build-arm64/cartwise for arm64 Debian (Raspberry Pi OS 64-bit among them). Tests
# built here run under qemu-aarch64 (qemu-user-static) with the cross libraries of
# /usr/aarch64-linux-gnu, the end-to-end runs of the program included.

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
find_program(CARTWISE_QEMU NAMES qemu-aarch64-static)
set(CARTWISE_QEMU_CPU max CACHE STRING "The CPU that qemu-aarch64 emulates for the tests")
if(CARTWISE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CARTWISE_QEMU} -L /usr/${arm64_triplet}
                                    -cpu ${CARTWISE_QEMU_CPU})
endif()
