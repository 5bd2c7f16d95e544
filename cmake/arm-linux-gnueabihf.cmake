# Cross-compiles Cartwise for 32-bit ARM Linux (ARMv7 and later, hard float: Debian's armhf)
# with Debian's g++-arm-linux-gnueabihf:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#   cmake --build build-armhf
# gives build-armhf/cartwise for armhf Debian (Raspberry Pi OS 32-bit among them) and, in
# build-armhf/portable/, the statically linked program for any ARMv7 Linux. Tests built
# here run under qemu-arm (qemu-user-static), the end-to-end runs of the program included.
# The ARMv6 of the first Raspberry Pi and the Pi Zero is not served: Debian's armhf
# libraries, which the programs link, are ARMv7 code.
#
# CMakeLists.txt builds every 32-bit Linux target with 64-bit file offsets and times.

set(CMAKE_SYSTEM_NAME Linux)
# The name the tarball carries (cartwise-<version>-linux-armv7.tar.gz).
set(CMAKE_SYSTEM_PROCESSOR armv7)

set(armhf_triplet arm-linux-gnueabihf)
find_program(CMAKE_CXX_COMPILER NAMES ${armhf_triplet}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${armhf_triplet}-gcc REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${armhf_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The statically linked qemu, as in cmake/aarch64-linux-gnu.cmake, which says why, and why
# the emulated programs take their loader and libraries from one place only: Debian's own
# armhf libraries where they are installed (multiarch: libstdc++6:armhf), else the cross
# compiler's folder. CARTWISE_QEMU_CPU is the CPU qemu emulates: "max" has the ARMv8 CRC32
# instructions in 32-bit mode; "cortex-a7" (an ARMv7 core) has none.
find_program(CARTWISE_QEMU NAMES qemu-arm-static)
set(CARTWISE_QEMU_CPU max CACHE STRING "The CPU that qemu-arm emulates for the tests")
if(CARTWISE_QEMU)
  if(EXISTS /lib/ld-linux-armhf.so.3 AND EXISTS /usr/lib/${armhf_triplet}/libstdc++.so.6)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CARTWISE_QEMU} -cpu ${CARTWISE_QEMU_CPU})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CARTWISE_QEMU} -L /usr/${armhf_triplet}
                                      -cpu ${CARTWISE_QEMU_CPU})
  endif()
endif()
