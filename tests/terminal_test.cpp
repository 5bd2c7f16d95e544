// Where the progress line may cut a name: at a character's boundary of the program's
// encoding, UTF-8 on Linux and the code page on Windows (run under Wine, also with a
// double-byte code page, 932).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/terminal.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct Cut {
  std::string text;
  std::size_t most;
  std::size_t kept;
};

void expect_cuts(const std::vector<Cut>& cuts) {
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.text + " cut at " + std::to_string(cut.most));
    EXPECT_EQ(cut_at_character(cut.text.data(), cut.text.size(), cut.most), cut.kept);
  }
}

TEST(CutAtCharacter, NeverInsideACharacter) {
  const std::vector<Cut> plain = {{"abc", 0, 0}, {"abc", 2, 2}, {"abc", 3, 3}, {"abc", 9, 3}};
  expect_cuts(plain);
#ifdef _WIN32
  if (GetACP() != 932) {
    // A single-byte code page: every byte is a character.
    expect_cuts({{"\x82\xa0\x82\xa2", 3, 3}, {"a\xe9", 1, 1}});
    return;
  }
  // Shift JIS: 0x82 leads a two-byte character; 0xa0 after it is its second byte.
  expect_cuts({{"\x82\xa0\x82\xa2", 1, 0},
               {"\x82\xa0\x82\xa2", 3, 2},
               {"\x82\xa0\x82\xa2", 4, 4},
               {"a\x82\xa0z", 2, 1},
               {"a\x82\xa0z", 3, 3},
               {"\x82", 1, 1}});  // a lead byte with nothing after it is one byte
#else
  // UTF-8: "é" is 2 bytes, "€" 3, "😀" 4.
  expect_cuts({{"a\xc3\xa9", 2, 1},
               {"a\xc3\xa9", 3, 3},
               {"\xe2\x82\xac!", 2, 0},
               {"\xe2\x82\xac!", 3, 3},
               {"\xf0\x9f\x98\x80", 3, 0},
               {"\xf0\x9f\x98\x80", 4, 4}});
#endif
}

}  // namespace
