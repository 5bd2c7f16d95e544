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
// fold the lanes into one, and reduce its 128 bits to 32: by x^96 to 96 bits, T, and then by
// Barrett's method. With mu = floor(x^96 / P), the quotient floor(T / P) is the part from
// x^64 up of T's first 64 bits times mu (exact for T of under 96 bits), and T minus the
// quotient times P is the remainder. mu's x^0 term is 0, so an image of its terms x^64 to
// x^1 fits in 64 bits and puts that part of the product in the product's first 64 bits.
// tests/crc32_test.cpp recomputes every constant from P by polynomial arithmetic.
#include "identify/crc32_kernels.h"

// x^(D+32) mod P and x^(D-32) mod P, as 33-bit images (above), for D = 128 (i + 1) bits:
// every distance that a lane moves, in the loops and at their ends.
const std::uint64_t crc32_fold_constants[CRC32_FOLD_DISTANCES][2] = {
    {0x1751997d0u, 0x0ccaa009eu},  // D = 128
    {0x0f1da05aau, 0x15a546366u},  // D = 256
    {0x03db1ecdcu, 0x174359406u},  // D = 384
    {0x154442bd4u, 0x1c6e41596u},  // D = 512
    {0x1c7569e54u, 0x0ae0b5394u},  // D = 640
    {0x0df068dc2u, 0x18cb44e58u},  // D = 768
    {0x1ea89367eu, 0x1d7cfc6acu},  // D = 896
    {0x1e88ef372u, 0x14a7fe880u},  // D = 1024
    {0x1fdc60a7cu, 0x03f41287au},  // D = 1152
    {0x0e3543be0u, 0x14b57d3f0u},  // D = 1280
    {0x1816ab61cu, 0x10aae2566u},  // D = 1408
    {0x1821d8bc0u, 0x12e958ac4u},  // D = 1536
    {0x1b35adb0eu, 0x1e7146aacu},  // D = 1664
    {0x19159bb02u, 0x125f17dfcu},  // D = 1792
    {0x1db06f64cu, 0x1c47d2a9cu},  // D = 1920
    {0x11542778au, 0x1322d1430u},  // D = 2048
    {0x0a749e894u, 0x16269a506u},  // D = 2176
    {0x1f7228078u, 0x1aaa44c18u},  // D = 2304
    {0x032b0733cu, 0x0ff6f2fc2u},  // D = 2432
    {0x00e9bd5ccu, 0x115b87256u},  // D = 2560
    {0x1ad568056u, 0x1c712203au},  // D = 2688
    {0x11e6a95a2u, 0x12af2c15au},  // D = 2816
    {0x07eaed122u, 0x09b9bdbd0u},  // D = 2944
    {0x1f79525b0u, 0x0d31343eau},  // D = 3072
    {0x150fc8004u, 0x04470ac44u},  // D = 3200
    {0x04b700aa8u, 0x0eea395c4u},  // D = 3328
    {0x13484efdcu, 0x0f9d9c7eeu},  // D = 3456
    {0x0ad0d2bb2u, 0x0cd669a40u},  // D = 3584
    {0x144c76d92u, 0x1b631f204u},  // D = 3712
    {0x119adc226u, 0x145972f08u},  // D = 3840
    {0x0398e2ff2u, 0x1cf247394u},  // D = 3968
    {0x01072db28u, 0x1d741f35cu},  // D = 4096
};

// floor(x^96 / P), whose x^0 term is 0, as a 64-bit image of its terms x^64 to x^1 (bit j
// stands for x^(64-j)); and P as a 33-bit image (bit j stands for x^(32-j)).
const std::uint64_t crc32_reduction_constants[2] = {0xb4e5b025f7011641u, 0x1db710641u};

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

// Below 16 bytes a carry-less kernel has no lane to fold, and its reduction costs more
// than the table's steps, so the table kernel takes those lengths and every tail.
constexpr std::uint32_t LANE = 16;
// The bytes of a 256- and a 512-bit register, and of each kernel's loop.
constexpr std::uint32_t YMM_BYTES = 32;
constexpr std::uint32_t ZMM_BYTES = 64;
constexpr std::uint32_t PCLMUL_BLOCK = 8 * LANE;
constexpr std::uint32_t AVX2_BLOCK = 8 * YMM_BYTES;
constexpr std::uint32_t AVX512_BLOCK = 8 * ZMM_BYTES;

CRC_PCLMUL_INLINE __m128i load_128(const unsigned char* data) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}

// The two constants of a fold over `bits` (a multiple of 128, at most 4096), for a lane's
// first and second halves.
CRC_PCLMUL_INLINE __m128i pair_128(int bits) {
  return load_128(reinterpret_cast<const unsigned char*>(crc32_fold_constants[bits / 128 - 1]));
}

