// Throughput of crc32_update over 1 MiB, the largest image the program hashes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "identify/crc32.h"

namespace {

constexpr std::uint32_t MEBIBYTE = 1024 * 1024;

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

void BM_Crc32Update(benchmark::State& state) {
  const auto length = static_cast<std::uint32_t>(state.range(0));
  const std::vector<unsigned char> bytes = filler(length);
  for (auto _ : state) {
    std::uint32_t crc = crc32_update(0, bytes.data(), length);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(length));
}

}  // namespace

// 1 MiB, and 1 MiB less one byte so that the tail loop behind the 128-byte blocks runs too.
BENCHMARK(BM_Crc32Update)->Arg(MEBIBYTE)->Arg(MEBIBYTE - 1);
