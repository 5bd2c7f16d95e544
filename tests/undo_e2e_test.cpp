// The record of moves (gbren/gbmoves.txt) that rename and move runs keep, and the undo run
// that puts the newest recorded run back: round trips that leave the folder as it was, name
// for name, byte for byte and inode for inode, and each case of a line that stays or
// leaves the record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/collection_check.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

using Tree = std::map<std::string, std::string>;

const std::string UNDO_LINE = "Undoing the newest run of " + program_path(RECORD_PATH) + " ...\n";
const std::string UNDO_ERR = program_text(BANNER_TEXT + UNDO_LINE);

std::string image_of_row(int row, std::uint32_t seed = 1) {
  return forge_image(1024, row_crc(row), true, seed);
}

std::string crc_text_of_row(int row) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(row_crc(row)));
  return text;
}

// The lines of the record of moves in `dir`, which the Windows program writes as text, in
// CR LF lines.
std::vector<RecordEntry> record_lines(const fs::path& dir) {
  std::string text = record_of(dir).value_or("");
  if (windows_program()) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  }
  return read_record(text);
}

RunResult undo(const fs::path& dir) {
  return run_cartwise(dir, {"undo"});
}

// A rename or move run over a folder of names that hold every kind of byte a name can,
// then an undo: the folder is as it was but for the run's reports, each file by its inode,
// and gbren and the record are gone. The record itself holds one line per file moved,
// each name written as the record's escapes give it.
TEST(UndoRun, PutsBackEveryNameAFolderCanHold) {
  std::vector<std::string> names = {
      "plain.gb",
      "with  spaces, commas .gb",
      "Ranma \xC2\xBD.gb",
      "[brackets] #%&'()+;=@.gb",
  };
  if (!windows_program()) {
    // Bytes Windows keeps out of names: control bytes, tabs (the record's separator), the
    // backslash (its escape), a newline, and bytes that are not UTF-8.
    names.insert(names.end(), {"tab\there.gb", "back\\slash\\\\.gb", "new\nline.gb",
                               "esc\x1b[31m.gb", "del\x7f.gb", "\\x41 not an escape.gb"});
    if (temp_file_system().any_byte_names) {
      names.push_back("raw \xB4 byte.gb");
    }
  }
  keep_names_it_holds(names);
  for (const std::string mode : {"rename", "move"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    Tree before = {{"unknown.gb", forge_image(1024, 0x0badf00du)}, {"notes.txt", "kept"}};
    for (std::size_t i = 0; i < names.size(); ++i) {
      before[names[i]] = image_of_row(static_cast<int>(100 + i));
    }
    plant(dir.path(), before);
    const auto inodes = inodes_of(dir.path());

    const RunResult run = run_cartwise(dir.path(), {mode});
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.out, "");
    const std::optional<std::string> record = record_of(dir.path());
    ASSERT_TRUE(record.has_value());
    const std::vector<RecordEntry> lines = read_record(*record);
    ASSERT_EQ(lines.size(), names.size() + 1);
    EXPECT_TRUE(lines[0].opens_run);
    EXPECT_NE(record->find("\t" + mode + "\t"), std::string::npos) << *record;
    if (!windows_program()) {
      // One line per file, in the order met, by the record's escapes.
      std::set<std::string> expected;
      std::set<std::string> found;
      for (std::size_t i = 0; i < names.size(); ++i) {
        const int row = static_cast<int>(100 + i);
        expected.insert(crc_text_of_row(row) + "\t" + record_escape(names[i]) + "\t" +
                        record_escape(mode == "move" ? names[i] : row_name(row) + ".gb"));
      }
      std::size_t start = record->find('\n') + 1;
      while (start < record->size()) {
        const std::size_t end = record->find('\n', start);
        found.insert(record->substr(start, end - start));
        start = end + 1;
      }
      EXPECT_EQ(found, expected);
    }

    const Tree reports = snapshot(dir.path());
    const RunResult undone = undo(dir.path());
    EXPECT_EQ(undone.status, 0);
    EXPECT_EQ(undone.out, "");
    EXPECT_EQ(undone.err, UNDO_ERR);
    Tree expected = before;
    expected["gbmiss.txt"] = reports.at("gbmiss.txt");
    expected["gbhave.txt"] = reports.at("gbhave.txt");
    EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "gbren")));
    auto after = inodes_of(dir.path());
    after.erase("gbmiss.txt");
    after.erase("gbhave.txt");
    if (temp_file_system().lasting_inodes) {
      EXPECT_EQ(after, inodes);
    }
  }
}

