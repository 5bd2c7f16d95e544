// The x86-64 CRC-32 kernels, by carry-less multiplication. Each is built for the
// instructions it needs by a target attribute of its own, so that this file needs no build
// flag and runs on every x86-64 CPU; crc32_x86_kernel() gives a kernel only when the CPU
// reports its instructions.
//
// How the folding works. Read the message as a polynomial over GF(2), the first byte's
// lowest bit the highest power (the reflected order of this CRC). The CRC of a message M is
// M(x)·x^32 mod P(x), P = x^32 + x^26 + ... + 1 (0x104C11DB7, reflected 0xEDB88320), with
// the register's start value added to the first 32 bits of M. A 128-bit lane holding the
// message bits H·x^64 + L, D bits before the lane it is folded into, contributes
// H·x^(D+64) + L·x^D, which modulo P is H·(x^(D+64) mod P) + L·(x^D mod P): two 64-by-32-bit
// carry-less products, a 96-bit result, XORed into the later lane. In the reflected order a
// constant K of degree under 32 goes in as a 33-bit image, K bit-reversed over 32 bits and
// shifted left by one (bit j stands for x^(32-j)); the PCLMULQDQ product of a 64-bit half
// and such an image, read back in the lane's order, is the product times x^32, so the
// constants are x^(D+32) mod P for H and x^(D-32) mod P for L: the images below. The
// kernels fold many lanes side by side (the loop's distance D is their total width), then
// fold the lanes into one, and reduce its 128 bits to 32: by x^96 to 96 bits, by x^64 to
// 64, and by Barrett's method, with mu = floor(x^64 / P), to the remainder.
// tests/crc32_test.cpp recomputes every constant from P by polynomial arithmetic.
#include "identify/crc32_kernels.h"

// x^(D+32) mod P and x^(D-32) mod P, as 33-bit images (above), for D = 128 << i bits.
const std::uint64_t crc32_fold_constants[CRC32_FOLD_DISTANCES][2] = {
    {0x1751997d0u, 0x0ccaa009eu},  // D = 128
    {0x0f1da05aau, 0x15a546366u},  // D = 256
    {0x154442bd4u, 0x1c6e41596u},  // D = 512
    {0x1e88ef372u, 0x14a7fe880u},  // D = 1024
    {0x11542778au, 0x1322d1430u},  // D = 2048
    {0x01072db28u, 0x1d741f35cu},  // D = 4096
};

// x^64 mod P as a 33-bit image; mu = floor(x^64 / P) and P, both of degree 32, bit-reversed
// over 33 bits.
const std::uint64_t crc32_reduction_constants[3] = {0x163cd6124u, 0x1f7011641u, 0x1db710641u};

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)

#include <cpuid.h>
#include <immintrin.h>

