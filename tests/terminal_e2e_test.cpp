// Runs watched on a terminal: the standard error stream is a pseudo-terminal that the test
// opened. A slow run (each read delayed by the fault library) shows its progress line in
// place, every message whole on a line of its own, and one summary line at the end; a fast
// run shows the summary alone. Without a terminal nothing of it is written: the rest of the
// end-to-end suite holds those runs byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

using Tree = std::map<std::string, std::string>;

const std::string ERASE = "\x1b[K";

// What a terminal received, taken apart: the states of the progress line as drawn, and
// every other byte (the messages and the summary) in order. `fault` names the first
// place where the two were mixed: a line drawn or erased other than at the start of a
// line, a message written into a drawn line, an erase with no line to erase, an escape
// byte outside the erase sequence, or a line left drawn at the end.
struct Transcript {
  std::vector<std::string> states;
  std::string text;
  std::string fault;
};

Transcript take_apart(const std::string& received) {
  Transcript transcript;
  bool drawn = false;
  for (std::size_t at = 0; at < received.size() && transcript.fault.empty();) {
    if (received[at] != '\r') {
      if (drawn) {
        transcript.fault = "a message runs into the progress line at byte " + std::to_string(at);
      } else if (received[at] == '\x1b') {
        transcript.fault = "an escape byte in a message at byte " + std::to_string(at);
      }
      transcript.text += received[at++];
      continue;
    }
    // "\r<state>\x1b[K" draws the line, "\r\x1b[K" erases it.
    const std::size_t end = received.find(ERASE, at);
    const std::string state = received.substr(at + 1, end - at - 1);
    if (end == std::string::npos || state.find_first_of("\r\n\x1b") != std::string::npos) {
      transcript.fault =
          "a carriage return that neither draws nor erases at byte " + std::to_string(at);
    } else if (!transcript.text.empty() && transcript.text.back() != '\n') {
      transcript.fault = "the line is drawn inside a message at byte " + std::to_string(at);
    } else if (state.empty() && !drawn) {
      transcript.fault = "an erase with no line drawn at byte " + std::to_string(at);
    } else if (!state.empty()) {
      transcript.states.push_back(state);
    }
    drawn = !state.empty();
    at = end + ERASE.size();
  }
  if (transcript.fault.empty() && drawn) {
    transcript.fault = "the progress line is left drawn at the end";
  }
  return transcript;
}

// The `n`th of a run of CRC-32 values that no row of the table holds.
std::uint32_t unknown_crc(int n) {
  static const std::set<std::uint32_t> known = [] {
    std::set<std::uint32_t> values;
    for (int i = 0; i < static_cast<int>(table_rows().size()); ++i) {
      values.insert(row_crc(i));
    }
    return values;
  }();
  std::uint32_t value = 0x2468ace0u;
  for (int found = -1;;) {
    value = value * 1664525u + 1013904223u;
    if (known.count(value) == 0 && ++found == n) {
      return value;
    }
  }
}

const std::string ACE = "gbren/Ace Striker (jap) (Bad Dump).gb";  // row 0's target
const std::string RED = "e\x1b[31m.gb";                           // shown as "e?[31m.gb"
const std::string LONG = "an unknown image with a name too long for the progress line.gb";
constexpr int UNKNOWN_IMAGES = 18;

// Plants a collection of each kind in `dir`: two images of row 0 (the second a duplicate),
// unknown images (one with an escape sequence in its name, where the file system can make
// it, and one with a long name), a text file, a file too large and one too small to be an
// image: 25 entries. Returns whether the name with the escape sequence was made.
bool plant_collection(const fs::path& dir) {
  Tree tree = {
      {"known.gb", forge_image(1024, row_crc(0), true, 1)},
      {"duplicate.gb", forge_image(1024, row_crc(0), true, 2)},
      {"notes.gb", "a text file, long enough to be looked at\n"},
      {"oversized.gb", std::string(1049600, 'x')},  // 1 MiB + 1 KiB: skipped unread
      {"tiny.gb", "16 bytes or less"},
      {LONG, forge_image(1024, unknown_crc(1))},
  };
  for (int i = 2; tree.size() < 6 + UNKNOWN_IMAGES; ++i) {
    tree["unknown " + std::to_string(i) + ".gb"] = forge_image(1024, unknown_crc(i));
  }
  plant(dir, tree);
  if (!windows_program()) {
    try {
      write_file(dir / RED, forge_image(1024, unknown_crc(0)));
      return true;
    } catch (const std::runtime_error&) {  // exFAT, for one, refuses control characters
    }
  }
  write_file(dir / "unknown 0.gb", forge_image(1024, unknown_crc(0)));
  return false;
}

