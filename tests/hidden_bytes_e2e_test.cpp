// A name with a newline or a terminal escape in it is shown with those bytes as '?' in every
// message and in gblog.txt, and the file is still opened, moved and named by its real name.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

using Tree = std::map<std::string, std::string>;

const std::string RED = "e\x1b[31m.gb";   // an escape sequence that turns a terminal red
const std::string NEWLINE = "n\n.gb";     // a newline that would forge a line of its own
const std::string NOT_IMAGE = "x\ny.gb";  // a newline in a file that is no image
const std::string ACE = "gbren/Ace Striker (jap) (Bad Dump).gb";  // row 0's target

// A name as every message and log line shows it.
std::string shown(const std::string& name) {
  std::string text = name;
  for (char& ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7f) {
      ch = '?';
    }
  }
  return text;
}

std::string log_line(std::uint32_t crc, const std::string& name) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", crc);
  return "\"" + std::string(hex) + " " + shown(name.substr(0, name.size() - 3)) + "\",\n";
}

TEST(HiddenBytes, ShownAsQuestionMarksInEveryRunAndHandledByTheRealName) {
  SKIP_UNLESS(Need::kControlByteNames);
  for (const std::string mode : {"scan", "rename", "move", "list"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    // Both images are of row 0: in a rename run the second meets the first's target.
    Tree before = {
        {RED, forge_image(1024, row_crc(0), true, 1)},
        {NEWLINE, forge_image(1024, row_crc(0), true, 2)},
        {NOT_IMAGE, "a text file, long enough to be looked at\n"},
    };
    if (mode == "move") {
      before["gbren"] = "<dir>";
      before["gbren/" + NEWLINE] = "taken";  // the move of NEWLINE finds its target taken
    }
    try {
      plant(dir.path(), before);
    } catch (const std::runtime_error& error) {  // exFAT, for one, refuses such names
      GTEST_SKIP() << "the temporary file system refuses names with control characters: "
                   << error.what();
    }

    std::string out;
    std::string log;
    std::vector<std::string> images;
    for (const std::string& name : listing_order(dir.path())) {
      if (name == NOT_IMAGE) {
        out += "NOT IN .GB FORMAT --> " + shown(NOT_IMAGE) + "\n";
      } else if (name == RED || name == NEWLINE) {
        images.push_back(name);
        log += log_line(row_crc(0), name);
        if (mode == "rename" && images.size() == 2) {
          out += "File " + ACE + " already exists (Original: ./" + shown(name) + ")\n";
        } else if (mode == "move" && name == NEWLINE) {
          out += "File gbren/" + shown(NEWLINE) + " already exists (Original: ./" + shown(NEWLINE) +
                 ")\n";
        }
      }
    }
    ASSERT_EQ(images.size(), 2u);

    Tree expected = before;
    if (mode == "scan") {
      expected["gblog.txt"] = log;
    } else {
      expected["gbmiss.txt"] = missing_report({0});
      expected["gbhave.txt"] = have_report({0});
    }
    if (mode == "rename") {
      expected.erase(images[0]);
      expected["gbren"] = "<dir>";
      expected[ACE] = before.at(images[0]);
    } else if (mode == "move") {
      expected.erase(RED);
      expected["gbren/" + RED] = before.at(RED);  // under its real name
    }

    const RunResult run = run_cartwise(dir.path(), {mode});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, run_start_text());
    EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");
  }
}

// A file that cannot be opened or read is named with '?' too, on the standard error stream.
TEST(HiddenBytes, ShownInTheErrorStreamsMessages) {
  SKIP_UNLESS(Need::kControlByteNames);
  SKIP_UNLESS(Need::kSymbolicLinks);
  TempDir dir;
  try {
    fs::create_symlink("nowhere", dir / RED);
  } catch (const fs::filesystem_error& error) {
    GTEST_SKIP() << "the temporary file system refuses names with control characters: "
                 << error.what();
  }
  const RunResult run = run_cartwise(dir.path(), {"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, run_start_text() + "Cannot open " + shown(RED) + "\n");
}

}  // namespace
