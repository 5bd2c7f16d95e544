// Scan runs of the built binary: which directory entries are fingerprinted, the size and
// logo checks, the lines of gblog.txt and its fallback, all compared byte for byte.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

using namespace testing_support;

const std::string PROGRESS = progress_text();
const std::string LOGO = "\xCE\xED\x66\x66";

// What a scan does with one directory entry.
enum class Outcome {
  kSkipped,     // not handed on, or skipped without a message
  kNotGb,       // "NOT IN .GB FORMAT --> <name>" on stdout
  kLogged,      // one line in the scan log
  kCannotOpen,  // "Cannot open <name>" on stderr
};

struct Entry {
  std::string name;
  std::string content;  // written as a regular file when `write`
  Outcome outcome = Outcome::kSkipped;
  std::uint32_t crc = 0;
  bool write = true;
};

std::string log_line(std::uint32_t crc, const std::string& stem) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08lx", static_cast<unsigned long>(crc));
  return "\"" + std::string(digits) + " " + stem + "\",\n";
}

void write_entries(const fs::path& dir, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (entry.write) {
      write_file(dir / entry.name, entry.content);
    }
  }
}

// A fresh folder holding `entries`, in which entries[first] is listed ahead of all the
// others. The file system orders by a hash of the names, or by creation, and Wine by name:
// the first entry is renamed (a number before or after its stem) and the creation order
// turned round until it is. Where another entry's name hashes lower than nearly every
// name can (ext4's hash takes a seed of its own on each new file system), the others take
// new names too, a letter after their stems, after every 50 attempts.
std::unique_ptr<TempDir> folder_listing_first(std::vector<Entry>& entries, std::size_t first) {
  std::vector<std::string> stems;
  for (const Entry& entry : entries) {
    stems.push_back(entry.name.substr(0, entry.name.size() - 3));
  }
  const std::string& stem = stems[first];
  for (int attempt = 0; attempt < 400; ++attempt) {
    auto dir = std::make_unique<TempDir>();
    const int round = attempt / 50;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i != first) {
        entries[i].name =
            round == 0 ? stems[i] + ".gb" : stems[i] + " " + char('a' + round - 1) + ".gb";
      }
    }
    entries[first].name = attempt == 0   ? stem + ".gb"
                          : attempt == 1 ? "0" + stem + ".gb"
                                         : stem + std::to_string(attempt) + ".gb";
    std::vector<Entry> ordered = entries;
    if (attempt % 2 == 1) {
      std::reverse(ordered.begin(), ordered.end());
    }
    write_entries(dir->path(), ordered);
    if (listing_order(dir->path()).front() == entries[first].name) {
      return dir;
    }
  }
  throw std::runtime_error("no name found that is listed first");
}

struct Expected {
  std::string out;
  std::string err;
  std::string log;
};

// The output of a scan run in `dir` and the lines it logs, from the entries in listing
// order. With `log_fails`, no log can be opened and the first logged file says so.
Expected expected_scan(const fs::path& dir, const std::vector<Entry>& entries,
                       bool log_fails = false) {
  Expected expected{"", std::string(BANNER_TEXT) + PROGRESS, ""};
  bool failure_said = false;
  for (const std::string& name : listing_order(dir)) {
    for (const Entry& entry : entries) {
      if (entry.name != name) {
        continue;
      }
      switch (entry.outcome) {
        case Outcome::kSkipped:
          break;
        case Outcome::kNotGb:
          expected.out += "NOT IN .GB FORMAT --> " + name + "\n";
          break;
        case Outcome::kCannotOpen:
          expected.err += "Cannot open " + name + "\n";
          break;
        case Outcome::kLogged:
          expected.log += log_line(entry.crc, name.substr(0, name.size() - 3));
          if (log_fails && !failure_said) {
            expected.err += "Cannot write gblog.txt\n";
            failure_said = true;
          }
          break;
      }
    }
  }
  return {program_text(expected.out), program_text(expected.err), program_text(expected.log)};
}

