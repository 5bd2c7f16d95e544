// The directory finder as the scan relies on it: it hands on every matching entry once with
// its kind and size, also while files move away. Built for Linux and for Windows (run under
// Wine).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "platform/directory_finder.h"
#include "platform/path.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The sizes of the files read ahead, as a scan gives them.
constexpr ReadAheadSizes SIZES{16, 1049600};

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
  ASSERT_TRUE(finder.find_file(gb.c_str(), SIZES));
  EXPECT_FALSE(finder.listing_failed());
  std::map<std::string, bool> seen;  // a folder?
  for (bool more = true; more;) {
    more = finder.find_next_file();
    const std::string name = finder.file_name();
    EXPECT_TRUE(finder.kind() == EntryKind::kFile || finder.kind() == EntryKind::kNotAFile) << name;
    const bool directory = finder.kind() == EntryKind::kNotAFile;
    EXPECT_TRUE(seen.emplace(name, directory).second) << "met twice: " << name;
    // A file the listing told a regular file has no size until it is opened; one that
    // was looked up has its own.
    if (!directory && finder.length()) {
      EXPECT_EQ(*finder.length(), files.at(name).size()) << name;
    }
    if (!directory) {
      // As a rename run does with the current file.
      fs::rename(dir / name, dir / "gbren" / name);
    }
  }
  finder.close();
  const std::map<std::string, bool> expected = {
      {"GAME.GB", false}, {"b.Gb", false}, {".gb", false}, {"old.gb", true}};
  EXPECT_EQ(seen, expected);
}

TEST(DirectoryFinder, DotEntriesAreTold) {
  TempDir dir;
  write_file(dir / "a.gb", "");
  DirectoryFinder finder;
  const std::string every = pattern(dir, "*");
  ASSERT_TRUE(finder.find_file(every.c_str(), SIZES));
  std::map<std::string, bool> dots;
  for (bool more = true; more;) {
    more = finder.find_next_file();
    dots[finder.file_name()] = finder.kind() == EntryKind::kDots;
  }
  EXPECT_EQ(dots, (std::map<std::string, bool>{{".", true}, {"..", true}, {"a.gb", false}}));
}

// No match is no failure; a directory that cannot be searched is.
TEST(DirectoryFinder, NoMatchAndNoDirectory) {
  TempDir dir;
  write_file(dir / "notes.txt", "");
  DirectoryFinder finder;
  const std::string gb = pattern(dir, "*.gb");
  EXPECT_FALSE(finder.find_file(gb.c_str(), SIZES));
  EXPECT_FALSE(finder.listing_failed());

  const std::string missing = (dir / "missing").string() + PATH_SEPARATOR + "*.gb";
  EXPECT_FALSE(finder.find_file(missing.c_str(), SIZES));
  EXPECT_TRUE(finder.listing_failed());
}

}  // namespace
