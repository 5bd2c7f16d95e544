/*
 * Pins the known-ROM table at two stages: the data file as bytes on disk, and the compiled
 * known_roms array with the lookup and marks that go with it. The KnownRomData tests read the file
 * through raw_rows() and fix its size, row format, order and exceptional rows. One of them ties
 * table_rows() to the file, apart from four names converted to UTF-8; the KnownRoms tests then use
 * table_rows() as their reference for the compiled array and for find_known_rom. Row indices are
 * written out as literals throughout, so inserting, removing or reordering a row means updating
 * them along with the pinned size and CRC-32.
 */
#include "identify/known_roms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testing_support::program_name;
using testing_support::read_file;
using testing_support::table_rows;

// The data file's rows, split at LF, bytes as they stand.
std::vector<std::string> raw_rows() {
  const std::string data = read_file(CARTWISE_TABLE_FILE);
  std::vector<std::string> rows;
  std::size_t begin = 0;
  // Each LF closes a row and begin moves just past it, so "a\nb\n" gives two rows and leaves begin
  // at the data's size. An empty row between two LFs would be kept, not dropped.
  for (std::size_t end = data.find('\n'); end != std::string::npos; end = data.find('\n', begin)) {
    rows.push_back(data.substr(begin, end - begin));
    begin = end + 1;
  }
  if (begin != data.size()) {
    rows.push_back(data.substr(begin));  // a last row without its line end
  }
  return rows;
}

// A row is 8 CRC digits, one space, then the name from index 9. substr throws std::out_of_range
// for a row shorter than 9 bytes.
std::string name_of(const std::string& row) {
  return row.substr(9);
}

// The four rows whose names hold a byte above 127, as the file holds them (Windows-1252)
// and as the Linux build compiles them (UTF-8).
struct EightBitRow {
  int index;
  std::string raw;
  std::string utf8;
};
// In both encodings the character after a hex escape must not be a hex digit, or the escape would
// swallow it; the "s" and the spaces here end it. Code points 0x80 to 0xBF become 0xC2 followed by
// the same byte in UTF-8, so B4 turns into C2 B4.
const std::vector<EightBitRow> EIGHT_BIT_ROWS = {
    {134, "0c228a78 Otto\xB4s Ottifanten (E)", "0c228a78 Otto\xC2\xB4s Ottifanten (E)"},
    {500, "4e05537e Ranma \xBD (J)", "4e05537e Ranma \xC2\xBD (J)"},
    {604, "613e657a Ranma \xBD Kakugeki (J)", "613e657a Ranma \xC2\xBD Kakugeki (J)"},
    {1446, "edb6c6e2 Ranma \xBD Part 2 (J)", "edb6c6e2 Ranma \xC2\xBD Part 2 (J)"},
};

// The first row of each pair that shares a CRC text; the second follows it directly.
const std::vector<int> PAIR_FIRST_ROWS = {314, 1159, 1241, 1549};

TEST(KnownRomData, FileIsTheFixedBytes) {
  const std::string data = read_file(CARTWISE_TABLE_FILE);
  EXPECT_EQ(data.size(), 57620u);
  EXPECT_EQ(testing_support::reference_crc32(data), 0x982ef7d3u);
  EXPECT_EQ(data.find('\r'), std::string::npos) << "line ends must be LF only";
  // back() on an empty string is undefined, so an empty file has to end the test here.
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.back(), '\n');
  EXPECT_EQ(raw_rows().size(), static_cast<std::size_t>(KNOWN_ROM_COUNT));
}