// Two runs, then two undos: each undo puts back its run, the newest first, and a third
// finds nothing to undo. The user's own files in gbren, and a second name in a backup
// folder of a file that moves, stay.
TEST(UndoRun, TwoRunsTwoUndos) {
  TempDir dir;
  const Tree first = {{"a.gb", image_of_row(10)},
                      {"b.gb", image_of_row(20)},
                      {"gbren", "<dir>"},
                      {"gbren/mine.gb", "the user's own"},
                      {"backup", "<dir>"}};
  plant(dir.path(), first);
  if (temp_file_system().hard_links && !windows_program()) {
    fs::create_hard_link(dir / "a.gb", dir / "backup" / "a.gb");
  }
  const Tree start = snapshot(dir.path());
  const auto start_inodes = inodes_of(dir.path());
  ASSERT_EQ(run_cartwise(dir.path(), {"rename"}).status, 0);
  const Tree after_rename = without_reports(snapshot(dir.path()));
  const std::string record_after_rename = record_of(dir.path()).value_or("");
  write_file(dir / "c.gb", image_of_row(30));
  write_file(dir / "d.gb", image_of_row(40));
  ASSERT_EQ(run_cartwise(dir.path(), {"move"}).status, 0);
  ASSERT_TRUE(fs::exists(dir / "gbren" / "c.gb"));

  RunResult undone = undo(dir.path());
  EXPECT_EQ(undone.out, "");
  EXPECT_EQ(undone.err, UNDO_ERR);
  Tree expected = after_rename;
  expected["c.gb"] = image_of_row(30);
  expected["d.gb"] = image_of_row(40);
  EXPECT_EQ(describe_differences(without_reports(snapshot(dir.path())), expected), "");
  EXPECT_EQ(record_of(dir.path()), record_after_rename) << "the earlier run's lines as they were";

  undone = undo(dir.path());
  EXPECT_EQ(undone.err, UNDO_ERR);
  expected = start;
  expected["c.gb"] = image_of_row(30);
  expected["d.gb"] = image_of_row(40);
  EXPECT_EQ(describe_differences(without_reports(snapshot(dir.path())), expected), "");
  EXPECT_EQ(record_of(dir.path()), std::nullopt);
  auto inodes = inodes_of(dir.path());
  if (temp_file_system().lasting_inodes) {
    for (const auto& [path, inode] : start_inodes) {
      EXPECT_EQ(inodes[path], inode) << path;
    }
  }

  undone = undo(dir.path());
  EXPECT_EQ(undone.err, UNDO_ERR + program_text("Nothing to undo: there is no " +
                                                program_path(RECORD_PATH) + "\n"));
}

// A run that moved nothing writes no record, and neither does a list or scan run; a file
// that met an existing target moved nothing and has no line.
TEST(MoveRecord, OnlyWhatMovedHasALine) {
  TempDir dir;
  plant(dir.path(), {{"a.gb", image_of_row(50, 1)}, {"b.gb", image_of_row(50, 2)}});
  for (const char* mode : {"list", "scan"}) {
    ASSERT_EQ(run_cartwise(dir.path(), {mode}).status, 0);
    EXPECT_FALSE(fs::exists(dir / "gbren")) << mode;
  }
  ASSERT_EQ(run_cartwise(dir.path(), {"rename"}).status, 0);
  const std::vector<RecordEntry> lines = record_lines(dir.path());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].opens_run);
  EXPECT_EQ(lines[1].got, program_name(row_name(50) + ".gb"));
  // The second of the twins meets the first one's target: no line, and a second rename
  // run that moves nothing adds none.
  ASSERT_EQ(run_cartwise(dir.path(), {"rename"}).status, 0);
  EXPECT_EQ(record_lines(dir.path()).size(), 2u);
  // Nor does one leave an empty record where there was none.
  fs::remove(dir / RECORD_PATH);
  ASSERT_EQ(run_cartwise(dir.path(), {"rename"}).status, 0);
  EXPECT_FALSE(record_of(dir.path()).has_value());
}