// The messages of a rename run over plant_collection() in `dir`, all on the standard output
// stream, in the order the run meets the files.
std::string rename_messages(const fs::path& dir) {
  std::string messages;
  bool first_known = true;
  for (const std::string& name : listing_order(dir)) {
    if (name == "notes.gb") {
      messages += "NOT IN .GB FORMAT --> notes.gb\n";
    } else if (name == "known.gb" || name == "duplicate.gb") {
      if (!first_known) {
        messages += "File " + program_path(ACE) +
                    " already exists (Original: " + program_path("./" + name) + ")\n";
      }
      first_known = false;
    }
  }
  return program_text(messages);
}

RunOptions slow_on_terminal(int columns, bool output_on_terminal) {
  return {.preload = {CARTWISE_FAULT_LIB},
          .environment = {"CARTWISE_FAULT_DELAY=read:40"},
          .terminal_columns = columns,
          .output_on_terminal = output_on_terminal};
}

// Checks the states of the progress line: at least three, each "<done>/<total> files, "
// with `done` rising, within `columns` less one (the name cut to fit).
void expect_progress(const std::vector<std::string>& states, std::size_t total, int columns) {
  EXPECT_GE(states.size(), 3u) << "a slow run shows its progress";
  std::size_t last_done = 0;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const std::string& state = states[i];
    SCOPED_TRACE(state);
    EXPECT_LE(state.size(), static_cast<std::size_t>(columns - 1));
    std::size_t done = 0;
    std::size_t counted = 0;
    ASSERT_EQ(std::sscanf(state.c_str(), "%zu/%zu files, ", &done, &counted), 2);
    EXPECT_EQ(counted, total);
    if (i > 0) {
      EXPECT_GT(done, last_done);
    }
    last_done = done;
  }
}

// The lines a terminal of `columns` columns shows after receiving `received`, trailing
// blanks left out: printable bytes, carriage return, line feed (as a terminal's own output
// processing takes it, to the start of the next line), and the control sequences that the
// program and Wine's console write (erase to the end of the line, cursor forward, cursor
// shown and hidden).
std::vector<std::string> screen(const std::string& received, std::size_t columns) {
  std::vector<std::string> lines(1);
  std::size_t row = 0;
  std::size_t column = 0;
  for (std::size_t at = 0; at < received.size(); ++at) {
    const char ch = received[at];
    if (ch == '\r') {
      column = 0;
    } else if (ch == '\n') {
      column = 0;
      if (++row == lines.size()) {
        lines.emplace_back();
      }
    } else if (ch == '\x1b' && at + 1 < received.size() && received[at + 1] == '[') {
      std::size_t end = at + 2;
      while (end < received.size() && !std::isalpha(static_cast<unsigned char>(received[end]))) {
        ++end;
      }
      const std::string parameter = received.substr(at + 2, end - at - 2);
      const char command = end < received.size() ? received[end] : '\0';
      if (command == 'K' && lines[row].size() > column) {
        lines[row].resize(column);
      } else if (command == 'C') {
        column += parameter.empty() ? 1 : std::stoul(parameter);
      }
      at = end;
    } else {
      if (column >= columns) {
        column = 0;
        if (++row == lines.size()) {
          lines.emplace_back();
        }
      }
      if (lines[row].size() <= column) {
        lines[row].resize(column + 1, ' ');
      }
      lines[row][column++] = ch;
    }
  }
  for (std::string& line : lines) {
    line.erase(line.find_last_not_of(' ') + 1);
  }
  while (!lines.empty() && lines.back().empty()) {
    lines.pop_back();
  }
  return lines;
}

// The lines of `text`, line ends (LF or CR LF) left out.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
    if (!lines.back().empty() && lines.back().back() == '\r') {
      lines.back().pop_back();
    }
  }
  return lines;
}

TEST(TerminalRun, SlowRenameShowsProgressEveryMessageWholeAndTheSummary) {
  SKIP_UNLESS(Need::kFaultLibrary);
  TempDir dir;
  plant_collection(dir.path());
  const std::string messages = rename_messages(dir.path());
  constexpr int COLUMNS = 60;

  const RunResult run = run_cartwise(dir.path(), {"rename"}, slow_on_terminal(COLUMNS, true));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  const Transcript transcript = take_apart(run.err);
  EXPECT_EQ(transcript.fault, "");
  // Both streams on the one terminal, in the order written, then the summary.
  EXPECT_EQ(transcript.text, run_start_text() + messages +
                                 "25 files: 2 known, 20 unknown, 1 moved, 3 skipped; reports: "
                                 "gbmiss.txt, gbhave.txt; cartwise undo puts them back\n");
  expect_progress(transcript.states, 25, COLUMNS);
  EXPECT_TRUE(fs::exists(dir / ACE));
}

