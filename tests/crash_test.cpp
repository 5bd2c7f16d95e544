// Runs of the built binary that do not end as they began: stopped by a signal at a random
// instant, or at the instant between the two steps of a move, then run again to their end
// as a user does after Ctrl-C; and two or three runs at once in one folder, also beside
// the user's own second names of every image or beside a record of moves that no run can
// hold, so that the runs race move by move instead of taking turns. A move's guards
// against what another run or program did between its two steps are also met one at a
// time, that step taken by the test while the run waits in the fault library.
//
// After a stop every image is still there, once; nothing is changed in place. A kill
// (SIGKILL, which cannot be held) may leave three things, and nothing else may: a file
// under its name in the folder and its target in "gbren" both (a kill between the link and
// the unlink), an empty reservation in "gbren", and the new file of a report that was being
// replaced (".<report>.<pid>"). After every other signal not even those are left. The
// finishing run keeps both names of such a file and says so ("File <target> already exists
// (Original: ./<name>)"), leaves the report file alone, and keeps every promise of the
// collection checks. Runs at once lose and double nothing, every file named in the backup
// keeps a name in the folder or "gbren", what each says is true, and so are the reports
// the last of them left; a rename and a move that both move one file by link may leave it
// under both its targets, never under none.
//
// Saves lie beside some images and move with them: after a stop by any signal but a kill,
// which may come between a ROM's move and its saves', and after runs at once, no ROM has
// left the folder without its saves, nor a save without its ROM (saves_apart()).
//
// The rounds come from a seed, printed with any failure: CARTWISE_CRASH_SEED=<n> replays
// from round n on (the same collection and run, stopped at the same fraction of the run's
// time); CARTWISE_CRASH_ROUNDS=<n> sets the rounds per signal and the collections that each
// test of runs at once tries, CARTWISE_CONCURRENCY_ROUNDS=<n> those of the runs beside
// backup links or an unholdable record (CARTWISE_CRASH_ROUNDS when unset).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/collection_check.h"
#include "support/test_support.h"

namespace {

using namespace testing_support;

using Files = std::map<std::string, std::string>;
using Inode = std::pair<std::uint64_t, std::uint64_t>;  // device, inode number

// The Windows program's output as the Linux program gives it, which the checks here and the
// collection checks read: LF line ends, names in UTF-8 (the table's Windows-1252 bytes are
// all from 0xA0 up, the code points of the same value) and, in console messages, '/'
// between a path's parts (no name in these folders holds a backslash).
std::string in_linux_form(const std::string& text, bool console) {
  std::string linux_text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    if (byte >= 0x80) {
      linux_text += static_cast<char>(0xC0 | (byte >> 6));
      linux_text += static_cast<char>(0x80 | (byte & 0x3F));
    } else {
      linux_text += console && byte == '\\' ? '/' : text[i];
    }
  }
  return linux_text;
}

// A run's output, and a folder's files as snapshot() gives them, in the Linux program's form.
RunResult seen(RunResult run) {
  if (windows_program()) {
    run.out = in_linux_form(run.out, true);
    run.err = in_linux_form(run.err, true);
  }
  return run;
}

Files seen(Files files) {
  if (windows_program()) {
    for (auto& [path, content] : files) {
      const std::string name = fs::path(path).filename().string();
      if (name == "gbmiss.txt" || name == "gbhave.txt") {
        content = in_linux_form(content, false);
      }
    }
  }
  return files;
}

RunResult run_in(const fs::path& dir, const std::vector<std::string>& args,
                 const RunOptions& options) {
  return seen(run_cartwise(dir, args, options));
}

// The file beside `dir` that the fault library makes as a delayed call starts waiting
// (start_waiting_at below).
fs::path mark_of(const fs::path& dir) {
  return dir.parent_path() / (dir.filename().string() + ".mark");
}

// The run's end; the mark of a delayed run is gone with it, remade as it was by each
// delayed call after the first.
RunResult finish(const StartedRun& started) {
  RunResult result = seen(finish_cartwise(started));
  std::error_code ignored;
  fs::remove(mark_of(started.dir), ignored);
  return result;
}

Files files_in(const fs::path& dir) {
  return seen(snapshot(dir));
}

const std::string RUN_ERR = std::string(BANNER_TEXT) + "Scanning './*.gb' ...\n";
const std::string OUTPUT_DIR_PREFIX = "gbren/";

bool in_output_dir(const std::string& path) {
  return path.compare(0, OUTPUT_DIR_PREFIX.size(), OUTPUT_DIR_PREFIX) == 0;
}

bool top_level(const std::string& path) {
  return path.find('/') == std::string::npos;
}

// The user's backup of the folder: a second name of each image, made before the runs, in a
// folder that they do not scan.
const std::string BACKUP_DIR = "backup";
const std::string BACKUP_PREFIX = BACKUP_DIR + "/";

bool in_backup(const std::string& path) {
  return path.compare(0, BACKUP_PREFIX.size(), BACKUP_PREFIX) == 0;
}

