#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

using Tree = std::map<std::string, std::string>;

const std::string RUN_ERR = run_start_text();

std::string image_of_row(int row) {
  return forge_image(1024, row_crc(row));
}

// A small image that no row knows.
std::string unknown_image() {
  return forge_image(1024, 0x12345678u);
}

// The first bytes of `text`, as many as `prefix` has, to compare with `prefix`.
std::string head(const std::string& text, const std::string& prefix) {
  return text.substr(0, prefix.size());
}

TEST(Reports, NoKnownRomFound) {
  const std::string full = missing_report({});
  // The header, the empty line, every name in table order, nothing after the last.
  const std::string start = program_text(
      " You are missing 1552 of 1552 known GameBoy ROMS\n\nAce Striker (jap) (Bad Dump)\n");
  ASSERT_EQ(head(full, start), start);
  const std::string end = program_text("\nFidgetts, The (J)\n");
  EXPECT_EQ(full.substr(full.size() - end.size()), end);
  EXPECT_NE(full.find(program_text(
                "\nYar's Revenge - The Quotile Ultimatum [jap usa eur]\nPi Speak Demo (J)\n")),
            std::string::npos);

  for (const std::string mode : {"rename", "move", "list"}) {
    for (const bool with_images : {false, true}) {
      for (const bool earlier_have : {false, true}) {
        SCOPED_TRACE(mode + (with_images ? ", unknown images" : ", no *.gb") +
                     (earlier_have ? ", earlier gbhave.txt" : ""));
        TempDir dir;
        Tree before;
        if (with_images) {
          before["a.gb"] = unknown_image();
          before["b.GB"] = forge_image(2048, 0x9abcdef0u);
        } else {
          before["notes.txt"] = image_of_row(0);
        }
        if (earlier_have) {
          before["gbhave.txt"] = "left by an earlier run\n";
        }
        plant(dir.path(), before);

        const RunResult run = run_cartwise(dir.path(), {mode});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, RUN_ERR);
        Tree expected = before;
        expected["gbmiss.txt"] = full;  // and no gbren: nothing was recognised
        EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");
      }
    }
  }
}