// With the standard output stream a pipe, its bytes are exactly those of a run without a
// terminal; the terminal gets the progress and the scan run's summary.
TEST(TerminalRun, SlowScanKeepsThePipedOutputAsItIs) {
  SKIP_UNLESS(Need::kFaultLibrary);
  TempDir dir;
  const bool escape_made = plant_collection(dir.path());
  constexpr int COLUMNS = 200;

  const RunResult run = run_cartwise(dir.path(), {"scan"}, slow_on_terminal(COLUMNS, false));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "NOT IN .GB FORMAT --> notes.gb\n");
  const Transcript transcript = take_apart(run.err);
  EXPECT_EQ(transcript.fault, "");
  EXPECT_EQ(transcript.text, run_start_text() + "25 files: 22 logged, 3 skipped; log: gblog.txt\n");
  expect_progress(transcript.states, 25, COLUMNS);
  if (escape_made) {
    const std::string log = read_file(dir / "gblog.txt");
    EXPECT_NE(log.find(" e?[31m\",\n"), std::string::npos) << log;
  }
}

// At every width the line takes at most the terminal's columns less one, so that it never
// wraps and leaves rows behind; a terminal of one column has no room for it at all. One slow
// run a width, each a test of its own, so that ctest runs them side by side.
class NarrowTerminal : public testing::TestWithParam<int> {};

TEST_P(NarrowTerminal, NeverWrapsTheLine) {
  SKIP_UNLESS(Need::kFaultLibrary);
  const int columns = GetParam();
  TempDir dir;
  plant_collection(dir.path());
  const RunResult run = run_cartwise(dir.path(), {"scan"}, slow_on_terminal(columns, false));
  EXPECT_EQ(run.status, 0);
  const Transcript transcript = take_apart(run.err);
  EXPECT_EQ(transcript.fault, "");
  if (columns == 1) {
    EXPECT_TRUE(transcript.states.empty()) << transcript.states.front();
    return;
  }
  EXPECT_GE(transcript.states.size(), 3u) << "a slow run shows its progress";
  for (const std::string& state : transcript.states) {
    EXPECT_LE(state.size(), static_cast<std::size_t>(columns - 1)) << state;
  }
}

INSTANTIATE_TEST_SUITE_P(TerminalRun, NarrowTerminal, testing::Values(1, 2, 12, 33),
                         [](const testing::TestParamInfo<int>& width) {
                           return std::to_string(width.param) + "Columns";
                         });

// A run that ends within half a second draws no progress line: the terminal shows the
// messages and the summary alone, with the report that fell back named by its path. Under
// Wine its console draws the screen in its own way, so the screen it leaves is compared.
TEST(TerminalRun, FastListShowsTheSummaryAloneWithTheFallbackPath) {
  TempDir dir;
  FallbackDir home;
  plant(dir.path(), {
                        {"known.gb", forge_image(1024, row_crc(0), true, 1)},
                        {"unknown.gb", forge_image(1024, unknown_crc(0))},
                        {"notes.gb", "a text file, long enough to be looked at\n"},
                        {"gbhave.txt", "<dir>"},  // the have report falls back
                    });
  constexpr int COLUMNS = 200;
  const RunResult run = run_cartwise(
      dir.path(), {"list"},
      {.fake_home = home.path().string(), .terminal_columns = COLUMNS, .output_on_terminal = true});
  EXPECT_EQ(run.status, 0);
  const std::string fallback =
      windows_program() ? "c:\\gbhave.txt" : (home / "gbhave.txt").string();
  const std::string expected = run_start_text() + program_text("NOT IN .GB FORMAT --> notes.gb\n") +
                               "3 files: 1 known, 1 unknown, 0 moved, 1 skipped; reports: "
                               "gbmiss.txt, " +
                               fallback + program_text("\n");
  if (windows_program()) {
    EXPECT_EQ(screen(run.err, COLUMNS), lines_of(expected)) << run.err;
  } else {
    EXPECT_EQ(run.err, expected);
  }
  EXPECT_EQ(home.files().count("gbhave.txt"), 1u);
}