// The part of the names of a run's new files that its process id `pid` gives: the number
// itself, or, for the Windows program, whose Windows process id is not the Unix one that
// the test knows, any number.
std::string pid_part(int pid, const std::string& name, std::size_t at) {
  if (!windows_program()) {
    return std::to_string(pid);
  }
  const std::size_t end = name.find_first_not_of("0123456789", at);
  return name.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// True when `path` is a new report file of the run `pid`, which it writes before giving it
// the report's name: ".<report>.<pid>", or ".<report>.<pid>-<n>" when that was taken.
bool report_file_of(const std::string& path, int pid) {
  if (pid <= 0) {
    return false;
  }
  for (const std::string report : {"gbmiss.txt", "gbhave.txt"}) {
    const std::string prefix = "." + report + ".";
    if (path.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    const std::string base = prefix + pid_part(pid, path, prefix.size());
    if (path == base) {
      return true;
    }
    const std::size_t digits = base.size() + 1;
    if (path.size() > digits && path.compare(0, digits, base + "-") == 0 &&
        path.find_first_not_of("0123456789", digits) == std::string::npos) {
      return true;
    }
  }
  return false;
}

// The user's files: all but directories and the program's outputs.
bool user_file(const std::string& path, const std::string& content) {
  return content != "<dir>" && path != "gblog.txt" && path != "gbmiss.txt" && path != "gbhave.txt";
}

// A way of moving files, chosen by failing the ways before it.
struct Way {
  const char* name;
  const char* always;  // CARTWISE_FAULT_ALWAYS
};

constexpr Way WAYS[] = {{"renameat2", ""},
                        {"link", "renameat2:EINVAL"},
                        {"reservation", "renameat2:EINVAL,link:EPERM"}};

// The way by which a run steered to `way` moves files on the file system under the tests:
// the first of it and the ways after it that the file system allows. The Windows program
// cannot be steered: it moves every file by MoveFileA, in one step.
std::string way_here(const Way& way) {
  if (windows_program()) {
    return "MoveFileA";
  }
  std::string name = way.name;
  if (name == "renameat2" && !temp_file_system().rename_noreplace) {
    name = "link";
  }
  if (name == "link" && !temp_file_system().hard_links) {
    name = "reservation";
  }
  return name;
}

// The fallback folder of every run here, so that a report a folder refuses (two runs at
// once, a stopped run) never lands in the home of the user running the tests.
const fs::path& crash_home() {
  static const TempDir home;
  return home.path();
}

RunOptions options_for(const Way& way, std::vector<std::string> environment = {}) {
  if (windows_program()) {
    return {.environment = environment};  // its fallback folder is the Wine prefix's drive C:
  }
  if (way.always[0] != '\0') {
    environment.push_back(std::string("CARTWISE_FAULT_ALWAYS=") + way.always);
  }
  return {.fake_home = crash_home().string(),
          .preload = {CARTWISE_FAULT_LIB},
          .environment = environment};
}

// A folder as snapshot() gives it, with the device and inode of each regular file, so
// that two names of one file can be told from two files.
struct Tree {
  Files files;
  std::map<std::string, Inode> inodes;
};

Tree take_tree(const fs::path& dir) {
  Tree tree{files_in(dir), {}};
  for (const auto& [path, content] : tree.files) {
    struct stat status {};
    if (content != "<dir>" && lstat((dir / path).c_str(), &status) == 0) {
      tree.inodes[path] = {status.st_dev, status.st_ino};
    }
  }
  return tree;
}

// The target a run of `kind` gives the folder's file `name` holding `content`, or "" when
// it moves no such file.
std::string target_of(RunKind kind, const std::string& name, const std::string& content) {
  const auto crc = fingerprint_of(content);
  const int row = crc.has_value() ? first_row_of(*crc) : -1;
  if (row < 0 || kind == RunKind::kList || kind == RunKind::kScan) {
    return "";
  }
  return OUTPUT_DIR_PREFIX + (kind == RunKind::kMove ? name : row_name(row) + ".gb");
}

// True when `target` is where a run of `kind` moves the folder's file `name` of `original`:
// its own target, or, for a save, the name it gets beside the target of a ROM it fits.
bool moves_to(RunKind kind, const std::string& name, const Files& original,
              const std::string& target) {
  const auto entry = original.find(name);
  if (entry == original.end()) {
    return false;
  }
  if (target_of(kind, name, entry->second) == target) {
    return true;
  }
  return std::any_of(original.begin(), original.end(), [&](const auto& rom) {
    const std::string rom_target =
        top_level(rom.first) ? target_of(kind, rom.first, rom.second) : "";
    return !rom_target.empty() &&
           OUTPUT_DIR_PREFIX + save_target(kind, name, rom.first,
                                           rom_target.substr(OUTPUT_DIR_PREFIX.size())) ==
               target;
  });
}

// About a hundred images: known dumps, four more copies of one of them (one target for five
// files in a rename run), unknown images, some without the logo, saves beside some of
// them, and targets that an earlier run left in "gbren". Names differ in more than letter
// case, as a folder on a file system that ignores case needs.
Files make_collection(std::mt19937& random) {
  Files files;
  const auto rows = static_cast<std::uint32_t>(table_rows().size());
  std::set<std::uint32_t> known;
  for (int row = 0; row < static_cast<int>(rows); ++row) {
    known.insert(row_crc(row));
  }
  auto size = [&] { return 1024 * (1 + below(random, 8)) + below(random, 1024); };
  auto name = [&](const char* stem, std::size_t n) {
    return std::string(stem) + " " + std::to_string(n) + ".gb";
  };
  const int twin = static_cast<int>(below(random, rows));
  for (std::size_t i = 0; i < 70; ++i) {
    const int row = i < 5 ? twin : static_cast<int>(below(random, rows));
    files[name("known", i)] =
        forge_image(size(), row_crc(row), true, static_cast<std::uint32_t>(random()));
  }
  for (std::size_t i = 0; i < 25; ++i) {
    std::uint32_t crc = static_cast<std::uint32_t>(random());
    while (known.count(crc) != 0) {
      ++crc;
    }
    files[name("unknown", i)] =
        forge_image(size(), crc, true, static_cast<std::uint32_t>(random()));
  }
  for (std::size_t i = 0; i < 5; ++i) {
    files[name("no logo", i)] = forge_image(size(), 0, false, static_cast<std::uint32_t>(random()));
  }
  // Saves beside some images, which go with them: of the stem, or of the whole name.
  for (std::size_t i = 0; i < 70; i += 3) {
    const std::string rom = name("known", i);
    const char* const endings[] = {".sav", ".SRM", ".gb.sav", ".rtc"};
    const std::string ending = endings[i % 4];
    files[ending == ".gb.sav" ? rom + ".sav" : rom.substr(0, rom.size() - 3) + ending] =
        "save of " + rom + ", " + std::to_string(random()) + "\n";
  }
  files["unknown 0.sav"] = "an unknown's save\n";  // stays, as its image does
  // An earlier run's "gbren" with targets of both kinds of run for a few files.
  files["gbren"] = "<dir>";
  for (std::size_t i = 60; i < 70; i += 3) {
    const std::string file = name("known", i);
    for (const RunKind kind : {RunKind::kRename, RunKind::kMove}) {
      files[target_of(kind, file, files[file])] =
          forge_image(1024, 0x0badf00du + static_cast<std::uint32_t>(i), true,
                      static_cast<std::uint32_t>(random()));
    }
  }
  return files;
}

// `collection` with a second name in the backup folder for each image in the folder.
Files with_backup(const Files& collection) {
  Files files = collection;
  files[BACKUP_DIR] = "<dir>";
  for (const auto& [path, content] : collection) {
    if (top_level(path) && user_file(path, content)) {
      files[BACKUP_PREFIX + path] = content;
    }
  }
  return files;
}

// A record of moves that no run can hold, as snapshot() shows it: a symbolic link that
// leads nowhere, which the record's lock refuses. Each run then says once that it cannot
// write the record and goes on without it, so that runs at once do not take turns but
// race move by move, as they did before the lock.
const std::string UNHOLDABLE = "<special>";

// `collection` with an unholdable record in its "gbren".
Files with_unholdable_record(const Files& collection) {
  Files files = collection;
  files[RECORD_PATH] = UNHOLDABLE;
  return files;
}

// Plants `files` in `dir`; the entries of the backup folder become second names of the
// folder's files of the same name, an unholdable record a link that leads nowhere.
void plant_collection(const fs::path& dir, const Files& files) {
  Files own;
  for (const auto& [path, content] : files) {
    if (!in_backup(path) && content != UNHOLDABLE) {
      own[path] = content;
    }
  }
  plant(dir, own);
  if (files.count(RECORD_PATH) != 0 && files.at(RECORD_PATH) == UNHOLDABLE) {
    fs::create_symlink("gbmoves.txt.gone", dir / RECORD_PATH);
  }
  for (const auto& [path, content] : files) {
    if (in_backup(path) && content != "<dir>") {
      fs::create_hard_link(dir / path.substr(BACKUP_PREFIX.size()), dir / path);
    }
  }
}

// What is found in a folder after a run that `original` was before it.
struct Findings {
  std::vector<std::string> faults;            // broken promises, one sentence each
  std::set<std::vector<std::string>> shared;  // the names in the folder and "gbren" of each
                                              // file that has more than one there
  int second_names = 0;                       // further names of one file there
  int empty_files = 0;                        // empty files in "gbren" that were not there
  Files report_files;                         // new report files that `killed` left
};

// `killed` is the run whose new report files may be left, or 0 when none may. The backup
// folder's names are of the folder's files: each must still be, and each file it names
// must keep a name in the folder or "gbren", not in the backup alone.
Findings examine(const Files& original, const Tree& now, int killed = 0) {
  Findings found;
  std::multiset<std::string> folder_contents;
  std::map<std::string, int> originals;  // content: how many files held it
  for (const auto& [path, content] : original) {
    if (user_file(path, content) && !in_backup(path)) {
      ++originals[content];
      if (top_level(path)) {
        folder_contents.insert(content);
      }
    }
  }
  std::map<std::string, std::set<Inode>> files_of;  // content: the files that hold it
  std::map<Inode, std::vector<std::string>> names_of;
  for (const auto& [path, content] : now.files) {
    if (!user_file(path, content) || in_backup(path)) {
      continue;  // the backup is checked against the original below
    }
    if (top_level(path) && report_file_of(path, killed)) {
      found.report_files[path] = content;
      continue;
    }
    const auto then = original.find(path);
    if (then == original.end() || then->second != content) {
      if (!in_output_dir(path)) {
        found.faults.push_back("appeared or changed in the folder: " + path);
      } else if (content.empty()) {
        ++found.empty_files;
      } else if (folder_contents.count(content) == 0) {
        found.faults.push_back("appeared or changed in gbren: " + path);
      }
    }
    const auto inode = now.inodes.find(path);
    if (inode != now.inodes.end()) {
      files_of[content].insert(inode->second);
      names_of[inode->second].push_back(path);
    }
  }
  for (const auto& [inode, names] : names_of) {
    if (names.size() > 1) {
      found.second_names += static_cast<int>(names.size()) - 1;
      found.shared.insert(names);
    }
  }
  for (const auto& [content, count] : originals) {
    const auto held = files_of.find(content);
    const int files = held == files_of.end() ? 0 : static_cast<int>(held->second.size());
    if (files != count) {
      found.faults.push_back(std::string(files < count ? "lost" : "copied") + ": a file of " +
                             std::to_string(content.size()) + " bytes, in " +
                             std::to_string(count) + " files before and " + std::to_string(files) +
                             " after");
    }
  }
  for (const auto& [path, content] : original) {
    if (top_level(path) || content == "<dir>") {
      continue;
    }
    const auto entry = now.files.find(path);
    if (entry == now.files.end() || entry->second != content) {
      found.faults.push_back("removed or changed: " + path);
    } else if (in_backup(path) && names_of.count(now.inodes.at(path)) == 0) {
      found.faults.push_back("lost from the folder and gbren: the file of " + path +
                             " has no other name");
    }
  }
  return found;
}

// The files of `files` less `report_files`.
Files without(const Files& files, const Files& report_files) {
  Files rest;
  for (const auto& [path, content] : files) {
    if (report_files.count(path) == 0) {
      rest[path] = content;
    }
  }
  return rest;
}

// True when `names` are the folder's name of one file and its target in a run of `kind`:
// what a kill between the link and the unlink leaves.
bool name_and_target(const std::vector<std::string>& names, RunKind kind, const Files& original) {
  if (names.size() != 2) {
    return false;
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string& name = names[i];
    if (top_level(name) && moves_to(kind, name, original, names[1 - i])) {
      return true;
    }
  }
  return false;
}

// True when `names` are all in "gbren", each the target of the one file they name in a run
// of one of `kinds`: what two runs that move it by link, each to a target of its own, leave
// when each finds the old name gone and keeps its new one.
bool targets_of_one_file(const std::vector<std::string>& names, const std::vector<RunKind>& kinds,
                         const Files& original, const Files& now) {
  const std::string& content = now.at(names.front());
  for (const auto& [path, then] : original) {
    if (top_level(path) && then == content) {
      return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return std::any_of(kinds.begin(), kinds.end(),
                           [&](RunKind kind) { return moves_to(kind, path, original, name); });
      });
    }
  }
  return false;
}

