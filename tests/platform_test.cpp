// The platform layer as the program relies on it: the enumerator hands on every matching
// entry once with its kind and size, also while files move away; a move never replaces a
// file, a directory is made once, and last_error() tells "exists" apart from every other
// failure. Built for Linux and for Windows (run under Wine).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// "<dir><separator><mask>", the platform's pattern for `dir`.
std::string pattern(const TempDir& dir, const std::string& mask) {
  return dir.path().string() + PATH_SEPARATOR + mask;
}

TEST(DirectoryFinder, HandsOnEachMatchingEntryOnceWhileFilesMoveAway) {
  TempDir dir;
  const std::map<std::string, std::string> files = {
      {"GAME.GB", "12345"}, {"b.Gb", ""},       {".gb", "12"},
      {"c.gbc", "no"},      {"d.gb.bak", "no"}, {"e.txt", "no"},
  };
  for (const auto& [name, content] : files) {
    write_file(dir / name, content);
  }
  fs::create_directory(dir / "old.gb");
  fs::create_directory(dir / "gbren");
  write_file(dir / "old.gb" / "inner.gb", "never listed");

  DirectoryFinder finder;
  const std::string gb = pattern(dir, "*.gb");
  ASSERT_TRUE(finder.find_file(gb.c_str()));
  EXPECT_FALSE(finder.listing_failed());
  std::map<std::string, std::pair<bool, std::uint32_t>> seen;  // kind, and size of a file
  for (bool more = true; more;) {
    more = finder.find_next_file();
    const std::string name = finder.file_name();
    EXPECT_FALSE(finder.is_dots()) << name;
    EXPECT_FALSE(finder.status_failed()) << name;
    const bool directory = finder.is_directory();
    EXPECT_TRUE(
        seen.emplace(name, std::make_pair(directory, directory ? 0 : finder.length())).second)
        << "met twice: " << name;
    if (!directory) {
      // As a rename run does with the current file.
      fs::rename(dir / name, dir / "gbren" / name);
    }
  }
  finder.close();
  const std::map<std::string, std::pair<bool, std::uint32_t>> expected = {
      {"GAME.GB", {false, 5}}, {"b.Gb", {false, 0}}, {".gb", {false, 2}}, {"old.gb", {true, 0}}};
  EXPECT_EQ(seen, expected);
}

TEST(DirectoryFinder, DotEntriesAreDirectories) {
  TempDir dir;
  write_file(dir / "a.gb", "");
  DirectoryFinder finder;
  const std::string every = pattern(dir, "*");
  ASSERT_TRUE(finder.find_file(every.c_str()));
  std::map<std::string, bool> dots;
  for (bool more = true; more;) {
    more = finder.find_next_file();
    dots[finder.file_name()] = finder.is_dots();
    if (finder.is_dots()) {
      EXPECT_TRUE(finder.is_directory()) << finder.file_name();
    }
  }
  EXPECT_EQ(dots, (std::map<std::string, bool>{{".", true}, {"..", true}, {"a.gb", false}}));
}

// No match is no failure; a directory that cannot be searched is.
TEST(DirectoryFinder, NoMatchAndNoDirectory) {
  TempDir dir;
  write_file(dir / "notes.txt", "");
  DirectoryFinder finder;
  const std::string gb = pattern(dir, "*.gb");
  EXPECT_FALSE(finder.find_file(gb.c_str()));
  EXPECT_FALSE(finder.listing_failed());

  const std::string missing = (dir / "missing").string() + PATH_SEPARATOR + "*.gb";
  EXPECT_FALSE(finder.find_file(missing.c_str()));
  EXPECT_TRUE(finder.listing_failed());
}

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
