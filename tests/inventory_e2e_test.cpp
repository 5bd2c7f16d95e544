// Inventory runs of the built binary: the table of every entry of the folder and of gbren,
// each status with its CRC-32 and dump, the rename column held against what a rename run
// right after does, names with hidden bytes, and a folder left exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/collection_check.h"
#include "support/test_support.h"

namespace {

using namespace testing_support;

using Tree = std::map<std::string, std::string>;

constexpr int ROW_A = 100;
constexpr int ROW_B = 200;
constexpr int ROW_C = 300;
constexpr int ROW_D = 400;

const char* const HEADER = "name\tcrc32\tstatus\tdump\trename\n";

std::uint32_t unknown_crc(std::uint32_t seed) {
  std::uint32_t crc = 0x1ee70000u + seed;
  while (first_row_of(crc) >= 0) {
    crc += 0x10000u;
  }
  return crc;
}

std::string hex(std::uint32_t crc) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(crc));
  return digits;
}

// A row of the table as the Linux program writes it, from UTF-8 names: the name (under
// gbren when `in_gbren`), the CRC-32 text, the status, the dump row (-1: none) and the name
// in gbren a rename gives it ("": it stays).
struct Row {
  std::string name;
  bool in_gbren;
  std::string crc;
  std::string status;
  int dump;
  std::string rename;
};

std::string in_gbren(const std::string& name) {
  return program_path("gbren/") + record_escape(name);
}

// The table as the tested program writes it, its rows in the order given.
std::string table(const std::vector<Row>& rows) {
  std::string text = HEADER;
  for (const Row& row : rows) {
    text += (row.in_gbren ? in_gbren(row.name) : record_escape(row.name)) + "\t" + row.crc + "\t" +
            row.status + "\t" + (row.dump >= 0 ? record_escape(row_name(row.dump)) : "") + "\t" +
            (row.rename.empty() ? "" : in_gbren(row.rename)) + "\n";
  }
  return program_text(text);
}

// The rows of `rows` in the order the program lists their folders: the folder's, then
// gbren's.
std::vector<Row> in_listing_order(const fs::path& dir, const std::vector<Row>& rows) {
  std::vector<Row> ordered;
  for (const bool gbren : {false, true}) {
    if (gbren && !fs::is_directory(dir / "gbren")) {
      break;
    }
    for (const std::string& name : listing_order(gbren ? dir / "gbren" : dir)) {
      for (const Row& row : rows) {
        if (row.in_gbren == gbren && row.name == name) {
          ordered.push_back(row);
        }
      }
    }
  }
  return ordered;
}

std::string start_text() {
  return program_text(std::string(BANNER_TEXT) + "Scanning '" + program_path("./*") + "' ...\n");
}

std::string gbren_scan_text() {
  return program_text("Scanning '" + program_path("gbren/*") + "' ...\n");
}

// Each entry's kind, size, mode and modification and change times, and each file's bytes:
// what any write, move, new name or change of mode would change.
std::map<std::string, std::string> state_of_tree(const fs::path& dir) {
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat status {};
    lstat(entry.path().c_str(), &status);
    const std::string relative = fs::relative(entry.path(), dir).string();
    // A folder's size is not its entries' (ntfs-3g gives 0 now and then): left out.
    state[relative] =
        std::to_string(status.st_mode) + " " +
        std::to_string(S_ISDIR(status.st_mode) ? 0 : status.st_size) + " " +
        std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + " " +
        std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec);
    if (S_ISREG(status.st_mode)) {
      state[relative] += " " + read_file(entry.path());
    }
  }
  struct stat status {};
  lstat(dir.c_str(), &status);
  state["."] = std::to_string(status.st_mode) + " " + std::to_string(status.st_mtim.tv_nsec);
  return state;
}

