// Save files that travel with their ROM: which names are a ROM's saves, the names they get
// in gbren, a ROM and its saves moving together or not at all, their lines in the record,
// and an undo that puts them back with their ROM, whatever they hold by then.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/collection_check.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

using Tree = std::map<std::string, std::string>;

constexpr int ROW = 321;

std::string rom() {
  return forge_image(1024, row_crc(ROW), true, 7);
}

std::string dump() {
  return row_name(ROW);
}

std::string record_text(const fs::path& dir) {
  std::string text = record_of(dir).value_or("");
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Each ending a save can have, in any letter case, goes with its ROM under the ROM's new
// name (a move run: under its own), with a line of its own after the ROM's; every other
// name of the same stem stays. An undo puts the folder back, name, bytes and inode.
TEST(Saves, GoWithTheirRomAndComeBackWithIt) {
  const std::vector<std::pair<std::string, std::string>> saves = {
      {"zelda_(U).sav", ".sav"},
      {"zelda_(U).SRM", ".SRM"},
      {"zelda_(U).rtc", ".rtc"},
      {"zelda_(U).gb.SAV", ".gb.SAV"},
  };
  const Tree others = {{"zelda_(U).png", "a picture"},
                       {"zelda_(U).state", "a state"},
                       {"zelda_(U).sav.bak", "a backup"},
                       {"zelda_(U)x.sav", "another's"},
                       {"zelda_(U).GB.sav", "not this ROM's whole name"},
                       {"notes.txt", "kept"}};
  for (const std::string mode : {"rename", "move"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    Tree before = others;
    if (!temp_file_system().case_sensitive || windows_program()) {
      before.erase("zelda_(U).GB.sav");  // it would be the same entry as zelda_(U).gb.SAV
    }
    before["zelda_(U).gb"] = rom();
    for (const auto& [name, ending] : saves) {
      before[name] = "save of " + name;
    }
    plant(dir.path(), before);
    const auto inodes = inodes_of(dir.path());

    const RunResult run = run_cartwise(dir.path(), {mode});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, run_start_text());
    const std::string new_rom = mode == "rename" ? dump() + ".gb" : "zelda_(U).gb";
    Tree expected = before;
    expected.erase("zelda_(U).gb");
    expected["gbren"] = "<dir>";
    expected["gbren/" + new_rom] = rom();
    std::vector<std::string> lines = {"\t" + record_escape("zelda_(U).gb") + "\t" +
                                      record_escape(program_name(new_rom))};
    for (const auto& [name, ending] : saves) {
      expected.erase(name);
      const std::string got =
          mode == "rename" ? dump() + (ending == ".gb.SAV" ? ".gb.SAV" : ending) : name;
      expected["gbren/" + got] = "save of " + name;
      lines.push_back("save\t" + record_escape(name) + "\t" + record_escape(program_name(got)));
    }
    EXPECT_EQ(describe_differences(without_reports(snapshot(dir.path())), expected), "");
    // The ROM's line, then its saves' lines, in the order the folder lists them.
    const std::string record = record_text(dir.path());
    const std::size_t rom_line = record.find(lines[0] + "\n");
    ASSERT_NE(rom_line, std::string::npos) << record;
    const std::string after_rom = record.substr(record.find('\n', rom_line) + 1);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      EXPECT_NE(after_rom.find(lines[i] + "\n"), std::string::npos) << lines[i] << "\n" << record;
    }
    EXPECT_EQ(std::count(after_rom.begin(), after_rom.end(), '\n'),
              static_cast<std::ptrdiff_t>(saves.size()))
        << record;

    const RunResult undone = run_cartwise(dir.path(), {"undo"});
    EXPECT_EQ(undone.out, "");
    EXPECT_EQ(describe_differences(without_reports(snapshot(dir.path())), before), "");
    if (temp_file_system().lasting_inodes) {
      auto after = inodes_of(dir.path());
      after.erase("gbmiss.txt");
      after.erase("gbhave.txt");
      EXPECT_EQ(after, inodes);
    }
  }
}

