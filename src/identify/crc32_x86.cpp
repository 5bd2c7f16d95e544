// The x86-64 CRC-32 kernels, by carry-less multiplication. Each is built for the
// instructions it needs by a target attribute of its own, so that this file needs no build
// flag and runs on every x86-64 CPU; crc32_x86_kernel() gives a kernel only when the CPU
// reports its instructions. The three are one folding body (crc32_x86_fold.h) built for
// registers of 128, 256 and 512 bits.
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

// x^(D+32) mod P and x^(D-32) mod P, as 33-bit images (above), for every distance D that a
// lane moves, in the loops and at their ends: a register's width times 1 to 8 (the rows
// in crc32_fold_row()'s order).
const std::uint64_t crc32_fold_constants[CRC32_FOLD_ROWS][2] = {
    {0x1751997d0u, 0x0ccaa009eu},  // D = 128
    {0x0f1da05aau, 0x15a546366u},  // D = 256
    {0x03db1ecdcu, 0x174359406u},  // D = 384
    {0x154442bd4u, 0x1c6e41596u},  // D = 512
    {0x1c7569e54u, 0x0ae0b5394u},  // D = 640
    {0x0df068dc2u, 0x18cb44e58u},  // D = 768
    {0x1ea89367eu, 0x1d7cfc6acu},  // D = 896
    {0x1e88ef372u, 0x14a7fe880u},  // D = 1024
    {0x0e3543be0u, 0x14b57d3f0u},  // D = 1280
    {0x1821d8bc0u, 0x12e958ac4u},  // D = 1536
    {0x19159bb02u, 0x125f17dfcu},  // D = 1792
    {0x11542778au, 0x1322d1430u},  // D = 2048
    {0x00e9bd5ccu, 0x115b87256u},  // D = 2560
    {0x1f79525b0u, 0x0d31343eau},  // D = 3072
    {0x0ad0d2bb2u, 0x0cd669a40u},  // D = 3584
    {0x01072db28u, 0x1d741f35cu},  // D = 4096
};

// floor(x^96 / P), whose x^0 term is 0, as a 64-bit image of its terms x^64 to x^1 (bit j
// stands for x^(64-j)); and P as a 33-bit image (bit j stands for x^(32-j)).
const std::uint64_t crc32_reduction_constants[2] = {0xb4e5b025f7011641u, 0x1db710641u};

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)

#include <cpuid.h>
#include <immintrin.h>

#include <cstddef>

namespace {

#define CRC_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define CRC_AVX2 __attribute__((target("vpclmulqdq,pclmul,avx2")))
#define CRC_AVX512 __attribute__((target("vpclmulqdq,pclmul,avx2,avx512f,avx512vl")))
#define CRC_INLINE __attribute__((always_inline)) inline

// Each register width as the folding body (crc32_x86_fold.h) uses it, every operation
// built for the width's instructions and inlined into the kernels: BYTES, a register's
// size; load(); first(), the first register of the data with the CRC register added to its
// first 32 bits; pair(bits), the two constants of a fold over `bits` (a multiple of 128, at
// most 4096) in every lane; fold(x, k, next), the lanes of `x` moved forward over the
// distance of `k` and added to `next`; lane(), the register's lanes folded into one; and
// narrower(), which takes the lengths under eight registers. kernel() is the body.

// 128 bits, one lane: PCLMULQDQ. Every kernel ends in one such lane, reduced here.
struct Xmm {
  using Vector = __m128i;
  static constexpr std::uint32_t BYTES = 16;

  CRC_PCLMUL CRC_INLINE static Vector load(const unsigned char* data) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  }
  CRC_PCLMUL CRC_INLINE static Vector first(const unsigned char* data, std::uint32_t crc) {
    return _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  }
  CRC_PCLMUL CRC_INLINE static Vector pair(int bits) {
    return load(reinterpret_cast<const unsigned char*>(crc32_fold_constants[crc32_fold_row(bits)]));
  }
  CRC_PCLMUL CRC_INLINE static Vector fold(Vector x, Vector k, Vector next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
  }
  CRC_PCLMUL CRC_INLINE static __m128i lane(Vector x) { return x; }

  // The CRC register (not inverted) of the message whose last lane is `x`, folded so far.
  CRC_PCLMUL CRC_INLINE static std::uint32_t reduce(__m128i x) {
    const __m128i mu_p = load(reinterpret_cast<const unsigned char*>(crc32_reduction_constants));
    // 128 to 96 bits, T: the first 64 times x^96 mod P, added to the last 64.
    const __m128i t = _mm_xor_si128(_mm_clmulepi64_si128(x, pair(128), 0x10), _mm_srli_si128(x, 8));
    // Barrett: the quotient q = floor(T / P) is the first 64 bits of T's first 64 times mu
    // (the product's terms from x^64 up, which the image puts first), and T - q·P leaves the
    // remainder in T's last 32 bits.
    const __m128i q = _mm_clmulepi64_si128(t, mu_p, 0x00);
    const __m128i remainder = _mm_xor_si128(t, _mm_clmulepi64_si128(q, mu_p, 0x10));
    return static_cast<std::uint32_t>(_mm_extract_epi32(remainder, 2));
  }

  // Folds one lane at a time from `x` over the rest of the data, reduces, and hands the
  // tail of under 16 bytes to the table kernel.
  CRC_PCLMUL CRC_INLINE static std::uint32_t finish(__m128i x, const unsigned char* data,
                                                    std::uint32_t length) {
    const __m128i by_128 = pair(128);
    while (length >= BYTES) {
      x = fold(x, by_128, load(data));
      data += BYTES;
      length -= BYTES;
    }
    return crc32_by_table(~reduce(x), data, length);
  }