// Every status, each with its CRC-32 and dump; the program's own files left out; every
// message about a file on the error stream, the table alone on the output stream.
TEST(InventoryRun, EveryStatusWithItsCrcAndDump) {
  TempDir dir;
  const bool links = why_lacking(Need::kProgramSeesSymbolicLinks).empty();
  const bool refusing = why_lacking(Need::kRefusingModes).empty();
  const std::uint32_t unknown = unknown_crc(1);
  plant(dir.path(), {
                        {"first.gb", forge_image(1024, row_crc(ROW_A), true, 1)},
                        {"second.gb", forge_image(2048, row_crc(ROW_A), true, 2)},
                        {"first.sav", "the first one's save"},
                        {"orphan.srm", "a save of no image"},
                        {"held too.gb", forge_image(1024, row_crc(ROW_B), true, 3)},
                        {"unknown.gb", forge_image(1024, unknown, true, 4)},
                        {"no logo.gb", forge_image(1024, 0x00c0ffeeu, false, 5)},
                        {"small.gb", std::string(16, 'x')},
                        {"large.gb", std::string(1049600, 'x')},
                        {"game.gbc", forge_image(1024, row_crc(ROW_C), true, 6)},
                        {"roms.zip", "PK"},
                        {"sub", "<dir>"},
                        {"folder.gb", "<dir>"},
                        {"gbhave.txt", "an earlier report"},
                        {"gbmiss.txt", "an earlier report"},
                        {"gblog.txt", "an earlier log"},
                        {"gbren", "<dir>"},
                        {"gbren/held.gb", forge_image(1024, row_crc(ROW_B), true, 7)},
                        {"gbren/held copy.gb", forge_image(4096, row_crc(ROW_B), true, 8)},
                        {"gbren/held.sav", "its save"},
                        {"gbren/notes.txt", "notes"},
                        {"gbren/gbmoves.txt", "run\t2027-01-01T00:00:00Z\trename\t1\n"},
                        {"gbren/gbhave.txt", "a report of a run in gbren"},
                    });
  std::vector<Row> rows = {
      {"first.sav", false, "", "save", ROW_A, ""},
      {"orphan.srm", false, "", "other", -1, ""},
      {"held too.gb", false, hex(row_crc(ROW_B)), "copy", ROW_B, row_name(ROW_B) + ".gb"},
      {"unknown.gb", false, hex(unknown), "unknown", -1, ""},
      {"no logo.gb", false, "", "not-gb", -1, ""},
      {"small.gb", false, "", "size", -1, ""},
      {"large.gb", false, "", "size", -1, ""},
      {"game.gbc", false, "", "other", -1, ""},
      {"roms.zip", false, "", "other", -1, ""},
      {"sub", false, "", "other", -1, ""},
      {"folder.gb", false, "", "other", -1, ""},
      {"held.gb", true, hex(row_crc(ROW_B)), "", ROW_B, ""},
      {"held copy.gb", true, hex(row_crc(ROW_B)), "", ROW_B, ""},
      {"held.sav", true, "", "save", ROW_B, ""},
      {"notes.txt", true, "", "other", -1, ""},
  };
  // The first of the two copies of ROW_A in the folder's order is known and gets the name;
  // the save follows first.gb when first.gb is the one.
  const std::vector<std::string> order = listing_order(dir.path());
  const bool first_first = std::find(order.begin(), order.end(), "first.gb") <
                           std::find(order.begin(), order.end(), "second.gb");
  rows.push_back({"first.gb", false, hex(row_crc(ROW_A)), first_first ? "known" : "copy", ROW_A,
                  first_first ? row_name(ROW_A) + ".gb" : ""});
  rows.push_back({"second.gb", false, hex(row_crc(ROW_A)), first_first ? "copy" : "known", ROW_A,
                  first_first ? "" : row_name(ROW_A) + ".gb"});
  if (first_first) {
    rows[0].rename = row_name(ROW_A) + ".sav";
  }
  const std::vector<std::string> gbren_order = listing_order(dir / "gbren");
  const bool held_first = std::find(gbren_order.begin(), gbren_order.end(), "held.gb") <
                          std::find(gbren_order.begin(), gbren_order.end(), "held copy.gb");
  rows[11].status = held_first ? "known" : "copy";
  rows[12].status = held_first ? "copy" : "known";
  std::map<std::string, std::string> said;  // by name, what the run says of it
  said["no logo.gb"] = "NOT IN .GB FORMAT --> no logo.gb\n";
  if (links) {
    fs::create_symlink("first.gb", dir / "link.gb");
    fs::create_symlink("nowhere.gb", dir / "dangling.gb");
    fs::create_symlink("first.sav", dir / "link.sav");
    rows.push_back({"link.gb", false, hex(row_crc(ROW_A)), "link", -1, ""});
    rows.push_back({"dangling.gb", false, "", "unreadable", -1, ""});
    rows.push_back({"link.sav", false, "", "other", -1, ""});
    said["dangling.gb"] = "Cannot open dangling.gb\n";
  }
  if (refusing) {
    write_file(dir / "locked.gb", forge_image(1024, row_crc(ROW_C), true, 9));
    fs::permissions(dir / "locked.gb", fs::perms::none);
    rows.push_back({"locked.gb", false, "", "unreadable", -1, ""});
    said["locked.gb"] = "Cannot open locked.gb\n";
  }
  const auto before = state_of_tree(dir.path());

  const RunResult run = run_cartwise(dir.path(), {"inventory"}, {.unprivileged = refusing});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, table(in_listing_order(dir.path(), rows)));
  std::string err = start_text();
  for (const std::string& name : listing_order(dir.path())) {
    err += program_text(said[name]);
  }
  EXPECT_EQ(run.err, err + gbren_scan_text());
  EXPECT_EQ(state_of_tree(dir.path()), before);
}