// Runs a scan in `dir` and checks its output and every file: all stay as they were but
// gblog.txt, which gains the expected lines (and is made only when it gains some).
void expect_scan_run(const fs::path& dir, const std::vector<Entry>& entries) {
  const Expected expected = expected_scan(dir, entries);
  std::map<std::string, std::string> files = snapshot(dir);
  if (!expected.log.empty()) {
    files["gblog.txt"] += expected.log;
  }
  const RunResult run = run_cartwise(dir, {"scan"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected.out);
  EXPECT_EQ(run.err, expected.err);
  EXPECT_EQ(snapshot(dir), files);
}

Entry image(const std::string& name, std::uint32_t crc, std::uint32_t seed = 1) {
  return {name, forge_image(32768, crc, true, seed), Outcome::kLogged, crc};
}

struct SizeCase {
  std::uint32_t size;
  Outcome outcome;
  std::uint32_t crc;  // forged, and logged when kLogged
};

// Every size limit and layout boundary. Each file carries the logo where its layout puts
// it, and is followed in the listing by a valid image that must come out right.
TEST(ScanRun, SizeLimitsAndCopierHeader) {
  const SizeCase cases[] = {
      {0, Outcome::kSkipped, 0},
      {16, Outcome::kSkipped, 0},
      {17, Outcome::kNotGb, 0},
      {263, Outcome::kNotGb, 0},
      {264, Outcome::kLogged, 0},  // logo present, nothing hashed: CRC 00000000
      {511, Outcome::kLogged, 0},
      {512, Outcome::kNotGb, 0},  // a copier header and no image
      {775, Outcome::kNotGb, 0},  // header and an image of 263 bytes
      {776, Outcome::kLogged, 0},
      {1023, Outcome::kLogged, 0},
      {33279, Outcome::kLogged, 0x0000beefu},  // no header; the last 511 bytes not hashed
      {33280, Outcome::kLogged, 0x33280f00u},  // header; bytes 512 to 33279 hashed
      {1048576, Outcome::kLogged, 0xa1048576u},
      {1049088, Outcome::kLogged, 0xb1049088u},
      {1049599, Outcome::kLogged, 0xc1049599u},  // largest taken
      {1049600, Outcome::kSkipped, 0x01049600u},
      {5000000, Outcome::kSkipped, 0},  // grows the work buffer, then skipped
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    std::string content;
    if (c.size == 5000000) {
      // Too large to be worth forging: a header and the logo where the layout puts them.
      content.assign(c.size, '\x5a');
      content.replace(512 + 260, 4, LOGO);
    } else {
      content = forge_image(c.size, c.crc, true, c.size);
    }
    std::vector<Entry> entries = {{"case.gb", content, c.outcome, c.crc},
                                  image("next.gb", 0x9e8d7c6bu)};
    const auto dir = folder_listing_first(entries, 0);
    expect_scan_run(dir->path(), entries);
  }
}

// The same image gets the same fingerprint alone, behind a copier header, and with up to
// 511 bytes after it, which the hash leaves out.
TEST(ScanRun, HeaderAndTailDoNotChangeTheFingerprint) {
  const std::string large = forge_image(1048576, 0x1e55a9e0u);
  const std::string small = forge_image(32768, 0x00033279u, true, 2);
  const std::string header = forge_image(512, 0, false, 3);  // 512 bytes never looked at
  const std::string tail(511, '\x77');
  TempDir dir;
  const std::vector<Entry> entries = {
      {"large.gb", large, Outcome::kLogged, 0x1e55a9e0u},
      {"large headed.gb", header + large, Outcome::kLogged, 0x1e55a9e0u},
      {"large headed tailed.gb", header + large + tail, Outcome::kLogged, 0x1e55a9e0u},
      {"small.gb", small, Outcome::kLogged, 0x00033279u},
      {"small tailed.gb", small + tail, Outcome::kLogged, 0x00033279u},
  };
  write_entries(dir.path(), entries);
  expect_scan_run(dir.path(), entries);
}

// Only the four logo bytes at image offset 260 count, and only bytes of the file's own
// image: an image too short to hold them fails although the buffer holds the logo there,
// left by an earlier image or by the file's own copier header.
TEST(ScanRun, LogoBytesOfTheImageItself) {
  std::string headed_short = std::string(512, '\0') + std::string(263, '\0');
  headed_short.replace(260, 4, LOGO);                     // in the header
  headed_short.replace(512 + 260, 3, LOGO.substr(0, 3));  // as far as the image reaches
  std::string header_logo_only = forge_image(33280, 0x12121212u, false, 4);
  header_logo_only.replace(260, 4, LOGO);
  std::string short_image = forge_image(263, 0, false, 5);
  short_image.replace(260, 3, LOGO.substr(0, 3));

  std::vector<Entry> entries = {
      image("valid.gb", 0x0a11d000u),  // listed first: leaves the logo in the buffer
      {"nologo.gb", forge_image(32768, 0x0badf00du, false, 6), Outcome::kNotGb},
      {"headed short.gb", headed_short, Outcome::kNotGb},
      {"header logo only.gb", header_logo_only, Outcome::kNotGb},
      {"short.gb", short_image, Outcome::kNotGb},
      {"tiny.gb", forge_image(17, 0, false, 7), Outcome::kNotGb},
  };
  const auto dir = folder_listing_first(entries, 0);
  expect_scan_run(dir->path(), entries);
}

// Names ending ".gb" in any case are handed on and cut by three bytes; other extensions
// are not.
TEST(ScanRun, ExtensionInAnyCase) {
  TempDir dir;
  // Where names are compared without regard to case, the stems differ too.
  const bool one_stem = temp_file_system().case_sensitive;
  std::vector<Entry> entries = {
      image("GAME.GB", 0x11111111u, 1),
      image(one_stem ? "Game.Gb" : "Game 2.Gb", 0x22222222u, 2),
      image(one_stem ? "game.gb" : "game 3.gb", 0x33333333u, 3),
      image("game.gbc", 0x44444444u, 4),
      image("game.gb.bak", 0x55555555u, 5),
      image("game.txt", 0x66666666u, 6),
  };
  for (std::size_t i = 3; i < entries.size(); ++i) {
    entries[i].outcome = Outcome::kSkipped;
  }
  write_entries(dir.path(), entries);
  expect_scan_run(dir.path(), entries);
}

// Names are logged byte for byte, less their last three bytes; hidden and read-only files
// are taken like any other.
TEST(ScanRun, NamesLoggedAsTheyAre) {
  TempDir dir;
  std::vector<Entry> entries = {
      image(".gb", 0x00000001u, 1),  // logged with an empty name
      image("a.b.gb", 0x0000a0b0u, 2),
      image("It's a game, with spaces.gb", 0xfedcba98u, 3),
      image("Pok\xC3\xA9mon \xC2\xBD.gb", 0x7e57ab1eu, 4),  // Windows-1252 bytes on Windows
      image(".hidden.gb", 0x41d0e000u, 6),
      image("read only.gb", 0x0000000fu, 7),
  };
  if (!windows_program() && temp_file_system().any_byte_names) {
    // Not UTF-8 at all: a name that Windows, with its names in UTF-16, cannot hold, nor
    // exFAT or NTFS.
    entries.push_back(image("raw \xB4 byte.gb", 0x0fedcba9u, 5));
  }
  write_entries(dir.path(), entries);
  fs::permissions(dir / "read only.gb", fs::perms(0444));
  expect_scan_run(dir.path(), entries);
}

// A sub-directory named like an image is passed over, and nothing inside it is looked at.
TEST(ScanRun, SubDirectoryIsPassedOver) {
  TempDir dir;
  const std::vector<Entry> entries = {
      image("game.gb", 0x0ea10000u, 1),
      {"old.gb", "", Outcome::kSkipped, 0, false},
  };
  write_entries(dir.path(), entries);
  fs::create_directory(dir / "old.gb");
  write_file(dir / "old.gb" / "inner.gb", forge_image(32768, 0x1a1a1a1au, true, 2));
  expect_scan_run(dir.path(), entries);
}

// A file is read through a symbolic link and sized as its target; a link to a directory is
// passed over, and a link that leads nowhere is handed on and cannot be opened.
TEST(ScanRun, SymbolicLinksAreFollowed) {
  SKIP_UNLESS(Need::kProgramSeesSymbolicLinks);
  TempDir dir;
  std::vector<Entry> entries = {
      image("real.gb", 0x0ea10000u, 1),
      {"x.gb", "", Outcome::kSkipped, 0, false},
      {"dirlink.gb", "", Outcome::kSkipped, 0, false},
      {"dangling.gb", "", Outcome::kCannotOpen, 0, false},
      {"filelink.gb", "", Outcome::kLogged, 0x0ea10000u, false},  // sized as its target
  };
  write_entries(dir.path(), entries);
  fs::create_directory(dir / "x.gb");
  write_file(dir / "x.gb" / "inner.gb", forge_image(32768, 0x1a1a1a1au, true, 2));
  fs::create_directory_symlink("x.gb", dir / "dirlink.gb");
  fs::create_symlink("missing target", dir / "dangling.gb");
  fs::create_symlink("real.gb", dir / "filelink.gb");
  expect_scan_run(dir.path(), entries);
}

// A FIFO named like an image is passed over: opening it would wait for a writer.
TEST(ScanRun, FifoIsPassedOver) {
  SKIP_UNLESS(Need::kFifos);
  TempDir dir;
  std::vector<Entry> entries = {
      image("real.gb", 0x0ea10000u, 1),
      {"fifo.gb", "", Outcome::kSkipped, 0, false},
  };
  write_entries(dir.path(), entries);
  ASSERT_EQ(mkfifo((dir / "fifo.gb").c_str(), 0644), 0);
  expect_scan_run(dir.path(), entries);
}

// A name that another program turns into a FIFO and back while runs list the folder: the
// entry may be a file when listed and a FIFO when opened. No run ever waits on it; each
// one that has not ended after ten seconds is killed, and the test fails.
TEST(ScanRun, NameSwappedForAFifoNeverHoldsARun) {
  SKIP_UNLESS(Need::kFifos);
  TempDir dir;
  write_file(dir / "real.gb", forge_image(1024, 0x0ea10000u));
  const std::string swapped_image = forge_image(1024, 0x5a5a0000u);
  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    while (swapping) {
      write_file(dir / "file.tmp", swapped_image);
      std::rename((dir / "file.tmp").c_str(), (dir / "swap.gb").c_str());
      mkfifo((dir / "fifo.tmp").c_str(), 0644);
      std::rename((dir / "fifo.tmp").c_str(), (dir / "swap.gb").c_str());
    }
  });
  int held = 0;
  for (int round = 0; round < 40; ++round) {
    const StartedRun started = start_cartwise(dir.path(), {"scan"});
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (!ended.wait_for(lock, std::chrono::seconds(10), [&] { return finished; })) {
        kill(started.pid, SIGKILL);
      }
    });
    const RunResult run = finish_cartwise(started);
    {
      const std::lock_guard<std::mutex> lock(mutex);
      finished = true;
    }
    ended.notify_one();
    watchdog.join();
    if (run.status == 128 + SIGKILL) {
      ++held;
      continue;
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // Where a rename over a name is not one step (NTFS through ntfs-3g), the name is
    // missing for an instant, and a run that looks then cannot open it. A name that names
    // the FIFO once the file it named has been read no longer names what was read.
    const std::string start = std::string(BANNER_TEXT) + PROGRESS;
    EXPECT_TRUE(run.err == start || run.err == start + "Cannot open swap.gb\n" ||
                run.err == start + "Cannot read swap.gb\n")
        << run.err;
  }
  swapping = false;
  swapper.join();
  EXPECT_EQ(held, 0) << held << " of 40 runs waited on the FIFO until they were killed";
}