// Every recognised file that a finished run of `kind` left in the folder has its target
// taken by another file.
std::vector<std::string> left_unsorted(const std::vector<RunKind>& kinds, const Files& after) {
  std::vector<std::string> faults;
  for (const auto& [path, content] : after) {
    if (!top_level(path) || !user_file(path, content)) {
      continue;
    }
    for (const RunKind kind : kinds) {
      const std::string target = target_of(kind, path, content);
      if (!target.empty() && after.count(target) == 0) {
        faults.push_back(path + " stays in the folder although " + target + " is free");
      }
    }
  }
  return faults;
}

std::string signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGALRM:
      return "SIGALRM";
    case SIGXCPU:
      return "SIGXCPU";
    case SIGKILL:
      return "SIGKILL";
  }
  return std::to_string(signal_number);
}

// Why the rounds of `signal_number` are left out for the Windows program under Wine, "" when
// they are not (or the program is the Linux one). Wine 8 turns SIGINT into the console's
// Ctrl-C event, which the program's handler holds as the Linux program holds SIGINT (the
// run then ends with status 0, as Wine ends it), and SIGKILL kills as anywhere; it keeps
// SIGUSR1 for its own use, and ends the process at SIGTERM, SIGHUP, SIGUSR2 and SIGALRM at
// once, as at SIGKILL, with no handler of the program's run.
std::string left_out_under_wine(int signal_number) {
  if (!windows_program() || signal_number == SIGINT || signal_number == SIGKILL) {
    return "";
  }
  if (signal_number == SIGUSR1) {
    return "Wine keeps SIGUSR1 for itself: the Windows program's run goes on as if not "
           "signalled";
  }
  return "Wine ends the Windows program at " + signal_name(signal_number) +
         " at once, as at SIGKILL, which the program cannot hold: the SIGKILL rounds cover it";
}

// True when the main thread of the process `pid` has ended while the process has not (its
// leader is a zombie that cannot be reaped yet).
bool main_thread_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && line.compare(end_of_name, 3, ") Z") == 0;
}

// A stopped run's end: its result, and whether it hung in Wine's end of the process.
struct Stopped {
  RunResult run;
  bool hung_at_exit = false;
};

// Waits for a run that was sent a signal to end. Under Wine a SIGINT that comes as the
// Windows program is ending can hang it for good: Wine's handler of the signal waits, inside
// NtTerminateProcess, for a lock that the interrupted call holds, the main thread gone and
// the process never reaped (Wine 8; its alarm is held there too). Such a run, its main
// thread gone for two seconds, is killed: it had done all it would, and its round is checked
// as a kill's.
Stopped finish_stopped(const StartedRun& started) {
  if (!windows_program()) {
    return {finish(started), false};
  }
  // By descriptor, so that no other process that takes the id once the run is reaped is hit.
  const int process = static_cast<int>(syscall(SYS_pidfd_open, started.pid, 0));
  std::atomic<bool> done{false};
  std::atomic<bool> hung{false};
  std::thread watch([&] {
    for (int gone_for = 0; !done && gone_for < 20;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gone_for = main_thread_gone(started.pid) ? gone_for + 1 : 0;
    }
    if (!done && process >= 0 &&
        syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0) == 0) {
      hung = true;
    }
  });
  Stopped stopped{finish(started), false};
  done = true;
  watch.join();
  if (process >= 0) {
    close(process);
  }
  stopped.hung_at_exit = hung;
  return stopped;
}

// The figure of the runs killed as finish_stopped() says, for the Windows program.
std::string hung_in_wine_text(int hung) {
  return windows_program() ? std::to_string(hung) + " hung in Wine's end of the process, killed; "
                           : "";
}

// A run that SIGQUIT or SIGXCPU ends leaves no core file in the folder.
void no_core_files() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// One stopped run and its finishing run over a random collection.
struct Round {
  std::vector<std::string> faults;
  std::string description;
  bool stopped = false;       // the signal came before the run ended
  bool hung_at_exit = false;  // under Wine, killed as finish_stopped() says
  Findings after_stop;
  Findings after_finish;
};