TEST(KnownRomData, EveryRowIsCrcTextSpaceAndName) {
  const std::vector<std::string> rows = raw_rows();
  std::set<std::string> folded_names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string& row = rows[i];
    // 17 is the 9 bytes before the name plus the shortest name, 8 bytes. It must be an ASSERT,
    // since the indexing below and front() and back() on the name rely on it.
    ASSERT_GE(row.size(), 17u) << "row " << i;
    for (int k = 0; k < 8; ++k) {
      const char digit = row[static_cast<std::size_t>(k)];
      // Capital digits are refused because find_known_rom compares case-sensitively: a row stored
      // with "E6" would not be found by the text "e6".
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(digit)) || (digit >= 'a' && digit <= 'f'))
          << "row " << i << ": " << row;
    }
    EXPECT_EQ(row[8], ' ') << "row " << i;
    const std::string name = name_of(row);
    EXPECT_LE(name.size(), 66u) << "row " << i;
    EXPECT_NE(name.front(), ' ') << "row " << i;
    EXPECT_NE(name.back(), '.') << "row " << i;
    for (const char ch : name) {
      const auto byte = static_cast<unsigned char>(ch);
      // The listed characters cannot stand in a Windows file name. The cast to unsigned matters:
      // with a signed char, 0xB4 would be negative and fail the test against 0x20, while here
      // bytes above 127 pass.
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7f &&
                  std::string("\\/:*?\"<>|").find(ch) == std::string::npos)
          << "row " << i << " holds byte " << static_cast<int>(byte);
    }
    std::string folded = name;
    for (char& ch : folded) {
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    // insert() reports false for a name already in the set. Folding first makes names that differ
    // only in letter case count as repeats, as they would clash on a file system that ignores
    // case.
    EXPECT_TRUE(folded_names.insert(folded).second) << "row " << i << " repeats a name: " << name;
  }
}

TEST(KnownRomData, NamedRowsStandAtTheirIndices) {
  const std::vector<std::string> rows = raw_rows();
  // The lookups below index up to row 1551 without a bounds check.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(KNOWN_ROM_COUNT));
  // The spaces that end some of these texts belong to the rows, so trimming either side breaks the
  // comparison.
  const std::map<int, std::string> quoted = {
      {0, "e6a136db Ace Striker (jap) (Bad Dump)"},
      {22, "9b83e88c Jurassic Park - The Lost World"},
      {23, "8eacab08 Jurassic Park"},
      {33, "26e8182d Popeye 2"},
      {46, "7873454e Yogi Bear in - Yogi Bear's Goldrush (bad)"},
      {47, "75004583 55 Game HK Pirate (DNW)"},
      {70, "cb5d02fd Yar's Revenge - The Quotile Ultimatum [jap usa eur]"},
      {71, "00065fb1 Pi Speak Demo (J)"},
      {85, "018b4a02 Funpack 4 in 1 Vol. 2 (US) "},
      {314, "2f895df5 Oni 2 - Densetsu (J)"},
      {315, "2f895df5 Oni Desetsu (J)"},
      {656, "6cb73dc7 Super Return of the Jedi (SGB)(US) "},
      {828, "88190730 Zen Intergalactic Ninja (US)(8651) "},
      {993, "a37a814a Battlecity (J) "},
      {1159, "be45d85e Star Hawk (US)(38840)"},
      {1160, "be45d85e Starhawk (US)(38840)"},
      {1241, "c9acc4f4 Probotector (US)(2246)"},
      {1242, "c9acc4f4 Probotector - Operation C,Contra (E)"},
      {1334, "d8507d8a Pokemon Red (SGB)(French) "},
      {1392, "e4468d14 Pokemon Blue (SGB)(J) "},
      {1549, "ff9a8fb5 Krusty's Funhouse (US)(54847)"},
      {1550, "ff9a8fb5 Simpsons, The - Krusty's Fun House (US)"},
      {1551, "ffd4a9e3 Fidgetts, The (J)"},
  };
  for (const auto& [index, text] : quoted) {
    EXPECT_EQ(rows[static_cast<std::size_t>(index)], text) << "row " << index;
  }
  for (const EightBitRow& row : EIGHT_BIT_ROWS) {
    EXPECT_EQ(rows[static_cast<std::size_t>(row.index)], row.raw) << "row " << row.index;
  }
  // The two names differ only in the bracketed number: 59 shared bytes plus 7 make 66, the
  // greatest length allowed.
  const std::string blob = "A Boy and His Blob 2 - The Rescue of Princess Blobette (US)";
  EXPECT_EQ(name_of(rows[275]), blob + "(63517)");
  EXPECT_EQ(name_of(rows[811]), blob + "(63684)");
}