namespace {

#define CRC_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define CRC_PCLMUL_INLINE __attribute__((target("pclmul,sse4.1"), always_inline)) inline
#define CRC_AVX2 __attribute__((target("vpclmulqdq,pclmul,avx2")))
#define CRC_AVX2_INLINE __attribute__((target("vpclmulqdq,pclmul,avx2"), always_inline)) inline
#define CRC_AVX512 __attribute__((target("vpclmulqdq,pclmul,avx2,avx512f,avx512vl")))
#define CRC_AVX512_INLINE \
  __attribute__((target("vpclmulqdq,pclmul,avx2,avx512f,avx512vl"), always_inline)) inline

// Indices into crc32_fold_constants: the fold distance in bits.
constexpr int BY_128 = 0;
constexpr int BY_256 = 1;
constexpr int BY_512 = 2;
constexpr int BY_1024 = 3;
constexpr int BY_2048 = 4;
constexpr int BY_4096 = 5;

// Below 16 bytes a carry-less kernel has no lane to fold, and its reduction costs more
// than the table's steps, so the table kernel takes those lengths and every tail.
constexpr std::uint32_t LANE = 16;
// The bytes of a 256- and a 512-bit register, and of each kernel's loop.
constexpr std::uint32_t YMM_BYTES = 32;
constexpr std::uint32_t ZMM_BYTES = 64;
constexpr std::uint32_t PCLMUL_BLOCK = 8 * LANE;
constexpr std::uint32_t AVX2_BLOCK = 8 * YMM_BYTES;
constexpr std::uint32_t AVX512_BLOCK = 8 * ZMM_BYTES;

CRC_PCLMUL_INLINE __m128i pair_128(int distance) {
  return _mm_set_epi64x(static_cast<long long>(crc32_fold_constants[distance][1]),
                        static_cast<long long>(crc32_fold_constants[distance][0]));
}

// The lane `x` folded forward over the distance of `k`, added to the lane `next`.
CRC_PCLMUL_INLINE __m128i fold_128(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

CRC_PCLMUL_INLINE __m128i load_128(const unsigned char* data) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}

// The CRC register (not inverted) of the message whose last lane is `x`, folded so far.
CRC_PCLMUL_INLINE std::uint32_t reduce_128(__m128i x) {
  const __m128i by_96_64 = _mm_set_epi64x(static_cast<long long>(crc32_reduction_constants[0]),
                                          static_cast<long long>(crc32_fold_constants[BY_128][1]));
  const __m128i mu_p = _mm_set_epi64x(static_cast<long long>(crc32_reduction_constants[2]),
                                      static_cast<long long>(crc32_reduction_constants[1]));
  const __m128i low_32 = _mm_set_epi64x(0, 0xffffffff);
  // 128 to 96 bits: the first 64 times x^96 mod P, added to the last 64.
  const __m128i y = _mm_xor_si128(_mm_clmulepi64_si128(x, by_96_64, 0x00), _mm_srli_si128(x, 8));
  // 96 to 64 bits: the first 32 times x^64 mod P, added to the last 64.
  const __m128i z = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(y, low_32), by_96_64, 0x10),
                                  _mm_srli_si128(y, 4));
  // Barrett: the quotient q from the first 32 bits times mu, then z - q·P leaves the
  // remainder in the second 32 bits.
  const __m128i q =
      _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(z, low_32), mu_p, 0x00), low_32);
  const __m128i remainder = _mm_xor_si128(z, _mm_clmulepi64_si128(q, mu_p, 0x10));
  return static_cast<std::uint32_t>(_mm_extract_epi32(remainder, 1));
}

// Folds one lane at a time from `x` over the rest of the data, reduces, and hands the
// tail of under 16 bytes to the table kernel.
CRC_PCLMUL_INLINE std::uint32_t finish_128(__m128i x, const unsigned char* data,
                                           std::uint32_t length) {
  const __m128i by_128 = pair_128(BY_128);
  while (length >= LANE) {
    x = fold_128(x, by_128, load_128(data));
    data += LANE;
    length -= LANE;
  }
  return crc32_by_table(~reduce_128(x), data, length);
}

// PCLMULQDQ: eight 128-bit lanes, 128 bytes a loop, so that the multiplier is never idle
// waiting for a product.
CRC_PCLMUL std::uint32_t crc32_by_pclmul(std::uint32_t crc, const unsigned char* data,
                                         std::uint32_t length) {
  if (length < LANE) {
    return crc32_by_table(crc, data, length);
  }
  __m128i x = _mm_xor_si128(load_128(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  if (length < PCLMUL_BLOCK) {
    return finish_128(x, data + LANE, length - LANE);
  }
  __m128i x1 = load_128(data + 16);
  __m128i x2 = load_128(data + 32);
  __m128i x3 = load_128(data + 48);
  __m128i x4 = load_128(data + 64);
  __m128i x5 = load_128(data + 80);
  __m128i x6 = load_128(data + 96);
  __m128i x7 = load_128(data + 112);
  data += PCLMUL_BLOCK;
  length -= PCLMUL_BLOCK;
  const __m128i by_1024 = pair_128(BY_1024);
  while (length >= PCLMUL_BLOCK) {
    x = fold_128(x, by_1024, load_128(data));
    x1 = fold_128(x1, by_1024, load_128(data + 16));
    x2 = fold_128(x2, by_1024, load_128(data + 32));
    x3 = fold_128(x3, by_1024, load_128(data + 48));
    x4 = fold_128(x4, by_1024, load_128(data + 64));
    x5 = fold_128(x5, by_1024, load_128(data + 80));
    x6 = fold_128(x6, by_1024, load_128(data + 96));
    x7 = fold_128(x7, by_1024, load_128(data + 112));
    data += PCLMUL_BLOCK;
    length -= PCLMUL_BLOCK;
  }
  const __m128i by_512 = pair_128(BY_512);
  x4 = fold_128(x, by_512, x4);
  x5 = fold_128(x1, by_512, x5);
  x6 = fold_128(x2, by_512, x6);
  x7 = fold_128(x3, by_512, x7);
  const __m128i by_256 = pair_128(BY_256);
  x6 = fold_128(x4, by_256, x6);
  x7 = fold_128(x5, by_256, x7);
  return finish_128(fold_128(x6, pair_128(BY_128), x7), data, length);
}

CRC_AVX2_INLINE __m256i pair_256(int distance) {
  return _mm256_broadcastsi128_si256(pair_128(distance));
}

CRC_AVX2_INLINE __m256i fold_256(__m256i x, __m256i k, __m256i next) {
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)),
      next);
}

