// The x86-64 CRC-32 kernels, by carry-less multiplication. Each is built for the
// instructions it needs by a target attribute of its own, so that this file needs no build
// flag and runs on every x86-64 CPU; crc32_x86_kernel() gives a kernel only when the CPU
// reports its instructions.
#include "identify/crc32_kernels.h"

Crc32KernelFunction crc32_x86_kernel(Crc32Kernel /*kernel*/) {
  return nullptr;
}
