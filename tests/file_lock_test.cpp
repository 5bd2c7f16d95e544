// The record's lock as runs at once meet it: a hold that had to wait sees the file as the
// hold before it left it, so that its size (which decides whether a failed line is cut
// back, and whether the record is removed as empty) counts the other run's lines. Built
// for Linux and for Windows (run under Wine).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/file_lock.h"
#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

TEST(FileLock, AHoldThatWaitedSeesTheLinesWrittenMeanwhile) {
  TempDir dir;
  const std::string path = (dir / "record.txt").string();
  FileLock first;
  ASSERT_EQ(first.lock(path.c_str(), true), FileLock::Outcome::kLocked);
  EXPECT_EQ(first.size(), 0U);

  FileLock second;
  FileLock::Outcome waited = FileLock::Outcome::kFailed;
  std::thread other([&] { waited = second.lock(path.c_str(), true); });
  // Time for the second hold to open the file and wait; it finds the same either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string line = "one line\n";
  ASSERT_TRUE(first.append(line.data(), line.size()));
  first.unlock();
  other.join();

  ASSERT_EQ(waited, FileLock::Outcome::kLocked);
#ifdef _WIN32
  const std::string eol = "\r\n";  // written in text mode
#else
  const std::string eol = "\n";
#endif
  EXPECT_EQ(second.size(), ("one line" + eol).size());
  const std::string more = "two\n";
  ASSERT_TRUE(second.append(more.data(), more.size()));
  second.unlock();
  EXPECT_EQ(read_file(path), "one line" + eol + "two" + eol);
}

// A hold that waited while the holder removed the file (an undo that emptied the record)
// holds the file the path names afterwards, created anew, never the one removed: its lines
// are not lost with it.
TEST(FileLock, AHoldThatWaitedForARemovalHoldsTheNewFile) {
  TempDir dir;
  const std::string path = (dir / "record.txt").string();
  FileLock first;
  ASSERT_EQ(first.lock(path.c_str(), true), FileLock::Outcome::kLocked);
  const std::string line = "one line\n";
  ASSERT_TRUE(first.append(line.data(), line.size()));

  FileLock second;
  FileLock::Outcome waited = FileLock::Outcome::kFailed;
  std::thread other([&] { waited = second.lock(path.c_str(), true); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(first.remove());
  other.join();

  ASSERT_EQ(waited, FileLock::Outcome::kLocked);
  EXPECT_EQ(second.size(), 0U);
  const std::string more = "two\n";
  ASSERT_TRUE(second.append(more.data(), more.size()));
  second.unlock();
#ifdef _WIN32
  EXPECT_EQ(read_file(path), "two\r\n");
#else
  EXPECT_EQ(read_file(path), "two\n");
#endif
}

}  // namespace
