// fingerprint_file takes nothing from the heap for a file: the image goes into the one work
// buffer, the path into fixed storage and the scan log's line straight into the log, so
// that a collection of thousands of files costs no allocation per file. (Rename and move
// runs build each target's path on the heap, beside a move that costs far more.)
//
// A test binary of its own, since it replaces the global operator new to count the
// program's allocations. The C library's own stream buffers, taken with malloc inside
// fopen, are not the program's and are not counted. It runs natively and under the
// sanitizers; valgrind puts its own operator new in place of this one, so under valgrind
// nothing is counted and the releases look mismatched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "console/run_state.h"
#include "identify/image_loader.h"
#include "identify/known_roms.h"
#include "run/directory_scan.h"
#include "support/test_support.h"

namespace {

// Counted only while a test asks for it, so that gtest's own allocations do not count.
bool counting = false;
long allocations = 0;

void* allocate(std::size_t size) {
  if (counting) {
    ++allocations;
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Names longer than any short-string buffer, as collected files' names are.
const std::string KNOWN_NAME = "Collected cartridge dump of a known game (from a friend).gb";
const std::string UNKNOWN_NAME = "Homebrew that no table row knows, behind a copier header.gb";
const std::string BROKEN_NAME = "A text file that only pretends to be an image dump.gb";

enum class Run { kNoAction, kList, kScan };

// Runs fingerprint_file over three files in a fresh folder, with no action at all, in a
// list run (the lookup and the presence mark) or in a scan run (a line of the log in the
// current directory, a fresh folder too), and counts the allocations of the calls after
// the first round.
long allocations_per_round(Run run) {
  const TempDir images;
  const TempDir cwd;
  const fs::path saved_cwd = fs::current_path();
  fs::current_path(cwd.path());
  const std::uint32_t known_size = 64 * 1024;
  const std::uint32_t unknown_size = 32 * 1024 + 512;
  write_file(images / KNOWN_NAME, forge_image(known_size, parse_crc(known_roms[100])));
  write_file(images / UNKNOWN_NAME, forge_image(unknown_size, 0x00000001u));
  write_file(images / BROKEN_NAME, std::string(2000, 'x'));

  work_buffer = grow_work_buffer(work_capacity, WORK_BUFFER_INITIAL, work_buffer);
  EXPECT_NE(work_buffer, nullptr);
  reset_have_marks();
  rename_mode = list_mode = run == Run::kList ? 1 : 0;
  scan_mode = run == Run::kScan ? 1 : 0;
  move_mode = 0;

  testing::internal::CaptureStdout();  // the broken file's message
  const std::string known = (images.path() / KNOWN_NAME).string();
  const std::string unknown = (images.path() / UNKNOWN_NAME).string();
  const std::string broken = (images.path() / BROKEN_NAME).string();
  long counted = 0;
  for (int round = 0; round < 3; ++round) {
    allocations = 0;
    counting = true;
    scan_file(known.c_str(), KNOWN_NAME.c_str(), known_size);
    scan_file(unknown.c_str(), UNKNOWN_NAME.c_str(), unknown_size);
    scan_file(broken.c_str(), BROKEN_NAME.c_str(), 2000);
    counting = false;
    if (round > 0) {  // the first round may meet lazy set-up in the runtime
      counted += allocations;
    }
  }
  testing::internal::GetCapturedStdout();

  // The files went the whole way.
  EXPECT_EQ(have_marks[100], run == Run::kList ? 1 : 0);
  EXPECT_EQ(fs::exists("gblog.txt"), run == Run::kScan);
  rename_mode = list_mode = scan_mode = 0;
  fs::current_path(saved_cwd);
  std::free(work_buffer);
  work_buffer = nullptr;
  work_capacity = 0;
  return counted;
}

TEST(FingerprintFileAllocation, NoneForAFileWithoutAnAction) {
  EXPECT_EQ(allocations_per_round(Run::kNoAction), 0);
}

TEST(FingerprintFileAllocation, NoneForAFileOfAListRun) {
  EXPECT_EQ(allocations_per_round(Run::kList), 0);
}

TEST(FingerprintFileAllocation, NoneForAFileOfAScanRun) {
  EXPECT_EQ(allocations_per_round(Run::kScan), 0);
}

// The counter sees an allocation where there is one, so that a zero above means none.
TEST(FingerprintFileAllocation, TheCounterCounts) {
  allocations = 0;
  counting = true;
  std::string* volatile text = new std::string(100, 'x');  // volatile: kept, not elided
  counting = false;
  delete text;
  EXPECT_EQ(allocations, 2);  // the string and its characters
}

}  // namespace