Round crash_round(unsigned long long seed, int signal_number) {
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  const Files original = make_collection(random);
  const RunKind kind = below(random, 2) == 0 ? RunKind::kRename : RunKind::kMove;
  const Way& way = WAYS[below(random, 3)];
  const double fraction = std::uniform_real_distribution<double>(0.0, 1.0)(random);
  const RunOptions options = options_for(way);
  Round round;

  // An uninterrupted run of the same collection gives the time within which to stop it.
  std::chrono::steady_clock::duration whole{};
  {
    TempDir reference;
    plant(reference.path(), original);
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = run_in(reference.path(), {run_argument(kind)}, options);
    whole = std::chrono::steady_clock::now() - start;
    const std::vector<std::string> faults = collection_faults(
        kind, Collection{original, {}}, Collection{files_in(reference.path()), {}}, run);
    for (const std::string& fault : faults) {
      round.faults.push_back("uninterrupted run: " + fault);
    }
  }
  const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(whole * fraction);
  round.description =
      std::string(run_argument(kind)) + " by " + way_here(way) + ", " + signal_name(signal_number) +
      " after " + std::to_string(delay.count()) + " of " +
      std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(whole).count()) + " us";

  TempDir dir;
  plant(dir.path(), original);
  const StartedRun started = start_cartwise(dir.path(), {run_argument(kind)}, options);
  std::this_thread::sleep_for(delay);
  kill(started.pid, signal_number);
  const Stopped stop = finish_stopped(started);
  const RunResult& stopped = stop.run;
  round.hung_at_exit = stop.hung_at_exit;
  // Only a kill can leave a report's new file, and only the killed run's.
  const bool killed = signal_number == SIGKILL || stop.hung_at_exit;
  const Tree after_stop = take_tree(dir.path());
  // Under Wine a Ctrl-C ends the run with status 0, as a run that finished: a stopped one
  // left no reports (the collection has none). A SIGINT before Wine has set up its handler,
  // before the program starts, ends the process by the signal.
  round.stopped = stopped.status == 128 + signal_number ||
                  (windows_program() && signal_number != SIGKILL && stopped.status == 0 &&
                   after_stop.files.count("gbmiss.txt") == 0);
  if (stopped.status != 0 && !round.stopped && !round.hung_at_exit) {
    round.faults.push_back("stopped run: exit status " + std::to_string(stopped.status));
  }
  round.after_stop = examine(original, after_stop, killed ? started.pid : 0);
  for (const std::string& fault : round.after_stop.faults) {
    round.faults.push_back("after the stop: " + fault);
  }
  if (!killed && round.after_stop.second_names + round.after_stop.empty_files > 0) {
    round.faults.push_back("after the stop: " + std::to_string(round.after_stop.second_names) +
                           " second names and " + std::to_string(round.after_stop.empty_files) +
                           " empty files");
  }
  if (!killed) {
    for (const std::string& fault : saves_apart({kind}, original, after_stop.files, {&stopped})) {
      round.faults.push_back("after the stop: " + fault);
    }
  }
  for (const auto& names : round.after_stop.shared) {
    if (!name_and_target(names, kind, original)) {
      round.faults.push_back("after the stop: names of one file that no stopped move leaves: " +
                             names.front() + " and " + names.back());
    }
  }

  const RunResult finishing = run_in(dir.path(), {run_argument(kind)}, options);
  const Tree after_finish = take_tree(dir.path());
  round.after_finish = examine(original, after_finish, killed ? started.pid : 0);
  for (const std::string& fault : round.after_finish.faults) {
    round.faults.push_back("after the finishing run: " + fault);
  }
  // A second name cannot be told from the user's own: both names stay, and the finishing
  // run says so, of each.
  if (round.after_finish.shared != round.after_stop.shared) {
    round.faults.push_back(
        "after the finishing run: " + std::to_string(round.after_finish.second_names) +
        " second names, not the " + std::to_string(round.after_stop.second_names) +
        " that the stop left");
  }
  for (const auto& names : round.after_stop.shared) {
    const std::string& name = top_level(names.front()) ? names.front() : names.back();
    if (target_of(kind, name, after_stop.files.at(name)).empty()) {
      continue;  // a save whose ROM has left: the finishing run does not look at it
    }
    const std::string line = "File " + target_of(kind, name, after_stop.files.at(name)) +
                             " already exists (Original: ./" + name + ")\n";
    if (finishing.out.find(line) == std::string::npos) {
      round.faults.push_back("finishing run: not said: " + line);
    }
  }
  if (!killed && round.after_finish.empty_files > 0) {
    round.faults.push_back("after the finishing run: " +
                           std::to_string(round.after_finish.empty_files) + " empty files");
  }
  // A report's new file that the kill left is no image and no report to the finishing run.
  for (const auto& [path, content] : round.after_finish.report_files) {
    const auto left = round.after_stop.report_files.find(path);
    if (left == round.after_stop.report_files.end() || left->second != content) {
      round.faults.push_back("finishing run: appeared or changed: " + path);
    }
  }
  for (const std::string& fault : collection_faults(
           kind, Collection{without(after_stop.files, round.after_stop.report_files), {}},
           Collection{without(after_finish.files, round.after_stop.report_files), {}}, finishing)) {
    round.faults.push_back("finishing run: " + fault);
  }
  for (const std::string& fault : left_unsorted({kind}, after_finish.files)) {
    round.faults.push_back("finishing run: " + fault);
  }
  return round;
}

void crash_rounds(int signal_number) {
  if (const std::string why = left_out_under_wine(signal_number); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const unsigned long long first = first_seed("CARTWISE_CRASH_SEED");
  const unsigned long long rounds = from_environment("CARTWISE_CRASH_ROUNDS", wrapped() ? 2 : 5);
  int failed = 0;
  int stopped = 0;
  int hung = 0;
  Findings total_stop;
  Findings total_finish;
  std::size_t report_files = 0;
  std::string report;
  for (unsigned long long seed = first; seed < first + rounds; ++seed) {
    const Round round = crash_round(seed, signal_number);
    stopped += round.stopped ? 1 : 0;
    hung += round.hung_at_exit ? 1 : 0;
    total_stop.second_names += round.after_stop.second_names;
    total_stop.empty_files += round.after_stop.empty_files;
    total_finish.second_names += round.after_finish.second_names;
    total_finish.empty_files += round.after_finish.empty_files;
    report_files += round.after_stop.report_files.size();
    if (!round.faults.empty() && ++failed <= 3) {
      report += "replay with CARTWISE_CRASH_SEED=" + std::to_string(seed) + " (" +
                round.description + "):\n" + joined(round.faults);
    }
  }
  // The figures of the rounds, for the log of a long stage.
  std::cout << signal_name(signal_number) << ": " << rounds << " rounds from seed " << first << ", "
            << stopped << " stopped before their end; after the stops " << total_stop.second_names
            << " second names, " << total_stop.empty_files << " empty files, " << report_files
            << " report files; after the finishing runs " << total_finish.second_names
            << " second names, " << total_finish.empty_files << " empty files; "
            << hung_in_wine_text(hung) << failed << " rounds broke a promise\n";
  EXPECT_EQ(failed, 0) << report;
}

TEST(CrashRounds, SigintLeavesNothingBehind) {
  crash_rounds(SIGINT);
}

// Signals that a terminal does not send, but a user's script or a time limit may: held as
// SIGINT is while a move or a report's replacement is under way.
TEST(CrashRounds, Sigusr1LeavesNothingBehind) {
  crash_rounds(SIGUSR1);
}

TEST(CrashRounds, SigalrmLeavesNothingBehind) {
  crash_rounds(SIGALRM);
}

TEST(CrashRounds, SigkillLosesNothingOnceARunHasFinished) {
  crash_rounds(SIGKILL);
}

// Two known images; `first` is the one a run meets first.
struct TwoImages {
  TempDir dir;
  Files files;
  std::string first;
  std::string second;
};

constexpr int FIRST_ROW = 100;
constexpr int SECOND_ROW = 200;

void plant_two(TwoImages& two) {
  two.files = {{"one.gb", forge_image(1024, row_crc(FIRST_ROW), true, 1)},
               {"two.gb", forge_image(1024, row_crc(SECOND_ROW), true, 2)}};
  plant(two.dir.path(), two.files);
  const std::vector<std::string> order = listing_order(two.dir.path());
  two.first = order.at(0);
  two.second = order.at(1);
}

std::string rename_target(const std::string& name) {
  return "gbren/" + row_name(name == "one.gb" ? FIRST_ROW : SECOND_ROW) + ".gb";
}

// A signal that ends a run, coming between the two steps of a move by `way` (right after
// `step`): the move is completed first, then the run ends as the signal says, with the
// first file in "gbren" and nothing else changed. Those of a terminal and of kill, and
// those whose default also ends a process that a user's script or a limit may send.
void signal_between_the_steps(const Way& way, const char* step) {
  no_core_files();
  for (const int signal_number :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU}) {
    SCOPED_TRACE(signal_name(signal_number));
    TwoImages two;
    plant_two(two);
    const RunResult run = run_in(two.dir.path(), {"rename"},
                                 options_for(way, {std::string("CARTWISE_FAULT_RAISE=") + step +
                                                   ":" + signal_name(signal_number)}));
    EXPECT_EQ(run.status, 128 + signal_number);
    EXPECT_EQ(run.out, "");
    const Files expected = {{"gbren", "<dir>"},
                            {rename_target(two.first), two.files[two.first]},
                            {two.second, two.files[two.second]}};
    const Files after = files_in(two.dir.path());
    EXPECT_TRUE(after == expected) << describe_differences(after, expected);
  }
}

TEST(CrashMend, SignalAfterTheLinkWaitsForTheUnlink) {
  SKIP_UNLESS(Need::kFaultLibrary);  // which raises the signal
  SKIP_UNLESS(Need::kHardLinks) << ", so no move takes the link path";
  signal_between_the_steps(WAYS[1], "link");
}

TEST(CrashMend, SignalAfterTheReservationWaitsForTheRename) {
  SKIP_UNLESS(Need::kFaultLibrary);  // which raises the signal
  signal_between_the_steps(WAYS[2], "open");
}

