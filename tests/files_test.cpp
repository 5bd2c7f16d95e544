// The states that tell a file and its content's version apart, as the image loader and the
// sorting step compare them: the open file's state and its name's agree while nothing
// changes, and differ once another program replaces, grows or rewrites the file. Built for
// Linux and for Windows (run under Wine).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/entries.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(FileState, OpenFileAndNameAgreeUntilTheFileChanges) {
  TempDir dir;
  const std::string path = (dir / "a.gb").string();
  const std::string content(4096, 'a');
  struct Case {
    const char* what;
    void (*change)(const std::string& path, const std::string& content);
  };
  const Case cases[] = {
      {"replaced by a rename",
       [](const std::string& file, const std::string& bytes) {
         write_file(file + ".new", bytes);
         fs::rename(file + ".new", file);
       }},
      {"grown",
       [](const std::string& file, const std::string& bytes) { write_file(file, bytes + "more"); }},
      {"rewritten in place at a later time",
       [](const std::string& file, const std::string& bytes) {
         write_file(file, std::string(bytes.size(), 'b'));
         fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, content);
    const ImageFile image = open_image_file(path.c_str());
    ASSERT_EQ(image.outcome, ImageOpen::kOpened);
    FileState named;
    ASSERT_EQ(look_up_name(path.c_str(), true, named), NameHolds::kFile);
    EXPECT_TRUE(named == image.opened);
    EXPECT_EQ(named.size, content.size());
    // The whole file in one read; asked for more, it gives what it holds.
    std::string bytes(content.size() + 1, '\0');
    EXPECT_EQ(
        read_image_file(image.file, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()),
        content.size());
    EXPECT_EQ(bytes.substr(0, content.size()), content);
    close_image_file(image.file);

    c.change(path, content);
    ASSERT_EQ(look_up_name(path.c_str(), true, named), NameHolds::kFile);
    EXPECT_FALSE(named == image.opened);
  }
  fs::remove(path);
  FileState none;
  EXPECT_EQ(look_up_name(path.c_str(), true, none), NameHolds::kNothing);
}

}  // namespace
