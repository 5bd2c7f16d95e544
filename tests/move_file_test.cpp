#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>

#include "platform/platform.h"
#include "platform/posix_move.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FileSystemTraits;
using testing_support::read_file;
using testing_support::temp_file_system;
using testing_support::TempDir;
using testing_support::write_file;

struct MoveWay {
  const char* name;
  int (*move)(const char* from, const char* to);
  bool FileSystemTraits::*needs;  // what the file system must have for this way to move
  std::set<int> refusals;         // the errors that say it has not, on which move_file()
                                  // takes the next way
};

// Shown by name, so that test listings stay the same from build to build.
void PrintTo(const MoveWay& way, std::ostream* out) {
  *out << way.name;
}

class EachWayOfMoving : public testing::TestWithParam<MoveWay> {
 protected:
  int move(const fs::path& from, const fs::path& to) {
    return GetParam().move(from.c_str(), to.c_str());
  }
  TempDir dir_;
};

// On a file system that lacks what a way needs, the way must refuse with an error that
// sends move_file() on to the next, and leave the file where it was.
TEST_P(EachWayOfMoving, MovesTheFile) {
  write_file(dir_ / "a.gb", "image bytes");
  fs::create_directory(dir_ / "gbren");
  const int error = move(dir_ / "a.gb", dir_ / "gbren/Tetris (J).gb");
  if (GetParam().needs != nullptr && !(temp_file_system().*GetParam().needs)) {
    EXPECT_EQ(GetParam().refusals.count(error), 1u) << std::strerror(error);
    EXPECT_EQ(read_file(dir_ / "a.gb"), "image bytes");
    EXPECT_TRUE(fs::is_empty(dir_ / "gbren"));
    return;
  }
  ASSERT_EQ(error, 0) << std::strerror(error);
  EXPECT_FALSE(fs::exists(dir_ / "a.gb"));
  EXPECT_EQ(read_file(dir_ / "gbren/Tetris (J).gb"), "image bytes");
}

TEST_P(EachWayOfMoving, NeverReplacesAnExistingTarget) {
  write_file(dir_ / "a.gb", "new");
  write_file(dir_ / "b.gb", "old");
  EXPECT_EQ(move(dir_ / "a.gb", dir_ / "b.gb"), EEXIST);
  EXPECT_EQ(read_file(dir_ / "a.gb"), "new");
  EXPECT_EQ(read_file(dir_ / "b.gb"), "old");
  // An empty target is a file all the same.
  write_file(dir_ / "empty.gb", "");
  EXPECT_EQ(move(dir_ / "a.gb", dir_ / "empty.gb"), EEXIST);
  EXPECT_EQ(read_file(dir_ / "a.gb"), "new");
  EXPECT_EQ(read_file(dir_ / "empty.gb"), "");
}

TEST_P(EachWayOfMoving, MissingSourceLeavesNoTarget) {
  const int error = move(dir_ / "absent.gb", dir_ / "b.gb");
  EXPECT_NE(error, 0);
  EXPECT_NE(error, EEXIST);
  EXPECT_FALSE(fs::exists(dir_ / "b.gb"));  // the reservation, if any, is gone again
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_P(EachWayOfMoving, MissingTargetDirectoryLeavesTheFile) {
  write_file(dir_ / "a.gb", "image bytes");
  const int error = move(dir_ / "a.gb", dir_ / "gbren/a.gb");
  EXPECT_NE(error, 0);
  EXPECT_NE(error, EEXIST);
  EXPECT_EQ(read_file(dir_ / "a.gb"), "image bytes");
  EXPECT_FALSE(fs::exists(dir_ / "gbren"));
}

// Whether the file system under the tests takes `way` at all.
bool takes(const MoveWay& way) {
  return way.needs == nullptr || temp_file_system().*way.needs;
}

// Another name of the very file is an existing target like any other: each way refuses
// it, and both names stay (move_file() finishes such a move, below).
TEST_P(EachWayOfMoving, SecondNameOfTheFileIsAnExistingTarget) {
  if (!temp_file_system().hard_links) {
    GTEST_SKIP() << "the file system has no hard links";
  }
  write_file(dir_ / "a.gb", "image bytes");
  fs::create_directory(dir_ / "gbren");
  fs::create_hard_link(dir_ / "a.gb", dir_ / "gbren/a.gb");
  const int result = move(dir_ / "a.gb", dir_ / "gbren/a.gb");
  EXPECT_NE(result, 0);
  if (takes(GetParam())) {
    EXPECT_EQ(result, EEXIST);
  }
  EXPECT_EQ(fs::hard_link_count(dir_ / "a.gb"), 2u);
}

// The signals held back during a move are let in again afterwards, whether it succeeded
// or failed, and a mask the caller had set stays as it was.
TEST_P(EachWayOfMoving, LeavesTheSignalMaskAsItFoundIt) {
  auto blocked = [] {
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    return std::pair{sigismember(&mask, SIGINT) == 1, sigismember(&mask, SIGTERM) == 1};
  };
  write_file(dir_ / "a.gb", "image bytes");
  write_file(dir_ / "b.gb", "old");
  // Where the file system does not take this way, the moves fail at their first step.
  const bool taken = takes(GetParam());
  ASSERT_EQ(blocked(), std::pair(false, false));
  const int first = move(dir_ / "a.gb", dir_ / "c.gb");
  EXPECT_TRUE(first == 0 || !taken) << first;
  EXPECT_EQ(blocked(), std::pair(false, false));
  const fs::path moved = dir_ / (first == 0 ? "c.gb" : "a.gb");
  EXPECT_NE(move(moved, dir_ / "b.gb"), 0);
  EXPECT_EQ(blocked(), std::pair(false, false));

  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, nullptr);
  const int last = move(moved, dir_ / "d.gb");
  EXPECT_TRUE(last == 0 || !taken) << last;
  EXPECT_EQ(blocked(), std::pair(true, false));
  sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Posix, EachWayOfMoving,
    testing::Values(
        MoveWay{"ExclusiveRename",
                move_by_exclusive_rename,
                &FileSystemTraits::rename_noreplace,
                {EINVAL, ENOSYS, EOPNOTSUPP}},
        MoveWay{"Link", move_by_link, &FileSystemTraits::hard_links, {EPERM, EOPNOTSUPP, ENOSYS}},
        MoveWay{"Reservation", move_by_reservation, nullptr, {}}),
    [](const testing::TestParamInfo<MoveWay>& way) { return std::string(way.param.name); });