// A run holds the record from its first move to its end, so that runs at once take turns
// run by run. One that finds it held waits before it moves anything, and the wait ends at
// a Ctrl-C like any other step; once the record is let go it moves and records.
TEST(MoveRecord, ARunWaitsForTheRecordBeforeItMoves) {
  if (windows_program()) {
    GTEST_SKIP() << "the record is held here by flock(), which the Windows program does not take";
  }
  std::FILE* locks = std::fopen("/proc/locks", "r");
  if (locks == nullptr) {
    GTEST_SKIP() << "no /proc/locks to see the run wait in";
  }
  std::fclose(locks);
  TempDir dir;
  const std::string earlier = "run\t2024-01-01T00:00:00Z\trename\t1\n";
  plant(dir.path(), {{"a.gb", image_of_row(10)}, {"gbren", "<dir>"}});
  write_file(dir / RECORD_PATH, earlier);
  const int held = open((dir / RECORD_PATH).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  for (const bool interrupted : {true, false}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "let go");
    const StartedRun started = start_cartwise(dir.path(), {"rename"});
    // Its wait shows in /proc/locks as a blocked request, "-> FLOCK ... <pid> ...".
    const std::string waiting = " " + std::to_string(started.pid) + " ";
    bool waits = false;
    for (int i = 0; i < 5000 && !waits; ++i) {
      const std::string table = read_file("/proc/locks");
      for (std::size_t at = 0; (at = table.find("->", at)) != std::string::npos; ++at) {
        waits =
            waits || table.substr(at, table.find('\n', at) - at).find(waiting) != std::string::npos;
      }
      usleep(1000);
    }
    EXPECT_TRUE(waits) << "the run never waited for the record";
    EXPECT_TRUE(fs::exists(dir / "a.gb"));
    // It waits before it lists the folder: what comes meanwhile (here b.gb; in life what
    // another run left) is what it lists, with no "Cannot open" for files gone meanwhile.
    write_file(dir / "b.gb", image_of_row(20));
    if (interrupted) {
      kill(started.pid, SIGINT);
    } else {
      close(held);
    }
    const RunResult run = finish_cartwise(started);
    EXPECT_EQ(run.status, interrupted ? 130 : 0);
    EXPECT_EQ(fs::exists(dir / "a.gb"), interrupted);
    EXPECT_EQ(fs::exists(dir / "b.gb"), interrupted);
    const std::string after = record_of(dir.path()).value_or("");
    if (interrupted) {
      EXPECT_EQ(after, earlier);
    } else {
      EXPECT_EQ(after.substr(0, earlier.size()), earlier);
      for (const int row : {10, 20}) {
        const std::string line = crc_text_of_row(row) + "\t" + (row == 10 ? "a" : "b") + ".gb\t" +
                                 row_name(row) + ".gb\n";
        EXPECT_NE(after.find(line), std::string::npos) << after;
      }
    }
  }
}

// What is done with a line of the run undone, by what is in gbren and under the name the
// file had. A rename run has moved "a.gb" to gbren/<row name>.gb; then the case's change.
struct LineCase {
  const char* name;
  // Changes the folder after the rename run; `target` is "gbren/<row name>.gb".
  void (*change)(const fs::path& dir, const std::string& target);
  const char* out;      // what the undo says, "%t" for the target's path, "%l" the record's
  bool put_back;        // a.gb is back and gbren and the record gone
  bool line_stays;      // the record is as the rename run left it
  bool needs_symlinks;  // the case is made of a symbolic link
};

constexpr int CASE_ROW = 77;

const LineCase LINE_CASES[] = {
    {"PutBack", [](const fs::path&, const std::string&) {}, "", true, false, false},
    {"NameItHadTaken",
     [](const fs::path& dir, const std::string&) { write_file(dir / "a.gb", "a new file"); },
     "File a.gb already exists (Original: %t)\n", false, true, false},
    {"OtherContent",
     [](const fs::path& dir, const std::string& target) {
       write_file(dir / target, image_of_row(CASE_ROW + 1));
     },
     "Not undone: %t holds other content\n", false, true, false},
    {"NoImage",
     [](const fs::path& dir, const std::string& target) { write_file(dir / target, "text"); },
     "Not undone: %t holds other content\n", false, true, false},
    {"Folder",
     [](const fs::path& dir, const std::string& target) {
       fs::remove(dir / target);
       fs::create_directory(dir / target);
     },
     "Not undone: %t is a folder\n", false, true, false},
    {"Link",
     [](const fs::path& dir, const std::string& target) {
       fs::rename(dir / target, dir / "elsewhere.gb");
       fs::create_symlink("../elsewhere.gb", dir / target);
     },
     "Not undone: %t is a link\n", false, true, true},
    {"UndoneBeforeAStop",
     [](const fs::path& dir, const std::string& target) { fs::rename(dir / target, dir / "a.gb"); },
     "", true, false, false},
    {"GoneFromGbren",
     [](const fs::path& dir, const std::string& target) { fs::remove(dir / target); },
     "Nothing to put back for a.gb: %t is gone\n", false, false, false},
    {"GoneAndTheNameHoldsAnother",
     [](const fs::path& dir, const std::string& target) {
       fs::remove(dir / target);
       write_file(dir / "a.gb", image_of_row(CASE_ROW + 1));
     },
     "Nothing to put back for a.gb: %t is gone\n", false, false, false},
};

std::string filled(std::string text, const std::string& target) {
  for (std::size_t at; (at = text.find("%t")) != std::string::npos;) {
    text.replace(at, 2, program_path(target));
  }
  for (std::size_t at; (at = text.find("%l")) != std::string::npos;) {
    text.replace(at, 2, program_path(RECORD_PATH));
  }
  return program_text(text);
}

