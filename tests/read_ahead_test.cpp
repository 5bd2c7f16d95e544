// The read-ahead on Linux: as an entry becomes current, the files after it are brought into
// the page cache, as many as fit in READ_AHEAD_BYTES, and no more (seen through mincore()
// on files whose pages were evicted first); and a run asks only for the images not in
// memory yet (counted by the fault library).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/directory_finder.h"
#include "platform/path.h"
#include "support/collection_check.h"
#include "support/test_support.h"

namespace {

using namespace testing_support;

// How many pages of the file at `path` (of its first `bytes` bytes, when not 0) are in the
// page cache, asked of mincore(), which reads nothing; -1 when it cannot be told.
long resident_pages(const std::string& path, off_t bytes = 0) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    return -1;
  }
  const off_t whole = lseek(file, 0, SEEK_END);
  const off_t size = bytes != 0 ? std::min(bytes, whole) : whole;
  void* map = size > 0
                  ? mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, file, 0)
                  : MAP_FAILED;
  close(file);
  if (map == MAP_FAILED) {
    return -1;
  }
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((static_cast<std::size_t>(size) + page - 1) / page);
  long resident = -1;
  if (mincore(map, static_cast<std::size_t>(size), pages.data()) == 0) {
    resident = 0;
    for (const unsigned char flags : pages) {
      resident += flags & 1;
    }
  }
  munmap(map, static_cast<std::size_t>(size));
  return resident;
}

// Where the tests' files can leave memory: the temporary root, or /var/tmp when that is a
// tmpfs (as `.ci/run quick` makes it, for speed), whose pages never leave it.
fs::path root_on_a_disk() {
  struct statfs status {};
  constexpr long TMPFS_MAGIC = 0x01021994;
  const fs::path root = fs::temp_directory_path();
  if (statfs(root.c_str(), &status) == 0 && static_cast<long>(status.f_type) == TMPFS_MAGIC &&
      fs::is_directory("/var/tmp")) {
    return "/var/tmp";
  }
  return root;
}

// Writes the file out and drops its pages from the page cache.
void evict(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0) << path;
  fsync(file);
  posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
  close(file);
}

// Waits up to two seconds for the kernel to bring the file in, as a read-ahead does not
// wait for its reads.
long resident_pages_soon(const std::string& path, long expected) {
  long resident = resident_pages(path);
  for (int i = 0; i < 200 && resident != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    resident = resident_pages(path);
  }
  return resident;
}