// An inventory keeps its output stream for the table, a pipe here: the terminal gets the
// messages and the summary, its entries by status and the dumps of the whole collection.
TEST(TerminalRun, FastInventoryShowsItsSummaryBesideThePipedTable) {
  TempDir dir;
  plant(dir.path(), {
                        {"known.gb", forge_image(1024, row_crc(0), true, 1)},
                        {"copy.gb", forge_image(2048, row_crc(0), true, 2)},
                        {"unknown.gb", forge_image(1024, unknown_crc(0))},
                        {"notes.gb", "a text file, long enough to be looked at\n"},
                        {"known.sav", "a save"},
                        {"gbren", "<dir>"},
                        {"gbren/other.gb", forge_image(1024, row_crc(1), true, 3)},
                    });
  constexpr int COLUMNS = 200;
  const RunResult run = run_cartwise(dir.path(), {"inventory"}, {.terminal_columns = COLUMNS});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 7);
  const std::string expected =
      program_text(std::string(BANNER_TEXT) + "Scanning '" + program_path("./*") +
                   "' ...\nNOT IN .GB FORMAT --> notes.gb\nScanning '" + program_path("gbren/*") +
                   "' ...\n") +
      "6 entries: 2 known, 1 copy, 1 unknown, 1 not-gb, 1 save; 2 of 1552 known dumps in the "
      "folder and gbren" +
      program_text("\n");
  if (windows_program()) {
    EXPECT_EQ(screen(run.err, COLUMNS), lines_of(expected)) << run.err;
  } else {
    EXPECT_EQ(run.err, expected);
  }
}

// Under Wine, whose console draws its screen on the terminal in its own way: a run long
// enough by its number of files alone (some 1 ms a file there) draws the line, cleared with
// blanks, and leaves the screen with the messages and the summary only. The names are
// long, so that a line left uncleared would show beyond the summary.
TEST(TerminalRun, WineConsoleDrawsTheLineAndClearsIt) {
  if (!windows_program()) {
    GTEST_SKIP() << "for the Windows program under Wine; on Linux the slow runs show it";
  }
  TempDir dir;
  constexpr int FILES = 3000;
  for (int i = 0; i < FILES; ++i) {
    char name[96];
    std::snprintf(name, sizeof name, "an image with a long name that stretches the line %04d.gb",
                  i);
    write_file(dir / name, forge_image(1024, unknown_crc(i)));
  }
  constexpr int COLUMNS = 200;
  const RunResult run =
      run_cartwise(dir.path(), {"list"}, {.terminal_columns = COLUMNS, .output_on_terminal = true});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      screen(run.err, COLUMNS),
      lines_of(run_start_text() +
               "3000 files: 0 known, 3000 unknown, 0 moved, 0 skipped; reports: gbmiss.txt\n"));
  // Wine writes each character of the screen apart, between escape sequences.
  std::string characters;
  for (std::size_t at = 0; at < run.err.size(); ++at) {
    if (run.err[at] == '\x1b') {
      at = run.err.find_first_of("ABCDHJKlhm", at + 2);
    } else {
      characters += run.err[at];
    }
  }
  EXPECT_NE(characters.find("/3000"), std::string::npos) << "the line was never drawn";
}

}  // namespace

namespace {

// Ctrl-C while the progress line is drawn erases the line before the run ends as Ctrl-C
// ends it, so that the shell's prompt does not start in the middle of it.
TEST(TerminalRun, InterruptedRunErasesTheLineFirst) {
  SKIP_UNLESS(Need::kFaultLibrary);
  TempDir dir;
  plant_collection(dir.path());
  const fs::path mark = dir.path().parent_path() / (dir.path().filename().string() + ".mark");
  RunOptions options = slow_on_terminal(80, true);
  options.environment = {"CARTWISE_FAULT_DELAY=read:100", "CARTWISE_FAULT_MARK=" + mark.string()};
  const StartedRun started = start_cartwise(dir.path(), {"scan"}, options);
  for (int i = 0; i < 3000 && !fs::exists(mark); ++i) {
    usleep(1000);
  }
  // The line is first drawn half a second into the run, and redrawn at each entry after.
  usleep(900000);
  kill(started.pid, SIGINT);
  const RunResult run = finish_cartwise(started);
  fs::remove(mark);
  EXPECT_EQ(run.status, 128 + SIGINT);
  const Transcript transcript = take_apart(run.err);
  EXPECT_FALSE(transcript.states.empty()) << "the line was drawn before the signal";
  EXPECT_EQ(transcript.fault, "");
}

}  // namespace
