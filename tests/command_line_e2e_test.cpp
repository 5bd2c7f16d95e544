// The command line of the built binary: which run each argument list selects, told apart
// by what the run leaves in a folder with one recognised and one unknown image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using namespace testing_support;

// Every outcome here ends with exit status 0, so a run is told apart by its output streams and the
// files it leaves, never by its status.
enum class Run { kUsage, kRefused, kScan, kRename, kMove, kList, kInventory };

struct Case {
  std::vector<std::string> args;
  Run run;
};

// Zero-based index into table_rows(), shared by the forged image, the reports and the expected
// target name.
constexpr int KNOWN_ROW = 3;                    // "fc2556a0 Aretha (jap)"
constexpr std::uint32_t UNKNOWN = 0x0badf00du;  // in no row of the table
const std::string PROGRESS = progress_text();
const std::string REFUSAL = "Cannot use more than one of scan,list,rename\n";

// The brackets make empty arguments visible in a failure trace: no arguments give "args:", one
// empty argument gives "args: []".
std::string join(const std::vector<std::string>& args) {
  std::string text = "args:";
  for (const auto& arg : args) {
    text += " [" + arg + "]";
  }
  return text;
}

// For 0x0badf00d and "unknown" this gives "0badf00d unknown" in double quotes, then a comma and a
// newline. The buffer holds eight digits and the terminator; the cast makes the argument match %lx
// whatever type std::uint32_t is.
std::string log_line(std::uint32_t crc, const std::string& stem) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08lx", static_cast<unsigned long>(crc));
  return "\"" + std::string(digits) + " " + stem + "\",\n";
}

// The two reports of a run that found the one recognised image.
std::map<std::string, std::string> reports() {
  // The counts are literals while the loop follows table_rows(), so a change in the table's size
  // needs both headings edited by hand.
  std::string missing = " You are missing 1551 of 1552 known GameBoy ROMS\n\n";
  for (int row = 0; row < static_cast<int>(table_rows().size()); ++row) {
    if (row != KNOWN_ROW) {
      missing += row_name(row) + "\n";
    }
  }
  return {{"gbmiss.txt", program_text(missing)},
          {"gbhave.txt", program_text(" You have 1 of 1552 known GameBoy Mono ROMS\n\n" +
                                      row_name(KNOWN_ROW) + "\n")}};
}

TEST(CommandLine, EachArgumentListSelectsItsRun) {
  // The rows pin down that a word's first letter selects the run in either case ("sort" scans),
  // that unrecognised words are passed over beside a valid one, that repeats are harmless, and
  // that rename with move is a move in either order, while other mixes are refused.
  const Case cases[] = {
      {{}, Run::kUsage},
      {{""}, Run::kUsage},
      {{"-scan"}, Run::kUsage},
      {{"/s"}, Run::kUsage},
      {{"help"}, Run::kUsage},
      {{"x", "-l", "?"}, Run::kUsage},
      {{"scan"}, Run::kScan},
      {{"Scan"}, Run::kScan},
      {{"SCAN"}, Run::kScan},
      {{"s"}, Run::kScan},
      {{"sort"}, Run::kScan},
      {{"scan", "scan"}, Run::kScan},
      {{"", "scan"}, Run::kScan},
      {{"scan", ""}, Run::kScan},
      {{"rename"}, Run::kRename},
      {{"R"}, Run::kRename},
      {{"move"}, Run::kMove},
      {{"Move"}, Run::kMove},
      {{"rename", "move"}, Run::kMove},
      {{"move", "rename"}, Run::kMove},
      {{"list"}, Run::kList},
      {{"LIST"}, Run::kList},
      {{"x", "list"}, Run::kList},
      {{"list", "list"}, Run::kList},
      {{"list", "move"}, Run::kRefused},
      {{"move", "list"}, Run::kRefused},
      {{"list", "rename"}, Run::kRefused},
      {{"scan", "rename"}, Run::kRefused},
      {{"scan", "move"}, Run::kRefused},
      {{"scan", "list"}, Run::kRefused},
      {{"Rename", "Scan"}, Run::kRefused},
      {{"scan", "rename", "list"}, Run::kRefused},
      {{"inventory"}, Run::kInventory},
      {{"I"}, Run::kInventory},
      {{"inventory", "inventory"}, Run::kInventory},
      {{"inventory", "list"}, Run::kRefused},
      {{"rename", "i"}, Run::kRefused},
      {{"undo", "Inventory"}, Run::kRefused},
  };
  const std::string known_image = forge_image(32768, row_crc(KNOWN_ROW), true, 1);
  const std::string unknown_image = forge_image(32768, UNKNOWN, true, 2);
  const std::string banner_and_progress = std::string(BANNER_TEXT) + PROGRESS;

  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.args));
    // A fresh folder per case keeps one run's log, reports or "gbren" out of the next case's
    // snapshot.
    TempDir dir;
    write_file(dir / "known.gb", known_image);
    write_file(dir / "unknown.gb", unknown_image);
    const std::map<std::string, std::string> before = snapshot(dir.path());
    // Expectations start from the untouched folder, so usage, refused and inventory runs, which
    // add nothing below, must leave it exactly as it was.
    std::map<std::string, std::string> after = before;
    std::string err = banner_and_progress;
    std::string out;
    switch (c.run) {
      case Run::kUsage:
        err = USAGE_TEXT;
        break;
      case Run::kRefused:
        err = std::string(USAGE_TEXT) + REFUSAL;
        break;
      case Run::kScan:
        // The order is read before the run starts, while the folder holds just the two images.
        // Both get a log line, recognised or not; dropping three characters turns "known.gb" into
        // "known".
        for (const std::string& name : listing_order(dir.path())) {
          after["gblog.txt"] += program_text(log_line(
              name == "known.gb" ? row_crc(KNOWN_ROW) : UNKNOWN, name.substr(0, name.size() - 3)));
        }
        break;
      case Run::kRename:
        after.erase("known.gb");
        after["gbren"] = "<dir>";
        after["gbren/" + row_name(KNOWN_ROW) + ".gb"] = known_image;
        // merge() adds only keys that are absent; neither report is in the folder beforehand, so
        // both go in.
        after.merge(reports());
        break;
      case Run::kMove:
        after.erase("known.gb");
        after["gbren"] = "<dir>";
        // Unlike a rename, a move keeps the file's own name under "gbren"; the reports are the
        // same.
        after["gbren/known.gb"] = known_image;
        after.merge(reports());
        break;
      case Run::kList:
        after.merge(reports());
        break;
      case Run::kInventory:
        // The table alone on the output stream; nothing written.
        err = std::string(BANNER_TEXT) + "Scanning '" + program_path("./*") + "' ...\n";
        out = "name\tcrc32\tstatus\tdump\trename\n";
        for (const std::string& name : listing_order(dir.path())) {
          // An unknown image still fills five columns, the last two empty, hence the two tabs
          // before its newline.
          out += name == "known.gb" ? "known.gb\tfc2556a0\tknown\t" + row_name(KNOWN_ROW) + "\t" +
                                          program_path("gbren/") + row_name(KNOWN_ROW) + ".gb\n"
                                    : "unknown.gb\t0badf00d\tunknown\t\t\n";
        }
        break;
    }

    const RunResult run = run_cartwise(dir.path(), c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, program_text(out));
    EXPECT_EQ(run.err, program_text(err));
    // Whole-map equality also catches stray, missing or altered files.
    EXPECT_EQ(snapshot(dir.path()), after);
  }
}

}  // namespace
