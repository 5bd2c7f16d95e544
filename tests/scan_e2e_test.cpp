#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using namespace testing_support;

TEST(ScanRun, LogsOneLinePerImage) {
  TempDir dir;
  write_file(dir / "a.gb", forge_image(32768, 0x0012abcdu));
  const RunResult run = run_cartwise(dir.path(), {"scan"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string(BANNER_TEXT) + "Scanning './*.gb' ...\n");
  EXPECT_EQ(read_file(dir / "gblog.txt"), "\"0012abcd a\",\n");
}

TEST(ScanRun, FallbackLogInHome) {
  TempDir dir;
  TempDir home;
  write_file(dir / "a.gb", forge_image(33280, 0xfedcba98u));
  std::filesystem::create_directory(dir / "gblog.txt");
  const RunResult run = run_cartwise(dir.path(), {"scan"}, {.fake_home = home.path().string()});
  EXPECT_EQ(run.err, std::string(BANNER_TEXT) + "Scanning './*.gb' ...\n");
  EXPECT_EQ(read_file(home / "gblog.txt"), "\"fedcba98 a\",\n");
}

}  // namespace