TEST(UndoRun, EachCaseOfALine) {
  for (const LineCase& c : LINE_CASES) {
    SCOPED_TRACE(c.name);
    if (c.needs_symlinks && (windows_program() || !temp_file_system().symbolic_links)) {
      continue;  // Wine shows a Unix symbolic link as what it points to
    }
    TempDir dir;
    write_file(dir / "a.gb", image_of_row(CASE_ROW));
    ASSERT_EQ(run_cartwise(dir.path(), {"rename"}).status, 0);
    const std::string target = "gbren/" + row_name(CASE_ROW) + ".gb";
    const std::string record = record_of(dir.path()).value_or("");
    ASSERT_EQ(read_record(record).size(), 2u);
    c.change(dir.path(), target);
    Tree expected = snapshot(dir.path());

    const RunResult undone = undo(dir.path());
    EXPECT_EQ(undone.status, 0);
    EXPECT_EQ(undone.out, filled(c.out, target));
    EXPECT_EQ(undone.err, UNDO_ERR);
    if (!c.line_stays) {
      // The line leaves, the record with it, and gbren, which that leaves empty.
      expected.erase("gbren");
      expected.erase(target);
    }
    if (c.put_back) {
      expected["a.gb"] = image_of_row(CASE_ROW);
    }
    EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");
    EXPECT_EQ(record_of(dir.path()),
              c.line_stays ? std::optional<std::string>(record) : std::nullopt);
  }
}

// Lines that cannot be read, or that name a file outside the folder, stay with a message,
// and nothing is moved for them; the run's other lines are undone, and the run stays in
// the record with the lines that stayed. Only the newest run is undone, also when runs at
// once have appended their lines in turns.
TEST(UndoRun, LinesEditedByHandAndTurnsOfRuns) {
  if (windows_program()) {
    GTEST_SKIP() << "the record is written by hand in the Linux program's form";
  }
  TempDir dir;
  const std::string a = crc_text_of_row(10);
  const std::string b = crc_text_of_row(20);
  const std::string c = crc_text_of_row(30);
  plant(dir.path(), {{"gbren", "<dir>"},
                     {"gbren/A.gb", image_of_row(10)},
                     {"gbren/B.gb", image_of_row(20)},
                     {"gbren/C.gb", image_of_row(30)},
                     {"outside", "<dir>"}});
  const std::string older = "run\t2024-01-01T00:00:00Z\trename\t1\n" + c + "\tc.gb\tC.gb\n";
  const std::string newer = "run\t2024-01-02T00:00:00Z\tmove\t2\n";
  const std::vector<std::string> stay = {
      "garbage\n",
      a + "\tsub/a.gb\tA.gb\n",
      a + "\ta.gb\t../C.gb\n",
      a + "\t..\tA.gb\n",
      a + "\t.\tA.gb\n",
      a + "\ta.gb\t\n",
      "ABCDEF12\ta.gb\tA.gb\n",  // upper-case digits are not the record's
      a + "\ta\\q.gb\tA.gb\n",   // an escape it never writes
      a + "\ta.gb\tA.gb\textra\n",
  };
  std::string text = older + newer + b + "\tb.gb\tB.gb\n";
  for (const std::string& line : stay) {
    text += line;
  }
  text += older.substr(0, older.find('\n') + 1) + "\n";  // a turn of the older run, empty
  text += newer + a + "\ta.gb\tA.gb\n";                  // the newer run's second turn
  write_file(dir / RECORD_PATH, text);

  const RunResult undone = undo(dir.path());
  EXPECT_EQ(undone.status, 0);
  EXPECT_EQ(undone.err, UNDO_ERR);
  // Newest first, each by its line's number: the first of them is line `first_line`.
  auto said = [&](std::size_t first_line) {
    std::string lines;
    for (std::size_t i = stay.size(); i-- > 0;) {
      const bool outside = i >= 1 && i <= 4;
      lines += "Not undone: line " + std::to_string(first_line + i) + " of gbren/gbmoves.txt " +
               (outside ? "names a file outside the folder" : "cannot be read") + "\n";
    }
    return lines;
  };
  EXPECT_EQ(undone.out, said(5));
  const Tree expected = {{"gbren", "<dir>"},
                         {"gbren/C.gb", image_of_row(30)},
                         {"a.gb", image_of_row(10)},
                         {"b.gb", image_of_row(20)},
                         {"outside", "<dir>"}};
  EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");
  std::string kept = older + newer;
  for (const std::string& line : stay) {
    kept += line;
  }
  kept += older.substr(0, older.find('\n') + 1) + "\n";
  EXPECT_EQ(record_of(dir.path()), kept);

  // Only lines that cannot be put back are left of the newer run: the next undo leaves
  // them, as they are, and the older run after it is not reached.
  EXPECT_EQ(undo(dir.path()).out, said(4));
  EXPECT_EQ(record_of(dir.path()), kept);
}

