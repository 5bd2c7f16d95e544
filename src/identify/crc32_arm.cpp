// The aarch64 CRC-32 kernels. Each is built for the instructions it needs by a target
// attribute of its own, so that this file needs no build flag and runs on every ARMv8 CPU;
// crc32_arm_kernel() gives a kernel only when the CPU reports its instructions.
//
// Both work on the CRC register itself (the inverted CRC) and rest on one identity of this
// reflected CRC: with K = x^(8n-33) mod P, the CRC32X instruction applied from a zero
// register to the 64-bit carry-less product r * K gives r carried through n zero bytes.
// Folding is that identity without the last reduction: a 16-byte lane moved forward by n
// bytes is its low half times x^(8n+31) and its high half times x^(8n-33), both mod P.
//
// - arm-crc (CRC32X): an instruction takes 8 bytes but waits for the one before it, 2 to
//   3 cycles on the common cores while one can start every cycle; three independent
//   streams over adjacent thirds of a block keep the unit busy, and the two earlier
//   streams are carried to the block's end by the identity above (two table look-ups of
//   8 nibbles each, and one CRC32X each) before the three are joined.
// - arm-pmull (PMULL): four 16-byte lanes folded 64 bytes forward per step, two PMULLs and
//   two XORs per lane, joined into one lane at the end, whose 16 bytes and the last bytes
//   go through the table kernel.
#include "identify/crc32_kernels.h"

#if defined(__aarch64__) && defined(__linux__)

#include <arm_acle.h>
#include <arm_neon.h>
#include <sys/auxv.h>

#include <array>
#include <cstddef>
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
  return value;  // aarch64 Linux is little-endian, as the CRC's byte order is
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

// The fold constants for a lane moved `bytes` forward: {low half's, high half's}.
struct FoldConstants {
  std::uint64_t low;
  std::uint64_t high;
};

constexpr FoldConstants fold_constants(unsigned bytes) {
  return {x_power(8 * bytes + 31), x_power(8 * bytes - 33)};
}

constexpr FoldConstants FOLD_64 = fold_constants(64);
constexpr FoldConstants FOLD_16 = fold_constants(16);

// `lane` moved forward by the constants' distance, XORed with the lane found there: PMULL
// of the low halves and PMULL2 of the high halves, so that no half is moved first.
__attribute__((target("+crypto"))) uint8x16_t fold(uint8x16_t lane, const FoldConstants& k,
                                                   uint8x16_t there) {
  const poly64x2_t halves = vreinterpretq_p64_u8(lane);
  const poly64x2_t constants = {k.low, k.high};
  const poly128_t low = vmull_p64(vgetq_lane_p64(halves, 0), vgetq_lane_p64(constants, 0));
  const poly128_t high = vmull_high_p64(halves, constants);
  return veorq_u8(veorq_u8(vreinterpretq_u8_p128(low), vreinterpretq_u8_p128(high)), there);
}

__attribute__((target("+crypto"))) std::uint32_t crc32_by_pmull(std::uint32_t crc,
                                                                const unsigned char* data,
                                                                std::uint32_t length) {
  if (length < 128) {
    return crc32_by_table(crc, data, length);
  }
  // The register goes into the first four bytes: a CRC from register r over the data is
  // the CRC from a zero register over the data with r XORed into its start.
  uint8x16_t lanes[4];
  for (std::size_t i = 0; i < 4; ++i) {
    lanes[i] = vld1q_u8(data + 16 * i);
  }
  lanes[0] = veorq_u8(lanes[0], vreinterpretq_u8_u32(vsetq_lane_u32(~crc, vdupq_n_u32(0), 0)));
  data += 64;
  length -= 64;
  while (length >= 64) {
    for (std::size_t i = 0; i < 4; ++i) {
      lanes[i] = fold(lanes[i], FOLD_64, vld1q_u8(data + 16 * i));
    }
    data += 64;
    length -= 64;
  }
  const uint8x16_t joined =
      fold(fold(fold(lanes[0], FOLD_16, lanes[1]), FOLD_16, lanes[2]), FOLD_16, lanes[3]);
  // The joined lane stands for all the data so far, as 16 bytes read from a zero register.
  unsigned char last_lane[16];
  vst1q_u8(last_lane, joined);
  return crc32_by_table(crc32_by_table(0xffffffffu, last_lane, 16), data, length);
}

}  // namespace

Crc32KernelFunction crc32_arm_kernel(Crc32Kernel kernel) {
  const unsigned long capabilities = getauxval(AT_HWCAP);
  switch (kernel) {
    case CRC32_KERNEL_ARM_CRC:
      return (capabilities & HWCAP_CRC32) != 0 ? crc32_by_crc_instructions : nullptr;
    case CRC32_KERNEL_ARM_PMULL:
      return (capabilities & HWCAP_PMULL) != 0 ? crc32_by_pmull : nullptr;
    default:
      return nullptr;
  }
}

#elif !(defined(__arm__) && defined(__linux__))  // 32-bit ARM: crc32_arm32.cpp

Crc32KernelFunction crc32_arm_kernel(Crc32Kernel /*kernel*/) {
  return nullptr;
}

#endif