// A run of `kind` by `made_by` killed right after `step`, then the next run by each way of
// moving: `linked` when the kill left a second name of the first file in "gbren", else an
// empty reservation. Checks what the kill left and what the next run makes of it: neither
// can be told from a file of the user's, so it stays, the next run says so, and the image
// stays where it was.
void next_run_after_a_kill(const Way& made_by, const char* step, bool linked) {
  for (const Way& next : WAYS) {
    for (const RunKind kind : {RunKind::kRename, RunKind::kMove}) {
      SCOPED_TRACE(std::string(run_argument(kind)) + ", the next run by " + next.name);
      TwoImages two;
      plant_two(two);
      auto target_of_file = [&](const std::string& name) {
        return kind == RunKind::kRename ? rename_target(name) : "gbren/" + name;
      };
      const std::string target = target_of_file(two.first);
      const RunResult killed =
          run_in(two.dir.path(), {run_argument(kind)},
                 options_for(made_by, {std::string("CARTWISE_FAULT_RAISE=") + step + ":SIGKILL"}));
      ASSERT_EQ(killed.status, 128 + SIGKILL);
      const Tree left = take_tree(two.dir.path());
      ASSERT_EQ(left.files.count(target), 1u);
      if (linked) {
        ASSERT_EQ(left.inodes.at(target), left.inodes.at(two.first)) << "a second name";
      } else {
        ASSERT_EQ(left.files.at(target), "") << "an empty reservation";
      }

      const RunResult run = run_in(two.dir.path(), {run_argument(kind)}, options_for(next));
      const std::set<int> marked = {FIRST_ROW, SECOND_ROW};
      const Files expected = {{"gbren", "<dir>"},
                              {two.first, two.files[two.first]},
                              {target, linked ? two.files[two.first] : ""},
                              {target_of_file(two.second), two.files[two.second]},
                              {"gbmiss.txt", missing_report(marked)},
                              {"gbhave.txt", have_report(marked)}};
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, RUN_ERR);
      EXPECT_EQ(run.out, "File " + target + " already exists (Original: ./" + two.first + ")\n");
      const Tree after = take_tree(two.dir.path());
      EXPECT_TRUE(after.files == expected) << describe_differences(after.files, expected);
      if (linked && after.files == expected) {
        EXPECT_EQ(after.inodes.at(target), after.inodes.at(two.first)) << "still one file";
      }
    }
  }
}

// The second name is one file's, as a user's own hard link is: the next run keeps both.
TEST(CrashMend, NextRunKeepsBothNamesAMoveKilledAfterTheLinkLeft) {
  SKIP_UNLESS(Need::kFaultLibrary);  // which raises the signal
  SKIP_UNLESS(Need::kHardLinks) << ", so a move leaves no second name";
  next_run_after_a_kill(WAYS[1], "link", true);
}

TEST(CrashMend, NextRunLeavesAReservationThatAKillLeft) {
  SKIP_UNLESS(Need::kFaultLibrary);  // which raises the signal
  next_run_after_a_kill(WAYS[2], "open", false);
}

// A list run over two images and the reports of an earlier run, with a signal raised right
// after the new file of the first report (gbmiss.txt) is made: a held signal waits until
// that report has been replaced whole, then ends the run, gbhave.txt still the earlier
// one's and nothing else left; a kill leaves the earlier reports as they were and the new
// file beside them, which the next run neither takes for a report nor for an image.
TEST(CrashMend, SignalWhileAReportIsReplaced) {
  SKIP_UNLESS(Need::kFaultLibrary);  // which raises the signal
  no_core_files();
  const std::set<int> marked = {FIRST_ROW, SECOND_ROW};
  for (const int signal_number :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGKILL}) {
    SCOPED_TRACE(signal_name(signal_number));
    TwoImages two;
    plant_two(two);
    Files expected = two.files;
    expected["gbmiss.txt"] = "an earlier run's gbmiss.txt\n";
    expected["gbhave.txt"] = "an earlier run's gbhave.txt\n";
    plant(two.dir.path(), expected);
    const StartedRun started = start_cartwise(
        two.dir.path(), {"list"},
        options_for(WAYS[0], {"CARTWISE_FAULT_RAISE=open:" + signal_name(signal_number)}));
    const RunResult run = finish(started);
    EXPECT_EQ(run.status, 128 + signal_number);
    EXPECT_EQ(run.out, "");
    const std::string report_file = ".gbmiss.txt." + std::to_string(started.pid);
    if (signal_number == SIGKILL) {
      expected[report_file] = "";
    } else {
      expected["gbmiss.txt"] = missing_report(marked);
    }
    Files after = files_in(two.dir.path());
    EXPECT_TRUE(after == expected) << describe_differences(after, expected);

    const RunResult next = run_in(two.dir.path(), {"list"}, options_for(WAYS[0]));
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.out, "");
    EXPECT_EQ(next.err, RUN_ERR);
    expected["gbmiss.txt"] = missing_report(marked);
    expected["gbhave.txt"] = have_report(marked);
    after = files_in(two.dir.path());
    EXPECT_TRUE(after == expected) << describe_differences(after, expected);
  }
}

// Starts a run of `args` in `dir` by `way` whose every call of `function` waits 200 ms
// first, and returns once the first of them waits, so that the test can take in that
// instant the step that another run or program takes there.
StartedRun start_waiting_at(const fs::path& dir, const std::vector<std::string>& args,
                            const Way& way, const std::string& function) {
  const fs::path mark = mark_of(dir);
  const StartedRun started =
      start_cartwise(dir, args,
                     options_for(way, {"CARTWISE_FAULT_DELAY=" + function + ":200",
                                       "CARTWISE_FAULT_MARK=" + mark.string()}));
  for (int i = 0; i < 30000 && !fs::exists(mark); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool waiting = fs::exists(mark);
  fs::remove(mark);
  if (!waiting) {
    finish(started);
    throw std::runtime_error("the run never called " + function);
  }
  return started;
}

// Between a move's two steps (right before `second_step`), another run takes the file
// away and a program puts a file of its own under the move's target: the second step then
// finds the file gone, and the file under the target is not the move's link or
// reservation, so it stays. The run by link keeps its move, as when the other run took
// the file to a target of its own; the run by reservation could not move the file and says
// so.
void file_put_under_the_target_stays(const Way& way, const char* second_step,
                                     const std::string& said) {
  TempDir dir;
  const std::string image = forge_image(1024, row_crc(FIRST_ROW), true, 1);
  const std::string others = "another program's file\n";
  plant(dir.path(), {{"one.gb", image}, {"gbren", "<dir>"}});
  const StartedRun started = start_waiting_at(dir.path(), {"move"}, way, second_step);
  fs::rename(dir / "one.gb", dir / "gbren/elsewhere.gb");
  write_file(dir / "gbren/others.tmp", others);
  fs::rename(dir / "gbren/others.tmp", dir / "gbren/one.gb");
  const RunResult run = finish(started);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, RUN_ERR + said);
  const Files expected = {{"gbren", "<dir>"},
                          {"gbren/elsewhere.gb", image},
                          {"gbren/one.gb", others},
                          {"gbmiss.txt", missing_report({FIRST_ROW})},
                          {"gbhave.txt", have_report({FIRST_ROW})}};
  const Files after = files_in(dir.path());
  EXPECT_TRUE(after == expected) << describe_differences(after, expected);
}

TEST(StepBetweenTheSteps, AFileThatTookTheLinksNameStays) {
  SKIP_UNLESS(Need::kFaultLibrary);
  SKIP_UNLESS(Need::kHardLinks) << ", so no move takes the link path";
  file_put_under_the_target_stays(WAYS[1], "unlink", "");
}

TEST(StepBetweenTheSteps, AFileThatTookTheReservationsNameStays) {
  SKIP_UNLESS(Need::kFaultLibrary);
  file_put_under_the_target_stays(WAYS[2], "rename", "Cannot move ./one.gb\n");
}