TEST(KnownRomData, SpecialRowsAreExactlyTheKnownOnes) {
  const std::vector<std::string> rows = raw_rows();
  std::vector<int> trailing_space;
  std::map<int, std::string> eight_bit;  // row -> its bytes above 127
  std::vector<int> longest;
  std::size_t shortest = 1000;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int index = static_cast<int>(i);
    const std::string name = name_of(rows[i]);
    if (name.back() == ' ') {
      trailing_space.push_back(index);
    }
    for (const char ch : rows[i]) {
      if (static_cast<unsigned char>(ch) > 127) {
        // Appending keeps a second such byte in the same row visible, so it would fail the
        // comparison below.
        eight_bit[index] += ch;
      }
    }
    if (name.size() == 66) {
      longest.push_back(index);
    }
    shortest = std::min(shortest, name.size());
  }
  EXPECT_EQ(trailing_space, (std::vector<int>{85, 656, 828, 993, 1334, 1392}));
  EXPECT_EQ(eight_bit, (std::map<int, std::string>{
                           {134, "\xB4"}, {500, "\xBD"}, {604, "\xBD"}, {1446, "\xBD"}}));
  EXPECT_EQ(longest, (std::vector<int>{275, 811}));
  // "Popeye 2" in row 33 is one name of this length.
  EXPECT_EQ(shortest, 8u);
}

TEST(KnownRomData, CrcOrderAndTheFourSharedTexts) {
  const std::vector<std::string> rows = raw_rows();
  // The map iterates in ascending text order and each index list grows in row order, which is why
  // the expected pairs can be compared as one whole value. A fifth pair or a third row sharing a
  // text would fail.
  std::map<std::string, std::vector<int>> rows_of_text;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows_of_text[rows[i].substr(0, 8)].push_back(static_cast<int>(i));
  }
  std::vector<std::vector<int>> shared;
  for (const auto& [text, indices] : rows_of_text) {
    if (indices.size() > 1) {
      shared.push_back(indices);
    }
  }
  EXPECT_EQ(shared,
            (std::vector<std::vector<int>>{{314, 315}, {1159, 1160}, {1241, 1242}, {1549, 1550}}));
  // Rows 71 on ascend by CRC text; rows 0 to 70 follow no order.
  for (std::size_t i = 72; i < rows.size(); ++i) {
    // Equal neighbours are allowed because of the shared texts, such as rows 314 and 315.
    // Lowercase hex of fixed width sorts as text just as it does by value, since the digits come
    // before the letters.
    EXPECT_LE(rows[i - 1].substr(0, 8), rows[i].substr(0, 8)) << "rows " << i - 1 << ", " << i;
  }
}

TEST(KnownRomData, TestRowsAreTheFileWithUtf8Names) {
  const std::vector<std::string> rows = raw_rows();
  ASSERT_EQ(table_rows().size(), rows.size());
  std::map<int, std::string> converted;
  for (const EightBitRow& row : EIGHT_BIT_ROWS) {
    converted[row.index] = row.utf8;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto found = converted.find(static_cast<int>(i));
    EXPECT_EQ(table_rows()[i], found == converted.end() ? rows[i] : found->second) << "row " << i;
  }
}

// Names in UTF-8 on Linux; the Windows build keeps their Windows-1252 bytes.
TEST(KnownRoms, CompiledTableIsTheDataRowForRow) {
  ASSERT_EQ(table_rows().size(), static_cast<std::size_t>(KNOWN_ROM_COUNT));
  for (int i = 0; i < KNOWN_ROM_COUNT; ++i) {
    EXPECT_EQ(std::string(known_roms[i]), program_name(table_rows()[static_cast<std::size_t>(i)]))
        << "row " << i;
  }
  // The offset skips the CRC text and its space, so the result starts at the name's first letter.
  EXPECT_EQ(std::string(known_roms[134] + ROM_NAME_OFFSET),
            program_name("Otto\xC2\xB4s Ottifanten (E)"));
  EXPECT_EQ(std::string(known_roms[993] + ROM_NAME_OFFSET), "Battlecity (J) ");
}

