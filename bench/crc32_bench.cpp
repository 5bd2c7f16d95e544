// crc32_update beside the two points it is judged by: a plain loop of the same byte step
// over the same table, one loop test per byte, which is the floor for any table-driven
// byte step; and zlib's crc32, which takes several bytes per step, as a reference point.
// Sizes run from 1 KiB to 1 MiB, the largest image the program hashes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "identify/crc32.h"

namespace {

// Filler that no compiler can fold away: a xorshift sequence.
std::vector<unsigned char> filler(std::uint32_t size) {
  std::vector<unsigned char> bytes(size);
  std::uint32_t state = 2463534242u;
  for (unsigned char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<unsigned char>(state & 0xffu);
  }
  return bytes;
}

// The same byte step as the program's, with nothing written out: the loop test is paid
// once per byte. Kept out of line so that the compiler sees it as the program's kernel is
// seen, a call per buffer.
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

template <std::uint32_t (*Crc)(std::uint32_t, const unsigned char*, std::uint32_t)>
void BM_Crc32(benchmark::State& state) {
  const auto length = static_cast<std::uint32_t>(state.range(0));
  const std::vector<unsigned char> bytes = filler(length);
  if (Crc(0, bytes.data(), length) != crc32_update(0, bytes.data(), length)) {
    state.SkipWithError("the CRC-32 differs from crc32_update's");
    return;
  }
  for (auto _ : state) {
    std::uint32_t crc = Crc(0, bytes.data(), length);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(length));
}

// 1 KiB to 1 MiB; 1 MiB less one byte so that the tail loop behind the blocks runs too.
void sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(1 << 10)->Arg(32 << 10)->Arg(256 << 10)->Arg(1 << 20)->Arg((1 << 20) - 1);
}

}  // namespace

BENCHMARK(BM_Crc32<crc32_update>)->Name("crc32_update")->Apply(sizes);
BENCHMARK(BM_Crc32<plain_byte_loop>)->Name("plain_byte_loop")->Apply(sizes);
BENCHMARK(BM_Crc32<zlib_crc32>)->Name("zlib_crc32")->Apply(sizes);