// A run killed while it replaced a report leaves the new file named by its process id. A
// later run under the same id (ids come round again, and in a container every run may be
// its first process) finds that name taken and replaces the reports through another,
// leaving the killed run's files alone.
TEST(CrashMend, ALaterRunUnderTheKilledRunsIdReplacesTheReportsBesideWhatItLeft) {
  SKIP_UNLESS(Need::kFaultLibrary);
  TempDir dir;
  Files expected = {{"one.gb", forge_image(1024, row_crc(FIRST_ROW), true, 1)}};
  plant(dir.path(), expected);
  const StartedRun started = start_waiting_at(dir.path(), {"list"}, WAYS[0], "read");
  for (const std::string report : {"gbmiss.txt", "gbhave.txt"}) {
    const std::string left = "." + report + "." + std::to_string(started.pid);
    write_file(dir / left, "");
    expected[left] = "";
  }
  const RunResult run = finish(started);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, RUN_ERR);
  expected["gbmiss.txt"] = missing_report({FIRST_ROW});
  expected["gbhave.txt"] = have_report({FIRST_ROW});
  const Files after = files_in(dir.path());
  EXPECT_TRUE(after == expected) << describe_differences(after, expected);
}

// What a run that went on beside others in one folder, moving files by `way`, said and
// cannot have been true of the folder as it was `before` and is `after` both, one sentence
// each. Any run may have moved a file away while another had it in its list, so that the
// other could not open or move it; a target may have been taken by any of them.
std::vector<std::string> untrue_messages(const std::vector<RunKind>& moving, const Way& way,
                                         const Files& before, const Files& after,
                                         const RunResult& run) {
  std::vector<std::string> faults;
  auto was_file = [&](const std::string& name) {
    const auto entry = before.find(name);
    return top_level(name) && entry != before.end() && user_file(name, entry->second);
  };
  if (run.status != 0) {
    faults.push_back("exit status " + std::to_string(run.status));
  }
  if (run.err.compare(0, RUN_ERR.size(), RUN_ERR) != 0) {
    faults.push_back("standard error does not begin with the banner: " + run.err);
    return faults;
  }
  std::istringstream err(run.err.substr(RUN_ERR.size()));
  // "Cannot write gbren/gbmoves.txt": true once, of a run that moved a file beside a record
  // that cannot be held.
  const bool unholdable = before.count(RECORD_PATH) != 0 && before.at(RECORD_PATH) == UNHOLDABLE;
  const std::string record_failure = std::string("Cannot write ") + RECORD_PATH;
  bool record_failure_said = false;
  // "Cannot open <name>" and "Cannot move ./<name>": true of a file the other run moved
  // away between this run's listing and its open, or its open and its move.
  for (std::string line; std::getline(err, line);) {
    if (line == record_failure && unholdable && !record_failure_said) {
      record_failure_said = true;
      continue;
    }
    std::string name;
    for (const std::string prefix : {"Cannot open ", "Cannot move ./"}) {
      if (line.compare(0, prefix.size(), prefix) == 0) {
        name = line.substr(prefix.size());
      }
    }
    if (name.empty() || !was_file(name) || after.count(name) != 0) {
      faults.push_back("untrue on standard error: \"" + line + "\"");
    }
  }
  std::istringstream out(run.out);
  const std::string not_gb = "NOT IN .GB FORMAT --> ";
  const std::string exists = " already exists (Original: ./";
  for (std::string line; std::getline(out, line);) {
    const std::size_t middle = line.find(exists);
    if (line.compare(0, not_gb.size(), not_gb) == 0) {
      const std::string name = line.substr(not_gb.size());
      if (!was_file(name) || fingerprint_of(before.at(name)).has_value()) {
        faults.push_back("untrue: \"" + line + "\"");
      }
      continue;
    }
    if (line.compare(0, 5, "File ") != 0 || middle == std::string::npos || line.back() != ')') {
      faults.push_back("on standard output: \"" + line + "\"");
      continue;
    }
    const std::string target = line.substr(5, middle - 5);
    const std::string name =
        line.substr(middle + exists.size(), line.size() - 1 - middle - exists.size());
    bool moved_there = false;  // by a run whose target of the file this is
    for (const RunKind kind : moving) {
      moved_there = moved_there || (was_file(name) && moves_to(kind, name, before, target));
    }
    // Another run's reservation of the same target is gone again when a third run moved
    // the file elsewhere before that rename: the target was taken when this run tried it.
    const bool reserved_then =
        way_here(way) == "reservation" && moved_there && after.count(name) == 0;
    const auto taken = after.find(target);
    if (!was_file(name) || !in_output_dir(target) || (taken == after.end() && !reserved_then) ||
        (taken != after.end() && taken->second == before.at(name) && !moved_there)) {
      faults.push_back("untrue: \"" + line + "\"");
    }
  }
  return faults;
}

// What runs at once in one folder left there.
struct AtOnce {
  std::vector<std::string> faults;  // broken promises, one sentence each
  int second_names = 0;             // further names of one file in the folder and "gbren"
};

std::string kinds_text(const std::vector<RunKind>& kinds) {
  std::string text;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    text += std::string(i == 0                  ? ""
                        : i + 1 == kinds.size() ? " and "
                                                : ", ") +
            run_argument(kinds[i]);
  }
  return text;
}

// Runs of `kinds` in one folder that holds `original`, started one right after another in
// `order` (indexes into `kinds`) by `way`, each left to end of itself. Nothing is lost or
// doubled, each file of the backup keeps a name in the folder or "gbren", no empty file is
// left in "gbren", every file that could be sorted is, every message of each run is true,
// and so are the reports that the last of them left.
AtOnce runs_at_once(const Files& original, const std::vector<RunKind>& kinds,
                    const std::vector<std::size_t>& order, const Way& way) {
  TempDir dir;
  plant_collection(dir.path(), original);
  const RunOptions options = options_for(way);
  std::vector<StartedRun> started(kinds.size());
  for (const std::size_t index : order) {
    started[index] = start_cartwise(dir.path(), {run_argument(kinds[index])}, options);
  }
  std::vector<RunResult> runs;
  for (const StartedRun& run : started) {
    runs.push_back(finish(run));
  }

  const Tree after = take_tree(dir.path());
  std::vector<RunKind> moving;
  std::copy_if(kinds.begin(), kinds.end(), std::back_inserter(moving),
               [](RunKind kind) { return kind != RunKind::kList; });
  const Findings found = examine(original, after);
  AtOnce result{found.faults, found.second_names};
  // Two runs that move one file by link, each to a target of its own, may each find the old
  // name gone once they have made the new one, and each keep theirs: two names, never none.
  for (const auto& names : found.shared) {
    if (way_here(way) != "link" || !targets_of_one_file(names, moving, original, after.files)) {
      result.faults.push_back("names of one file that no moves of it leave: " + names.front() +
                              " and " + names.back());
    }
  }
  if (found.empty_files > 0) {
    result.faults.push_back(std::to_string(found.empty_files) + " empty files left");
  }
  for (const std::string& fault : left_unsorted(moving, after.files)) {
    result.faults.push_back(fault);
  }
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    for (const std::string& fault : untrue_messages(moving, way, original, after.files, runs[i])) {
      result.faults.push_back(std::string(run_argument(kinds[i])) + " run " +
                              std::to_string(i + 1) + ": " + fault);
    }
  }
  std::vector<const RunResult*> said;
  for (const RunResult& run : runs) {
    said.push_back(&run);
  }
  for (const std::string& fault : saves_apart(moving, original, after.files, said)) {
    result.faults.push_back(fault);
  }
  for (const std::string& fault : reports_of_runs_at_once_faults(after.files)) {
    result.faults.push_back("reports: " + fault);
  }
  return result;
}

// Every start order of `count` runs.
std::vector<std::vector<std::size_t>> start_orders(std::size_t count) {
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) {
    order[i] = i;
  }
  std::vector<std::vector<std::size_t>> orders;
  do {
    orders.push_back(order);
  } while (std::next_permutation(order.begin(), order.end()));
  return orders;
}

// What the folder of runs at once holds beside the collection.
enum class Beside {
  kNothing,
  kBackupLinks,       // a second name of every image in a backup folder
  kUnholdableRecord,  // a record that no run can hold (UNHOLDABLE)
};

