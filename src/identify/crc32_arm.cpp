// The aarch64 CRC-32 kernel, by the CRC32 instructions. It is built for them by a target
// attribute of its own, so that this file needs no build flag and runs on every ARMv8 CPU;
// crc32_arm_kernel() gives the kernel only when the CPU reports the instructions. It loads
// the data as little-endian 64-bit words, the CRC's byte order, so it is built only for
// little-endian targets; a big-endian one takes the table kernel.
//
// The kernel works on the CRC register itself (the inverted CRC) and rests on one identity
// of this reflected CRC: with K = x^(8n-33) mod P, the CRC32X instruction applied from a
// zero register to the 64-bit carry-less product r * K gives r carried through n zero
// bytes. A CRC32X takes 8 bytes but waits for the one before it, 2 to 3 cycles on the
// common cores while one can start every cycle; three independent streams over adjacent
// thirds of a block keep the unit busy, and the two earlier streams are carried to the
// block's end by the identity above (two table look-ups of 8 nibbles each, and one CRC32X
// each) before the three are joined.
#include "identify/crc32_kernels.h"

#if defined(__aarch64__) && defined(__linux__) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

#include <arm_acle.h>
#include <sys/auxv.h>

#include <array>
#include <cstring>

namespace {

constexpr std::uint32_t POLYNOMIAL = 0xEDB88320u;

// x^e mod P in the reflected form the register holds: x^0 is the top bit, and each step
// multiplies by x, as one zero bit through the register does.
constexpr std::uint32_t x_power(unsigned e) {
  std::uint32_t r = 0x80000000u;
  for (unsigned i = 0; i < e; ++i) {
    r = (r & 1u) != 0 ? (r >> 1) ^ POLYNOMIAL : r >> 1;
  }
  return r;
}

// The carry-less product of a 32-bit and a 4-bit value.
constexpr std::uint64_t clmul_nibble(std::uint32_t a, unsigned nibble) {
  std::uint64_t r = 0;
  for (unsigned bit = 0; bit < 4; ++bit) {
    if (((nibble >> bit) & 1u) != 0) {
      r ^= static_cast<std::uint64_t>(a) << bit;
    }
  }
  return r;
}

// The 16 carry-less products of K = x^(8n-33) mod P by a nibble: with them, r * K takes
// eight look-ups in place of 32 shift-and-XOR steps, for CPUs that have CRC32 but no PMULL.
using ShiftTable = std::array<std::uint64_t, 16>;

constexpr ShiftTable shift_table(unsigned bytes) {
  ShiftTable table{};
  const std::uint32_t k = x_power(8 * bytes - 33);
  for (unsigned nibble = 0; nibble < 16; ++nibble) {
    table[nibble] = clmul_nibble(k, nibble);
  }
  return table;
}

// The bytes each of the three streams takes per block: the carry of the two earlier
// streams costs some 50 instructions per block, under 3% of a block of 3 * 2 KiB.
constexpr std::uint32_t STREAM_BYTES = 2048;
constexpr std::uint32_t BLOCK_BYTES = 3 * STREAM_BYTES;
constexpr ShiftTable SHIFT_ONE_STREAM = shift_table(STREAM_BYTES);
constexpr ShiftTable SHIFT_TWO_STREAMS = shift_table(2 * STREAM_BYTES);

std::uint64_t load64(const unsigned char* data) {
  std::uint64_t value;
  std::memcpy(&value, data, sizeof value);
  return value;  // little-endian, as the CRC's byte order is (the guard above)
}

__attribute__((target("+crc"))) std::uint32_t carry(std::uint32_t r, const ShiftTable& table) {
  std::uint64_t product = 0;
  for (unsigned i = 0; i < 32; i += 4) {
    product ^= table[(r >> i) & 0xfu] << i;
  }
  return __crc32d(0, product);
}

__attribute__((target("+crc"))) std::uint32_t crc32_by_crc_instructions(std::uint32_t crc,
                                                                        const unsigned char* data,
                                                                        std::uint32_t length) {
  std::uint32_t r = ~crc;
  while (length != 0 && (reinterpret_cast<std::uintptr_t>(data) & 7u) != 0) {
    r = __crc32b(r, *data++);
    --length;
  }
  while (length >= BLOCK_BYTES) {
    const unsigned char* const second_data = data + STREAM_BYTES;
    const unsigned char* const third_data = second_data + STREAM_BYTES;
    std::uint32_t first = r;
    std::uint32_t second = 0;
    std::uint32_t third = 0;
    for (std::uint32_t i = 0; i < STREAM_BYTES; i += 8) {
      first = __crc32d(first, load64(data + i));
      second = __crc32d(second, load64(second_data + i));
      third = __crc32d(third, load64(third_data + i));
    }
    r = carry(first, SHIFT_TWO_STREAMS) ^ carry(second, SHIFT_ONE_STREAM) ^ third;
    data += BLOCK_BYTES;
    length -= BLOCK_BYTES;
  }
  while (length >= 8) {
    r = __crc32d(r, load64(data));
    data += 8;
    length -= 8;
  }
  while (length-- != 0) {
    r = __crc32b(r, *data++);
  }
  return ~r;
}

}  // namespace

Crc32KernelFunction crc32_arm_kernel(Crc32Kernel kernel) {
  if (kernel != CRC32_KERNEL_ARM_CRC || (getauxval(AT_HWCAP) & HWCAP_CRC32) == 0) {
    return nullptr;
  }
  return crc32_by_crc_instructions;
}

#elif !(defined(__arm__) && defined(__linux__) && defined(__BYTE_ORDER__) && \
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)  // else crc32_arm32.cpp's

Crc32KernelFunction crc32_arm_kernel(Crc32Kernel /*kernel*/) {
  return nullptr;
}

#endif
