// The new file that replaces a report or the record whole: it is made beside the file under
// the first name that no other file has (a killed run may have left the first ones), takes
// the file's name in one step, and leaves every other file as it was. Built for Linux and
// for Windows (run under Wine).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/report_replacement.h"
#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::snapshot;
using testing_support::TempDir;
using testing_support::write_file;

TEST(ReportReplacement, TakesTheFirstNameBesideThatNoFileHas) {
  for (const int taken : {0, 2, 100}) {
    SCOPED_TRACE(taken);
    TempDir dir;
    const std::string path = (dir / "gbhave.txt").string();
    write_file(path, "old\n");
    std::string name;
    for (int attempt = 0; attempt < taken; ++attempt) {
      ReportReplacement::name_beside(path.c_str(), attempt, name);
      write_file(name, "left by a killed run");
    }
    const auto before = snapshot(dir.path());
    ReportReplacement replacement;
    const bool created = replacement.create_beside(path.c_str());
    ASSERT_EQ(created, taken < 100);
    if (!created) {
      EXPECT_EQ(snapshot(dir.path()), before);
      continue;
    }
    std::fputs("new\n", replacement.file());
    ASSERT_TRUE(replacement.commit(path.c_str(), true));
    auto expected = before;
#ifdef _WIN32
    expected["gbhave.txt"] = "new\r\n";  // written in text mode
#else
    expected["gbhave.txt"] = "new\n";
#endif
    EXPECT_EQ(snapshot(dir.path()), expected);
  }
}

}  // namespace