// Runs of `kinds` at once over the collections of the rounds, by each way of moving that
// the file system under the tests has, with what `beside` says in the folder; beside an
// unholdable record, by the ways in two steps only, whose guards against another run's
// step between theirs only runs that race reach. The start orders take their turns as the
// rounds go, so that over as many rounds as there are orders each way meets each. Prints
// the figures and fails with the first three folders' faults.
void at_once_rounds(const std::vector<RunKind>& kinds, Beside beside) {
  if (beside == Beside::kBackupLinks) {
    SKIP_UNLESS(Need::kHardLinks) << ", so no image can have a backup link";
  }
  if (beside == Beside::kUnholdableRecord) {
    SKIP_UNLESS(Need::kFaultLibrary) << ", so its runs cannot be steered to a way in two steps";
    SKIP_UNLESS(Need::kSymbolicLinks) << ", so no record can be made that the lock refuses";
  }
  const unsigned long long first = first_seed("CARTWISE_CRASH_SEED");
  const unsigned long long plain_rounds =
      from_environment("CARTWISE_CRASH_ROUNDS", wrapped() ? 1 : 5);
  const unsigned long long rounds =
      beside != Beside::kNothing ? from_environment("CARTWISE_CONCURRENCY_ROUNDS", plain_rounds)
                                 : plain_rounds;
  const std::vector<std::vector<std::size_t>> orders = start_orders(kinds.size());
  int folders = 0;
  int failed = 0;
  int second_names = 0;
  std::string report;
  for (unsigned long long seed = first; seed < first + rounds; ++seed) {
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    const Files collection = make_collection(random);
    const Files original = beside == Beside::kBackupLinks ? with_backup(collection)
                           : beside == Beside::kUnholdableRecord
                               ? with_unholdable_record(collection)
                               : collection;
    std::set<std::string> tried;  // the ways this file system really moves by
    if (beside == Beside::kUnholdableRecord) {
      tried.insert("renameat2");
    }
    for (std::size_t way = 0; way < std::size(WAYS); ++way) {
      if (!tried.insert(way_here(WAYS[way])).second) {
        continue;  // moves as an earlier way does here: the same folder again
      }
      const std::vector<std::size_t>& order =
          orders[static_cast<std::size_t>((seed + way) % orders.size())];
      const AtOnce found = runs_at_once(original, kinds, order, WAYS[way]);
      ++folders;
      second_names += found.second_names;
      if (!found.faults.empty() && ++failed <= 3) {
        std::string started;
        for (const std::size_t index : order) {
          started += std::string(started.empty() ? "" : ", ") + run_argument(kinds[index]) + " " +
                     std::to_string(index + 1);
        }
        report += "replay with CARTWISE_CRASH_SEED=" + std::to_string(seed) + " (" +
                  WAYS[way].name + ", started " + started + "):\n" + joined(found.faults);
      }
    }
  }
  // The figures of the rounds, for the log of a long stage.
  std::cout << "runs at once (" << kinds_text(kinds)
            << (beside == Beside::kBackupLinks        ? ", beside backup links"
                : beside == Beside::kUnholdableRecord ? ", beside an unholdable record"
                                                      : "")
            << "): " << rounds << " rounds from seed " << first << ", " << folders << " folders, "
            << second_names << " second names left; " << failed << " folders broke a promise\n";
  EXPECT_EQ(failed, 0) << report;
}

TEST(TwoRunsAtOnce, RenameWithRename) {
  at_once_rounds({RunKind::kRename, RunKind::kRename}, Beside::kNothing);
}

TEST(TwoRunsAtOnce, RenameWithMove) {
  at_once_rounds({RunKind::kRename, RunKind::kMove}, Beside::kNothing);
}

TEST(TwoRunsAtOnce, RenameWithList) {
  at_once_rounds({RunKind::kRename, RunKind::kList}, Beside::kNothing);
}

TEST(ThreeRunsAtOnce, RenameMoveAndList) {
  at_once_rounds({RunKind::kRename, RunKind::kMove, RunKind::kList}, Beside::kNothing);
}

TEST(ThreeRunsAtOnce, RenameRenameAndMove) {
  at_once_rounds({RunKind::kRename, RunKind::kRename, RunKind::kMove}, Beside::kNothing);
}

// Every image also has a name in a backup folder, as a de-duplicating tool or a backup by
// hard links leaves it: the link count tells a run nothing about the other runs' moves.
TEST(RunsAtOnceBesideBackupLinks, RenameWithRename) {
  at_once_rounds({RunKind::kRename, RunKind::kRename}, Beside::kBackupLinks);
}

TEST(RunsAtOnceBesideBackupLinks, RenameWithMove) {
  at_once_rounds({RunKind::kRename, RunKind::kMove}, Beside::kBackupLinks);
}

TEST(RunsAtOnceBesideBackupLinks, RenameMoveAndList) {
  at_once_rounds({RunKind::kRename, RunKind::kMove, RunKind::kList}, Beside::kBackupLinks);
}

TEST(RunsAtOnceBesideBackupLinks, RenameRenameAndMove) {
  at_once_rounds({RunKind::kRename, RunKind::kRename, RunKind::kMove}, Beside::kBackupLinks);
}

// No run can hold the record, so none waits for another: they race move by move, and a
// run by link or by reservation meets the other's steps between its own two.
TEST(RunsAtOnceBesideAnUnholdableRecord, RenameWithMove) {
  at_once_rounds({RunKind::kRename, RunKind::kMove}, Beside::kUnholdableRecord);
}

TEST(RunsAtOnceBesideAnUnholdableRecord, RenameRenameAndMove) {
  at_once_rounds({RunKind::kRename, RunKind::kRename, RunKind::kMove}, Beside::kUnholdableRecord);
}

