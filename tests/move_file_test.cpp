#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>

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

}  // namespace
