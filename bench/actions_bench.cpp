// The two per-file costs that a run's action adds to the fingerprint: a scan run opens,
// appends to and closes the scan log once for every image, and a rename or move run moves
// every recognised file. Both in a temporary folder that is the current directory, as in a
// run; each iteration is one line, or one move.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "actions/scan_log.h"
#include "platform/moves.h"

namespace {

namespace fs = std::filesystem;

// A temporary folder made the current directory for the benchmark's life.
class WorkingFolder {
 public:
  WorkingFolder() {
    std::string pattern = (fs::temp_directory_path() / "cartwise-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      saved_ = fs::current_path();
      fs::current_path(path_);
    }
  }
  ~WorkingFolder() {
    std::error_code ignored;
    if (!path_.empty()) {
      fs::current_path(saved_, ignored);
      fs::remove_all(path_, ignored);
    }
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  bool ready() const { return !path_.empty(); }

 private:
  fs::path path_;
  fs::path saved_;
};

void BM_AppendScanLog(benchmark::State& state) {
  const WorkingFolder folder;
  if (!folder.ready()) {
    state.SkipWithError("cannot make a working folder");
    return;
  }
  std::uint32_t crc = 0;
  for (auto _ : state) {
    append_scan_log(crc++, "Collected cartridge dump 0001 (from a friend).gb");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MoveFile(benchmark::State& state) {
  const WorkingFolder folder;
  std::FILE* file = folder.ready() ? std::fopen("a.gb", "wb") : nullptr;
  if (file == nullptr || create_directory("gbren") != DirectoryOutcome::kCreated) {
    state.SkipWithError("cannot make a working folder");
    return;
  }
  std::fclose(file);
  // There and back, so that every iteration finds the same folder.
  for (auto _ : state) {
    if (move_file("./a.gb", "gbren/a.gb") != MoveOutcome::kMoved ||
        move_file("gbren/a.gb", "./a.gb") != MoveOutcome::kMoved) {
      state.SkipWithError("a move failed");
      return;
    }
  }
  state.SetItemsProcessed(2 * state.iterations());
}

}  // namespace

BENCHMARK(BM_AppendScanLog);
BENCHMARK(BM_MoveFile);