// A record that is no plain file of its own is never read or replaced by an undo, nor
// appended to by a run, which says once that it cannot write it and moves all the same.
TEST(MoveRecord, NeverThroughALinkOrASecondName) {
  if (windows_program()) {
    GTEST_SKIP() << "the record's links are made on the Linux side";
  }
  const std::string cannot_write = "Cannot write gbren/gbmoves.txt\n";
  for (const bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "second name");
    if (symbolic ? !temp_file_system().symbolic_links : !temp_file_system().hard_links) {
      continue;
    }
    TempDir dir;
    plant(dir.path(), {{"a.gb", image_of_row(10)},
                       {"b.gb", image_of_row(20)},
                       {"gbren", "<dir>"},
                       {"kept.txt", "the user's file\n"}});
    if (symbolic) {
      fs::create_symlink("../kept.txt", dir / RECORD_PATH);
    } else {
      fs::create_hard_link(dir / "kept.txt", dir / RECORD_PATH);
    }
    const RunResult run = run_cartwise(dir.path(), {"rename"});
    EXPECT_EQ(run.err, run_start_text() + cannot_write);
    EXPECT_TRUE(fs::exists(dir / "gbren" / (row_name(10) + ".gb")));
    EXPECT_TRUE(fs::exists(dir / "gbren" / (row_name(20) + ".gb")));
    EXPECT_EQ(read_file(dir / "kept.txt"), "the user's file\n");
    const RunResult undone = undo(dir.path());
    EXPECT_EQ(undone.err, UNDO_ERR + "Cannot open gbren/gbmoves.txt\n");
    EXPECT_EQ(read_file(dir / "kept.txt"), "the user's file\n");
    EXPECT_TRUE(fs::exists(dir / "gbren" / (row_name(10) + ".gb")));
  }
}

// A line that cannot be written, for a full disk (the fault library's ENOSPC), the size
// limit of files, or a record the user may not write, leaves the move as it is, is said
// once a run, and leaves the record as it was, whole.
TEST(MoveRecord, ALineThatCannotBeWrittenIsSaidOnce) {
  if (windows_program()) {
    GTEST_SKIP() << "the faults and limits are those of the Linux program";
  }
  const std::string old_line = crc_text_of_row(90) + "\told.gb\tOld.gb\n";
  const std::string earlier = "run\t2024-01-01T00:00:00Z\trename\t1\n" + old_line;
  enum class Way { kFullDisk, kSizeLimit, kReadOnly };
  for (const Way way : {Way::kFullDisk, Way::kSizeLimit, Way::kReadOnly}) {
    SCOPED_TRACE(static_cast<int>(way));
    if (way == Way::kReadOnly && !temp_file_system().permissions) {
      continue;
    }
    TempDir dir;
    plant(dir.path(), {{"a.gb", image_of_row(10)}, {"b.gb", image_of_row(20)}, {"gbren", "<dir>"}});
    // Long enough that the size limit lets the reports through and stops the record.
    std::string record = earlier;
    while (record.size() < 100000) {
      record += old_line;
    }
    write_file(dir / RECORD_PATH, record);
    RunOptions options;
    if (way == Way::kFullDisk) {
      options.preload = {CARTWISE_FAULT_LIB};
      options.environment = {"CARTWISE_FAULT_ALWAYS=fwrite:ENOSPC"};
    } else if (way == Way::kReadOnly) {
      give_to_unprivileged_user(dir.path());
      give_to_unprivileged_user(dir / "gbren");
      fs::permissions(dir / RECORD_PATH, fs::perms(0444));
      options.unprivileged = true;
    }
    RunResult run;
    if (way == Way::kSizeLimit) {
      // The child takes the limit over from this process, which writes nothing meanwhile.
      rlimit before{};
      getrlimit(RLIMIT_FSIZE, &before);
      const rlimit small{record.size() + 10, before.rlim_max};
      setrlimit(RLIMIT_FSIZE, &small);
      const StartedRun started = start_cartwise(dir.path(), {"rename"}, options);
      setrlimit(RLIMIT_FSIZE, &before);
      run = finish_cartwise(started);
    } else {
      run = run_cartwise(dir.path(), {"rename"}, options);
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, run_start_text() + "Cannot write gbren/gbmoves.txt\n");
    EXPECT_TRUE(fs::exists(dir / "gbren" / (row_name(10) + ".gb")));
    EXPECT_TRUE(fs::exists(dir / "gbren" / (row_name(20) + ".gb")));
    EXPECT_EQ(record_of(dir.path()), record);
  }
}

// The undo is refused beside another mode, as two modes are; "u" and "U" select it.
TEST(UndoRun, IsAModeOfItsOwn) {
  TempDir dir;
  write_file(dir / "a.gb", image_of_row(10));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"undo", "rename"}, {"scan", "U"}, {"list", "u"}}) {
    const RunResult run = run_cartwise(dir.path(), args);
    EXPECT_EQ(run.err, program_text(std::string(USAGE_TEXT) +
                                    "Cannot use more than one of scan,list,rename\n"));
  }
  for (const std::string arg : {"u", "Undo", "UNDO", "unsort"}) {
    const RunResult run = run_cartwise(dir.path(), {arg});
    EXPECT_EQ(run.err, UNDO_ERR + program_text("Nothing to undo: there is no " +
                                               program_path(RECORD_PATH) + "\n"));
  }
  EXPECT_EQ(snapshot(dir.path()), (Tree{{"a.gb", image_of_row(10)}})) << "no report, no log";
}