// The expected value is the lowest row at or after start whose first 8 characters equal those of
// the text, or -1. For "2f895df5", held by rows 314 and 315, start 0 gives 314, start 315 gives
// 315 and start 316 gives -1. Characters after the eighth do not count, so "e6a136dbxyz" still
// finds row 0, while a 7-character text finds nothing.
TEST(KnownRoms, FindKnownRom) {
  struct Case {
    std::string text;
    int start;
    int expected;
  };
  const std::vector<Case> cases = {
      // First and last rows, and the first row of the CRC-ordered group.
      {"e6a136db", 0, 0},
      {"ffd4a9e3", 0, 1551},
      {"00065fb1", 0, 71},
      // A text two rows share yields the first from below it, the second from its own index.
      {"2f895df5", 0, 314},
      {"2f895df5", 314, 314},
      {"2f895df5", 315, 315},
      {"2f895df5", 316, -1},
      {"be45d85e", 0, 1159},
      {"be45d85e", 1160, 1160},
      {"be45d85e", 1161, -1},
      {"c9acc4f4", 0, 1241},
      {"c9acc4f4", 1242, 1242},
      {"c9acc4f4", 1243, -1},
      {"ff9a8fb5", 0, 1549},
      {"ff9a8fb5", 1550, 1550},
      {"ff9a8fb5", 1551, -1},
      // Rows before start are not examined.
      {"e6a136db", 1, -1},
      {"ffd4a9e3", 1551, 1551},
      {"e6a136db", 1551, -1},
      // From KNOWN_ROM_COUNT on nothing is found; a negative start finds nothing either.
      {"ffd4a9e3", 1552, -1},
      {"e6a136db", 1552, -1},
      {"ffd4a9e3", 1553, -1},
      {"ffd4a9e3", 100000, -1},
      {"e6a136db", -1, -1},
      {"ffd4a9e3", -1552, -1},
      // Compared case-sensitively, and on 8 characters exactly.
      {"E6A136DB", 0, -1},
      {"FFD4A9E3", 0, -1},
      {"12345678", 0, -1},
      {"", 0, -1},
      {"e", 0, -1},
      {"e6a136d", 0, -1},
      {"ffd4a9e", 0, -1},
      {"ffd4a9e3 Fidgetts, The (J)", 0, 1551},
      {"e6a136dbxyz", 0, 0},
      {"a37a814a Battlecity (J) ", 0, 993},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_known_rom(c.text.c_str(), c.start), c.expected)
        << "\"" << c.text << "\" from " << c.start;
  }
}

TEST(KnownRoms, EveryRowFindsItsFirstRowOfThatText) {
  for (int i = 0; i < KNOWN_ROM_COUNT; ++i) {
    const std::string text = table_rows()[static_cast<std::size_t>(i)].substr(0, 8);
    // For row 315, i - 1 is 314, a listed first row, so a search from 0 stops at 314 and only one
    // starting at 315 reaches 315. Row 0 looks for -1, which is not in the list.
    const bool second_of_pair =
        std::find(PAIR_FIRST_ROWS.begin(), PAIR_FIRST_ROWS.end(), i - 1) != PAIR_FIRST_ROWS.end();
    EXPECT_EQ(find_known_rom(text.c_str(), 0), second_of_pair ? i - 1 : i) << "row " << i;
    EXPECT_EQ(find_known_rom(text.c_str(), i), i) << "row " << i;
  }
}

TEST(KnownRoms, ResetClearsEveryMarkAlsoTwice) {
  // have_marks is a global, so its earlier content is unknown; setting each mark first means a
  // zero afterwards can only come from the reset.
  for (int& mark : have_marks) {
    mark = 1;
  }
  reset_have_marks();
  for (int i = 0; i < KNOWN_ROM_COUNT; ++i) {
    ASSERT_EQ(have_marks[i], 0) << "mark " << i;
  }
  // Marking just the two ends checks the limits of the cleared range, and the second reset below
  // runs on marks that are already zero.
  have_marks[0] = 1;
  have_marks[KNOWN_ROM_COUNT - 1] = 1;
  reset_have_marks();
  reset_have_marks();
  for (int i = 0; i < KNOWN_ROM_COUNT; ++i) {
    ASSERT_EQ(have_marks[i], 0) << "mark " << i;
  }
}

}  // namespace
