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

namespace {

// C1 control characters (0x80 to 0x9f: 0x9b is an 8-bit terminal's escape) are shown as
// '?' too, by the user's character set: in a UTF-8 locale the characters U+0080 to U+009F
// and any such byte outside a valid sequence, in any other every such byte. Valid UTF-8
// stays, and so does every other byte.
TEST(HiddenBytes, ControlCharactersAboveAsciiByTheUsersCharacterSet) {
  if (windows_program()) {
    GTEST_SKIP() << "in a Windows code page the bytes 0x80 to 0x9f are letters and signs";
  }
  // Shown in a UTF-8 locale, and in the C locale's ASCII.
  struct Name {
    std::string name;
    std::string in_utf8;
    std::string in_ascii;
  };
  const std::vector<Name> names = {
      {"a\xc2\x9b"
       "2J.gb",
       "a?2J.gb", "a\xc2?2J.gb"},  // U+009B, CSI
      {"b\x9b"
       "31m.gb",
       "b?31m.gb", "b?31m.gb"},  // a lone 0x9b
      {"c\xc3\xa9\xe2\x82\xac.gb", "c\xc3\xa9\xe2\x82\xac.gb", "c\xc3\xa9\xe2?\xac.gb"},  // é€
      {"d\xb4\xbd.gb", "d\xb4\xbd.gb", "d\xb4\xbd.gb"},  // no sequence, no C1
      {"e\xe2\x82.gb", "e\xe2?.gb", "e\xe2?.gb"},        // a sequence cut short
  };
  TempDir dir;
  try {
    for (const Name& name : names) {
      write_file(dir / name.name, "a text file, long enough to be looked at\n");
    }
  } catch (const std::runtime_error& error) {
    GTEST_SKIP() << "the temporary file system refuses names that are not UTF-8: " << error.what();
  }
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "C.UTF-8" : "C");
    std::string expected;
    for (const std::string& listed : listing_order(dir.path())) {
      for (const Name& name : names) {
        if (name.name == listed) {
          expected += "NOT IN .GB FORMAT --> " + (utf8 ? name.in_utf8 : name.in_ascii) + "\n";
        }
      }
    }
    RunOptions options;
    options.environment = {std::string("LC_ALL=") + (utf8 ? "C.UTF-8" : "C")};
    const RunResult run = run_cartwise(dir.path(), {"scan"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected);
  }
  EXPECT_FALSE(fs::exists(dir / "gblog.txt"));  // no image, no line
}

}  // namespace