// Undo runs that do not end as they began, and undo runs beside other runs. After a rename
// or move run over a collection, an undo is stopped at a random instant, then a second
// undo runs to its end: the folder is as it was before the run, but for its reports. After
// SIGINT exactly so, every file by its inode where the file system keeps inode numbers; after
// SIGKILL nothing is lost or doubled, and what a kill between the steps of a move can leave (a
// second name, an empty reservation, the record's new file) is all that may differ, and only where
// the file system moves in two steps.
namespace undo_rounds {

const std::string UNDO_ERR =
    std::string(BANNER_TEXT) + "Undoing the newest run of " + RECORD_PATH + " ...\n";

// `tree` less the record's new file that the killed undo `pid` left in gbren and the empty
// reservations a kill left under the names the files had in the folder.
Tree without_kill_traces(Tree tree, const Files& original, int pid) {
  const std::string prefix = "gbren/.gbmoves.txt.";
  for (auto it = tree.files.begin(); it != tree.files.end();) {
    const auto then = original.find(it->first);
    const bool left = it->first.compare(0, prefix.size(), prefix) == 0 &&
                      it->first == prefix + pid_part(pid, it->first, prefix.size());
    const bool trace = left || (top_level(it->first) && it->second.empty() &&
                                (then == original.end() || !then->second.empty()));
    it = trace ? tree.files.erase(it) : std::next(it);
  }
  return tree;
}

std::string undo_round(unsigned long long seed, int signal_number, bool& hung_at_exit) {
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  const Files original = make_collection(random);
  const RunKind kind = below(random, 2) == 0 ? RunKind::kRename : RunKind::kMove;
  const Way& way = WAYS[below(random, 3)];
  const double fraction = std::uniform_real_distribution<double>(0.0, 1.0)(random);
  const RunOptions options = options_for(way);
  std::string faults;
  std::chrono::steady_clock::duration whole{};
  {
    TempDir reference;
    plant(reference.path(), original);
    run_in(reference.path(), {run_argument(kind)}, options);
    const auto start = std::chrono::steady_clock::now();
    const RunResult undone = run_in(reference.path(), {"undo"}, options);
    whole = std::chrono::steady_clock::now() - start;
    const Files after = without_reports(files_in(reference.path()));
    if (undone.out != "" || undone.err != UNDO_ERR || after != original) {
      faults +=
          "uninterrupted undo: " + describe_differences(after, original) + undone.out + undone.err;
    }
  }
  TempDir dir;
  plant(dir.path(), original);
  const Tree planted = take_tree(dir.path());
  run_in(dir.path(), {run_argument(kind)}, options);
  const StartedRun started = start_cartwise(dir.path(), {"undo"}, options);
  std::this_thread::sleep_for(
      std::chrono::duration_cast<std::chrono::microseconds>(whole * fraction));
  kill(started.pid, signal_number);
  const Stopped stop = finish_stopped(started);
  hung_at_exit = stop.hung_at_exit;
  const RunResult& stopped = stop.run;
  if (stopped.status != 0 && stopped.status != 128 + signal_number && !hung_at_exit) {
    faults += "stopped undo: exit status " + std::to_string(stopped.status) + "\n";
  }
  const bool killed = signal_number == SIGKILL || hung_at_exit;
  for (const std::string& fault :
       examine(original, without_kill_traces(take_tree(dir.path()), original, started.pid),
               killed ? started.pid : 0)
           .faults) {
    faults += "after the stop: " + fault + "\n";
  }
  run_in(dir.path(), {"undo"}, options);
  Tree after = take_tree(dir.path());
  if (killed) {
    after = without_kill_traces(after, original, started.pid);
    for (const std::string& fault : examine(original, after).faults) {
      faults += "after the second undo: " + fault + "\n";
    }
  }
  // A kill between the two steps of a move leaves what the next undo cannot tell from a
  // file of the user's, so it stays; a move in one step leaves nothing.
  if (!killed || way_here(way) == "renameat2" || way_here(way) == "MoveFileA") {
    const Files files = without_reports(after.files);
    if (files != original) {
      faults += "after the second undo:\n" + describe_differences(files, original);
    }
    for (const auto& [path, inode] : planted.inodes) {
      const auto now = after.inodes.find(path);
      if (temp_file_system().lasting_inodes && now != after.inodes.end() && now->second != inode) {
        faults += "after the second undo: another file under " + path + "\n";
      }
    }
  }
  if (!faults.empty()) {
    faults = std::string(run_argument(kind)) + " by " + way.name + ", " +
             signal_name(signal_number) + ":\n" + faults;
  }
  return faults;
}

void undo_rounds(int signal_number) {
  if (const std::string why = left_out_under_wine(signal_number); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const unsigned long long first = first_seed("CARTWISE_CRASH_SEED");
  const unsigned long long rounds = from_environment("CARTWISE_CRASH_ROUNDS", wrapped() ? 2 : 5);
  int failed = 0;
  int hung = 0;
  std::string report;
  for (unsigned long long seed = first; seed < first + rounds; ++seed) {
    bool hung_at_exit = false;
    const std::string faults = undo_round(seed, signal_number, hung_at_exit);
    hung += hung_at_exit ? 1 : 0;
    if (!faults.empty() && ++failed <= 3) {
      report += "replay with CARTWISE_CRASH_SEED=" + std::to_string(seed) + ": " + faults;
    }
  }
  std::cout << "undo, " << signal_name(signal_number) << ": " << rounds << " rounds from seed "
            << first << "; " << hung_in_wine_text(hung) << failed << " rounds broke a promise\n";
  EXPECT_EQ(failed, 0) << report;
}

TEST(UndoCrashRounds, SigintThenASecondUndo) {
  undo_rounds(SIGINT);
}

TEST(UndoCrashRounds, SigkillThenASecondUndo) {
  undo_rounds(SIGKILL);
}

// Two undos at once after two runs: each takes the record's lock in turn and puts back one
// run, so the folder is as it was before both. An undo beside a move run: whichever takes
// the record first, the undos that follow until none is left put everything back.
void undo_at_once_rounds(bool beside_a_move) {
  const unsigned long long first = first_seed("CARTWISE_CRASH_SEED");
  const unsigned long long rounds = from_environment("CARTWISE_CRASH_ROUNDS", wrapped() ? 1 : 5);
  int failed = 0;
  std::string report;
  for (unsigned long long seed = first; seed < first + rounds; ++seed) {
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    const Files original = make_collection(random);
    const Way& way = WAYS[seed % std::size(WAYS)];
    const RunOptions options = options_for(way);
    TempDir dir;
    plant(dir.path(), original);
    run_in(dir.path(), {"rename"}, options);
    if (!beside_a_move) {
      run_in(dir.path(), {"move"}, options);
    }
    const bool undo_first = below(random, 2) == 0;
    std::vector<StartedRun> started;
    started.push_back(start_cartwise(
        dir.path(), {undo_first ? "undo" : (beside_a_move ? "move" : "undo")}, options));
    started.push_back(
        start_cartwise(dir.path(), {undo_first && beside_a_move ? "move" : "undo"}, options));
    std::string faults;
    std::string said;  // what the runs at once said, shown with any fault
    for (const StartedRun& run : started) {
      const RunResult result = finish(run);
      said += result.out + result.err;
      if (result.status != 0) {
        faults += "exit status " + std::to_string(result.status) + "\n";
      }
      // Windows replaces no file that another run holds open, even for a moment while it
      // tries the lock: there an undo may say that it could not write the record, and the
      // undos after it must then find back what it put back.
      const bool refused_replacement =
          windows_program() && result.err == UNDO_ERR + "Cannot write gbren/gbmoves.txt\n";
      if (!beside_a_move &&
          (result.out != "" || (result.err != UNDO_ERR && !refused_replacement))) {
        faults += "an undo said: " + result.out + result.err;
      }
    }
    for (const std::string& fault : examine(original, take_tree(dir.path())).faults) {
      faults += "after the runs at once: " + fault + "\n";
    }
    for (int more = 0; more < 4 && record_of(dir.path()).has_value(); ++more) {
      run_in(dir.path(), {"undo"}, options);
    }
    const Files after = without_reports(files_in(dir.path()));
    if (after != original || record_of(dir.path()).has_value()) {
      faults += "after the undos:\n" + describe_differences(after, original) +
                "the runs at once said:\n" + said;
    }
    if (!faults.empty() && ++failed <= 3) {
      report += "replay with CARTWISE_CRASH_SEED=" + std::to_string(seed) + " (" + way.name +
                (undo_first ? ", undo first" : "") + "):\n" + faults;
    }
  }
  std::cout << (beside_a_move ? "undo beside a move run: " : "two undos at once: ") << rounds
            << " rounds from seed " << first << "; " << failed << " broke a promise\n";
  EXPECT_EQ(failed, 0) << report;
}

TEST(UndoAtOnce, TwoUndosAfterTwoRuns) {
  undo_at_once_rounds(false);
}

TEST(UndoAtOnce, UndoBesideAMoveRun) {
  undo_at_once_rounds(true);
}

// The record's new file that a killed undo left (a kill while it rewrote the record) is in
// the way of a later undo under the same process id, which rewrites through another name.
TEST(UndoCrashMend, ALaterUndoUnderTheKilledUndosIdRewritesBesideWhatItLeft) {
  SKIP_UNLESS(Need::kFaultLibrary);
  TempDir dir;
  const std::string two = forge_image(1024, row_crc(SECOND_ROW), true, 2);
  plant(dir.path(), {{"one.gb", forge_image(1024, row_crc(FIRST_ROW), true, 1)}});
  run_in(dir.path(), {"rename"}, options_for(WAYS[0]));
  const std::optional<std::string> first_run = record_of(dir.path());
  ASSERT_TRUE(first_run.has_value());
  plant(dir.path(), {{"two.gb", two}});
  run_in(dir.path(), {"rename"}, options_for(WAYS[0]));
  Files expected = files_in(dir.path());
  const StartedRun started = start_waiting_at(dir.path(), {"undo"}, WAYS[0], "fread");
  const std::string left = "gbren/.gbmoves.txt." + std::to_string(started.pid);
  write_file(dir / left, "");
  const RunResult run = finish(started);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, UNDO_ERR);
  expected.erase("gbren/" + row_name(SECOND_ROW) + ".gb");
  expected["two.gb"] = two;
  expected[left] = "";
  const Files after = files_in(dir.path());
  EXPECT_TRUE(after == expected) << describe_differences(after, expected);
  EXPECT_EQ(record_of(dir.path()), first_run);
}

}  // namespace undo_rounds

}  // namespace