// A target that exists is finished as a move only when it is a second name of the very
// file, in another directory; every other target stays an existing one.
TEST(FinishMove, OnlyASecondNameOfTheFileInAnotherDirectory) {
  if (!testing_support::temp_file_system().hard_links ||
      !testing_support::temp_file_system().symbolic_links) {
    GTEST_SKIP() << "the file system lacks hard or symbolic links";
  }
  struct Case {
    const char* name;
    void (*make)(const fs::path& dir);  // makes a.gb and the target gbren/a.gb
    int result;
    bool source_stays;
  };
  const Case cases[] = {
      {"second name",
       [](const fs::path& dir) { fs::create_hard_link(dir / "a.gb", dir / "gbren/a.gb"); }, 0,
       false},
      {"another file of the same bytes",
       [](const fs::path& dir) { write_file(dir / "gbren/a.gb", "image bytes"); }, EEXIST, true},
      {"a symbolic link to the file",
       [](const fs::path& dir) { fs::create_symlink("../a.gb", dir / "gbren/a.gb"); }, EEXIST,
       true},
      {"the folder's name itself, through a link to the folder",
       [](const fs::path& dir) {
         fs::remove(dir / "gbren");
         fs::create_directory_symlink(".", dir / "gbren");
       },
       EEXIST, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "a.gb", "image bytes");
    fs::create_directory(dir / "gbren");
    c.make(dir.path());
    EXPECT_EQ(finish_move_to_second_name((dir / "a.gb").c_str(), (dir / "gbren/a.gb").c_str()),
              c.result);
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / "a.gb")), c.source_stays);
    EXPECT_EQ(read_file(dir / "gbren/a.gb"), "image bytes");
  }
  TempDir dir;
  fs::create_directory(dir / "gbren");
  write_file(dir / "gbren/a.gb", "image bytes");
  EXPECT_EQ(finish_move_to_second_name((dir / "a.gb").c_str(), (dir / "gbren/a.gb").c_str()),
            ENOENT);
}

// move_file() finishes a move that a kill cut short after the link, by whichever way the
// file system moves files, and says nothing failed.
TEST(FinishMove, MoveFileFinishesAMoveCutShortAfterTheLink) {
  if (!testing_support::temp_file_system().hard_links) {
    GTEST_SKIP() << "the file system has no hard links";
  }
  TempDir dir;
  write_file(dir / "a.gb", "image bytes");
  fs::create_directory(dir / "gbren");
  fs::create_hard_link(dir / "a.gb", dir / "gbren/Tetris (J).gb");
  EXPECT_TRUE(move_file((dir / "a.gb").c_str(), (dir / "gbren/Tetris (J).gb").c_str()));
  EXPECT_FALSE(fs::exists(dir / "a.gb"));
  EXPECT_EQ(read_file(dir / "gbren/Tetris (J).gb"), "image bytes");
  EXPECT_EQ(fs::hard_link_count(dir / "gbren/Tetris (J).gb"), 1u);
}

}  // namespace
