// The platform layer's file functions, as the sorting step relies on them: a move never
// replaces a file, a directory is made once, and last_error() tells "exists" apart from
// every other failure. Built for Linux and for Windows (run under Wine).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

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

  ASSERT_TRUE(move_file((dir / "a.gb").string().c_str(), (dir / "gbren/a.gb").string().c_str()));
  EXPECT_FALSE(fs::exists(dir / "a.gb"));
  EXPECT_EQ(read_file(dir / "gbren/a.gb"), "first");

  // The target exists.
  EXPECT_FALSE(move_file((dir / "b.gb").string().c_str(), (dir / "gbren/a.gb").string().c_str()));
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(read_file(dir / "b.gb"), "second");
  EXPECT_EQ(read_file(dir / "gbren/a.gb"), "first");

  // The source is missing.
  EXPECT_FALSE(
      move_file((dir / "absent.gb").string().c_str(), (dir / "gbren/c.gb").string().c_str()));
  EXPECT_NE(last_error(), 0);
  EXPECT_NE(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(fs::exists(dir / "gbren/c.gb"));

  // The target's directory is a plain file.
  write_file(dir / "plain", "");
  EXPECT_FALSE(move_file((dir / "b.gb").string().c_str(), (dir / "plain/b.gb").string().c_str()));
  EXPECT_NE(last_error(), 0);
  EXPECT_NE(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(read_file(dir / "b.gb"), "second");

  // A failure after one that said "exists" says something else again.
  EXPECT_FALSE(move_file((dir / "b.gb").string().c_str(), (dir / "gbren/a.gb").string().c_str()));
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(move_file((dir / "b.gb").string().c_str(), (dir / "missing/b.gb").string().c_str()));
  EXPECT_NE(last_error(), ERROR_ALREADY_EXISTS);
}

TEST(CreateDirectory, CreatesAndTellsWhyItFailed) {
  TempDir dir;
  const std::string name = (dir / "gbren").string();
  ASSERT_TRUE(create_directory(name.c_str()));
  EXPECT_TRUE(fs::is_directory(name));

  // An entry of that name exists: a directory, or a plain file.
  EXPECT_FALSE(create_directory(name.c_str()));
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  write_file(dir / "plain", "kept");
  EXPECT_FALSE(create_directory((dir / "plain").string().c_str()));
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(read_file(dir / "plain"), "kept");

  // Any other reason: the parent is missing.
  EXPECT_FALSE(create_directory((dir / "missing/gbren").string().c_str()));
  EXPECT_NE(last_error(), 0);
  EXPECT_NE(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
