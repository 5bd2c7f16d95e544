// The CRC-32 kernels: each of ours that this CPU runs, and crc32_update() with the one it
// chooses, beside the libraries' fastest CRC-32 of the same polynomial: zlib's crc32,
// libdeflate's libdeflate_crc32 and ISA-L's crc32_gzip_refl (those found when the
// benchmarks were built; bench/CMakeLists.txt says which). Also the plain one-byte-a-step
// loop over the same table, the floor of any table-driven byte step. Sizes: 1 KiB, 32 KiB
// and 1 MiB, the largest image the program hashes, all from a page-aligned buffer as the
// work buffer is. Where the CPU runs the 512-bit kernel, also that kernel's loop on
// registers alone, without its loads: the rate of the carry-less multiplier, which bounds
// every kernel that folds by it. bench/kernel.sh runs them interleaved.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#ifdef CARTWISE_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef CARTWISE_BENCH_ISAL
#include <isa-l/crc.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "identify/crc32.h"
#include "identify/crc32_kernels.h"

namespace {

constexpr std::uint32_t LARGEST = 1 << 20;

// 1 MiB of filler that no compiler can fold away, a xorshift sequence, on a page boundary.
const unsigned char* filler() {
  static const std::unique_ptr<unsigned char, decltype(&std::free)> bytes = [] {
    auto* block = static_cast<unsigned char*>(std::aligned_alloc(4096, LARGEST));
    std::uint32_t state = 2463534242u;
    for (std::uint32_t i = 0; i < LARGEST; ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      block[i] = static_cast<unsigned char>(state & 0xffu);
    }
    return std::unique_ptr<unsigned char, decltype(&std::free)>(block, &std::free);
  }();
  return bytes.get();
}

// The same byte step as the table kernel's, with nothing written out: the loop test is
// paid once per byte. Kept out of line, a call per buffer as the kernels are.
[[gnu::noinline]] std::uint32_t plain_byte_loop(std::uint32_t crc, const unsigned char* data,
                                                std::uint32_t length) {
  std::uint32_t c = ~crc;
  for (std::uint32_t i = 0; i < length; ++i) {
    c = crc32_table[(c ^ data[i]) & 0xffu] ^ (c >> 8);
  }
  return ~c;
}

std::uint32_t zlib_crc32(std::uint32_t crc, const unsigned char* data, std::uint32_t length) {
  return static_cast<std::uint32_t>(crc32(crc, data, length));
}

#ifdef CARTWISE_BENCH_LIBDEFLATE
std::uint32_t libdeflate(std::uint32_t crc, const unsigned char* data, std::uint32_t length) {
  return libdeflate_crc32(crc, data, length);
}
#endif

#ifdef CARTWISE_BENCH_ISAL
std::uint32_t isal(std::uint32_t crc, const unsigned char* data, std::uint32_t length) {
  return crc32_gzip_refl(crc, data, length);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The 512-bit kernel's loop without its loads, one round per 512 bytes: eight registers,
// each multiplied by a constant's two halves and the products added to it. Its result is
// no CRC; its rate is the most any folding kernel gets from the multiplier.
__attribute__((target("vpclmulqdq,avx512f"), noinline)) std::uint32_t multiplier_bound(
    std::uint32_t crc, const unsigned char* /*data*/, std::uint32_t length) {
  const __m512i k = _mm512_set1_epi64(0x1db710641);
  __m512i z[8];
  for (int i = 0; i < 8; ++i) {
    z[i] = _mm512_set1_epi32(static_cast<int>(crc) + i);
  }
  for (std::uint32_t done = 512; done <= length; done += 512) {
    for (__m512i& r : z) {
      r = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(r, k, 0x00),
                                    _mm512_clmulepi64_epi128(r, k, 0x11), k, 0x96);
    }
  }
  __m512i sum = z[0];
  for (int i = 1; i < 8; ++i) {
    sum = _mm512_xor_si512(sum, z[i]);
  }
  return static_cast<std::uint32_t>(
      _mm_cvtsi128_si32(_mm512_maskz_extracti32x4_epi32(0xf, sum, 0)));
}
#endif

void time_crc(benchmark::State& state, Crc32KernelFunction crc, bool is_crc) {
  const auto length = static_cast<std::uint32_t>(state.range(0));
  const unsigned char* bytes = filler();
  if (is_crc && crc(0, bytes, length) != crc32_by_table(0, bytes, length)) {
    state.SkipWithError("the CRC-32 differs from the table kernel's");
    return;
  }
  for (auto _ : state) {
    std::uint32_t result = crc(0, bytes, length);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(length));
}

void add(const std::string& name, Crc32KernelFunction crc, bool is_crc = true) {
  benchmark::RegisterBenchmark(("crc32_" + name).c_str(), time_crc, crc, is_crc)
      ->Arg(1 << 10)
      ->Arg(32 << 10)
      ->Arg(LARGEST);
}

// Registered before main() runs: the kernels of ours that this CPU has, then the rest.
const bool registered = [] {
  add("update", crc32_update);
  for (int k = 0; k < CRC32_KERNEL_COUNT; ++k) {
    const auto kernel = static_cast<Crc32Kernel>(k);
    if (const Crc32KernelFunction function = crc32_kernel_function(kernel)) {
      add(crc32_kernel_name(kernel), function);
    }
  }
  add("plain_byte_loop", plain_byte_loop);
  add("zlib", zlib_crc32);
#ifdef CARTWISE_BENCH_LIBDEFLATE
  add("libdeflate", libdeflate);
#endif
#ifdef CARTWISE_BENCH_ISAL
  add("isal", isal);
#endif
#if defined(__x86_64__) && defined(__GNUC__)
  if (crc32_kernel_function(CRC32_KERNEL_VPCLMUL_AVX512) != nullptr) {
    add("multiplier_bound", multiplier_bound, false);
  }
#endif
  return true;
}();

}  // namespace
