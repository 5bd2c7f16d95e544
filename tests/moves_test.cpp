// Moving a file into the output directory and creating that directory, as the sorting step
// relies on them: a move never replaces a file, never moves a symbolic link, and tells what
// happened; on Linux each of the three ways of moving is tried on the test's file system.
// The portable part is built for Windows too (run under Wine).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/moves.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <set>

#include "platform/moves_posix.h"
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(MoveFile, MovesAndTellsWhyItFailed) {
  TempDir dir;
  write_file(dir / "a.gb", "first");
  write_file(dir / "b.gb", "second");
  fs::create_directory(dir / "gbren");

  ASSERT_EQ(move_file((dir / "a.gb").string().c_str(), (dir / "gbren/a.gb").string().c_str()),
            MoveOutcome::kMoved);
  EXPECT_FALSE(fs::exists(dir / "a.gb"));
  EXPECT_EQ(read_file(dir / "gbren/a.gb"), "first");

  // The target exists.
  EXPECT_EQ(move_file((dir / "b.gb").string().c_str(), (dir / "gbren/a.gb").string().c_str()),
            MoveOutcome::kTargetExists);
  EXPECT_EQ(read_file(dir / "b.gb"), "second");
  EXPECT_EQ(read_file(dir / "gbren/a.gb"), "first");

  // The source is missing.
  EXPECT_EQ(move_file((dir / "absent.gb").string().c_str(), (dir / "gbren/c.gb").string().c_str()),
            MoveOutcome::kFailed);
  EXPECT_FALSE(fs::exists(dir / "gbren/c.gb"));

  // The target's directory is a plain file.
  write_file(dir / "plain", "");
  EXPECT_EQ(move_file((dir / "b.gb").string().c_str(), (dir / "plain/b.gb").string().c_str()),
            MoveOutcome::kFailed);
  EXPECT_EQ(read_file(dir / "b.gb"), "second");

  // A failure after one that said "exists" is told for what it is.
  EXPECT_EQ(move_file((dir / "b.gb").string().c_str(), (dir / "gbren/a.gb").string().c_str()),
            MoveOutcome::kTargetExists);
  EXPECT_EQ(move_file((dir / "b.gb").string().c_str(), (dir / "missing/b.gb").string().c_str()),
            MoveOutcome::kFailed);
}

TEST(CreateDirectory, CreatesAndTellsWhyItFailed) {
  TempDir dir;
  const std::string name = (dir / "gbren").string();
  ASSERT_EQ(create_directory(name.c_str()), DirectoryOutcome::kCreated);
  EXPECT_TRUE(fs::is_directory(name));

  // An entry of that name exists: a directory, or a plain file.
  EXPECT_EQ(create_directory(name.c_str()), DirectoryOutcome::kExists);
  write_file(dir / "plain", "kept");
  EXPECT_EQ(create_directory((dir / "plain").string().c_str()), DirectoryOutcome::kExists);
  EXPECT_EQ(read_file(dir / "plain"), "kept");

  // Any other reason: the parent is missing.
  EXPECT_EQ(create_directory((dir / "missing/gbren").string().c_str()), DirectoryOutcome::kFailed);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

#ifndef _WIN32
using testing_support::FileSystemTraits;
using testing_support::Need;
using testing_support::temp_file_system;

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
// it, and both names stay.
TEST_P(EachWayOfMoving, SecondNameOfTheFileIsAnExistingTarget) {
  SKIP_UNLESS(Need::kHardLinks);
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

// A second name of the very file is an existing target like any other: a user's own hard
// link, or what a kill between the two steps of a move left. Both names stay; nothing
// tells the two apart, and removing either could lose the user's link.
TEST(MoveFile, SecondNameOfTheFileStaysAnExistingTarget) {
  SKIP_UNLESS(Need::kHardLinks);
  TempDir dir;
  write_file(dir / "a.gb", "image bytes");
  fs::create_directory(dir / "gbren");
  fs::create_hard_link(dir / "a.gb", dir / "gbren/Tetris (J).gb");
  EXPECT_EQ(move_file((dir / "a.gb").c_str(), (dir / "gbren/Tetris (J).gb").c_str()),
            MoveOutcome::kTargetExists);
  EXPECT_EQ(fs::hard_link_count(dir / "a.gb"), 2u);
  EXPECT_EQ(read_file(dir / "gbren/Tetris (J).gb"), "image bytes");
}

// A symbolic link is never moved, whatever it points to; the file it names stays too.
TEST(MoveFile, SymbolicLinkIsNotMoved) {
  SKIP_UNLESS(Need::kSymbolicLinks);
  TempDir dir;
  write_file(dir / "a.gb", "image bytes");
  fs::create_directory(dir / "gbren");
  fs::create_symlink("a.gb", dir / "b.gb");
  fs::create_symlink("absent.gb", dir / "c.gb");
  for (const char* link : {"b.gb", "c.gb"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(move_file((dir / link).c_str(), (dir / "gbren" / link).c_str()),
              MoveOutcome::kSourceIsLink);
    EXPECT_TRUE(fs::is_symlink(dir / link));
  }
  EXPECT_TRUE(fs::is_empty(dir / "gbren"));
  EXPECT_EQ(read_file(dir / "a.gb"), "image bytes");
}
#endif  // _WIN32

}  // namespace
