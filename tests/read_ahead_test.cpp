// The directory enumerator's read-ahead on Linux: as an entry becomes current, the files
// after it are brought into the page cache, as many as fit in READ_AHEAD_BYTES, and no
// more. Seen through mincore() on files whose pages were evicted first.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace {

using testing_support::listing_order;
using testing_support::TempDir;
using testing_support::write_file;

// How many pages of the file at `path` are in the page cache; -1 when it cannot be told.
long resident_pages(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    return -1;
  }
  const off_t size = lseek(file, 0, SEEK_END);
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
  TempDir dir;
  // Sixteen files of an eighth of the window each, the largest size read ahead: eight fit
  // in it.
  const std::size_t size = READ_AHEAD_BYTES / 8;
  ASSERT_LT(size, READ_AHEAD_SIZE_LIMIT);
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

  // The listing's order, taken before the finder, which reads ahead, runs.
  std::vector<std::string> order;
  for (const std::string& name : listing_order(dir.path())) {
    order.push_back((dir / name).string());
  }
  ASSERT_EQ(order.size(), 16u);

  DirectoryFinder finder;
  const std::string pattern = dir.path().string() + PATH_SEPARATOR + "*.gb";
  ASSERT_TRUE(finder.find_file(pattern.c_str()));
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

}  // namespace