CRC_AVX2_INLINE __m256i load_256(const unsigned char* data) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
}

// From one 256-bit register `y` of two lanes: 32 bytes a step over the rest, then the two
// lanes folded into one.
CRC_AVX2_INLINE std::uint32_t finish_256(__m256i y, const unsigned char* data,
                                         std::uint32_t length) {
  const __m256i by_256 = pair_256(BY_256);
  while (length >= YMM_BYTES) {
    y = fold_256(y, by_256, load_256(data));
    data += YMM_BYTES;
    length -= YMM_BYTES;
  }
  const __m128i x =
      fold_128(_mm256_castsi256_si128(y), pair_128(BY_128), _mm256_extracti128_si256(y, 1));
  return finish_128(x, data, length);
}

// VPCLMULQDQ with AVX2: eight 256-bit registers of two lanes each, 256 bytes a loop.
// Under 256 bytes the 128-bit kernel is as fast.
CRC_AVX2 std::uint32_t crc32_by_vpclmul_avx2(std::uint32_t crc, const unsigned char* data,
                                             std::uint32_t length) {
  if (length < AVX2_BLOCK) {
    return crc32_by_pclmul(crc, data, length);
  }
  __m256i y = _mm256_xor_si256(load_256(data), _mm256_set_epi64x(0, 0, 0, ~crc));
  __m256i y1 = load_256(data + 32);
  __m256i y2 = load_256(data + 64);
  __m256i y3 = load_256(data + 96);
  __m256i y4 = load_256(data + 128);
  __m256i y5 = load_256(data + 160);
  __m256i y6 = load_256(data + 192);
  __m256i y7 = load_256(data + 224);
  data += AVX2_BLOCK;
  length -= AVX2_BLOCK;
  const __m256i by_2048 = pair_256(BY_2048);
  while (length >= AVX2_BLOCK) {
    y = fold_256(y, by_2048, load_256(data));
    y1 = fold_256(y1, by_2048, load_256(data + 32));
    y2 = fold_256(y2, by_2048, load_256(data + 64));
    y3 = fold_256(y3, by_2048, load_256(data + 96));
    y4 = fold_256(y4, by_2048, load_256(data + 128));
    y5 = fold_256(y5, by_2048, load_256(data + 160));
    y6 = fold_256(y6, by_2048, load_256(data + 192));
    y7 = fold_256(y7, by_2048, load_256(data + 224));
    data += AVX2_BLOCK;
    length -= AVX2_BLOCK;
  }
  const __m256i by_1024 = pair_256(BY_1024);
  y4 = fold_256(y, by_1024, y4);
  y5 = fold_256(y1, by_1024, y5);
  y6 = fold_256(y2, by_1024, y6);
  y7 = fold_256(y3, by_1024, y7);
  const __m256i by_512 = pair_256(BY_512);
  y6 = fold_256(y4, by_512, y6);
  y7 = fold_256(y5, by_512, y7);
  return finish_256(fold_256(y6, pair_256(BY_256), y7), data, length);
}

// The masked forms of the broadcast and the extraction zero what the mask leaves out,
// where the plain forms start from an undefined register, which GCC 12 warns of.
CRC_AVX512_INLINE __m512i pair_512(int distance) {
  return _mm512_maskz_broadcast_i32x4(0xffff, pair_128(distance));
}

// One instruction adds the two products and the next lane (0x96: a ^ b ^ c).
CRC_AVX512_INLINE __m512i fold_512(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                   _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
}

CRC_AVX512_INLINE __m512i load_512(const unsigned char* data) {
  return _mm512_loadu_si512(data);
}

