// The 32-bit ARM CRC-32 kernel: the ARMv8 CRC32 instructions, which ARMv8 cores (the
// Raspberry Pi 2 v1.2, 3, 4 and 5, and most handhelds of the last years) offer in 32-bit
// mode too; an ARMv7 core (Cortex-A7, A9, A15) has none and keeps the table kernel. The
// program is built for ARMv7, so the kernel alone is built for ARMv8 with CRC32, by a
// target attribute, and crc32_arm_kernel() gives it only when the kernel reports the
// instructions (AT_HWCAP2).
//
// One stream of CRC32W, four bytes per instruction: on the smallest such core that is some
// 2 GB/s, far beyond the SD cards and USB sticks the images come from, and some four times
// the table kernel.
#include "identify/crc32_kernels.h"

#if defined(__arm__) && defined(__linux__) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

#include <sys/auxv.h>

#include <cstring>

// Linux's bit for the CRC32 instructions in AT_HWCAP2 of a 32-bit process
// (<asm/hwcap.h>), where the C library's headers do not give it.
#ifndef HWCAP2_CRC32
#define HWCAP2_CRC32 (1u << 4)
#endif

namespace {

std::uint32_t load32(const unsigned char* data) {
  std::uint32_t value;
  std::memcpy(&value, data, sizeof value);
  return value;  // little-endian, as the CRC's byte order is (the build is only so)
}

__attribute__((target("arch=armv8-a+crc+simd"))) std::uint32_t crc32_by_crc_instructions(
    std::uint32_t crc, const unsigned char* data, std::uint32_t length) {
  std::uint32_t r = ~crc;
  while (length != 0 && (reinterpret_cast<std::uintptr_t>(data) & 3u) != 0) {
    r = __builtin_arm_crc32b(r, *data++);
    --length;
  }
  while (length >= 16) {
    r = __builtin_arm_crc32w(r, load32(data));
    r = __builtin_arm_crc32w(r, load32(data + 4));
    r = __builtin_arm_crc32w(r, load32(data + 8));
    r = __builtin_arm_crc32w(r, load32(data + 12));
    data += 16;
    length -= 16;
  }
  while (length >= 4) {
    r = __builtin_arm_crc32w(r, load32(data));
    data += 4;
    length -= 4;
  }
  while (length-- != 0) {
    r = __builtin_arm_crc32b(r, *data++);
  }
  return ~r;
}

}  // namespace

Crc32KernelFunction crc32_arm_kernel(Crc32Kernel kernel) {
  if (kernel == CRC32_KERNEL_ARM_CRC && (getauxval(AT_HWCAP2) & HWCAP2_CRC32) != 0) {
    return crc32_by_crc_instructions;
  }
  return nullptr;
}

#endif