// A save changed in gbren (its game played there) goes back as it is now, with its ROM.
TEST(Saves, GoBackWhateverTheyHoldNow) {
  TempDir dir;
  plant(dir.path(), {{"zelda.gb", rom()}, {"zelda.sav", "before"}});
  ASSERT_EQ(run_cartwise(dir.path(), {"rename"}).status, 0);
  write_file(dir / "gbren" / (dump() + ".sav"), "played since");
  const RunResult undone = run_cartwise(dir.path(), {"undo"});
  EXPECT_EQ(undone.out, "");
  EXPECT_EQ(without_reports(snapshot(dir.path())),
            (Tree{{"zelda.gb", rom()}, {"zelda.sav", "played since"}}));
}

// A ROM and its saves move together or not at all: a save's taken target, or a save that is
// a link, keeps the ROM where it is; a ROM's own taken target keeps its saves. Nothing is
// written over and nothing is recorded for what stayed.
TEST(Saves, ARomAndItsSavesMoveTogetherOrNotAtAll) {
  struct Case {
    const char* what;
    const char* taken;  // a name in gbren that is taken beforehand, or null
    bool link;          // zelda.sav is a symbolic link to a save elsewhere
    const char* said;   // which of the two files the message names: ".sav", ".gb" or null
    bool on_error_stream;
  };
  const Case cases[] = {
      {"save's target taken", ".sav", false, ".sav", false},
      {"ROM's target taken", ".gb", false, ".gb", false},
      {"save is a link", nullptr, true, ".sav", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.link && why_lacking(Need::kProgramSeesSymbolicLinks) != "") {
      continue;
    }
    TempDir dir;
    Tree before = {{"zelda.gb", rom()}, {"zelda.srm", "srm"}, {"gbren", "<dir>"}};
    if (c.taken != nullptr) {
      before["gbren/" + dump() + c.taken] = "the user's own";
    }
    if (!c.link) {
      before["zelda.sav"] = "sav";
    }
    plant(dir.path(), before);
    if (c.link) {
      write_file(dir / "elsewhere.sav", "sav");
      fs::create_symlink("elsewhere.sav", dir / "zelda.sav");
    }
    const Tree planted = snapshot(dir.path());
    const RunResult run = run_cartwise(dir.path(), {"rename"});
    const std::string said =
        c.on_error_stream
            ? "Link not moved " + program_path("./zelda.sav") + "\n"
            : "File " + program_path("gbren/" + dump() + c.said) +
                  " already exists (Original: " + program_path(std::string("./zelda") + c.said) +
                  ")\n";
    EXPECT_EQ(run.out, c.on_error_stream ? "" : program_text(said));
    EXPECT_EQ(run.err, run_start_text() + (c.on_error_stream ? program_text(said) : ""));
    EXPECT_EQ(describe_differences(without_reports(snapshot(dir.path())), planted), "");
    EXPECT_EQ(record_of(dir.path()), std::nullopt);
  }
}

// A ROM whose target is taken stays with its saves, also when the target is freed between
// the look at it and the move (another run giving up its reservation there): the target
// goes while the run waits at the latest instant a move could come, the renameat2 that
// every way of moving tries first.
TEST(Saves, ARomWhoseTargetWasTakenStaysWithThemWhenTheTargetIsFreed) {
  SKIP_UNLESS(Need::kFaultLibrary);
  TempDir dir;
  const std::string target = "gbren/" + dump() + ".gb";
  const Tree before = {{"zelda.gb", rom()},
                       {"zelda.sav", "sav"},
                       {"gbren", "<dir>"},
                       {target, "another run's reservation"}};
  plant(dir.path(), before);
  const fs::path mark = dir.path().parent_path() / (dir.path().filename().string() + ".mark");
  const StartedRun started =
      start_cartwise(dir.path(), {"rename"},
                     {.preload = {CARTWISE_FAULT_LIB},
                      .environment = {"CARTWISE_FAULT_DELAY=renameat2:300",
                                      "CARTWISE_FAULT_MARK=" + mark.string()}});
  // A run that tries no move never gets there: then the target goes after it.
  for (int i = 0; i < 1000 && !fs::exists(mark); ++i) {
    usleep(1000);
  }
  fs::remove(dir / target);
  const RunResult run = finish_cartwise(started);
  std::error_code ignored;
  fs::remove(mark, ignored);
  EXPECT_EQ(run.out, program_text("File " + program_path(target) + " already exists (Original: " +
                                  program_path("./zelda.gb") + ")\n"));
  EXPECT_EQ(run.err, run_start_text());
  Tree expected = before;
  expected.erase(target);
  EXPECT_EQ(describe_differences(without_reports(snapshot(dir.path())), expected), "");
}

