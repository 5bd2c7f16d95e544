// find_known_rom, the bisection of the rows' CRC order that every fingerprinted file of a
// rename, move or list run makes once: a hit in the first row, a hit in the last row, and a
// miss.
#include <benchmark/benchmark.h>

#include <string>

#include "identify/known_roms.h"

namespace {

void BM_FindKnownRom(benchmark::State& state, const std::string& crc_text, int expected) {
  if (find_known_rom(crc_text.c_str(), 0) != expected) {
    state.SkipWithError("the lookup does not give the expected row");
    return;
  }
  for (auto _ : state) {
    int row = find_known_rom(crc_text.c_str(), 0);
    benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(BM_FindKnownRom, first_row, std::string(known_roms[0], 8), 0);
BENCHMARK_CAPTURE(BM_FindKnownRom, last_row, std::string(known_roms[KNOWN_ROM_COUNT - 1], 8),
                  KNOWN_ROM_COUNT - 1);
BENCHMARK_CAPTURE(BM_FindKnownRom, miss, std::string("00000000"), -1);