  // Under eight lanes, one lane at a time. Below 16 bytes there is no lane to fold, and
  // the reduction costs more than the table's steps, so the table kernel takes those
  // lengths, as it takes every tail.
  CRC_PCLMUL CRC_INLINE static std::uint32_t narrower(std::uint32_t crc, const unsigned char* data,
                                                      std::uint32_t length) {
    if (length < BYTES) {
      return crc32_by_table(crc, data, length);
    }
    return finish(first(data, crc), data + BYTES, length - BYTES);
  }

  CRC_PCLMUL static std::uint32_t kernel(std::uint32_t crc, const unsigned char* data,
                                         std::uint32_t length);
};

// 256 bits, two lanes: VPCLMULQDQ with AVX2.
struct Ymm {
  using Vector = __m256i;
  static constexpr std::uint32_t BYTES = 32;

  CRC_AVX2 CRC_INLINE static Vector load(const unsigned char* data) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  }
  CRC_AVX2 CRC_INLINE static Vector first(const unsigned char* data, std::uint32_t crc) {
    return _mm256_xor_si256(load(data), _mm256_set_epi64x(0, 0, 0, ~crc));
  }
  CRC_AVX2 CRC_INLINE static Vector pair(int bits) {
    return _mm256_broadcastsi128_si256(Xmm::pair(bits));
  }
  CRC_AVX2 CRC_INLINE static Vector fold(Vector x, Vector k, Vector next) {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                                             _mm256_clmulepi64_epi128(x, k, 0x11)),
                            next);
  }
  CRC_AVX2 CRC_INLINE static __m128i lane(Vector y) {
    return Xmm::fold(_mm256_castsi256_si128(y), Xmm::pair(128), _mm256_extracti128_si256(y, 1));
  }
  // Under 256 bytes the 128-bit kernel is as fast.
  CRC_AVX2 CRC_INLINE static std::uint32_t narrower(std::uint32_t crc, const unsigned char* data,
                                                    std::uint32_t length) {
    return Xmm::kernel(crc, data, length);
  }

  CRC_AVX2 static std::uint32_t kernel(std::uint32_t crc, const unsigned char* data,
                                       std::uint32_t length);
};

// 512 bits, four lanes: VPCLMULQDQ with AVX-512. The masked forms of the broadcast and the
// extractions zero what the mask leaves out, where the plain forms start from an undefined
// register, which GCC 12 warns of.
struct Zmm {
  using Vector = __m512i;
  static constexpr std::uint32_t BYTES = 64;

  CRC_AVX512 CRC_INLINE static Vector load(const unsigned char* data) {
    return _mm512_loadu_si512(data);
  }
  CRC_AVX512 CRC_INLINE static Vector first(const unsigned char* data, std::uint32_t crc) {
    return _mm512_xor_si512(load(data), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, ~crc));
  }
  CRC_AVX512 CRC_INLINE static Vector pair(int bits) {
    return _mm512_maskz_broadcast_i32x4(0xffff, Xmm::pair(bits));
  }
  // One instruction adds the two products and the next lane (0x96: a ^ b ^ c).
  CRC_AVX512 CRC_INLINE static Vector fold(Vector x, Vector k, Vector next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                     _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
  }
  // Lanes 0, 1 and 2 move onto lane 3 by 384, 256 and 128 bits at once, each lane's
  // constants side by side in one register (the table's first three rows in reverse order,
  // then zeros for lane 3, which stays where it is).
  CRC_AVX512 CRC_INLINE static __m128i lane(Vector z) {
    const __m512i rows = load(reinterpret_cast<const unsigned char*>(crc32_fold_constants));
    const __m512i k = _mm512_maskz_shuffle_i64x2(0x3f, rows, rows, 0x06);
    const __m512i w = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(z, k, 0x00),
                                                _mm512_clmulepi64_epi128(z, k, 0x11),
                                                _mm512_maskz_mov_epi64(0xc0, z), 0x96);
    const __m256i y = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xff, w, 0),
                                       _mm512_maskz_extracti64x4_epi64(0xff, w, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
  }
  // Under 512 bytes the 256-bit kernel is as fast.
  CRC_AVX512 CRC_INLINE static std::uint32_t narrower(std::uint32_t crc, const unsigned char* data,
                                                      std::uint32_t length) {
    return Ymm::kernel(crc, data, length);
  }

  CRC_AVX512 static std::uint32_t kernel(std::uint32_t crc, const unsigned char* data,
                                         std::uint32_t length);
};

// The three kernels: pclmul, vpclmul-avx2 and vpclmul-avx512.
#define CRC_FOLD_WIDTH Xmm
#include "identify/crc32_x86_fold.h"
#define CRC_FOLD_WIDTH Ymm
#include "identify/crc32_x86_fold.h"
#define CRC_FOLD_WIDTH Zmm
#include "identify/crc32_x86_fold.h"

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
    return Xmm::kernel;
  }
  return kernel == CRC32_KERNEL_VPCLMUL_AVX2 ? Ymm::kernel : Zmm::kernel;
}

#else  // not x86-64, or a compiler without GCC's target attributes

Crc32KernelFunction crc32_x86_kernel(Crc32Kernel /*kernel*/) {
  return nullptr;
}

#endif