// A record written by hand (or shipped in a ROM pack) never gives a file a name that no
// run records: only an image's name, never one of the program's own files, whose next run
// would write over it. Each such line stays, with its number, and its file stays in gbren.
TEST(UndoRun, GivesBackOnlyTheNamesOfImages) {
  SKIP_UNLESS(Need::kLinuxMessages) << ", as the record is written by hand in the Linux form";
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"gbhave.txt", "A.gb"}, {"gblog.txt", "B.gb"}, {"gbmiss.txt", "C.gb"},  {"notes.txt", "D.gb"},
      {"x.gbc", "E.gb"},      {"gbren", "F.gb"},     {"a.gb", "gbmoves.txt"}, {"b.gb", "G.txt"},
  };
  Tree planted = {{"gbren", "<dir>"}};
  std::string record = "run\t2024-01-01T00:00:00Z\trename\t1\n";
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const int row = 10 + static_cast<int>(i);
    if (refused[i].second != "gbmoves.txt") {  // the record itself
      planted["gbren/" + refused[i].second] = image_of_row(row);
    }
    record += crc_text_of_row(row) + "\t" + refused[i].first + "\t" + refused[i].second + "\n";
  }
  record += crc_text_of_row(90) + "\tgood.GB\tGood.gb\n";
  planted["gbren/Good.gb"] = image_of_row(90);
  plant(dir.path(), planted);
  write_file(dir / RECORD_PATH, record);

  const RunResult undone = undo(dir.path());
  EXPECT_EQ(undone.status, 0);
  EXPECT_EQ(undone.err, UNDO_ERR);
  std::string said;
  for (std::size_t i = refused.size(); i-- > 0;) {
    said += "Not undone: line " + std::to_string(i + 2) + " of gbren/gbmoves.txt names no image\n";
  }
  EXPECT_EQ(undone.out, said);
  Tree expected = planted;
  expected.erase("gbren/Good.gb");
  expected["good.GB"] = image_of_row(90);
  EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");
  EXPECT_EQ(record_of(dir.path()), record.substr(0, record.rfind(crc_text_of_row(90))));
}

// What undo read is what it moves: a file of gbren replaced, or swapped with another, once
// undo has opened it stays where it is with its line, and the other file is never given the
// image's old name.
TEST(UndoRun, AFileReplacedWhileItIsReadStays) {
  SKIP_UNLESS(Need::kFaultLibrary);
  enum class Change { kReplaced, kSwapped };
  for (const Change change : {Change::kReplaced, Change::kSwapped}) {
    SCOPED_TRACE(change == Change::kReplaced ? "replaced" : "swapped");
    if (change == Change::kSwapped) {
      const TempDir probe;
      write_file(probe / "a", "a");
      write_file(probe / "b", "b");
      if (renameat2(AT_FDCWD, (probe / "a").c_str(), AT_FDCWD, (probe / "b").c_str(),
                    RENAME_EXCHANGE) != 0) {
        continue;  // the file system swaps no names (exFAT)
      }
    }
    TempDir dir;
    const std::string notes = "the user's notes\n";
    write_file(dir / "game.gb", image_of_row(CASE_ROW));
    write_file(dir / "notes.txt", notes);
    ASSERT_EQ(run_cartwise(dir.path(), {"rename"}).status, 0);
    const std::string target = "gbren/" + row_name(CASE_ROW) + ".gb";
    // As the other program leaves it; FUSE keeps the file under undo's read beside it, under
    // a hidden name, only until undo lets it go.
    Tree changed = snapshot(dir.path());
    changed[target] = notes;
    if (change == Change::kReplaced) {
      changed.erase("notes.txt");
    } else {
      changed["notes.txt"] = image_of_row(CASE_ROW);
    }
    const std::string record = record_of(dir.path()).value_or("");
    const fs::path mark = dir.path().parent_path() / (dir.path().filename().string() + ".mark");
    const StartedRun started = start_cartwise(
        dir.path(), {"undo"},
        {.preload = {CARTWISE_FAULT_LIB},
         .environment = {"CARTWISE_FAULT_DELAY=read:300", "CARTWISE_FAULT_MARK=" + mark.string()}});
    // The read that waits is the image's (the record is read through its stream).
    for (int i = 0; i < 5000 && !fs::exists(mark); ++i) {
      usleep(1000);
    }
    ASSERT_TRUE(fs::exists(mark)) << "the undo never read";
    fs::remove(mark);
    if (change == Change::kReplaced) {
      fs::rename(dir / "notes.txt", dir / target);
    } else {
      ASSERT_EQ(renameat2(AT_FDCWD, (dir / "notes.txt").c_str(), AT_FDCWD, (dir / target).c_str(),
                          RENAME_EXCHANGE),
                0);
    }
    const RunResult run = finish_cartwise(started);
    fs::remove(mark);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Not undone: " + target + " changed\n");
    EXPECT_EQ(run.err, UNDO_ERR);
    EXPECT_EQ(describe_differences(snapshot(dir.path()), changed), "");
    EXPECT_FALSE(fs::exists(dir / "game.gb"));
    EXPECT_EQ(record_of(dir.path()), record);
  }
}

