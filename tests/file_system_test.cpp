// The file system under the tests' temporary folders: what the probe finds there, checked
// against what the file system named in CARTWISE_TEST_FILE_SYSTEM is known to do as
// .ci/filesystems mounts it, and the way a rename run of the built binary moves files
// there, told by the calls it makes (counted by the preloaded fault library).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/collection_check.h"
#include "support/test_support.h"

namespace {

using namespace testing_support;

// The name the file-system stage gives the file system it mounts, or "".
std::string named_file_system() {
  const char* name = std::getenv("CARTWISE_TEST_FILE_SYSTEM");
  return name == nullptr ? "" : name;
}

// What each file system of the stage can do, mounted with the defaults that a user gets:
// exFAT through exfat-fuse, NTFS through ntfs-3g, which both take every mode and owner as
// they are and keep none.
const std::map<std::string, FileSystemTraits>& known_file_systems() {
  static const std::map<std::string, FileSystemTraits> known = [] {
    const FileSystemTraits posix;  // everything
    FileSystemTraits exfat;
    exfat.permissions = false;
    exfat.symbolic_links = false;
    exfat.fifos = false;
    exfat.hard_links = false;
    exfat.any_byte_names = false;
    exfat.case_sensitive = false;
    exfat.rename_noreplace = false;
    exfat.fresh_write_times = false;
    exfat.lasting_inodes = false;
    FileSystemTraits ntfs;
    ntfs.permissions = false;
    ntfs.any_byte_names = false;
    ntfs.rename_noreplace = false;
    return std::map<std::string, FileSystemTraits>{
        {"ext4", posix},  {"xfs", posix},   {"btrfs", posix},
        {"tmpfs", posix}, {"exfat", exfat}, {"ntfs", ntfs},
    };
  }();
  return known;
}

std::string describe(const FileSystemTraits& traits) {
  std::string text;
  auto add = [&](const char* name, bool value) {
    text += std::string(text.empty() ? "" : " ") + name + "=" + (value ? "yes" : "no");
  };
  add("permissions", traits.permissions);
  add("symbolic_links", traits.symbolic_links);
  add("fifos", traits.fifos);
  add("hard_links", traits.hard_links);
  add("any_byte_names", traits.any_byte_names);
  add("case_sensitive", traits.case_sensitive);
  add("rename_noreplace", traits.rename_noreplace);
  add("fresh_write_times", traits.fresh_write_times);
  add("lasting_inodes", traits.lasting_inodes);
  return text;
}

// The way move_file() must take where the file system has `traits`.
std::string move_way(const FileSystemTraits& traits) {
  if (traits.rename_noreplace) {
    return "renameat2";
  }
  return traits.hard_links ? "link" : "reservation";
}

TEST(TempFileSystem, ProbeAgreesWithTheNamedFileSystem) {
  const std::string name = named_file_system();
  if (name.empty()) {
    GTEST_SKIP() << "CARTWISE_TEST_FILE_SYSTEM names no file system (the file-system stage "
                    "sets it)";
  }
  const auto known = known_file_systems().find(name);
  ASSERT_NE(known, known_file_systems().end())
      << "CARTWISE_TEST_FILE_SYSTEM=" << name << " is none of the file systems the tests know";
  EXPECT_EQ(describe(temp_file_system()), describe(known->second));
}

// Each of three recognised files is moved by the way the file system allows, and by no
// other: renameat2() alone; or renameat2() refused, then link() and unlink(); or both
// refused, then the reservation's open() and rename().
TEST(TempFileSystem, RenameRunMovesTheWayTheFileSystemAllows) {
  SKIP_UNLESS(Need::kFaultLibrary);
  const std::string way = move_way(temp_file_system());
  const std::string name = named_file_system();
  const auto known = known_file_systems().find(name);
  if (known != known_file_systems().end()) {
    EXPECT_EQ(way, move_way(known->second)) << name;
  }

  TempDir dir;
  TempDir counts_dir;
  FallbackDir home;
  const std::map<std::string, std::string> before = {
      {"a.gb", forge_image(1024, row_crc(100), true, 1)},
      {"b.gb", forge_image(1024, row_crc(200), true, 2)},
      {"c.gb", forge_image(1024, row_crc(300), true, 3)},
  };
  plant(dir.path(), before);
  // The calls of a run, counted by the fault library.
  auto counted_run = [&](const fs::path& where, const char* mode) {
    const fs::path counts = counts_dir / mode;
    RunResult result = run_cartwise(where, {mode},
                                    {.fake_home = home.path().string(),
                                     .preload = {CARTWISE_FAULT_LIB},
                                     .environment = {"CARTWISE_FAULT_COUNTS=" + counts.string()}});
    return std::pair{result, read_call_counts(counts)};
  };
  // A list run over the same files opens and renames what the rename run does besides its
  // moves: the reports, and whatever the scan opens.
  TempDir list_dir;
  plant(list_dir.path(), before);
  std::map<std::string, long> others = counted_run(list_dir.path(), "list").second;

  auto [run, calls] = counted_run(dir.path(), "rename");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, run_start_text());
  std::map<std::string, std::string> expected = {
      {"gbren", "<dir>"},
      {"gbren/" + row_name(100) + ".gb", before.at("a.gb")},
      {"gbren/" + row_name(200) + ".gb", before.at("b.gb")},
      {"gbren/" + row_name(300) + ".gb", before.at("c.gb")},
      {"gbmiss.txt", missing_report({100, 200, 300})},
      {"gbhave.txt", have_report({100, 200, 300})},
  };
  EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");

  const bool by_link = way == "link";
  const bool by_reservation = way == "reservation";
  const std::map<std::string, long> moving = {
      {"renameat2", calls["renameat2"]},
      {"link", calls["link"]},
      {"unlink", calls["unlink"]},
      {"open", calls["open"] - others["open"]},
      {"rename", calls["rename"] - others["rename"]},
  };
  const std::map<std::string, long> expected_calls = {
      {"renameat2", 3},
      {"link", by_link || by_reservation ? 3 : 0},
      {"unlink", by_link ? 3 : 0},
      // and the record of moves: once a run, and once more before gbren is created
      {"open", (by_reservation ? 3 : 0) + 2},
      {"rename", by_reservation ? 3 : 0},
  };
  EXPECT_EQ(moving, expected_calls) << "moving by " << way;
}

}  // namespace