// A save that fits two ROMs of the run (a.gb and a.GB on a file system that tells them
// apart) goes with the first moved; "a.gb.sav" fits a.gb alone.
TEST(Saves, ASaveThatFitsTwoRomsGoesWithTheFirst) {
  if (!temp_file_system().case_sensitive || windows_program()) {
    GTEST_SKIP() << "a.gb and a.GB are one name here";
  }
  TempDir dir;
  plant(dir.path(), {{"a.gb", forge_image(1024, row_crc(10), true, 1)},
                     {"a.GB", forge_image(1024, row_crc(20), true, 2)},
                     {"a.sav", "shared"},
                     {"a.gb.sav", "a.gb's"}});
  const std::vector<std::string> order = listing_order(dir.path());
  const bool lower_first =
      std::find(order.begin(), order.end(), "a.gb") < std::find(order.begin(), order.end(), "a.GB");
  ASSERT_EQ(run_cartwise(dir.path(), {"rename"}).status, 0);
  const Tree after = snapshot(dir.path());
  EXPECT_EQ(after.count("gbren/" + row_name(lower_first ? 10 : 20) + ".sav"), 1u);
  EXPECT_EQ(after.count("gbren/" + row_name(lower_first ? 20 : 10) + ".sav"), 0u);
  EXPECT_EQ(after.at("gbren/" + row_name(10) + ".gb.sav"), "a.gb's");
  EXPECT_EQ(after.count("a.sav"), 0u);
}

// An undo keeps a ROM and its saves together: a ROM that cannot go back keeps its saves in
// gbren; a save whose old name is taken stays, said, while its ROM goes back, and the next
// undo puts it back once the name is free.
TEST(Saves, AnUndoKeepsThemTogether) {
  {
    TempDir dir;
    plant(dir.path(), {{"zelda.gb", rom()}, {"zelda.sav", "sav"}});
    ASSERT_EQ(run_cartwise(dir.path(), {"rename"}).status, 0);
    const std::string record = record_of(dir.path()).value_or("");
    write_file(dir / "zelda.gb", "a new file");
    const RunResult undone = run_cartwise(dir.path(), {"undo"});
    EXPECT_EQ(undone.out, program_text("File zelda.gb already exists (Original: " +
                                       program_path("gbren/" + dump() + ".gb") + ")\n"));
    EXPECT_TRUE(fs::exists(dir / "gbren" / (dump() + ".sav")));
    EXPECT_EQ(record_of(dir.path()), record);
  }
  TempDir dir;
  plant(dir.path(), {{"zelda.gb", rom()}, {"zelda.sav", "sav"}, {"zelda.rtc", "rtc"}});
  ASSERT_EQ(run_cartwise(dir.path(), {"rename"}).status, 0);
  write_file(dir / "zelda.sav", "a new save");
  RunResult undone = run_cartwise(dir.path(), {"undo"});
  EXPECT_EQ(undone.out, program_text("File zelda.sav already exists (Original: " +
                                     program_path("gbren/" + dump() + ".sav") + ")\n"));
  EXPECT_EQ(read_file(dir / "zelda.gb"), rom());
  EXPECT_EQ(read_file(dir / "zelda.rtc"), "rtc");
  EXPECT_EQ(read_file(dir / "gbren" / (dump() + ".sav")), "sav");
  fs::rename(dir / "zelda.sav", dir / "mine.sav");
  undone = run_cartwise(dir.path(), {"undo"});
  EXPECT_EQ(undone.out, "");
  EXPECT_EQ(read_file(dir / "zelda.sav"), "sav");
  EXPECT_EQ(record_of(dir.path()), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "gbren"));
}

}  // namespace
