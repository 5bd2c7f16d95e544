// The CRC-32 kernels behind crc32_update() and the choice among them. Every kernel gives
// the same result as the table kernel, the reference; they differ only in speed. The one
// crc32_update() uses is chosen once per process, on its first call, from what the CPU
// reports at run time, never from the flags the program was built with, so that one
// binary runs on every CPU of its architecture.
#ifndef CARTWISE_IDENTIFY_CRC32_KERNELS_H_
#define CARTWISE_IDENTIFY_CRC32_KERNELS_H_

#include <cstdint>

/// The kernels. Which of them crc32_update() prefers is crc32.cpp's PREFERENCE.
enum Crc32Kernel : int {
  CRC32_KERNEL_TABLE,           // one table step per byte: every CPU
  CRC32_KERNEL_PCLMUL,          // x86-64: PCLMULQDQ folding over 128-bit lanes
  CRC32_KERNEL_VPCLMUL_AVX2,    // x86-64: VPCLMULQDQ folding over 256-bit lanes
  CRC32_KERNEL_VPCLMUL_AVX512,  // x86-64: VPCLMULQDQ folding over 512-bit lanes
  CRC32_KERNEL_ARM_CRC,         // aarch64, 32-bit ARM: the CRC32 instructions
  CRC32_KERNEL_COUNT
};

/// A kernel: the CRC-32 of `length` bytes at `data` (never null), continued from `crc`,
/// exactly as crc32_update() gives it.
using Crc32KernelFunction = std::uint32_t (*)(std::uint32_t crc, const unsigned char* data,
                                              std::uint32_t length);

/// The table kernel, one table step per byte in blocks of 128; the reference for the rest.
std::uint32_t crc32_by_table(std::uint32_t crc, const unsigned char* data, std::uint32_t length);

/// The constants of the folding kernels: x^k mod P for the reflected polynomial, P =
/// 0x104C11DB7, each bit-reversed over 32 bits and shifted left by one (crc32_x86.cpp says
/// why). crc32_fold_constants[crc32_fold_row(D)] = {x^(D+32) mod P, x^(D-32) mod P} for
/// each fold distance D the kernels use; crc32_reduction_constants = {floor(x^96 / P), its
/// terms x^64 to x^1 bit-reversed over 64 bits; P, bit-reversed over 33 bits}, for the last
/// 128 bits' reduction by Barrett's method.
constexpr int CRC32_FOLD_ROWS = 16;
extern const std::uint64_t crc32_fold_constants[CRC32_FOLD_ROWS][2];

/// The row of crc32_fold_constants for a fold over `bits`: a register's width (128, 256 or
/// 512 bits) times 1 to 8. These are 128 to 1024 by 128, rows 0 to 7 (the first four
/// rows, D = 128 to 512, side by side, as the 512-bit kernel loads them), then 1280 to
/// 2048 by 256, rows 8 to 11, then 2560 to 4096 by 512, rows 12 to 15.
constexpr int crc32_fold_row(int bits) {
  return bits <= 1024 ? bits / 128 - 1 : bits <= 2048 ? bits / 256 + 3 : bits / 512 + 7;
}
extern const std::uint64_t crc32_reduction_constants[2];

/// The x86-64 kernel `kernel` (crc32_x86.cpp): null when it is not an x86-64 kernel, when
/// this build has no x86-64 kernels, or when the CPU lacks an instruction it needs.
Crc32KernelFunction crc32_x86_kernel(Crc32Kernel kernel);

/// The ARM kernel `kernel` (crc32_arm.cpp on aarch64, crc32_arm32.cpp on 32-bit ARM):
/// null when it is not an ARM kernel, when this build has none (not little-endian ARM
/// Linux), or when the CPU lacks an instruction it needs.
Crc32KernelFunction crc32_arm_kernel(Crc32Kernel kernel);

/// The function of `kernel`, or null when this build or this CPU cannot run it.
Crc32KernelFunction crc32_kernel_function(Crc32Kernel kernel);

/// The kernel crc32_update() uses: the fastest this CPU can run, chosen on first use.
Crc32Kernel crc32_current_kernel();

/// For tests and benchmarks only: makes crc32_update() use `kernel` from now on. Returns
/// false, and changes nothing, when this build or this CPU cannot run it.
bool crc32_use_kernel(Crc32Kernel kernel);

/// A short name of `kernel`, for test and benchmark output: "table", "pclmul", ...
const char* crc32_kernel_name(Crc32Kernel kernel);

#endif  // CARTWISE_IDENTIFY_CRC32_KERNELS_H_