// VPCLMULQDQ with AVX-512: eight 512-bit registers of four lanes each, 512 bytes a loop.
// Under 512 bytes the 256-bit kernel is as fast.
CRC_AVX512 std::uint32_t crc32_by_vpclmul_avx512(std::uint32_t crc, const unsigned char* data,
                                                 std::uint32_t length) {
  if (length < AVX512_BLOCK) {
    return crc32_by_vpclmul_avx2(crc, data, length);
  }
  __m512i z = _mm512_xor_si512(load_512(data), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, ~crc));
  __m512i z1 = load_512(data + 64);
  __m512i z2 = load_512(data + 128);
  __m512i z3 = load_512(data + 192);
  __m512i z4 = load_512(data + 256);
  __m512i z5 = load_512(data + 320);
  __m512i z6 = load_512(data + 384);
  __m512i z7 = load_512(data + 448);
  data += AVX512_BLOCK;
  length -= AVX512_BLOCK;
  const __m512i by_4096 = pair_512(BY_4096);
  while (length >= AVX512_BLOCK) {
    z = fold_512(z, by_4096, load_512(data));
    z1 = fold_512(z1, by_4096, load_512(data + 64));
    z2 = fold_512(z2, by_4096, load_512(data + 128));
    z3 = fold_512(z3, by_4096, load_512(data + 192));
    z4 = fold_512(z4, by_4096, load_512(data + 256));
    z5 = fold_512(z5, by_4096, load_512(data + 320));
    z6 = fold_512(z6, by_4096, load_512(data + 384));
    z7 = fold_512(z7, by_4096, load_512(data + 448));
    data += AVX512_BLOCK;
    length -= AVX512_BLOCK;
  }
  const __m512i by_2048 = pair_512(BY_2048);
  z4 = fold_512(z, by_2048, z4);
  z5 = fold_512(z1, by_2048, z5);
  z6 = fold_512(z2, by_2048, z6);
  z7 = fold_512(z3, by_2048, z7);
  const __m512i by_1024 = pair_512(BY_1024);
  z6 = fold_512(z4, by_1024, z6);
  z7 = fold_512(z5, by_1024, z7);
  z = fold_512(z6, pair_512(BY_512), z7);
  const __m512i by_512 = pair_512(BY_512);
  while (length >= ZMM_BYTES) {
    z = fold_512(z, by_512, load_512(data));
    data += ZMM_BYTES;
    length -= ZMM_BYTES;
  }
  const __m256i y = fold_256(_mm512_maskz_extracti64x4_epi64(0xff, z, 0), pair_256(BY_256),
                             _mm512_maskz_extracti64x4_epi64(0xff, z, 1));
  return finish_256(y, data, length);
}

// The fastest x86-64 kernel the CPU reports the instructions for, or the table kernel.
// CPUID leaf 1 gives SSE4.1, PCLMULQDQ, AVX and whether the system saves the extended
// registers (OSXSAVE); leaf 7 gives AVX2, AVX-512 and VPCLMULQDQ; XGETBV then tells which
// registers the system saves on a switch: without that, an instruction on them faults
// although the CPU has it. Each kernel needs every instruction of the one before it.
Crc32Kernel fastest_x86_kernel() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_SSE4_1) == 0 ||
      (ecx & bit_PCLMUL) == 0) {
    return CRC32_KERNEL_TABLE;
  }
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) {
    return CRC32_KERNEL_PCLMUL;
  }
  unsigned xcr0 = 0;
  unsigned xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  const bool saves_ymm = (xcr0 & 0x6u) == 0x6u;    // the SSE and AVX state
  const bool saves_zmm = (xcr0 & 0xe6u) == 0xe6u;  // and the opmasks and the ZMM registers
  if (!saves_ymm || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0 ||
      (ecx & bit_VPCLMULQDQ) == 0 || (ebx & bit_AVX2) == 0) {
    return CRC32_KERNEL_PCLMUL;
  }
  if (!saves_zmm || (ebx & bit_AVX512F) == 0 || (ebx & bit_AVX512VL) == 0) {
    return CRC32_KERNEL_VPCLMUL_AVX2;
  }
  return CRC32_KERNEL_VPCLMUL_AVX512;
}

}  // namespace

Crc32KernelFunction crc32_x86_kernel(Crc32Kernel kernel) {
  switch (kernel) {
    case CRC32_KERNEL_PCLMUL:
    case CRC32_KERNEL_VPCLMUL_AVX2:
    case CRC32_KERNEL_VPCLMUL_AVX512:
      break;
    default:
      return nullptr;
  }
  if (kernel > fastest_x86_kernel()) {
    return nullptr;
  }
  if (kernel == CRC32_KERNEL_PCLMUL) {
    return crc32_by_pclmul;
  }
  return kernel == CRC32_KERNEL_VPCLMUL_AVX2 ? crc32_by_vpclmul_avx2 : crc32_by_vpclmul_avx512;
}

#else  // not x86-64, or a compiler without GCC's target attributes

Crc32KernelFunction crc32_x86_kernel(Crc32Kernel /*kernel*/) {
  return nullptr;
}

#endif