// Names that the Windows program must not hand to a file call: a device's name, which
// Windows opens as the device in any folder, and a name that the code page cannot spell,
// whose "best fit" would be another name (a fullwidth reverse solidus becomes a path
// separator). Each is passed over with "Cannot open" and its name as the code page shows
// it; the other files are scanned as ever.
TEST(ScanRun, NamesWindowsCannotUseAreRefused) {
  if (!windows_program()) {
    GTEST_SKIP() << "device names and the code page's best fit are the Windows program's";
  }
  TempDir dir;
  write_file(dir / "real.gb", forge_image(1024, 0x0ea10000u));
  // Each name made on the Linux side, in UTF-8, and how the program names it.
  const std::map<std::string, std::string> refused = {
      {"con.gb", "con.gb"},
      {"COM1.gb", "COM1.gb"},
      {"lpt9.old.gb", "lpt9.old.gb"},
      {"nul .gb", "nul .gb"},
      {"a\xEF\xBC\xBC.."
       "\xEF\xBC\xBC"
       "b.gb",
       "a?..?b.gb"},  // U+FF3C
  };
  for (const auto& [name, shown] : refused) {
    write_file(dir / name, forge_image(1024, 0x0ea20000u));
  }
  std::string err = std::string(BANNER_TEXT) + PROGRESS;
  for (const std::string& name : listing_order(dir.path())) {
    if (refused.count(name) != 0) {
      err += "Cannot open " + refused.at(name) + "\n";
    }
  }
  std::map<std::string, std::string> expected = snapshot(dir.path());
  expected["gblog.txt"] = program_text(log_line(0x0ea10000u, "real"));
  const RunResult run = run_cartwise(dir.path(), {"scan"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, program_text(err));
  EXPECT_EQ(describe_differences(snapshot(dir.path()), expected), "");
}

TEST(ScanRun, UnreadableFileCannotBeOpened) {
  SKIP_UNLESS(Need::kRefusingModes);
  TempDir dir;
  const std::vector<Entry> entries = {
      {"locked.gb", forge_image(32768, 0x10c4ed00u, true, 1), Outcome::kCannotOpen},
      image("open.gb", 0x0be00000u, 2),
  };
  write_entries(dir.path(), entries);
  give_to_unprivileged_user(dir.path());  // so that the log may be written there
  const Expected expected = expected_scan(dir.path(), entries);
  std::map<std::string, std::string> files = snapshot(dir.path());
  files["gblog.txt"] = expected.log;
  fs::permissions(dir / "locked.gb", fs::perms::none);

  const RunResult run = run_cartwise(dir.path(), {"scan"}, {.unprivileged = true});
  fs::permissions(dir / "locked.gb", fs::perms(0644));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected.out);
  EXPECT_EQ(run.err, expected.err);
  EXPECT_EQ(snapshot(dir.path()), files);
}