// A gbren that is a symbolic link leads to another folder's files and record: an undo
// changes nothing there, and a rename run moves through it as into any gbren but writes no
// record there, saying so once.
TEST(MoveRecord, NeverThroughAGbrenThatIsALink) {
  SKIP_UNLESS(Need::kProgramSeesSymbolicLinks);
  TempDir root;
  fs::create_directories(root / "pack");
  fs::create_directories(root / "other");
  write_file(root / "other" / "mine.gb", image_of_row(10));
  ASSERT_EQ(run_cartwise(root / "other", {"rename"}).status, 0);
  fs::create_directory_symlink("../other/gbren", root / "pack" / "gbren");
  write_file(root / "pack" / "a.gb", image_of_row(20));
  const Tree before = snapshot(root.path());

  const RunResult undone = undo(root / "pack");
  EXPECT_EQ(undone.status, 0);
  EXPECT_EQ(undone.out, "");
  EXPECT_EQ(undone.err, UNDO_ERR + program_text("Nothing to undo: gbren is a link\n"));
  EXPECT_EQ(describe_differences(snapshot(root.path()), before), "");

  const std::string other_record = record_of(root / "other").value_or("");
  const RunResult run = run_cartwise(root / "pack", {"rename"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, run_start_text() + program_text("Cannot write gbren/gbmoves.txt\n"));
  EXPECT_TRUE(fs::exists(root / "other" / "gbren" / (row_name(20) + ".gb")));
  EXPECT_EQ(record_of(root / "other"), other_record);
}

// Every run opens with a line of its own, the same second and process id or not, and an
// undo takes back one run, not every run that shares the others' fields.
TEST(MoveRecord, EachRunOpensWithALineOfItsOwn) {
  TempDir dir;
  write_file(dir / "a.gb", image_of_row(10));
  ASSERT_EQ(run_cartwise(dir.path(), {"rename"}).status, 0);
  write_file(dir / "b.gb", image_of_row(20));
  ASSERT_EQ(run_cartwise(dir.path(), {"rename"}).status, 0);
  std::string text = record_of(dir.path()).value_or("");
  if (windows_program()) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  }
  std::vector<std::string> opening;
  for (std::size_t at = 0; (at = text.find("run\t", at)) != std::string::npos; ++at) {
    opening.push_back(text.substr(at, text.find('\n', at) - at));
  }
  ASSERT_EQ(opening.size(), 2u) << text;
  for (const std::string& line : opening) {
    const std::string token = line.substr(line.rfind('\t') + 1);
    EXPECT_EQ(token.size(), 16u) << line;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << line;
  }
  EXPECT_NE(opening[0], opening[1]);

  if (!windows_program()) {
    // Two runs of one second and one process id, as two containers' first processes write
    // them: only the newer is undone.
    TempDir twins;
    plant(twins.path(),
          {{"gbren", "<dir>"}, {"gbren/A.gb", image_of_row(10)}, {"gbren/B.gb", image_of_row(20)}});
    const std::string run = "run\t2026-05-01T10:00:00Z\trename\t1\t";
    const std::string older = run + "00000000000000aa\n" + crc_text_of_row(10) + "\ta.gb\tA.gb\n";
    write_file(twins / RECORD_PATH,
               older + run + "00000000000000bb\n" + crc_text_of_row(20) + "\tb.gb\tB.gb\n");
    EXPECT_EQ(undo(twins.path()).err, UNDO_ERR);
    EXPECT_TRUE(fs::exists(twins / "b.gb"));
    EXPECT_TRUE(fs::exists(twins / "gbren" / "A.gb"));
    EXPECT_EQ(record_of(twins.path()), older);
  }
}