// The fields of a table's or a record's lines, without their line ends.
std::vector<std::vector<std::string>> fields_of(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
      fields.push_back(line.substr(from, tab - from));
    }
    fields.push_back(line.substr(from));
    lines.push_back(fields);
  }
  return lines;
}

// Random collections of copies, unknown images, saves of every ending, targets and save
// targets taken in gbren beforehand and saves that are links: the rename column holds
// exactly the moves that a rename run right after records, save lines included, and the
// inventory changes nothing.
TEST(InventoryRun, RenameColumnIsWhatARenameRunDoes) {
  const bool links = why_lacking(Need::kProgramSeesSymbolicLinks).empty();
  const int rows[] = {ROW_A, ROW_B, ROW_C, ROW_D};
  const char* const endings[] = {".sav", ".SRM", ".rtc", ".gb.sav"};
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto pick = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    TempDir dir;
    Tree tree = {{"gbren", "<dir>"}};
    const unsigned files = 6 + pick(8);
    for (unsigned i = 0; i < files; ++i) {
      const std::string stem = "rom " + std::to_string(i);
      const bool known = pick(4) != 0;
      const std::uint32_t crc = known ? row_crc(rows[pick(4)]) : unknown_crc(seed * 16 + i);
      tree[stem + (pick(3) == 0 ? ".GB" : ".gb")] =
          forge_image(1024 * (1 + pick(3)), crc, true, seed * 100 + i);
      if (pick(2) == 0) {
        tree[stem + endings[pick(4)]] = "save of " + stem;
      }
    }
    for (const int row : rows) {
      if (pick(4) == 0) {
        tree["gbren/" + row_name(row) + ".gb"] = "taken beforehand";
      } else if (pick(3) == 0) {
        tree["gbren/" + row_name(row) + endings[pick(4)]] = "a save taken beforehand";
      }
    }
    plant(dir.path(), tree);
    if (links && seed % 3 == 0) {
      write_file(dir / "elsewhere", "a save elsewhere");
      fs::remove(dir / "rom 0.sav");
      fs::create_symlink("elsewhere", dir / "rom 0.sav");
    }
    const auto before = state_of_tree(dir.path());

    const RunResult inventory = run_cartwise(dir.path(), {"inventory"});
    EXPECT_EQ(inventory.status, 0);
    EXPECT_EQ(state_of_tree(dir.path()), before);
    std::set<std::pair<std::string, std::string>> planned;
    std::size_t lines = 0;
    for (const auto& fields : fields_of(inventory.out)) {
      ASSERT_EQ(fields.size(), 5u) << inventory.out;
      if (lines++ != 0 && !fields[4].empty()) {
        const std::string lead = program_path("gbren/");
        ASSERT_EQ(fields[4].substr(0, lead.size()), lead);
        planned.insert({fields[0], fields[4].substr(lead.size())});
      }
    }
    // The header, every entry of the folder but gbren, every entry of gbren.
    EXPECT_EQ(lines, 1 + listing_order(dir.path()).size() - 1 + listing_order(dir / "gbren").size())
        << inventory.out;

    const RunResult rename = run_cartwise(dir.path(), {"rename"});
    EXPECT_EQ(rename.status, 0);
    std::set<std::pair<std::string, std::string>> moved;
    for (const auto& fields : fields_of(record_of(dir.path()).value_or(""))) {
      if (fields.size() == 3) {
        moved.insert({fields[1], fields[2]});
      }
    }
    EXPECT_EQ(planned, moved) << inventory.out << rename.out << rename.err;
  }
}