TEST(ScanRun, SecondScanAppendsTheLinesAgain) {
  TempDir dir;
  const std::vector<Entry> entries = {
      image("one.gb", 0x00000111u, 1),
      image("two.gb", 0x00000222u, 2),
      {"bad.gb", forge_image(32768, 0, false, 3), Outcome::kNotGb},
  };
  write_entries(dir.path(), entries);
  const Expected expected = expected_scan(dir.path(), entries);
  expect_scan_run(dir.path(), entries);
  expect_scan_run(dir.path(), entries);
  EXPECT_EQ(read_file(dir / "gblog.txt"), expected.log + expected.log);
}

// A scan that fingerprints nothing opens no log: none is made, an existing one stays.
TEST(ScanRun, NothingLoggedLeavesTheLogAlone) {
  const std::vector<Entry> entries = {
      {"nologo.gb", forge_image(32768, 0x12345678u, false, 1), Outcome::kNotGb},
      {"small.gb", forge_image(16, 0, false, 2), Outcome::kSkipped},
      {"other.txt", forge_image(32768, 0x12345678u, true, 3), Outcome::kSkipped},
  };
  TempDir without_log;
  write_entries(without_log.path(), entries);
  expect_scan_run(without_log.path(), entries);
  EXPECT_FALSE(fs::exists(without_log / "gblog.txt"));

  TempDir with_log;
  write_entries(with_log.path(), entries);
  write_file(with_log / "gblog.txt", "\"00000000 earlier run\",\n");
  expect_scan_run(with_log.path(), entries);
}