// An empty record, as a run killed before its first line leaves it, is removed by an undo,
// and gbren with it when that leaves gbren empty; a run stopped by a signal before its
// first line leaves none.
TEST(MoveRecord, NoEmptyRecordIsLeft) {
  for (const bool alone : {true, false}) {
    TempDir dir;
    plant(dir.path(), {{"gbren", "<dir>"}, {RECORD_PATH, ""}});
    if (!alone) {
      write_file(dir / "gbren" / "mine.txt", "kept");
    }
    const RunResult undone = undo(dir.path());
    EXPECT_EQ(undone.err, UNDO_ERR + program_text("Nothing to undo: " + program_path(RECORD_PATH) +
                                                  " records no run\n"));
    const Tree left = alone ? Tree{} : Tree{{"gbren", "<dir>"}, {"gbren/mine.txt", "kept"}};
    EXPECT_EQ(snapshot(dir.path()), left);
  }
  SKIP_UNLESS(Need::kFaultLibrary);
  // Both images meet a taken target, so that the record is held and still empty when the
  // second is read; the run is stopped then.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    const Tree planted = {{"a.gb", image_of_row(10)},
                          {"b.gb", image_of_row(20)},
                          {"gbren", "<dir>"},
                          {"gbren/" + row_name(10) + ".gb", "taken"},
                          {"gbren/" + row_name(20) + ".gb", "taken"}};
    plant(dir.path(), planted);
    const fs::path mark = dir.path().parent_path() / (dir.path().filename().string() + ".mark");
    const StartedRun started = start_cartwise(
        dir.path(), {"rename"},
        {.preload = {CARTWISE_FAULT_LIB},
         .environment = {"CARTWISE_FAULT_DELAY=read:200", "CARTWISE_FAULT_MARK=" + mark.string()}});
    // One read of each image: the second that waits is the second image's.
    for (int reads = 0; reads < 2; ++reads) {
      for (int i = 0; i < 5000 && !fs::exists(mark); ++i) {
        usleep(1000);
      }
      ASSERT_TRUE(fs::exists(mark)) << "the run never read";
      fs::remove(mark);
    }
    kill(started.pid, signal_number);
    const RunResult run = finish_cartwise(started);
    EXPECT_EQ(run.status, 128 + signal_number);
    EXPECT_EQ(describe_differences(snapshot(dir.path()), planted), "");
  }
}

// A file of gbren that undo cannot open is said once, with its gbren, and its line stays.
TEST(UndoRun, AFileItCannotOpenIsSaidOnce) {
  SKIP_UNLESS(Need::kRefusingModes);
  TempDir dir;
  write_file(dir / "a.gb", image_of_row(CASE_ROW));
  ASSERT_EQ(run_cartwise(dir.path(), {"rename"}).status, 0);
  const std::string target = "gbren/" + row_name(CASE_ROW) + ".gb";
  const std::string record = record_of(dir.path()).value_or("");
  give_to_unprivileged_user(dir.path());
  give_to_unprivileged_user(dir / "gbren");
  give_to_unprivileged_user(dir / RECORD_PATH);
  fs::permissions(dir / target, fs::perms::none);
  const RunResult undone = run_cartwise(dir.path(), {"undo"}, {.unprivileged = true});
  EXPECT_EQ(undone.status, 0);
  EXPECT_EQ(undone.out, "");
  EXPECT_EQ(undone.err, UNDO_ERR + "Cannot open " + target + "\n");
  EXPECT_FALSE(fs::exists(dir / "a.gb"));
  EXPECT_EQ(record_of(dir.path()), record);
}

// Files that a run inside gbren moved on are not forgotten by an undo in the folder: their
// lines stay until the undo inside gbren has put them back, and either order of the undos
// gives every name back.
TEST(UndoRun, FilesMovedOnByARunInsideGbren) {
  for (const bool inside_first : {false, true}) {
    SCOPED_TRACE(inside_first ? "inside gbren first" : "the folder first");
    TempDir dir;
    const Tree before = {{"a.gb", image_of_row(10)}, {"b.gb", image_of_row(20)}};
    plant(dir.path(), before);
    ASSERT_EQ(run_cartwise(dir.path(), {"rename"}).status, 0);
    ASSERT_EQ(run_cartwise(dir / "gbren", {"rename"}).status, 0);
    ASSERT_TRUE(fs::exists(dir / "gbren" / "gbren" / (row_name(10) + ".gb")));
    if (!inside_first) {
      const std::string record = record_of(dir.path()).value_or("");
      const RunResult undone = undo(dir.path());
      EXPECT_EQ(undone.err, UNDO_ERR);
      std::set<std::string> said;
      std::size_t start = 0;
      for (std::size_t end; (end = undone.out.find('\n', start)) != std::string::npos;
           start = end + 1) {
        said.insert(undone.out.substr(start, end - start + 1));
      }
      std::set<std::string> expected;
      for (const int row : {10, 20}) {
        expected.insert(
            program_text("Not undone: " + program_path("gbren/" + row_name(row) + ".gb") +
                         " was moved on by a run inside gbren: undo there first\n"));
      }
      EXPECT_EQ(said, expected);
      EXPECT_EQ(record_of(dir.path()), record);
    }
    EXPECT_EQ(undo(dir / "gbren").status, 0);
    EXPECT_EQ(undo(dir.path()).out, "");
    const Tree after = snapshot(dir.path());
    for (const auto& [name, bytes] : before) {
      EXPECT_EQ(after.count(name) != 0 ? after.at(name) : "<none>", bytes) << name;
    }
  }
}

}  // namespace