// Names with letters beyond ASCII, in the names of files and of dumps (row 134, "Otto's
// Ottifanten (E)" with an acute accent), and, where a name can hold them, a tab, a line end,
// a backslash and a delete byte: written with the record's escapes, in every column they
// stand in.
TEST(InventoryRun, HiddenBytesAreWrittenWithTheRecordsEscapes) {
  TempDir dir;
  std::vector<std::string> names = {"caf\xc3\xa9.gb"};
  if (why_lacking(Need::kControlByteNames).empty()) {
    names.insert(names.end(), {"tab\there.gb", "line\nend.gb", "del\x7f.gb"});
  }
  if (!windows_program()) {
    names.push_back("back\\slash.gb");
  }
  keep_names_it_holds(names);
  std::vector<Row> rows;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int row = i == 0 ? 134 : 10 + static_cast<int>(i);
    write_file(dir / names[i], forge_image(1024, row_crc(row), true, static_cast<unsigned>(i)));
    rows.push_back({names[i], false, hex(row_crc(row)), "known", first_row_of(row_crc(row)),
                    row_name(first_row_of(row_crc(row))) + ".gb"});
  }
  // A save of the last of them, hidden bytes and all where it has them.
  const std::string save = names.back().substr(0, names.back().size() - 3) + ".sav";
  const int save_row =
      first_row_of(row_crc(names.size() == 1 ? 134 : 10 + static_cast<int>(names.size() - 1)));
  write_file(dir / save, "a save");
  rows.push_back({save, false, "", "save", save_row, row_name(save_row) + ".sav"});
  const RunResult run = run_cartwise(dir.path(), {"i"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, table(in_listing_order(dir.path(), rows)));
  EXPECT_EQ(run.err, start_text());
}

// A folder and gbren that the user may read but not write: the whole table, nothing
// written or changed, no gbren made where there is none.
TEST(InventoryRun, ReadOnlyFolderIsReadWholeAndLeftAsItWas) {
  SKIP_UNLESS(Need::kRefusingModes);
  for (const bool with_gbren : {false, true}) {
    SCOPED_TRACE(with_gbren ? "with gbren" : "without gbren");
    TempDir dir;
    plant(dir.path(), {{"a.gb", forge_image(1024, row_crc(ROW_A), true, 1)},
                       {"a.sav", "its save"},
                       {"b.gb", forge_image(1024, row_crc(ROW_B), true, 2)}});
    std::vector<Row> rows = {
        {"a.gb", false, hex(row_crc(ROW_A)), "known", ROW_A, row_name(ROW_A) + ".gb"},
        {"a.sav", false, "", "save", ROW_A, row_name(ROW_A) + ".sav"},
        {"b.gb", false, hex(row_crc(ROW_B)), "copy", ROW_B, row_name(ROW_B) + ".gb"}};
    if (with_gbren) {
      fs::create_directory(dir / "gbren");
      write_file(dir / "gbren" / "b.gb", forge_image(1024, row_crc(ROW_B), true, 3));
      rows.push_back({"b.gb", true, hex(row_crc(ROW_B)), "known", ROW_B, ""});
      fs::permissions(dir / "gbren", fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    } else {
      rows[2].status = "known";
    }
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const auto before = state_of_tree(dir.path());
    const RunResult run = run_cartwise(dir.path(), {"Inventory"}, {.unprivileged = true});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, table(in_listing_order(dir.path(), rows)));
    EXPECT_EQ(run.err, start_text() + (with_gbren ? gbren_scan_text() : ""));
    EXPECT_EQ(state_of_tree(dir.path()), before);
    fs::permissions(dir.path(), fs::perms::owner_all);
    if (with_gbren) {
      fs::permissions(dir / "gbren", fs::perms::owner_all);
    }
  }
}

// A gbren that is a link to a folder is read as that folder; one that cannot be listed is
// said, and then no table is written, as its known and copy statuses could be untrue.
TEST(InventoryRun, LinkedGbrenIsReadAndAnUnlistableOneIsSaid) {
  SKIP_UNLESS(Need::kProgramSeesSymbolicLinks);
  TempDir dir;
  plant(dir.path(), {{"a.gb", forge_image(1024, row_crc(ROW_A), true, 1)},
                     {"elsewhere", "<dir>"},
                     {"elsewhere/a.gb", forge_image(1024, row_crc(ROW_A), true, 2)}});
  fs::create_symlink("elsewhere", dir / "gbren");
  std::vector<Row> rows = {
      {"a.gb", false, hex(row_crc(ROW_A)), "copy", ROW_A, row_name(ROW_A) + ".gb"},
      {"elsewhere", false, "", "other", -1, ""},
      {"a.gb", true, hex(row_crc(ROW_A)), "known", ROW_A, ""}};
  const RunResult run = run_cartwise(dir.path(), {"inventory"});
  EXPECT_EQ(run.out, table(in_listing_order(dir.path(), rows)));
  EXPECT_EQ(run.err, start_text() + gbren_scan_text());

  fs::remove(dir / "gbren");
  fs::create_symlink("nowhere", dir / "gbren");
  const RunResult unlisted = run_cartwise(dir.path(), {"inventory"});
  EXPECT_EQ(unlisted.out, "");
  EXPECT_EQ(unlisted.err, start_text() + gbren_scan_text() + program_text("Cannot open gbren\n"));
}

}  // namespace