TEST(ScanRun, NoImageFilesOnlyTheProgressLine) {
  TempDir dir;
  write_file(dir / "readme.txt", "text\n");
  write_file(dir / "game.gbc", forge_image(32768, 0x12345678u));
  const auto before = snapshot(dir.path());
  const RunResult run = run_cartwise(dir.path(), {"scan"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, program_text(BANNER_TEXT + PROGRESS));
  EXPECT_EQ(snapshot(dir.path()), before);
}

// When gblog.txt cannot be opened in the folder, every line goes to the one in the fallback
// directory (the home directory; C:\ on Windows); the folder stays as it was.
void expect_log_in_home(const TempDir& dir, const FallbackDir& home,
                        const std::vector<Entry>& entries, const RunOptions& options) {
  const Expected expected = expected_scan(dir.path(), entries);
  const auto before = snapshot(dir.path());
  const RunResult run = run_cartwise(dir.path(), {"scan"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected.out);
  EXPECT_EQ(run.err, expected.err);
  EXPECT_EQ(snapshot(dir.path()), before);
  const std::map<std::string, std::string> home_files = {{"gblog.txt", expected.log}};
  EXPECT_EQ(home.files(), home_files);
}

const std::vector<Entry>& two_images_and_a_reject() {
  static const std::vector<Entry> entries = {
      image("a.gb", 0xfedcba98u, 1),
      image("b.gb", 0x0000c0deu, 2),
      {"c.gb", forge_image(32768, 0, false, 3), Outcome::kNotGb},
  };
  return entries;
}

TEST(ScanRun, FallbackLogWhenTheLogIsADirectory) {
  TempDir dir;
  FallbackDir home;
  write_entries(dir.path(), two_images_and_a_reject());
  fs::create_directory(dir / "gblog.txt");
  expect_log_in_home(dir, home, two_images_and_a_reject(), {.fake_home = home.path().string()});
}

TEST(ScanRun, FallbackLogWhenTheFolderIsReadOnly) {
  SKIP_UNLESS(Need::kRefusingModes);
  TempDir dir;
  FallbackDir home;
  write_entries(dir.path(), two_images_and_a_reject());
  fs::permissions(dir.path(), fs::perms(0555));
  give_to_unprivileged_user(home.path());
  expect_log_in_home(dir, home, two_images_and_a_reject(),
                     {.unprivileged = true, .fake_home = home.path().string()});
}

// Neither log opens: said once on stderr, however many files are fingerprinted, and the
// run goes on with every other file.
TEST(ScanRun, NoLogAnywhereSaidOnce) {
  TempDir dir;
  FallbackDir home;
  std::vector<Entry> entries = two_images_and_a_reject();
  entries.push_back(image("d.gb", 0x0d0d0d0du, 4));
  if (!windows_program() && temp_file_system().symbolic_links) {
    entries.push_back({"dangling.gb", "", Outcome::kCannotOpen, 0, false});
    fs::create_symlink("missing target", dir / "dangling.gb");
  }
  write_entries(dir.path(), entries);
  fs::create_directory(dir / "gblog.txt");
  fs::create_directory(home / "gblog.txt");
  const Expected expected = expected_scan(dir.path(), entries, true);
  const auto before = snapshot(dir.path());
  const auto home_before = home.files();

  const RunResult run = run_cartwise(dir.path(), {"scan"}, {.fake_home = home.path().string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected.out);
  EXPECT_EQ(run.err, expected.err);
  EXPECT_EQ(snapshot(dir.path()), before);
  EXPECT_EQ(home.files(), home_before);
}

}  // namespace

namespace {

// A file-size limit (ulimit -f) fails a log line as a full disk does, rather than ending
// the run: a line that cannot be written whole is cut back off, so that the log keeps the
// size it had before the line and holds no torn line; said once, and the run ends with 0.
// The fallback is for a log that cannot be opened, not for one that cannot be written.
TEST(ScanRun, FileSizeLimitLeavesNoTornLine) {
  if (windows_program()) {
    GTEST_SKIP() << "Windows has no file-size limit";
  }
  constexpr long LIMIT = 40 * 512;
  // Just under the limit, so that the first line is cut in its middle; and past it.
  for (const std::size_t size :
       {static_cast<std::size_t>(LIMIT - 5), static_cast<std::size_t>(LIMIT + 100)}) {
    SCOPED_TRACE("a log of " + std::to_string(size) + " bytes");
    TempDir dir;
    FallbackDir home;
    const std::string earlier(size, 'x');
    write_file(dir / "a.gb", forge_image(1024, 0x0a0a0a0au, true, 1));
    write_file(dir / "b.gb", forge_image(1024, 0x0b0b0b0bu, true, 2));
    write_file(dir / "gblog.txt", earlier);
    const RunResult run = run_cartwise(
        dir.path(), {"scan"}, {.fake_home = home.path().string(), .file_size_limit = LIMIT});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, run_start_text() + "Cannot write gblog.txt\n");
    EXPECT_EQ(read_file(dir / "gblog.txt"), earlier);
    EXPECT_EQ(home.files(), (std::map<std::string, std::string>{}));
  }
}

}  // namespace