// The lane `x` folded forward over the distance of `k`, added to the lane `next`.
CRC_PCLMUL_INLINE __m128i fold_128(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The CRC register (not inverted) of the message whose last lane is `x`, folded so far.
CRC_PCLMUL_INLINE std::uint32_t reduce_128(__m128i x) {
  const __m128i mu_p = load_128(reinterpret_cast<const unsigned char*>(crc32_reduction_constants));
  // 128 to 96 bits, T: the first 64 times x^96 mod P, added to the last 64.
  const __m128i t =
      _mm_xor_si128(_mm_clmulepi64_si128(x, pair_128(128), 0x10), _mm_srli_si128(x, 8));
  // Barrett: the quotient q = floor(T / P) is the first 64 bits of T's first 64 times mu
  // (the product's terms from x^64 up, which the image puts first), and T - q·P leaves the
  // remainder in T's last 32 bits.
  const __m128i q = _mm_clmulepi64_si128(t, mu_p, 0x00);
  const __m128i remainder = _mm_xor_si128(t, _mm_clmulepi64_si128(q, mu_p, 0x10));
  return static_cast<std::uint32_t>(_mm_extract_epi32(remainder, 2));
}

// Folds one lane at a time from `x` over the rest of the data, reduces, and hands the
// tail of under 16 bytes to the table kernel.
CRC_PCLMUL_INLINE std::uint32_t finish_128(__m128i x, const unsigned char* data,
                                           std::uint32_t length) {
  const __m128i by_128 = pair_128(128);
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
  const __m128i by_1024 = pair_128(1024);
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
  // Every lane moves onto the last at once (the AVX-512 kernel says why).
  x7 = fold_128(x, pair_128(896), x7);
  x7 = fold_128(x1, pair_128(768), x7);
  x7 = fold_128(x2, pair_128(640), x7);
  x7 = fold_128(x3, pair_128(512), x7);
  x7 = fold_128(x4, pair_128(384), x7);
  x7 = fold_128(x5, pair_128(256), x7);
  x7 = fold_128(x6, pair_128(128), x7);
  return finish_128(x7, data, length);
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
  const __m256i by_256 = pair_256(256);
  while (length >= YMM_BYTES) {
    y = fold_256(y, by_256, load_256(data));
    data += YMM_BYTES;
    length -= YMM_BYTES;
  }
  const __m128i x =
      fold_128(_mm256_castsi256_si128(y), pair_128(128), _mm256_extracti128_si256(y, 1));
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
  const __m256i by_2048 = pair_256(2048);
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
  // Every register moves onto the last at once (the AVX-512 kernel says why).
  y7 = fold_256(y, pair_256(1792), y7);
  y7 = fold_256(y1, pair_256(1536), y7);
  y7 = fold_256(y2, pair_256(1280), y7);
  y7 = fold_256(y3, pair_256(1024), y7);
  y7 = fold_256(y4, pair_256(768), y7);
  y7 = fold_256(y5, pair_256(512), y7);
  y7 = fold_256(y6, pair_256(256), y7);
  return finish_256(y7, data, length);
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

// The four lanes of `z` as one: lanes 0, 1 and 2 move onto lane 3 by 384, 256 and 128 bits
// at once, each lane's constants side by side in one register (the table's first three
// rows in reverse order, then zeros for lane 3, which stays where it is).
CRC_AVX512_INLINE __m128i lanes_512(__m512i z) {
  const __m512i rows = load_512(reinterpret_cast<const unsigned char*>(crc32_fold_constants));
  const __m512i k = _mm512_maskz_shuffle_i64x2(0x3f, rows, rows, 0x06);
  const __m512i w = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(z, k, 0x00),
                                              _mm512_clmulepi64_epi128(z, k, 0x11),
                                              _mm512_maskz_mov_epi64(0xc0, z), 0x96);
  const __m256i y = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xff, w, 0),
                                     _mm512_maskz_extracti64x4_epi64(0xff, w, 1));
  return _mm_xor_si128(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
}

// VPCLMULQDQ with AVX-512: eight 512-bit registers of four lanes each, 512 bytes a loop.
// The loop is the multiplier's: every 64 bytes take two VPCLMULQDQ, and a Zen 5 core starts
// one every two cycles whatever their width, so the loop runs at 16 bytes a cycle, as fast
// as it does with its loads taken out (bench/kernel.sh's multiplier_bound); its loads,
// folded into the three-way XORs, and the XORs themselves wait for nothing. Two registers
// would keep that multiplier busy (a product takes 5 cycles, the XOR 2); eight leave room
// for cores that multiply faster. Four registers, data 16 bytes off a 64-byte boundary and
// prefetching all measured the same here.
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
  const __m512i by_4096 = pair_512(4096);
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
  // Every register moves onto the last at once, by the 512 bits per register between them:
  // the products need nothing from one another, so the multiplier takes one every cycle
  // it can, and only the additions form a chain.
  z7 = fold_512(z, pair_512(3584), z7);
  z7 = fold_512(z1, pair_512(3072), z7);
  z7 = fold_512(z2, pair_512(2560), z7);
  z7 = fold_512(z3, pair_512(2048), z7);
  z7 = fold_512(z4, pair_512(1536), z7);
  z7 = fold_512(z5, pair_512(1024), z7);
  z7 = fold_512(z6, pair_512(512), z7);
  const __m512i by_512 = pair_512(512);
  while (length >= ZMM_BYTES) {
    z7 = fold_512(z7, by_512, load_512(data));
    data += ZMM_BYTES;
    length -= ZMM_BYTES;
  }
  return finish_128(lanes_512(z7), data, length);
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
