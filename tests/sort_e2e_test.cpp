#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

using Tree = std::map<std::string, std::string>;

const std::string RUN_ERR = run_start_text();

// A small image whose CRC-32 is that of row `row`; `seed` varies the other bytes.
std::string image_of_row(int row, std::uint32_t seed = 1) {
  return forge_image(1024, row_crc(row), true, seed);
}

// The `n`th of a run of CRC-32 values that no row holds.
std::uint32_t unknown_crc(int n) {
  static const std::vector<std::uint32_t> values = [] {
    std::set<std::uint32_t> known;
    for (int i = 0; i < static_cast<int>(table_rows().size()); ++i) {
      known.insert(row_crc(i));
    }
    std::vector<std::uint32_t> found;
    std::uint32_t value = 0x13572468u;
    while (found.size() < 4000) {
      value = value * 1664525u + 1013904223u;
      if (known.count(value) == 0) {
        found.push_back(value);
      }
    }
    return found;
  }();
  return values.at(static_cast<std::size_t>(n));
}

std::string unknown_image(int n) {
  return forge_image(1024, unknown_crc(n));
}

// The "*.gb" names of `dir` in the order the file system lists them, which is the order
// in which a run made now meets them.
std::vector<std::string> scan_order(const fs::path& dir) {
  std::vector<std::string> names;
  for (const std::string& name : listing_order(dir)) {
    std::string tail = name.size() >= 3 ? name.substr(name.size() - 3) : "";
    for (char& ch : tail) {
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    if (tail == ".gb") {
      names.push_back(name);
    }
  }
  return names;
}

// `tree` with the two reports of a run that marked exactly `marked`.
Tree with_reports(Tree tree, const std::set<int>& marked) {
  tree["gbmiss.txt"] = missing_report(marked);
  if (!marked.empty()) {
    tree["gbhave.txt"] = have_report(marked);
  }
  return tree;
}

TEST(RenameRun, MovesRecognisedFilesUnderTheirRowNames) {
  TempDir dir;
  const Tree before = {
      {"a.gb", image_of_row(0)},
      {"b.GB", image_of_row(1551)},
      {"c.Gb", image_of_row(993)},  // "Battlecity (J) ": the space stays before ".gb"
      {"d.gB", image_of_row(134)},  // names with a byte above 127, in UTF-8
      {"e.gb", image_of_row(500)},
      {"f.gb", image_of_row(604)},
      {"g.gb", image_of_row(1446)},
      {"h.gb", image_of_row(315)},   // a text two rows share: the first row's name
      {"i.gb", image_of_row(1160)},  // likewise
      {"j.gb", image_of_row(811)},   // a longest name
      {"unknown.gb", unknown_image(0)},
      {"notes.txt", image_of_row(1)},  // not a "*.gb" file
  };
  plant(dir.path(), before);

  const RunResult run = run_cartwise(dir.path(), {"rename"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, RUN_ERR);
  const Tree expected = with_reports(
      {
          {"gbren", "<dir>"},
          {"gbren/Ace Striker (jap) (Bad Dump).gb", before.at("a.gb")},
          {"gbren/Fidgetts, The (J).gb", before.at("b.GB")},
          {"gbren/Battlecity (J) .gb", before.at("c.Gb")},
          {"gbren/Otto\xC2\xB4s Ottifanten (E).gb", before.at("d.gB")},
          {"gbren/Ranma \xC2\xBD (J).gb", before.at("e.gb")},
          {"gbren/Ranma \xC2\xBD Kakugeki (J).gb", before.at("f.gb")},
          {"gbren/Ranma \xC2\xBD Part 2 (J).gb", before.at("g.gb")},
          {"gbren/Oni 2 - Densetsu (J).gb", before.at("h.gb")},
          {"gbren/Star Hawk (US)(38840).gb", before.at("i.gb")},
          {"gbren/A Boy and His Blob 2 - The Rescue of Princess Blobette (US)(63684).gb",
           before.at("j.gb")},
          {"unknown.gb", before.at("unknown.gb")},
          {"notes.txt", before.at("notes.txt")},
      },
      {0, 1551, 993, 134, 500, 604, 1446, 314, 1159, 811});
  EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");
}

TEST(MoveRun, KeepsEachFileNameExactly) {
  TempDir dir;
  const Tree before = {
      {"X.GB", image_of_row(0)},
      {"y.gB", image_of_row(1)},
      {"with  spaces, commas .gb", image_of_row(2)},
      {"Ranma \xC2\xBD.gb", image_of_row(500)},
      {"pair.gb", image_of_row(1550)},
      {"unknown.gb", unknown_image(0)},
  };
  plant(dir.path(), before);

  const RunResult run = run_cartwise(dir.path(), {"move"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, RUN_ERR);
  Tree expected = {{"gbren", "<dir>"}, {"unknown.gb", before.at("unknown.gb")}};
  for (const auto& [name, content] : before) {
    if (name != "unknown.gb") {
      expected["gbren/" + name] = content;
    }
  }
  EXPECT_EQ(
      describe_differences(snapshot(dir.path()), with_reports(expected, {0, 1, 2, 500, 1549})), "");
}

TEST(SortRun, TwoFilesOfOneDump) {
  const int row = 47;
  const std::string target = "gbren/" + row_name(row) + ".gb";
  for (const std::string mode : {"rename", "move"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const Tree before = {{"a.gb", image_of_row(row, 1)}, {"b.gb", image_of_row(row, 2)}};
    plant(dir.path(), before);
    const std::vector<std::string> order = scan_order(dir.path());
    ASSERT_EQ(order.size(), 2u);

    const RunResult run = run_cartwise(dir.path(), {mode});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, RUN_ERR);
    Tree expected = {{"gbren", "<dir>"}};
    if (mode == "rename") {
      // The first met takes the row's name; the second finds it taken and stays.
      EXPECT_EQ(run.out,
                program_text("File " + program_path(target) + " already exists (Original: " +
                             program_path("./" + order[1]) + ")\n"));
      expected[target] = before.at(order[0]);
      expected[order[1]] = before.at(order[1]);
    } else {
      EXPECT_EQ(run.out, "");
      expected["gbren/a.gb"] = before.at("a.gb");
      expected["gbren/b.gb"] = before.at("b.gb");
    }
    // The row counts once.
    EXPECT_EQ(describe_differences(snapshot(dir.path()), with_reports(expected, {row})), "");
  }
}

TEST(RenameRun, TargetsOfAnEarlierRunStayAndTheFilesToo) {
  TempDir dir;
  const Tree before = {
      {"gbren", "<dir>"},
      {"gbren/" + row_name(993) + ".gb", "from an earlier run"},
      {"gbren/other.gb", "kept"},
      {"copy.gb", image_of_row(993)},
      {"new.gb", image_of_row(1000)},
  };
  plant(dir.path(), before);

  const RunResult run = run_cartwise(dir.path(), {"rename"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            program_text("File " + program_path("gbren/Battlecity (J) .gb") +
                         " already exists (Original: " + program_path("./copy.gb") + ")\n"));
  EXPECT_EQ(run.err, RUN_ERR);
  Tree expected = before;
  expected.erase("new.gb");
  expected["gbren/" + row_name(1000) + ".gb"] = before.at("new.gb");
  EXPECT_EQ(describe_differences(snapshot(dir.path()), with_reports(expected, {993, 1000})), "");
}

// A "gbren" that is a symbolic link to the folder itself: a move run's target is then the
// very entry it moves, which must not be taken for a second name of the file and removed.
TEST(MoveRun, GbrenLeadingBackIntoTheFolderRemovesNothing) {
  SKIP_UNLESS(Need::kProgramSeesSymbolicLinks);
  TempDir dir;
  const Tree before = {{"a.gb", image_of_row(1000)}};
  plant(dir.path(), before);
  fs::create_directory_symlink(".", dir / "gbren");

  const RunResult run = run_cartwise(dir.path(), {"move"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "File gbren/a.gb already exists (Original: ./a.gb)\n");
  EXPECT_EQ(run.err, RUN_ERR);
  Tree expected = with_reports(before, {1000});
  expected["gbren"] = "<special>";  // the link itself
  EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");
}

TEST(ListRun, MarksButMovesNothing) {
  TempDir dir;
  const Tree before = {
      {"a.gb", image_of_row(0)},          {"B.GB", image_of_row(993)},
      {"again.gb", image_of_row(993, 2)}, {"pair.gb", image_of_row(1242)},
      {"unknown.gb", unknown_image(0)},
  };
  plant(dir.path(), before);

  const RunResult run = run_cartwise(dir.path(), {"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, RUN_ERR);
  EXPECT_EQ(describe_differences(snapshot(dir.path()), with_reports(before, {0, 993, 1241})), "");
}

// What "gbren" is when a run starts, such that no file can be moved into it.
enum class Gbren { kPlainFile, kDanglingLink, kReadOnlyFolder };

// Every move fails, and each says so, for the file stays where it was; its row is still
// marked.
void expect_every_move_said(Gbren gbren) {
  const bool link = gbren == Gbren::kDanglingLink;
  const bool read_only = gbren == Gbren::kReadOnlyFolder;
  for (const std::string mode : {"rename", "move"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const Tree before = {
        {"a.gb", image_of_row(0)},
        {"b.gb", image_of_row(70)},
        {"c.gb", image_of_row(71)},
        {"unknown.gb", unknown_image(0)},
    };
    plant(dir.path(), before);
    if (link) {
      fs::create_symlink("nowhere", dir / "gbren");
    } else if (read_only) {
      give_to_unprivileged_user(dir.path());  // it may write its reports, not into gbren
      fs::create_directory(dir / "gbren");
      fs::permissions(dir / "gbren", fs::perms(0555));
    } else {
      write_file(dir / "gbren", "a plain file");
    }
    std::string said;
    for (const std::string& name : scan_order(dir.path())) {
      if (name != "unknown.gb") {
        said += "Cannot move " + program_path("./" + name) + "\n";
      }
    }

    const RunResult run = run_cartwise(dir.path(), {mode}, {.unprivileged = read_only});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, RUN_ERR + program_text(said));
    Tree expected = with_reports(before, {0, 70, 71});
    expected["gbren"] = link ? "<special>" : read_only ? "<dir>" : "a plain file";
    if (link) {
      EXPECT_EQ(fs::read_symlink(dir / "gbren"), "nowhere");
      EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
    EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");
  }
}

TEST(SortRun, GbrenAsAPlainFileFailsEveryMoveAndSaysSo) {
  expect_every_move_said(Gbren::kPlainFile);
}

TEST(SortRun, GbrenAsADanglingLinkFailsEveryMoveAndSaysSo) {
  SKIP_UNLESS(Need::kProgramSeesSymbolicLinks);
  expect_every_move_said(Gbren::kDanglingLink);
}

TEST(SortRun, ReadOnlyGbrenFailsEveryMoveAndSaysSo) {
  SKIP_UNLESS(Need::kRefusingModes);
  expect_every_move_said(Gbren::kReadOnlyFolder);
}

TEST(SortRun, GbrenCannotBeCreated) {
  SKIP_UNLESS(Need::kRefusingModes);
  for (const std::string mode : {"rename", "move"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    TempDir home;  // the reports go here, as the folder refuses them too
    give_to_unprivileged_user(home.path());
    const Tree before = {
        {"a.gb", image_of_row(0)},
        {"b.gb", image_of_row(993)},
        {"c.gb", image_of_row(1551)},
        {"unknown.gb", unknown_image(0)},
    };
    plant(dir.path(), before);
    fs::permissions(dir.path(), fs::perms(0555));

    const RunResult run =
        run_cartwise(dir.path(), {mode}, {.unprivileged = true, .fake_home = home.path().string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, program_text("Error creating gbren directory\n"));
    EXPECT_EQ(run.err, RUN_ERR);
    EXPECT_EQ(describe_differences(snapshot(dir.path()), before), "");
    // Every recognised file is in the folder, so every row is marked, the first included.
    EXPECT_EQ(describe_differences(snapshot(home.path()), with_reports({}, {0, 993, 1551})), "");
  }
}

TEST(RenameRun, ThousandsOfFilesEachHandledOnce) {
  TempDir dir;
  Tree before;
  Tree expected = {{"gbren", "<dir>"}};
  std::set<int> marked;
  int row = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "rom" + std::to_string(10000 + i).substr(1) + ".gb";
    if (i % 2 == 0) {
      // A distinct dump each: a text two rows share is used once, by its first row.
      while (row == 315 || row == 1160 || row == 1242 || row == 1550) {
        ++row;
      }
      before[name] = image_of_row(row);
      expected["gbren/" + row_name(row) + ".gb"] = before[name];
      marked.insert(row);
      ++row;
    } else {
      before[name] = unknown_image(i);
      expected[name] = before[name];
    }
  }
  plant(dir.path(), before);

  const RunResult run = run_cartwise(dir.path(), {"rename"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, RUN_ERR);
  EXPECT_EQ(describe_differences(snapshot(dir.path()), with_reports(expected, marked)), "");
}

// A reader that has gone (as in "cartwise rename 2>&1 | head -n 1") ends no run: every
// message fails quietly, and the moves and reports are made as ever.
TEST(RenameRun, ClosedOutputPipeEndsNothing) {
  TempDir dir;
  const Tree before = {{"a.gb", image_of_row(0)},
                       {"no logo.gb", forge_image(1024, 0x0badf00du, false)},
                       {"unknown.gb", unknown_image(0)}};
  plant(dir.path(), before);

  const RunResult run = run_cartwise(dir.path(), {"rename"}, {.closed_output = true});
  EXPECT_EQ(run.status, 0);
  const Tree expected = with_reports({{"gbren", "<dir>"},
                                      {"gbren/Ace Striker (jap) (Bad Dump).gb", before.at("a.gb")},
                                      {"no logo.gb", before.at("no logo.gb")},
                                      {"unknown.gb", before.at("unknown.gb")}},
                                     {0});
  EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");
}

// Both streams into one file ("cartwise rename >log 2>&1"): the lines keep the order in
// which they were made, those of standard output among those of standard error.
TEST(RenameRun, MessagesOfBothStreamsKeepTheirOrder) {
  TempDir dir;
  const Tree before = {{"a.gb", image_of_row(0)},
                       {"b.gb", forge_image(1024, 0x0badf00du, false)},
                       {"c.gb", image_of_row(70)},
                       {"d.gb", forge_image(1024, 0x0badf00eu, false)},
                       {"gbren", "a plain file"}};
  plant(dir.path(), before);
  std::string said = BANNER_TEXT + progress_text();
  for (const std::string& name : scan_order(dir.path())) {
    said += name == "a.gb" || name == "c.gb" ? "Cannot move " + program_path("./" + name) + "\n"
                                             : "NOT IN .GB FORMAT --> " + name + "\n";
  }

  const RunResult run = run_cartwise(dir.path(), {"rename"}, {.merged_output = true});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, program_text(said));
  EXPECT_EQ(run.err, "");
}

// Two names of one file in the folder, as a de-duplicating tool or "cp -al" leaves them:
// the first name met is moved, the second then meets its own file as the target and stays,
// said as any existing target is. No run takes the user's link for a leftover of its own.
TEST(SortRun, HardLinkedDuplicatesBothStay) {
  SKIP_UNLESS(Need::kHardLinks);
  for (const char* argument : {"rename", "move"}) {
    SCOPED_TRACE(argument);
    TempDir dir;
    write_file(dir / "a.gb", image_of_row(1000));
    fs::create_hard_link(dir / "a.gb", dir / "b.gb");
    const std::vector<std::string> order = scan_order(dir.path());
    ASSERT_EQ(order.size(), 2u);

    const RunResult run = run_cartwise(dir.path(), {argument});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, RUN_ERR);
    const bool rename = argument == std::string("rename");
    Tree expected;
    if (rename) {
      // The second name stays beside the file's new one in gbren.
      const std::string target = "gbren/" + row_name(1000) + ".gb";
      EXPECT_EQ(run.out,
                program_text("File " + program_path(target) + " already exists (Original: " +
                             program_path("./" + order[1]) + ")\n"));
      expected = {{"gbren", "<dir>"}, {target, image_of_row(1000)}, {order[1], image_of_row(1000)}};
      EXPECT_EQ(fs::hard_link_count(dir / order[1]), 2u);
    } else {
      // Each name is a target of its own: both go, and stay one file.
      EXPECT_EQ(run.out, "");
      expected = {{"gbren", "<dir>"},
                  {"gbren/a.gb", image_of_row(1000)},
                  {"gbren/b.gb", image_of_row(1000)}};
      EXPECT_EQ(fs::hard_link_count(dir / "gbren/a.gb"), 2u);
    }
    EXPECT_EQ(describe_differences(snapshot(dir.path()), with_reports(expected, {1000})), "");
  }
}

// A symbolic link to a ROM of the folder is read through (its row is marked) but never
// moved: moved into gbren it would point elsewhere or nowhere, and the folder would never
// settle. The file it names is sorted in its own turn, whichever of the two is met first.
TEST(SortRun, SymbolicLinkIsReadButNeverMoved) {
  SKIP_UNLESS(Need::kProgramSeesSymbolicLinks);
  const std::string target = "gbren/" + row_name(1000) + ".gb";
  for (const bool link_first : {true, false}) {
    SCOPED_TRACE(link_first ? "the link met first" : "the file met first");
    for (const char* argument : {"rename", "move"}) {
      SCOPED_TRACE(argument);
      // Names and the order of making them are tried, each in a fresh folder, until the
      // file system lists the two in the order wanted: by name (NTFS), by the slots of a
      // small folder (ext4), by hash or by creation.
      std::unique_ptr<TempDir> run_dir;
      std::string link;
      std::string file;
      for (int attempt = 0; attempt < 100 && link.empty(); ++attempt) {
        run_dir = std::make_unique<TempDir>();
        // Before or after the file by name too, for file systems that list sorted; the file
        // takes a new name every 20 attempts, for an ext4 whose hash seed puts one name
        // beyond nearly every other.
        file = "rom" + std::to_string(attempt / 20) + ".gb";
        const std::string candidate =
            (attempt % 4 < 2 ? "a" : "z") + std::to_string(attempt / 4) + ".gb";
        if (attempt % 2 == 0) {
          fs::create_symlink(file, *run_dir / candidate);
        }
        write_file(*run_dir / file, image_of_row(1000));
        if (attempt % 2 == 1) {
          fs::create_symlink(file, *run_dir / candidate);
        }
        if ((scan_order(run_dir->path()).front() == candidate) == link_first) {
          link = candidate;
        }
      }
      ASSERT_FALSE(link.empty()) << "no pair of names listed in that order";

      const RunResult run = run_cartwise(run_dir->path(), {argument});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, "");
      // Met after its file has left, the link leads nowhere and has no size to go by.
      EXPECT_EQ(run.err, RUN_ERR + (link_first ? "Link not moved ./" + link + "\n"
                                               : "Cannot open " + link + "\n"));
      const std::string moved = argument == std::string("rename") ? target : "gbren/" + file;
      Tree expected = {{"gbren", "<dir>"}, {moved, image_of_row(1000)}, {link, "<special>"}};
      EXPECT_EQ(describe_differences(snapshot(run_dir->path()), with_reports(expected, {1000})),
                "");
      EXPECT_EQ(fs::read_symlink(*run_dir / link), file);
    }
  }
}

}  // namespace

namespace {

// A file changed by another program while it is read (a sync tool replacing it, a download
// still growing, a rewrite in place) is neither moved nor marked for content it no longer
// holds: "Cannot read <name>", and it stays as that program left it. The reads are slowed
// by the fault library, which marks the start of each, and the change is made during the
// first.
// How the other program changes the file, in which run; each case a test of its own, so
// that ctest runs the slowed runs side by side.
struct ChangeWhileRead {
  const char* name;
  const char* mode;
  void (*change)(const fs::path& file, const std::string& other);
  bool in_place;  // shows only in the file's time and bytes, not in a new file
};

void PrintTo(const ChangeWhileRead& change, std::ostream* out) {
  *out << change.name;
}

void replace(const fs::path& file, const std::string& bytes) {
  write_file(file.parent_path() / "sync.tmp", bytes);
  fs::rename(file.parent_path() / "sync.tmp", file);
}

class FileChangedWhileItIsRead : public testing::TestWithParam<ChangeWhileRead> {};

TEST_P(FileChangedWhileItIsRead, IsNeitherMovedNorMarked) {
  SKIP_UNLESS(Need::kFaultLibrary);
  const ChangeWhileRead& c = GetParam();
  const std::string read = image_of_row(100);   // what the run starts to read
  const std::string other = image_of_row(200);  // what another program puts in its place
  if (c.in_place && !temp_file_system().fresh_write_times) {
    GTEST_SKIP() << "the file system shows a rewrite only later (exfat-fuse's cached times)";
  }
  TempDir dir;
  const fs::path mark = dir.path().parent_path() / (dir.path().filename().string() + ".mark");
  write_file(dir / "a.gb", read);
  // An hour old, so that a rewrite shows in the modification time also where the file
  // system keeps it to two seconds (FAT, exFAT).
  fs::last_write_time(dir / "a.gb", fs::last_write_time(dir / "a.gb") - std::chrono::hours(1));
  const StartedRun started = start_cartwise(
      dir.path(), {c.mode},
      {.preload = {CARTWISE_FAULT_LIB},
       .environment = {"CARTWISE_FAULT_DELAY=read:300", "CARTWISE_FAULT_MARK=" + mark.string()}});
  for (int i = 0; i < 3000 && !fs::exists(mark); ++i) {
    usleep(1000);
  }
  ASSERT_TRUE(fs::exists(mark)) << "the run never started to read";
  const fs::path file = dir / "a.gb";
  c.change(file, other);
  const std::string changed = read_file(file);
  const RunResult run = finish_cartwise(started);
  fs::remove(mark);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, RUN_ERR + "Cannot read a.gb\n");
  EXPECT_EQ(read_file(file), changed);
  EXPECT_FALSE(fs::exists(dir / "gbren"));
  EXPECT_FALSE(fs::exists(dir / "gbhave.txt"));
  EXPECT_EQ(read_file(dir / "gbmiss.txt"), missing_report({}));
}

INSTANTIATE_TEST_SUITE_P(
    SortRun, FileChangedWhileItIsRead,
    testing::Values(ChangeWhileRead{"ReplacedInARenameRun", "rename", replace, false},
                    ChangeWhileRead{"ReplacedInAListRun", "list", replace, false},
                    ChangeWhileRead{"GrownInARenameRun", "rename",
                                    [](const fs::path& file, const std::string& bytes) {
                                      write_file(file, read_file(file) + bytes.substr(0, 1024));
                                    },
                                    false},
                    ChangeWhileRead{"RewrittenInPlaceInAMoveRun", "move",
                                    [](const fs::path& file, const std::string& bytes) {
                                      std::FILE* stream = std::fopen(file.c_str(), "r+b");
                                      ASSERT_NE(stream, nullptr);
                                      std::fwrite(bytes.data(), 1, bytes.size(), stream);
                                      std::fclose(stream);
                                    },
                                    true}),
    [](const testing::TestParamInfo<ChangeWhileRead>& change) {
      return std::string(change.param.name);
    });

}  // namespace