TEST(Reports, OneImageOfATrailingSpaceRow) {
  TempDir dir;
  write_file(dir / "a.gb", image_of_row(993));
  const RunResult run = run_cartwise(dir.path(), {"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, RUN_ERR);
  EXPECT_EQ(read_file(dir / "gbhave.txt"),
            program_text(" You have 1 of 1552 known GameBoy Mono ROMS\n\nBattlecity (J) \n"));
  const std::string missing = read_file(dir / "gbmiss.txt");
  EXPECT_EQ(missing, missing_report({993}));
  const std::string header = program_text(" You are missing 1551 of 1552 known GameBoy ROMS\n\n");
  EXPECT_EQ(head(missing, header), header);
  EXPECT_EQ(missing.find("Battlecity"), std::string::npos);
}

TEST(Reports, AFileForEveryCrcTextOfTheTable) {
  TempDir dir;
  std::set<int> found;
  for (int row = 0; row < static_cast<int>(table_rows().size()); ++row) {
    // Both rows of a shared text give a file; only the first row is ever found.
    write_file(dir / ("row" + std::to_string(row) + ".gb"), image_of_row(row));
    found.insert(row);
  }
  for (const int second : {315, 1160, 1242, 1550}) {
    found.erase(second);
  }
  const RunResult run = run_cartwise(dir.path(), {"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, RUN_ERR);
  EXPECT_EQ(read_file(dir / "gbmiss.txt"),
            program_text(" You are missing 4 of 1552 known GameBoy ROMS\n\n"
                         "Oni Desetsu (J)\n"
                         "Starhawk (US)(38840)\n"
                         "Probotector - Operation C,Contra (E)\n"
                         "Simpsons, The - Krusty's Fun House (US)\n"));
  const std::string have = read_file(dir / "gbhave.txt");
  EXPECT_EQ(have, have_report(found));
  const std::string header = program_text(" You have 1548 of 1552 known GameBoy Mono ROMS\n\n");
  EXPECT_EQ(head(have, header), header);
  // Table order, not alphabetical: row 70 is followed by row 71.
  EXPECT_NE(have.find(program_text(
                "\nYar's Revenge - The Quotile Ultimatum [jap usa eur]\nPi Speak Demo (J)\n")),
            std::string::npos);
  // A name with a byte above 127: UTF-8 on Linux, Windows-1252 on Windows.
  EXPECT_NE(have.find(program_text("\nOtto\xC2\xB4s Ottifanten (E)\n")), std::string::npos);
}

TEST(Reports, ScanRunWritesNone) {
  TempDir dir;
  const Tree before = {
      {"a.gb", image_of_row(993)},
      {"gbmiss.txt", "earlier missing report\n"},
      {"gbhave.txt", "earlier have report\n"},
  };
  plant(dir.path(), before);
  const RunResult run = run_cartwise(dir.path(), {"scan"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, RUN_ERR);
  Tree expected = before;
  expected["gblog.txt"] = program_text("\"a37a814a a\",\n");
  EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");
}

TEST(Reports, ReadOnlyMissingReportGoesToTheFallback) {
  SKIP_UNLESS(Need::kRefusingModes);
  TempDir dir;
  TempDir home;
  give_to_unprivileged_user(dir.path());
  give_to_unprivileged_user(home.path());
  write_file(dir / "a.gb", image_of_row(993));
  write_file(dir / "gbmiss.txt", "read-only\n");
  fs::permissions(dir / "gbmiss.txt", fs::perms(0444));

  const RunResult run =
      run_cartwise(dir.path(), {"list"}, {.unprivileged = true, .fake_home = home.path().string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, RUN_ERR);
  EXPECT_EQ(describe_differences(snapshot(dir.path()), {{"a.gb", image_of_row(993)},
                                                        {"gbmiss.txt", "read-only\n"},
                                                        {"gbhave.txt", have_report({993})}}),
            "");
  EXPECT_EQ(describe_differences(snapshot(home.path()), {{"gbmiss.txt", missing_report({993})}}),
            "");
}

// A report that the folder refuses (here a directory of its name, which also refuses it
// on Windows, where Wine's root account passes every permission) goes to the fallback,
// C:\ on Windows; the other report stays in the folder.
TEST(Reports, RefusedReportGoesToTheFallback) {
  for (const std::string refused : {"gbmiss.txt", "gbhave.txt"}) {
    SCOPED_TRACE(refused);
    TempDir dir;
    FallbackDir home;
    const Tree before = {{"a.gb", image_of_row(993)}, {refused, "<dir>"}};
    plant(dir.path(), before);

    const RunResult run = run_cartwise(dir.path(), {"list"}, {.fake_home = home.path().string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, RUN_ERR);
    const std::string missing = missing_report({993});
    const std::string have = have_report({993});
    Tree expected = before;
    expected[refused == "gbmiss.txt" ? "gbhave.txt" : "gbmiss.txt"] =
        refused == "gbmiss.txt" ? have : missing;
    EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");
    EXPECT_EQ(
        describe_differences(home.files(), {{refused, refused == "gbmiss.txt" ? missing : have}}),
        "");
  }
}

TEST(Reports, NeitherLocationTakesAReport) {
  // A directory of the report's name refuses it in both places; the other report is
  // written all the same.
  for (const std::string refused : {"gbmiss.txt", "gbhave.txt"}) {
    SCOPED_TRACE(refused);
    TempDir dir;
    FallbackDir home;
    const Tree before = {{"a.gb", image_of_row(993)}, {refused, "<dir>"}};
    plant(dir.path(), before);
    fs::create_directory(home / refused);

    const RunResult run = run_cartwise(dir.path(), {"rename"}, {.fake_home = home.path().string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, RUN_ERR + program_text("Cannot write " + refused + "\n"));
    Tree expected = {
        {"gbren", "<dir>"}, {"gbren/Battlecity (J) .gb", before.at("a.gb")}, {refused, "<dir>"}};
    if (refused == "gbmiss.txt") {
      expected["gbhave.txt"] = have_report({993});
    } else {
      expected["gbmiss.txt"] = missing_report({993});
    }
    EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");
    EXPECT_EQ(describe_differences(home.files(), {{refused, "<dir>"}}), "");
  }
}

// What may take an output file's name in the folder and is no plain file of its own.
enum class Squatter { kLinkToRom, kDanglingLink, kSecondNameOfRom, kFifo };

// Each output file's name taken by `squatter`, in the run that writes it: the entry and the
// ROM it may lead to are left as they were, nothing is made where a link leads, and the
// output goes to the fallback folder instead, as for any file the folder refuses. A report
// whose name is a second name of a ROM is the one exception: a new file takes the name,
// and the ROM keeps its bytes under its own.
void expect_output_refused(Squatter squatter) {
  const std::string rom = image_of_row(993);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08lx", static_cast<unsigned long>(row_crc(993)));
  const std::map<std::string, std::string> written = {
      {"gbmiss.txt", missing_report({993})},
      {"gbhave.txt", have_report({993})},
      {"gblog.txt", program_text("\"" + std::string(crc) + " halt\",\n")}};
  for (const auto& [name, content] : written) {
    SCOPED_TRACE(name);
    TempDir dir;
    FallbackDir home;
    write_file(dir / "halt.gb", rom);
    Tree expected = {{"halt.gb", rom}};
    switch (squatter) {
      case Squatter::kLinkToRom:
        fs::create_symlink("halt.gb", dir / name);
        expected[name] = rom;  // as read through the link
        break;
      case Squatter::kDanglingLink:
        fs::create_symlink("nowhere", dir / name);
        expected[name] = "<special>";
        break;
      case Squatter::kSecondNameOfRom:
        fs::create_hard_link(dir / "halt.gb", dir / name);
        expected[name] = rom;
        break;
      case Squatter::kFifo:
        ASSERT_EQ(mkfifo((dir / name).c_str(), 0644), 0);
        expected[name] = "<special>";
        break;
    }
    const bool scan = name == "gblog.txt";
    const bool replaced = squatter == Squatter::kSecondNameOfRom && !scan;
    if (replaced) {
      expected[name] = content;
    }
    if (!scan) {
      const std::string other = name == "gbmiss.txt" ? "gbhave.txt" : "gbmiss.txt";
      expected[other] = written.at(other);
    }

    const RunResult run =
        run_cartwise(dir.path(), {scan ? "scan" : "list"}, {.fake_home = home.path().string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, RUN_ERR);
    EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");
    EXPECT_EQ(describe_differences(home.files(), replaced ? Tree{} : Tree{{name, content}}), "");
    if (squatter == Squatter::kLinkToRom || squatter == Squatter::kDanglingLink) {
      EXPECT_TRUE(fs::is_symlink(dir / name));
      EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
    if (squatter == Squatter::kSecondNameOfRom) {
      EXPECT_EQ(fs::hard_link_count(dir / "halt.gb"), replaced ? 1u : 2u);
    }
  }
}

TEST(OutputFiles, NeverWrittenThroughASymbolicLink) {
  SKIP_UNLESS(Need::kProgramSeesSymbolicLinks);
  expect_output_refused(Squatter::kLinkToRom);
  expect_output_refused(Squatter::kDanglingLink);
}

TEST(OutputFiles, NeverWrittenThroughASecondName) {
  SKIP_UNLESS(Need::kHardLinks);
  expect_output_refused(Squatter::kSecondNameOfRom);
}

TEST(OutputFiles, NeverWrittenIntoAFifo) {
  SKIP_UNLESS(Need::kFifos);
  expect_output_refused(Squatter::kFifo);
}

// A report with a second name, as a "cp -al" or rsnapshot backup leaves every file, is
// replaced in the folder like any other: a new file takes its name, and the backup's name
// keeps the old report.
TEST(Reports, ReportWithASecondNameIsReplacedAndTheBackupKeepsTheOldOne) {
  SKIP_UNLESS(Need::kHardLinks);
  TempDir dir;
  FallbackDir home;
  write_file(dir / "a.gb", image_of_row(993));
  fs::create_directory(dir / "backup");
  for (const char* name : {"gbmiss.txt", "gbhave.txt"}) {
    write_file(dir / name, "earlier report\n");
    fs::create_hard_link(dir / name, dir / "backup" / name);
  }
  const RunResult run = run_cartwise(dir.path(), {"list"}, {.fake_home = home.path().string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, RUN_ERR);
  EXPECT_EQ(describe_differences(snapshot(dir.path()), {{"a.gb", image_of_row(993)},
                                                        {"gbmiss.txt", missing_report({993})},
                                                        {"gbhave.txt", have_report({993})},
                                                        {"backup", "<dir>"},
                                                        {"backup/gbmiss.txt", "earlier report\n"},
                                                        {"backup/gbhave.txt", "earlier report\n"}}),
            "");
  EXPECT_EQ(describe_differences(home.files(), {}), "");
}

// A small tmpfs mounted on a fresh folder for one test, and unmounted with it.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const char* size) {
    mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0,
                     (std::string("mode=0755,size=") + size).c_str()) == 0;
    error_ = errno;
  }
  ~SmallFileSystem() {
    if (mounted_) {
      umount2(dir_.path().c_str(), MNT_DETACH);
    }
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const char* why_not() const { return std::strerror(error_); }
  const fs::path& path() const { return dir_.path(); }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
  bool mounted_ = false;
  int error_ = 0;
};

// Fills the file system of `dir` to its last byte with the file `name`.
void fill_up(const fs::path& dir, const std::string& name) {
  std::FILE* file = std::fopen((dir / name).c_str(), "wb");
  ASSERT_NE(file, nullptr);
  const std::string block(4096, 'f');
  while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
  }
  std::fclose(file);
  for (std::size_t size = 2048; size > 0; size /= 2) {  // the last partial blocks
    std::FILE* more = std::fopen((dir / name).c_str(), "ab");
    ASSERT_NE(more, nullptr);
    std::fwrite(block.data(), 1, size, more);
    std::fclose(more);
  }
}

// On a full card the new report cannot be written whole: the earlier one stays exactly
// as it was, never replaced by one cut short, and the reports go to the fallback folder;
// when that refuses them too, the run says so and still leaves the earlier report whole.
TEST(Reports, FullDiskLeavesTheEarlierReportWhole) {
  if (windows_program()) {
    GTEST_SKIP() << "the fallback of the Windows program, drive C:, cannot be refused here";
  }
  SmallFileSystem card("256k");
  if (!card.mounted()) {
    GTEST_SKIP() << "a small file system cannot be mounted here (" << card.why_not()
                 << "): that needs root";
  }
  const std::string earlier = missing_report({});  // 43 KB, a whole earlier report
  write_file(card / "a.gb", image_of_row(993));
  write_file(card / "gbmiss.txt", earlier);
  fill_up(card.path(), "filler.bin");
  const Tree before = snapshot(card.path());

  for (const bool fallback_refuses : {false, true}) {
    SCOPED_TRACE(fallback_refuses ? "the fallback refuses too" : "the fallback has room");
    TempDir home;
    const std::string fake_home = (home / (fallback_refuses ? "absent" : "")).string();
    const RunResult run = run_cartwise(card.path(), {"list"}, {.fake_home = fake_home});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(
        run.err,
        RUN_ERR + (fallback_refuses ? "Cannot write gbmiss.txt\nCannot write gbhave.txt\n" : ""));
    EXPECT_EQ(describe_differences(snapshot(card.path()), before), "");
    const Tree written = {{"gbmiss.txt", missing_report({993})},
                          {"gbhave.txt", have_report({993})}};
    EXPECT_EQ(describe_differences(snapshot(home.path()), fallback_refuses ? Tree{} : written), "");
  }
}

}  // namespace

namespace {

// A file-size limit (ulimit -f) makes a write past it fail, as a full disk does, rather than
// end the run: the rename run moves its file, the missing report, larger than the limit,
// is tried in both places and said to be lost, the earlier one stays whole, the have report
// is written, and the run ends with status 0.
TEST(Reports, FileSizeLimitFailsTheWriteAndTheRunGoesOn) {
  if (windows_program()) {
    GTEST_SKIP() << "Windows has no file-size limit";
  }
  TempDir dir;
  FallbackDir home;
  const std::string earlier = "an earlier report, kept whole\n";
  write_file(dir / "a.gb", image_of_row(993));
  write_file(dir / "gbmiss.txt", earlier);
  const RunResult run = run_cartwise(
      dir.path(), {"rename"}, {.fake_home = home.path().string(), .file_size_limit = 40 * 512});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, RUN_ERR + "Cannot write gbmiss.txt\n");
  const Tree expected = {{"gbmiss.txt", earlier},
                         {"gbhave.txt", have_report({993})},
                         {"gbren", "<dir>"},
                         {"gbren/Battlecity (J) .gb", image_of_row(993)}};
  EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");
  EXPECT_EQ(describe_differences(home.files(), {}), "");
}

}  // namespace
