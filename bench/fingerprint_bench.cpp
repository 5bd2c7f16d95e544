// Throughput of fingerprint_file over a folder of 1 MiB images: open, size checks, logo
// test, one read and the CRC-32. With scan_mode and rename_mode off nothing is looked up
// and nothing is written, so every iteration does the same work on the same files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "console/run_state.h"
#include "forge/forge.h"
#include "identify/image_loader.h"

namespace {

namespace fs = std::filesystem;

constexpr int IMAGE_COUNT = 8;

// A folder of forged images under the system's temporary directory, removed at the end.
class ImageFolder {
 public:
  explicit ImageFolder(bool header) {
    std::string pattern = (fs::temp_directory_path() / "cartwise-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      return;
    }
    path_ = pattern;
    for (int i = 0; i < IMAGE_COUNT; ++i) {
      const std::string name = "image" + std::to_string(i) + ".gb";
      // 1 MiB of image, behind a 512-byte copier header when `header` is set.
      const auto seed = static_cast<std::uint32_t>(i + 1);
      const std::string bytes =
          forge::forge_image(1024 * 1024 + (header ? COPIER_HEADER_SIZE : 0), seed, true, seed);
      std::ofstream(path_ / name, std::ios::binary) << bytes;
      names_.push_back(name);
      size_ = static_cast<std::uint32_t>(bytes.size());
    }
  }
  ~ImageFolder() {
    std::error_code ignored;
    if (!path_.empty()) {
      fs::remove_all(path_, ignored);
    }
  }
  ImageFolder(const ImageFolder&) = delete;
  ImageFolder& operator=(const ImageFolder&) = delete;

  bool ready() const { return !path_.empty() && names_.size() == IMAGE_COUNT; }
  const fs::path& path() const { return path_; }
  const std::vector<std::string>& names() const { return names_; }
  std::uint32_t size() const { return size_; }

 private:
  fs::path path_;
  std::vector<std::string> names_;
  std::uint32_t size_ = 0;
};

void BM_FingerprintFile(benchmark::State& state) {
  scan_mode = 0;
  rename_mode = 0;
  const ImageFolder folder(state.range(0) != 0);
  if (!folder.ready()) {
    state.SkipWithError("cannot make the folder of images");
    return;
  }
  work_buffer = grow_work_buffer(work_capacity, WORK_BUFFER_INITIAL, work_buffer);
  if (work_buffer == nullptr) {
    state.SkipWithError("cannot allocate the work buffer");
    return;
  }
  std::vector<std::string> paths;
  for (const std::string& name : folder.names()) {
    paths.push_back(folder.path().string() + "/" + name);
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      fingerprint_file(paths[i].c_str(), folder.names()[i].c_str(), folder.size());
    }
  }
  state.SetBytesProcessed(state.iterations() * IMAGE_COUNT *
                          static_cast<std::int64_t>(folder.size()));
  release_work_buffer(work_buffer);
  work_buffer = nullptr;
  work_capacity = 0;
}

}  // namespace

// 0: 1 MiB images alone; 1: the same behind a 512-byte copier header.
BENCHMARK(BM_FingerprintFile)->ArgName("copier_header")->Arg(0)->Arg(1);