TEST(DirectoryFinderReadAhead, BringsInTheNextFilesUpToItsWindow) {
  const TempDir dir(root_on_a_disk());
  // Sixteen files of an eighth of the window each, the largest size read ahead: eight fit
  // in it.
  const std::size_t size = READ_AHEAD_BYTES / 8;
  const long pages = static_cast<long>(size / static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
  for (int i = 0; i < 16; ++i) {
    const std::string path = (dir / ("f" + std::to_string(i) + ".gb")).string();
    write_file(path, std::string(size, static_cast<char>('a' + i)));
    evict(path);
    if (resident_pages(path) != 0) {
      GTEST_SKIP() << "the pages of a file asked to drop them are still in memory: the file "
                      "system keeps them (tmpfs, an overlay) or a tool running the test reads "
                      "files as they are mapped (valgrind); the read-ahead cannot be seen";
    }
  }

  // A file system that takes the advice only in part (FUSE: exFAT, NTFS through ntfs-3g,
  // bring in their own read-ahead window of a file, 128 KiB) cannot show the window here:
  // asked for a probe file of the same size, it brings in only some of its pages.
  const std::string probe = (dir / "probe.bin").string();
  write_file(probe, std::string(size, 'p'));
  evict(probe);
  const int probe_file = open(probe.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe_file, 0);
  posix_fadvise(probe_file, 0, 0, POSIX_FADV_WILLNEED);
  close(probe_file);
  if (const long brought = resident_pages_soon(probe, pages); brought != pages) {
    GTEST_SKIP() << "the file system brings in " << brought << " of a file's " << pages
                 << " pages on the kernel's advice (FUSE): the read-ahead's window cannot be seen";
  }

  // The listing's order, taken before the finder, which reads ahead, runs.
  std::vector<std::string> order;
  for (const std::string& name : listing_order(dir.path())) {
    if (name.ends_with(".gb")) {
      order.push_back((dir / name).string());
    }
  }
  ASSERT_EQ(order.size(), 16u);

  DirectoryFinder finder;
  const std::string pattern = dir.path().string() + PATH_SEPARATOR + "*.gb";
  ASSERT_TRUE(finder.find_file(pattern.c_str(), {16, size + 1}));
  ASSERT_TRUE(finder.find_next_file());
  ASSERT_EQ((dir / finder.file_name()).string(), order[0]);
  // The first entry current: the eight after it are asked for, no more.
  for (std::size_t i = 1; i <= 8; ++i) {
    EXPECT_EQ(resident_pages_soon(order[i], pages), pages) << "entry " << i << " read ahead";
  }
  EXPECT_EQ(resident_pages(order[0]), 0) << "the current entry is left to its reader";
  for (std::size_t i = 9; i < 16; ++i) {
    EXPECT_EQ(resident_pages(order[i]), 0) << "entry " << i << " is beyond the window";
  }
  // The second entry current: its bytes leave the window and the tenth takes their place.
  ASSERT_TRUE(finder.find_next_file());
  EXPECT_EQ(resident_pages_soon(order[9], pages), pages) << "entry 9 read ahead";
  for (std::size_t i = 10; i < 16; ++i) {
    EXPECT_EQ(resident_pages(order[i]), 0) << "entry " << i << " is beyond the window";
  }
  // To the end of the listing, and never past it.
  while (finder.find_next_file()) {
  }
  EXPECT_EQ(resident_pages_soon(order[15], pages), pages) << "the last entry read ahead";
  EXPECT_EQ(resident_pages(order[0]), 0) << "the first entry, never read, still out";
}

// The read-ahead asks the kernel only for files that the run will read whole and whose
// pages are not in memory yet: never for the first entry (read at once), a file too small or
// too large to be an image, or a file read before; after files found in memory it passes
// over the next ones without looking. Counted by the fault library.
TEST(ReadAhead, AsksOnlyForImagesNotInMemory) {
  if (windows_program()) {
    GTEST_SKIP() << "Windows does no read-ahead";
  }
  const TempDir dir(root_on_a_disk());
  std::map<std::string, std::string> files = {{"big.gb", std::string(1049600, 'x')},
                                              {"tiny.gb", std::string(16, 'x')},
                                              {"largest.gb", std::string(1049599, 'x')}};
  // 16 KiB and 160 KiB (btrfs keeps files of up to 2 KiB in its metadata, which stays in
  // memory).
  for (int i = 0; i < 40; ++i) {
    files["image" + std::to_string(i) + ".gb"] =
        forge_image(i % 2 == 0 ? 16384 : 163840, 0x5eed0001u, true, static_cast<std::uint32_t>(i));
  }
  for (const auto& [name, content] : files) {
    write_file(dir / name, content);
  }
  // Whether a file's first page is in memory, as the read-ahead asks it (an empty file has
  // no page to keep).
  const auto first_page_resident = [&](const std::string& name) {
    EXPECT_TRUE(fs::exists(dir / name)) << name;
    return resident_pages((dir / name).string(), 1) > 0;
  };
  // Not an image: looked at to tell what the file system can show.
  write_file(dir / "probe.bin", std::string(4096, 'x'));
  if (!first_page_resident("probe.bin")) {
    GTEST_SKIP() << "the file system cannot tell whether a page is in memory (mincore() says "
                    "nothing of a file just written); every image is asked for there";
  }
  std::vector<std::string> order;  // the images in the listing's order
  for (const std::string& name : listing_order(dir.path())) {
    if (name.ends_with(".gb")) {
      order.push_back(name);
    }
  }
  long images_after_first = 0;
  for (std::size_t i = 1; i < order.size(); ++i) {
    const std::size_t size = files.at(order[i]).size();
    images_after_first += size > 16 && size < 1049600 ? 1 : 0;
  }
  const fs::path counts = dir.path().parent_path() / (dir.path().filename().string() + ".counts");
  const auto counted_run = [&](const std::vector<std::string>& plan) {
    RunOptions options;
    options.preload = {CARTWISE_FAULT_LIB};
    options.environment = plan;
    options.environment.push_back("CARTWISE_FAULT_COUNTS=" + counts.string());
    const RunResult run = run_cartwise(dir.path(), {"scan"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, long> calls = read_call_counts(counts);
    fs::remove(counts);
    return calls;
  };

  // Just written, every page is in memory: none is asked for, and after the first few
  // found so, most are passed over unopened.
  std::map<std::string, long> calls = counted_run({});
  EXPECT_GE(calls["mincore"], 1);
  EXPECT_LE(calls["mincore"], 10) << "of " << images_after_first << " images after the first";
  EXPECT_EQ(calls["posix_fadvise"], 0);

  // Evicted, the images are not in memory. A file system that is still writing a file back
  // may keep some pages the first time (btrfs), so eviction is tried a few times.
  // Evicts every file; returns how many kept their first page.
  const auto evict_all = [&]() -> std::size_t {
    std::size_t kept = files.size();
    for (int attempt = 0; attempt < 5 && kept != 0; ++attempt) {
      sync();
      kept = 0;
      for (const auto& [name, content] : files) {
        const int file = open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) {
          ADD_FAILURE() << "cannot open " << name;
          return files.size();
        }
        fdatasync(file);
        posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
        close(file);
        kept += first_page_resident(name) ? 1u : 0u;
      }
    }
    return kept;
  };
  if (wrapped()) {
    GTEST_SKIP() << "valgrind reads the first bytes of every file the program maps (to see "
                    "whether it is code), so under it every file looked at is in memory";
  }
  const std::size_t kept = evict_all();
  if (kept != 0) {
    GTEST_SKIP() << "the file system keeps the pages of " << kept
                 << " files asked to drop them (tmpfs, an overlay): a read-ahead of files not "
                    "in memory cannot be made here";
  }
  // Evicted, every image is asked for; the first two are looked at, then, as the folder is
  // out of memory, only every sixteenth.
  long looked_at = 0;
  for (long k = 0; k < images_after_first; ++k) {
    looked_at += k < 2 || k % 16 == 0 ? 1 : 0;
  }
  calls = counted_run({});
  EXPECT_EQ(calls["mincore"], looked_at);
  EXPECT_EQ(calls["posix_fadvise"], images_after_first);
}

}  // namespace

namespace {

// The read-ahead never costs the run a file: at a limit of four open files (the three
// streams and one more), and started with all but 21 of 256 descriptors taken by its
// parent, a run over a folder out of memory, larger than the read-ahead's window, opens,
// reads and sorts every image.
TEST(ReadAhead, NeverTakesTheFilesTheRunNeeds) {
  if (windows_program()) {
    GTEST_SKIP() << "Windows does no read-ahead";
  }
  if (runs_through_a_command()) {
    GTEST_SKIP() << "the emulator or wrapper (qemu, valgrind) holds descriptors of its own in "
                    "the run's process";
  }
  struct Case {
    const char* mode;
    int limit;
    int inherited;
  };
  for (const Case c : {Case{"list", 4, 0}, Case{"rename", 256, 232}}) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    std::set<int> rows;
    for (int row = 100; rows.size() < 120; ++row) {
      if (first_row_of(row_crc(row)) == row) {  // the first row of its CRC text
        write_file(dir / ("f" + std::to_string(row) + ".gb"),
                   forge_image(262144, row_crc(row), true, static_cast<std::uint32_t>(row)));
        rows.insert(row);
      }
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      evict(entry.path().string());
    }
    const RunResult run = run_cartwise(
        dir.path(), {c.mode}, {.open_files_limit = c.limit, .inherited_files = c.inherited});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, run_start_text());
    EXPECT_EQ(read_file(dir / "gbhave.txt"), have_report(rows));
    if (std::string(c.mode) == "rename") {
      const auto moved = std::count_if(
          fs::directory_iterator(dir / "gbren"), fs::directory_iterator(),
          [](const fs::directory_entry& entry) { return entry.path().extension() == ".gb"; });
      EXPECT_EQ(moved, 120);
    }
  }
}

}  // namespace
