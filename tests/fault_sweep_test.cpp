// Runs of the built binary in which one call of a C library function fails: every call of
// every file function the program makes, in turn, with each error it can meet, in small
// rename, move, list and scan runs. After each run the collection checks must hold: nothing
// lost, duplicated or overwritten, what the reports and the log hold is true, and whatever
// the failure cost is said. The faults come from the preloaded tests/fault/fault_inject.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/collection_check.h"
#include "support/test_support.h"

namespace {

using namespace testing_support;

// A few rows of plain names, one for each part the files play.
constexpr int KNOWN_ROW = 100;
constexpr int TWIN_ROW = 200;
constexpr int HEADER_ROW = 300;
constexpr int EARLIER_ROW = 400;

std::uint32_t unknown_crc() {
  std::uint32_t crc = 0x5eed0001u;
  while (first_row_of(crc) >= 0) {
    ++crc;
  }
  return crc;
}

// The collection of every run: a known image, two of one dump, one behind a copier header,
// an unknown one, one without the logo, one too small to look at, and (with `earlier`) a
// file whose targets an earlier run left in "gbren", beside the log and reports of that run.
// Saves beside some: two of the known image's, one of each twin's, the unknown one's, and
// the header image's, whose targets of both runs an earlier run took.
void build_folder(const fs::path& dir, bool earlier) {
  write_file(dir / "known.gb", forge_image(1024, row_crc(KNOWN_ROW), true, 1));
  write_file(dir / "twin one.gb", forge_image(1024, row_crc(TWIN_ROW), true, 2));
  write_file(dir / "TWIN two.GB", forge_image(1024, row_crc(TWIN_ROW), true, 3));
  write_file(dir / "header.gb", forge_image(1536, row_crc(HEADER_ROW), true, 4));
  write_file(dir / "unknown.gb", forge_image(1024, unknown_crc(), true, 5));
  write_file(dir / "no logo.gb", forge_image(1024, 0x00c0ffeeu, false, 6));
  write_file(dir / "small.gb", std::string(16, 'x'));
  write_file(dir / "known.sav", "known's battery save");
  write_file(dir / "known.gb.RTC", "no save: its clock");
  write_file(dir / "known.gb.Sav", "known's other save");
  write_file(dir / "twin one.srm", "twin one's save");
  write_file(dir / "TWIN two.RTC", "twin two's clock");
  write_file(dir / "unknown.sav", "unknown's save");
  write_file(dir / "header.sav", "header's save");
  if (earlier) {
    write_file(dir / "earlier.gb", forge_image(1024, row_crc(EARLIER_ROW), true, 7));
    fs::create_directory(dir / "gbren");
    write_file(dir / "gbren" / (row_name(EARLIER_ROW) + ".gb"),
               forge_image(1024, row_crc(EARLIER_ROW), true, 8));
    write_file(dir / "gbren" / "earlier.gb", forge_image(2048, row_crc(EARLIER_ROW), true, 9));
    write_file(dir / "gbren" / (row_name(HEADER_ROW) + ".sav"), "an earlier save");
    write_file(dir / "gbren" / "header.sav", "an earlier move's save");
    write_file(dir / "gblog.txt", "\"00000000 earlier run\",\n");
    write_file(dir / "gbmiss.txt", missing_report({EARLIER_ROW}));
    write_file(dir / "gbhave.txt", have_report({EARLIER_ROW}));
  }
}

// A run and the way its moves are made: by renameat2(), or, where the file system lacks
// it, by link() and unlink(), or by a reserved target and rename().
struct Scenario {
  const char* name;
  RunKind kind;
  bool earlier;
  const char* always;  // CARTWISE_FAULT_ALWAYS: steers the moves down a fallback
};

// Names the scenario in test listings, in place of its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

struct Fault {
  const char* function;
  std::vector<const char*> errors;  // those the call can meet
};

// Every function the fault library knows, and the errors each is failed with. EEXIST is
// left to the real entries in the way (the targets of an earlier run), but for mkdir(),
// which a "gbren" made by someone else since the run began could meet.
const std::vector<Fault>& faults() {
  static const std::vector<Fault> all = {
      {"fdopen", {"EACCES", "ENOMEM"}},
      {"fread", {"EIO"}},
      {"read", {"EIO"}},
      {"close", {"EIO"}},
      {"fwrite", {"EIO", "ENOSPC"}},
      {"fprintf", {"EIO", "ENOSPC"}},
      {"fclose", {"EIO", "ENOSPC"}},
      {"open", {"EACCES", "ENOSPC", "EIO"}},
      {"opendir", {"EACCES", "EIO"}},
      {"readdir", {"EIO"}},
      {"stat", {"EACCES", "EIO"}},
      {"lstat", {"EACCES", "EIO"}},
      {"posix_fadvise", {"EINVAL"}},
      {"mincore", {"EAGAIN", "ENOMEM"}},
      {"mkdir", {"EACCES", "ENOSPC", "EIO", "EEXIST"}},
      {"renameat2", {"EACCES", "ENOSPC", "EIO"}},
      {"rename", {"EACCES", "ENOSPC", "EIO"}},
      {"link", {"EACCES", "ENOSPC", "EIO"}},
      {"unlink", {"EACCES", "EIO"}},
      {"fstat", {"EIO"}},
      {"ftruncate", {"EIO", "ENOSPC"}},
      {"fsync", {"EIO", "ENOSPC"}},
      {"flock", {"EIO", "ENOLCK"}},
      {"rmdir", {"EACCES", "EIO"}},
      {"malloc", {"ENOMEM"}},
      {"new", {"ENOMEM"}},
  };
  return all;
}

bool allocation(const Fault& fault) {
  return std::string(fault.function) == "malloc" || std::string(fault.function) == "new";
}

// Which calls of a function seen `calls` times are failed: all of a few, or every
// allocation (each is made for a different purpose), else the first ones, one in the
// middle and the last ones (the reports' rows are written alike). Under a wrapper such as
// valgrind every run takes a second: the sweep then fails only the first and the last call
// of each function, with one error.
std::vector<long> calls_to_fail(long calls, bool every) {
  std::vector<long> picked;
  if (wrapped()) {
    picked.push_back(1);
    if (calls > 1) {
      picked.push_back(calls);
    }
    return picked;
  }
  for (long n = 1; n <= calls; ++n) {
    if (every || calls <= 12 || n <= 3 || n == calls / 2 || n >= calls - 1) {
      picked.push_back(n);
    }
  }
  return picked;
}

// One call to fail in a run: the function, which of the `seen` calls a run without faults
// made, and the error.
struct FailingCall {
  const Fault* fault;
  long n;
  long seen;
  const char* error;

  std::vector<std::string> environment() const {
    return {std::string("CARTWISE_FAULT_CALL=") + fault->function,
            "CARTWISE_FAULT_NTH=" + std::to_string(n),
            std::string("CARTWISE_FAULT_ERRNO=") + error};
  }
  std::string describe() const {
    return std::string(fault->function) + " call " + std::to_string(n) + " of " +
           std::to_string(seen) + " failing with " + error;
  }
};

// Every call the sweep fails, by the calls of each function in a run without faults.
std::vector<FailingCall> failing_calls(const std::map<std::string, long>& calls) {
  std::vector<FailingCall> failing;
  for (const Fault& fault : faults()) {
    const long seen = calls.at(fault.function);
    for (const long n : calls_to_fail(seen, allocation(fault))) {
      for (std::size_t e = 0; e < (wrapped() ? 1 : fault.errors.size()); ++e) {
        failing.push_back({&fault, n, seen, fault.errors[e]});
      }
    }
  }
  return failing;
}

// Runs `check` for each failing call, a few at once (each run is a process of its own, in
// a folder of its own), and counts the runs that broke a promise; `report` gets the first
// five of their findings, in the sweep's order. `check` gives what one run broke, or "".
// Under qemu-user one at a time: a fork from a process of several threads there can leave
// the child stuck before it starts the program. On a FUSE file system (exFAT, NTFS) too: a
// run forked by one thread takes over the files another thread has open in its folder for
// the while it runs, and a file of that folder replaced meanwhile is kept under a hidden
// name of FUSE's (".fuse_hidden...") that the checks would take for the run's.
int sweep(const std::vector<FailingCall>& failing,
          const std::function<std::string(const FailingCall&)>& check, std::string& report) {
  static const bool fuse = [] {
    struct statfs status {};
    constexpr long FUSE_MAGIC = 0x65735546;
    return statfs(fs::temp_directory_path().c_str(), &status) == 0 &&
           static_cast<long>(status.f_type) == FUSE_MAGIC;
  }();
  const int AT_ONCE = emulated() || fuse ? 1 : 4;
  std::vector<std::string> found(failing.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < failing.size();) {
      try {
        found[i] = check(failing[i]);
      } catch (const std::exception& error) {
        found[i] = std::string("the test could not run it: ") + error.what() + "\n";
      }
    }
  };
  std::vector<std::thread> others;
  for (int worker = 1; worker < AT_ONCE; ++worker) {
    others.emplace_back(work);
  }
  work();
  for (std::thread& other : others) {
    other.join();
  }
  int failed = 0;
  for (std::size_t i = 0; i < failing.size(); ++i) {
    if (!found[i].empty() && ++failed <= 5) {
      report += failing[i].describe() + ":\n" + found[i] + "\n";
    }
  }
  return failed;
}

struct Outcome {
  Collection before;
  Collection after;
  RunResult run;
};

Outcome run_with(const Scenario& scenario, std::vector<std::string> environment) {
  TempDir dir;
  FallbackDir home;
  build_folder(dir.path(), scenario.earlier);
  if (scenario.always[0] != '\0') {
    environment.push_back(std::string("CARTWISE_FAULT_ALWAYS=") + scenario.always);
  }
  Outcome outcome;
  outcome.before = take_collection(dir.path(), home.path());
  outcome.run = run_cartwise(dir.path(), {run_argument(scenario.kind)},
                             {.fake_home = home.path().string(),
                              .preload = {CARTWISE_FAULT_LIB},
                              .environment = environment});
  outcome.after = take_collection(dir.path(), home.path());
  return outcome;
}

// The calls of each function in a run without faults.
std::map<std::string, long> count_calls(const Scenario& scenario, Outcome& baseline) {
  TempDir counts_dir;
  const fs::path counts = counts_dir / "counts";
  baseline = run_with(scenario, {"CARTWISE_FAULT_COUNTS=" + counts.string()});
  return read_call_counts(counts);
}

std::string describe(const Outcome& outcome) {
  const std::string banner = BANNER_TEXT;
  const std::string& err = outcome.run.err;
  return "standard output:\n" + outcome.run.out + "standard error:\n" +
         (err.compare(0, banner.size(), banner) == 0 ? err.substr(banner.size()) : err);
}

class FaultSweep : public testing::TestWithParam<Scenario> {};

TEST_P(FaultSweep, EveryFailingCallKeepsTheCollection) {
  SKIP_UNLESS(Need::kFaultLibrary);
  const Scenario& scenario = GetParam();
  const std::string always = scenario.always;
  if (!always.empty() && always.find("link") == std::string::npos) {
    SKIP_UNLESS(Need::kHardLinks) << ", so no move takes the link path";
  }
  const bool moves = scenario.kind == RunKind::kRename || scenario.kind == RunKind::kMove;
  Outcome baseline;
  const std::map<std::string, long> calls = count_calls(scenario, baseline);
  const auto baseline_faults =
      collection_faults(scenario.kind, baseline.before, baseline.after, baseline.run);
  ASSERT_TRUE(baseline_faults.empty()) << joined(baseline_faults) << describe(baseline);
  if (moves) {
    // Saves went along, so that the failures below meet their moves and their lines.
    const std::string known_save =
        scenario.kind == RunKind::kMove ? "known.sav" : row_name(KNOWN_ROW) + ".sav";
    EXPECT_EQ(baseline.after.folder.count("gbren/" + known_save), 1u) << describe(baseline);
  }

  // The calls the sweep is meant to fail must be the ones the program makes: a change in
  // how the C library is reached would otherwise leave them untried.
  // The read-ahead asks nothing of the freshly written files, whose pages are in memory:
  // mincore tells it so, and posix_fadvise is failed by FaultMend instead.
  // The listing looks up no entry that it tells a regular file: stat is failed by FaultMend.
  std::vector<std::string> expected = {"fdopen",  "read", "close",   "fprintf", "fclose", "opendir",
                                       "readdir", "open", "mincore", "fstat",   "malloc", "new"};
  if (scenario.kind != RunKind::kScan) {
    // The reports: what is under their names looked at, each new one synced, then renamed
    // over the old.
    expected.insert(expected.end(), {"lstat", "fsync", "rename"});
  }
  if (moves) {
    expected.push_back("mkdir");
    if (always.empty()) {
      expected.push_back("renameat2");
    } else if (always.find("link") == std::string::npos) {
      expected.insert(expected.end(), {"link", "unlink"});
    } else {
      expected.push_back("rename");
    }
  }
  for (const std::string& function : expected) {
    EXPECT_GT(calls.at(function), 0)
        << function << " is never called"
        << (function == "malloc" || function == "new"
                ? " (under valgrind, pass it --soname-synonyms=somalloc=nouserintercepts)"
                : "");
  }

  const std::vector<FailingCall> failing = failing_calls(calls);
  std::string report;
  const int failed = sweep(
      failing,
      [&](const FailingCall& call) {
        const Outcome outcome = run_with(scenario, call.environment());
        std::vector<std::string> found =
            collection_faults(scenario.kind, outcome.before, outcome.after, outcome.run);
        const std::vector<std::string> unsaid = unsaid_losses(
            scenario.kind, outcome.before, baseline.after, outcome.after, outcome.run);
        found.insert(found.end(), unsaid.begin(), unsaid.end());
        return found.empty() ? std::string() : joined(found) + describe(outcome);
      },
      report);
  EXPECT_EQ(failed, 0) << failed << " of " << failing.size()
                       << " runs broke a promise; the first:\n"
                       << report;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FaultSweep,
    testing::Values(
        Scenario{"RenameFresh", RunKind::kRename, false, ""},
        Scenario{"Rename", RunKind::kRename, true, ""},
        Scenario{"RenameByLink", RunKind::kRename, true, "renameat2:EINVAL"},
        Scenario{"RenameByReservation", RunKind::kRename, true, "renameat2:EINVAL,link:EPERM"},
        Scenario{"MoveFresh", RunKind::kMove, false, ""},
        Scenario{"Move", RunKind::kMove, true, ""},
        Scenario{"MoveByLink", RunKind::kMove, true, "renameat2:ENOSYS"},
        Scenario{"MoveByReservation", RunKind::kMove, true, "renameat2:EOPNOTSUPP,link:EOPNOTSUPP"},
        Scenario{"List", RunKind::kList, true, ""}, Scenario{"Scan", RunKind::kScan, true, ""}),
    [](const testing::TestParamInfo<Scenario>& param) { return std::string(param.param.name); });

// An inventory run of the sweep's folder, with a save, a file of another kind and a
// sub-folder beside it, in which one call fails: every call of every function in turn. No
// file or folder changes in any way (bytes, names, modes, times), and the table, when there
// is one, holds every entry of the run without faults in the same order, each with the
// status, CRC-32 and dump of that run, but for an entry the failure made unreadable, which
// is said. The known file of a dump is then the next one in order. Without a table the
// reason is said.
struct InventoryRow {
  std::string name;
  std::string crc;
  std::string status;
  std::string dump;
};

std::vector<InventoryRow> inventory_rows(const std::string& out) {
  std::vector<InventoryRow> rows;
  std::size_t start = out.find('\n');
  for (std::size_t end;
       start != std::string::npos && (end = out.find('\n', start + 1)) != std::string::npos;
       start = end) {
    const std::string line = out.substr(start + 1, end - start - 1);
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
      fields.push_back(line.substr(from, tab - from));
    }
    fields.push_back(line.substr(from));
    fields.resize(5);
    rows.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  return rows;
}

// Each entry's bytes, mode, size and modification and change times.
std::map<std::string, std::string> tree_state(const fs::path& dir) {
  std::map<std::string, std::string> state = snapshot(dir);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat status {};
    lstat(entry.path().c_str(), &status);
    // A folder's size is not its entries' (ntfs-3g gives 0 now and then): left out.
    state[fs::relative(entry.path(), dir).string() + " (status)"] =
        std::to_string(status.st_mode) + " " +
        std::to_string(S_ISDIR(status.st_mode) ? 0 : status.st_size) + " " +
        std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + " " +
        std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec);
  }
  return state;
}

// What is wrong with the table `rows` of a run that printed `err`, held to `baseline`.
std::vector<std::string> inventory_faults(const std::vector<InventoryRow>& baseline,
                                          const std::vector<InventoryRow>& rows,
                                          const std::string& err) {
  std::vector<std::string> found;
  if (rows.size() != baseline.size()) {
    return {"the table has " + std::to_string(rows.size()) + " entries, not " +
            std::to_string(baseline.size())};
  }
  // The known file of each dump: the first readable one of gbren, else of the folder.
  std::map<std::string, std::string> known;
  for (const bool gbren : {true, false}) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const bool in_gbren = baseline[i].name.compare(0, 6, "gbren/") == 0;
      if (in_gbren == gbren && rows[i].status != "unreadable" &&
          (baseline[i].status == "known" || baseline[i].status == "copy")) {
        known.emplace(baseline[i].dump, baseline[i].name);
      }
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const InventoryRow& was = baseline[i];
    const InventoryRow& is = rows[i];
    std::string expected_status = was.status;
    if (was.status == "known" || was.status == "copy") {
      expected_status = known[was.dump] == was.name ? "known" : "copy";
    }
    const std::string own = was.name.substr(was.name.rfind('/') + 1);
    const bool said = err.find("Cannot open " + own + "\n") != std::string::npos ||
                      err.find("Cannot read " + own + "\n") != std::string::npos ||
                      err.find("Out of Temp Storage\n") != std::string::npos;
    if (is.name != was.name) {
      found.push_back("entry " + is.name + " in place of " + was.name);
    } else if (is.status == "unreadable" && is.crc.empty() && is.dump.empty() && said) {
      continue;  // what the failure cost, said
    } else if (is.status != expected_status || is.crc != was.crc ||
               (is.dump != was.dump && !(is.status == "save" && is.dump.empty()))) {
      found.push_back(is.name + ": " + is.crc + " " + is.status + " " + is.dump + " (" + was.crc +
                      " " + expected_status + " " + was.dump + ")" + (said ? ", said" : ""));
    }
  }
  return found;
}

TEST(InventorySweep, EveryFailingCallChangesNothingAndPrintsNoWrongStatus) {
  SKIP_UNLESS(Need::kFaultLibrary);
  const auto run_once = [](const std::vector<std::string>& environment,
                           std::map<std::string, std::string>& before,
                           std::map<std::string, std::string>& after) {
    TempDir dir;
    build_folder(dir.path(), true);
    write_file(dir / "known.sav", "the known one's save");
    write_file(dir / "notes.txt", "notes");
    fs::create_directory(dir / "pictures");
    before = tree_state(dir.path());
    const RunResult run = run_cartwise(
        dir.path(), {"inventory"}, {.preload = {CARTWISE_FAULT_LIB}, .environment = environment});
    after = tree_state(dir.path());
    return run;
  };
  TempDir counts_dir;
  const fs::path counts = counts_dir / "counts";
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;
  const RunResult baseline = run_once({"CARTWISE_FAULT_COUNTS=" + counts.string()}, before, after);
  EXPECT_EQ(after, before);
  const std::vector<InventoryRow> rows = inventory_rows(baseline.out);
  ASSERT_EQ(rows.size(), 21u) << baseline.out;  // the sweep's folder, its saves and extras
  std::set<std::string> statuses;
  for (const InventoryRow& row : rows) {
    statuses.insert(row.status);
  }
  EXPECT_EQ(statuses,
            (std::set<std::string>{"known", "copy", "unknown", "not-gb", "size", "save", "other"}))
      << baseline.out;
  const std::map<std::string, long> calls = read_call_counts(counts);
  // Nothing that writes, names, makes or removes a file is ever called.
  for (const char* writing :
       {"mkdir", "renameat2", "rename", "link", "unlink", "ftruncate", "fsync", "flock", "rmdir"}) {
    EXPECT_EQ(calls.at(writing), 0) << writing;
  }
  for (const char* reading : {"opendir", "readdir", "lstat", "open", "read", "malloc"}) {
    EXPECT_GT(calls.at(reading), 0) << reading << " is never called";
  }

  int runs = 0;
  int failed = 0;
  std::string report;
  for (const Fault& fault : faults()) {
    const long seen = calls.at(fault.function);
    for (const long n : calls_to_fail(seen, allocation(fault))) {
      for (std::size_t e = 0; e < (wrapped() ? 1 : fault.errors.size()); ++e) {
        const RunResult run = run_once({std::string("CARTWISE_FAULT_CALL=") + fault.function,
                                        "CARTWISE_FAULT_NTH=" + std::to_string(n),
                                        std::string("CARTWISE_FAULT_ERRNO=") + fault.errors[e]},
                                       before, after);
        ++runs;
        std::vector<std::string> found;
        if (after != before) {
          found.push_back("the folder changed:\n" + describe_differences(after, before));
        }
        if (run.out.empty()) {
          if (run.err.find("Cannot open .\n") == std::string::npos &&
              run.err.find("Cannot open gbren\n") == std::string::npos &&
              run.err.find("Out of Temp Storage\n") == std::string::npos) {
            found.push_back("no table, and no reason said");
          }
        } else {
          const auto wrong = inventory_faults(rows, inventory_rows(run.out), run.err);
          found.insert(found.end(), wrong.begin(), wrong.end());
        }
        if (!found.empty() && ++failed <= 5) {
          report += std::string(fault.function) + " call " + std::to_string(n) + " of " +
                    std::to_string(seen) + " failing with " + fault.errors[e] + ":\n" +
                    joined(found) + "standard output:\n" + run.out + "standard error:\n" + run.err +
                    "\n";
        }
      }
    }
  }
  EXPECT_EQ(failed, 0) << failed << " of " << runs << " runs broke a promise; the first:\n"
                       << report;
}

// An undo run after a rename or move run of the sweep's folder, in which one call fails:
// every call of every function in turn. Nothing is lost or doubled, nothing appears, each
// file is where the run put it or back under the name it had, no save comes back without
// its ROM nor a ROM without its saves unsaid, and a second undo without
// faults leaves the folder as it was before the run, but for the run's reports (and an
// empty "gbren" that a failing rmdir left).
struct UndoScenario {
  const char* name;
  RunKind kind;
  bool earlier;  // a "gbren" of the user's own is there before the run, and stays
  const char* always;
};

void PrintTo(const UndoScenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

// How an undo that took the folder from `moved` back towards `before` parted a ROM from a
// save of its, one sentence each: a save back in the folder while its ROM stays in gbren,
// or a ROM back while its save stays in gbren, unless the undo names that save or ran out
// of memory ("Out of Temp Storage" ends it where it is, its record kept for the next undo).
std::vector<std::string> parted_by_undo(RunKind kind,
                                        const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& moved,
                                        const std::map<std::string, std::string>& after,
                                        const RunResult& run) {
  auto in_gbren = [](const std::map<std::string, std::string>& files, const std::string& content) {
    for (const auto& [path, held] : files) {
      if (path.rfind("gbren/", 0) == 0 && held == content) {
        return path;
      }
    }
    return std::string();
  };
  auto back = [&](const std::string& name) {
    const auto entry = after.find(name);
    return entry != after.end() && entry->second == before.at(name);
  };
  std::vector<std::string> found;
  for (const auto& [save, content] : before) {
    const std::string save_there = in_gbren(moved, content);
    if (!save_file_name(save) || moved.count(save) != 0 || save_there.empty()) {
      continue;  // no save, or one the run did not move
    }
    for (const auto& [rom, image] : before) {
      const std::string rom_there = in_gbren(moved, image);
      if (moved.count(rom) != 0 || rom_there.empty() ||
          save_target(kind, save, rom, rom_there.substr(6)) != save_there.substr(6)) {
        continue;  // not the ROM it moved with
      }
      if (back(save) && !back(rom)) {
        found.push_back("undo: " + save + " back without its ROM " + rom);
      }
      if (back(rom) && !back(save) && (run.out + run.err).find(save_there) == std::string::npos &&
          run.err.find("Out of Temp Storage") == std::string::npos) {
        found.push_back("undo: " + rom + " back without its save " + save + ", unsaid");
      }
    }
  }
  return found;
}

class UndoSweep : public testing::TestWithParam<UndoScenario> {};

TEST_P(UndoSweep, EveryFailingCallKeepsTheFiles) {
  if (windows_program()) {
    GTEST_SKIP() << "the faults are injected into the Linux program";
  }
  const UndoScenario& scenario = GetParam();
  if (scenario.always[0] != '\0' && !temp_file_system().hard_links) {
    GTEST_SKIP() << "the temporary file system has no hard links, so no move takes the link path";
  }
  using Files = std::map<std::string, std::string>;
  auto user_files = [](const Files& files) {
    std::multiset<std::string> contents;
    for (const auto& [path, content] : files) {
      if (content != "<dir>" && path != "gbmiss.txt" && path != "gbhave.txt" &&
          path != "gblog.txt") {
        contents.insert(content);
      }
    }
    return contents;
  };
  auto without_reports = [](Files files) {
    files.erase("gbmiss.txt");
    files.erase("gbhave.txt");
    return files;
  };
  // A folder after the run, the undo with `environment` run in it.
  struct Undone {
    Files before, moved, after, finished;
    RunResult run;
  };
  auto undo_with = [&](const std::vector<std::string>& environment) {
    TempDir dir;
    FallbackDir home;
    build_folder(dir.path(), scenario.earlier);
    if (scenario.earlier) {
      // An earlier run's line, which the undo keeps: it replaces the record.
      char crc[9];
      std::snprintf(crc, sizeof crc, "%08lx", static_cast<unsigned long>(row_crc(EARLIER_ROW)));
      write_file(dir / RECORD_PATH, "run\t2024-01-01T00:00:00Z\tmove\t1\n" + std::string(crc) +
                                        "\tearlier.gb\tearlier.gb\n");
    }
    Undone undone;
    undone.before = snapshot(dir.path());
    std::vector<std::string> moving;
    if (scenario.always[0] != '\0') {
      moving.push_back(std::string("CARTWISE_FAULT_ALWAYS=") + scenario.always);
    }
    const RunOptions options{
        .fake_home = home.path().string(), .preload = {CARTWISE_FAULT_LIB}, .environment = moving};
    run_cartwise(dir.path(), {run_argument(scenario.kind)}, options);
    undone.moved = without_reports(snapshot(dir.path()));
    RunOptions faulty = options;
    faulty.environment.insert(faulty.environment.end(), environment.begin(), environment.end());
    undone.run = run_cartwise(dir.path(), {"undo"}, faulty);
    undone.after = without_reports(snapshot(dir.path()));
    run_cartwise(dir.path(), {"undo"}, options);
    undone.finished = without_reports(snapshot(dir.path()));
    return undone;
  };
  auto faults_of = [&](const Undone& undone, bool rmdir_failed) {
    std::vector<std::string> found;
    if (undone.run.status != 0) {
      found.push_back("exit status " + std::to_string(undone.run.status));
    }
    if (user_files(undone.after) != user_files(undone.before)) {
      found.push_back("a file lost or doubled");
    }
    for (const std::string& parted :
         parted_by_undo(scenario.kind, undone.before, undone.moved, undone.after, undone.run)) {
      found.push_back(parted);
    }
    for (const auto& [path, content] : undone.after) {
      const auto then = undone.before.find(path);
      const auto moved = undone.moved.find(path);
      if ((then == undone.before.end() || then->second != content) &&
          (moved == undone.moved.end() || moved->second != content)) {
        found.push_back("neither where it was nor where the run put it: " + path);
      }
    }
    Files expected = without_reports(undone.before);
    if (rmdir_failed && !scenario.earlier) {
      expected["gbren"] = "<dir>";
    }
    const std::string differences = describe_differences(undone.finished, expected);
    if (!differences.empty()) {
      found.push_back("after a second undo:\n" + differences);
    }
    return found;
  };

  TempDir counts_dir;
  const fs::path counts = counts_dir / "counts";
  const Undone baseline = undo_with({"CARTWISE_FAULT_COUNTS=" + counts.string()});
  const std::map<std::string, long> calls = read_call_counts(counts);
  ASSERT_EQ(joined(faults_of(baseline, false)), "");
  ASSERT_EQ(baseline.run.out, "");
  EXPECT_NE(baseline.moved, baseline.before) << "the run moved nothing";
  for (const char* function : {"open", "flock", "fstat", "fread", "lstat", "renameat2", "malloc"}) {
    EXPECT_GT(calls.at(function), 0) << function << " is never called";
  }
  EXPECT_GT(calls.at(scenario.earlier ? "rename" : "unlink"), 0)
      << "the record is " << (scenario.earlier ? "replaced" : "removed");

  const std::vector<FailingCall> failing = failing_calls(calls);
  std::string report;
  const int failed = sweep(
      failing,
      [&](const FailingCall& call) {
        const Undone undone = undo_with(call.environment());
        const std::vector<std::string> found =
            faults_of(undone, std::string(call.fault->function) == "rmdir");
        return found.empty() ? std::string()
                             : joined(found) + "standard output:\n" + undone.run.out +
                                   "standard error:\n" + undone.run.err;
      },
      report);
  EXPECT_EQ(failed, 0) << failed << " of " << failing.size()
                       << " undo runs broke a promise; the first:\n"
                       << report;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UndoSweep,
    testing::Values(UndoScenario{"AfterRenameFresh", RunKind::kRename, false, ""},
                    UndoScenario{"AfterMove", RunKind::kMove, true, ""},
                    UndoScenario{"AfterRenameByLink", RunKind::kRename, true, "renameat2:EINVAL"}),
    [](const testing::TestParamInfo<UndoScenario>& param) {
      return std::string(param.param.name);
    });

// One run of `argument` in a folder of `files` (and an empty "gbren" when `output_dir`), with
// the fault library preloaded under `environment`.
struct SingleRun {
  RunResult run;
  std::map<std::string, std::string> files;  // the folder afterwards
  std::vector<std::string> order;            // the folder's listing order before the run
};

SingleRun run_in_folder(const std::map<std::string, std::string>& files, bool output_dir,
                        const std::string& argument, const std::vector<std::string>& environment,
                        const RunOptions& extra = {}) {
  TempDir dir;
  FallbackDir home;
  for (const auto& [name, content] : files) {
    write_file(dir / name, content);
  }
  if (output_dir) {
    fs::create_directory(dir / "gbren");
  }
  SingleRun result;
  result.order = listing_order(dir.path());
  RunOptions options = extra;
  options.fake_home = home.path().string();
  options.preload = {CARTWISE_FAULT_LIB};
  options.environment = environment;
  result.run = run_cartwise(dir.path(), {argument}, options);
  result.files = snapshot(dir.path());
  EXPECT_EQ(home.files(), (std::map<std::string, std::string>{})) << "nothing in the fallback";
  return result;
}

const std::string RUN_ERR = run_start_text();

std::string log_line(std::uint32_t crc, const std::string& stem) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08lx", static_cast<unsigned long>(crc));
  return "\"" + std::string(digits) + " " + stem + "\",\n";
}

// A folder that cannot be listed, or not to its end, is said: "Cannot open ." Without it a
// rename run would say nothing, move nothing, and report every dump missing. The reports
// of an earlier run stay as they were, since new ones would be untrue.
TEST(FaultMend, FolderThatCannotBeListedIsSaid) {
  SKIP_UNLESS(Need::kFaultLibrary);
  const std::map<std::string, std::string> files = {
      {"known.gb", forge_image(1024, row_crc(KNOWN_ROW), true, 1)},
      {"unknown.gb", forge_image(1024, unknown_crc(), true, 2)},
      {"gbmiss.txt", missing_report({TWIN_ROW})},
      {"gbhave.txt", have_report({TWIN_ROW})}};
  struct Case {
    const char* call;
    const char* error;
  };
  for (const Case& c :
       {Case{"opendir", "EACCES"}, Case{"opendir", "EIO"}, Case{"readdir", "EIO"}}) {
    SCOPED_TRACE(std::string(c.call) + " failing with " + c.error);
    const SingleRun rename = run_in_folder(files, false, "rename",
                                           {std::string("CARTWISE_FAULT_CALL=") + c.call,
                                            std::string("CARTWISE_FAULT_ERRNO=") + c.error});
    EXPECT_EQ(rename.run.status, 0);
    EXPECT_EQ(rename.run.out, "");
    EXPECT_EQ(rename.run.err, RUN_ERR + "Cannot open .\n");
    EXPECT_TRUE(rename.files == files) << describe_differences(rename.files, files);
  }
}

// The same for a folder that the user may enter but not read (mode 0333); the reports of
// an earlier run stay as they were.
TEST(FaultMend, UnreadableFolderIsSaid) {
  SKIP_UNLESS(Need::kRefusingModes);
  const std::map<std::string, std::string> files = {
      {"known.gb", forge_image(1024, row_crc(KNOWN_ROW), true, 1)},
      {"gbmiss.txt", missing_report({TWIN_ROW})},
      {"gbhave.txt", have_report({TWIN_ROW})}};
  for (const char* argument : {"scan", "list", "rename"}) {
    SCOPED_TRACE(argument);
    TempDir dir;
    for (const auto& [name, content] : files) {
      write_file(dir / name, content);
      give_to_unprivileged_user(dir / name);
    }
    fs::permissions(dir.path(), fs::perms(0333));
    const RunResult run = run_cartwise(dir.path(), {argument}, {.unprivileged = true});
    fs::permissions(dir.path(), fs::perms(0755));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, RUN_ERR + "Cannot open .\n");
    EXPECT_EQ(describe_differences(snapshot(dir.path()), files), "");
  }
}

// Every name readdir() gives for `dir`, "." and ".." too, in its order.
std::vector<std::string> read_whole_directory(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* directory = opendir(dir.c_str());
  if (directory == nullptr) {
    throw std::runtime_error("cannot list " + dir.string());
  }
  while (const dirent* entry = readdir(directory)) {
    names.emplace_back(entry->d_name);
  }
  closedir(directory);
  return names;
}

// A listing cut short by a failing read: said at once, and what was listed is handled.
// The read after the one that gives the first file fails: where "." and ".." come is the
// file system's affair (first on most, after the files on a fresh ext4).
TEST(FaultMend, ListingCutShortIsSaidAndWhatWasListedHandled) {
  SKIP_UNLESS(Need::kFaultLibrary);
  const std::map<std::string, std::string> files = {
      {"one.gb", forge_image(1024, 0x0000a001u, true, 1)},
      {"two.gb", forge_image(1024, 0x0000a002u, true, 2)}};
  TempDir dir;
  FallbackDir home;
  plant(dir.path(), files);
  const std::vector<std::string> names = read_whole_directory(dir.path());
  const auto first = std::find_if(names.begin(), names.end(), [](const std::string& name) {
    return name != "." && name != "..";
  });
  ASSERT_NE(first, names.end());
  const long failing = static_cast<long>(first - names.begin()) + 2;
  const RunResult run =
      run_cartwise(dir.path(), {"scan"},
                   {.fake_home = home.path().string(),
                    .preload = {CARTWISE_FAULT_LIB},
                    .environment = {"CARTWISE_FAULT_CALL=readdir",
                                    "CARTWISE_FAULT_NTH=" + std::to_string(failing),
                                    "CARTWISE_FAULT_ERRNO=EIO"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, RUN_ERR + "Cannot open .\n");
  std::map<std::string, std::string> expected = files;
  expected["gblog.txt"] =
      log_line(*first == "one.gb" ? 0x0000a001u : 0x0000a002u, first->substr(0, first->size() - 3));
  const auto after = snapshot(dir.path());
  EXPECT_TRUE(after == expected) << describe_differences(after, expected);
  EXPECT_EQ(home.files(), (std::map<std::string, std::string>{})) << "nothing in the fallback";
}

// An entry whose size cannot be looked up is said, where it was handed on with size 0 and
// so passed over in silence; the other files are handled as ever. The entries are links,
// which the listing does not tell files and which are looked up.
TEST(FaultMend, EntryWithoutASizeIsSaid) {
  SKIP_UNLESS(Need::kFaultLibrary);
  SKIP_UNLESS(Need::kProgramSeesSymbolicLinks);
  const std::map<std::string, std::string> files = {
      {"one.rom", forge_image(1024, row_crc(KNOWN_ROW), true, 1)},
      {"two.rom", forge_image(1024, row_crc(TWIN_ROW), true, 2)}};
  for (const char* error : {"EACCES", "EIO"}) {
    SCOPED_TRACE(error);
    TempDir dir;
    FallbackDir home;
    plant(dir.path(), files);
    fs::create_symlink("one.rom", dir / "one.gb");
    fs::create_symlink("two.rom", dir / "two.gb");
    const std::vector<std::string> order = listing_order(dir.path());
    const auto first = std::find_if(order.begin(), order.end(),
                                    [](const std::string& name) { return name.ends_with(".gb"); });
    ASSERT_NE(first, order.end());
    const RunResult list =
        run_cartwise(dir.path(), {"list"},
                     {.fake_home = home.path().string(),
                      .preload = {CARTWISE_FAULT_LIB},
                      .environment = {"CARTWISE_FAULT_CALL=stat",
                                      std::string("CARTWISE_FAULT_ERRNO=") + error}});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "");
    EXPECT_EQ(list.err, RUN_ERR + "Cannot open " + *first + "\n");
    const std::set<int> marked = {*first == "one.gb" ? TWIN_ROW : KNOWN_ROW};
    EXPECT_EQ(read_file(dir / "gbmiss.txt"), missing_report(marked));
    EXPECT_EQ(read_file(dir / "gbhave.txt"), have_report(marked));
  }
}

// The read-ahead of the files to come is only a request to the kernel: when its calls
// fail, the run does and says exactly what it does without the failures.
TEST(FaultMend, FailingReadAheadChangesNothing) {
  SKIP_UNLESS(Need::kFaultLibrary);
  const std::map<std::string, std::string> files = {
      {"known.gb", forge_image(1024, row_crc(KNOWN_ROW), true, 1)},
      {"header.gb", forge_image(1536, row_crc(HEADER_ROW), true, 2)},
      {"unknown.gb", forge_image(1024, unknown_crc(), true, 3)},
      {"no logo.gb", forge_image(1024, 0x00c0ffeeu, false, 4)},
      {"small.gb", std::string(16, 'x')},
      {"large.gb", forge_image(262144, unknown_crc(), true, 5)}};
  const SingleRun clean = run_in_folder(files, false, "rename", {});
  ASSERT_EQ(clean.run.status, 0);
  // (fstat is not among them: the image files are checked by it too, once open.) With
  // mincore failing every file seems out of memory and is asked for.
  const std::vector<std::vector<std::string>> plans = {
      {"CARTWISE_FAULT_ALWAYS=open_reading:EACCES"},
      {"CARTWISE_FAULT_ALWAYS=mincore:ENOMEM"},
      {"CARTWISE_FAULT_ALWAYS=mincore:EAGAIN"},
      {"CARTWISE_FAULT_ALWAYS=mincore:EAGAIN,posix_fadvise:EINVAL"}};
  for (const std::vector<std::string>& plan : plans) {
    SCOPED_TRACE(plan.back());
    const SingleRun run = run_in_folder(files, false, "rename", plan);
    EXPECT_EQ(run.run.status, clean.run.status);
    EXPECT_EQ(run.run.out, clean.run.out);
    EXPECT_EQ(run.run.err, clean.run.err);
    EXPECT_TRUE(run.files == clean.files) << describe_differences(run.files, clean.files);
  }
}

// A move that fails for a reason other than an existing target, by each way of moving:
// the file stays where it was under its own name, nothing of it is left in "gbren" (not
// the second name of a link, nor an empty reservation), its row is still marked, which is
// true: the dump is in the folder, and the user hears that the move did not happen.
struct FailedMove {
  const char* name;
  std::vector<std::string> environment;
  bool links;  // the case needs a link that really is made
};

void PrintTo(const FailedMove& failed, std::ostream* out) {
  *out << failed.name;
}

class FaultMendByWay : public testing::TestWithParam<FailedMove> {};

TEST_P(FaultMendByWay, FailedMoveIsSaidAndLeavesTheFileInPlaceAndMarked) {
  SKIP_UNLESS(Need::kFaultLibrary);
  if (GetParam().links) {
    SKIP_UNLESS(Need::kHardLinks);
  }
  const std::map<std::string, std::string> files = {
      {"known.gb", forge_image(1024, row_crc(KNOWN_ROW), true, 1)}};
  for (const char* argument : {"rename", "move"}) {
    SCOPED_TRACE(argument);
    const SingleRun run = run_in_folder(files, false, argument, GetParam().environment);
    EXPECT_EQ(run.run.status, 0);
    EXPECT_EQ(run.run.out, "");
    EXPECT_EQ(run.run.err, RUN_ERR + "Cannot move ./known.gb\n");
    std::map<std::string, std::string> expected = files;
    expected["gbren"] = "<dir>";
    expected["gbmiss.txt"] = missing_report({KNOWN_ROW});
    expected["gbhave.txt"] = have_report({KNOWN_ROW});
    EXPECT_TRUE(run.files == expected) << describe_differences(run.files, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FaultMendByWay,
    testing::Values(FailedMove{"Renameat2",
                               {"CARTWISE_FAULT_CALL=renameat2", "CARTWISE_FAULT_ERRNO=EIO"},
                               false},
                    FailedMove{"Link",
                               {"CARTWISE_FAULT_ALWAYS=renameat2:EINVAL",
                                "CARTWISE_FAULT_CALL=link", "CARTWISE_FAULT_ERRNO=ENOSPC"},
                               false},
                    FailedMove{"LinkOldNameKept",
                               {"CARTWISE_FAULT_ALWAYS=renameat2:EINVAL",
                                "CARTWISE_FAULT_CALL=unlink", "CARTWISE_FAULT_ERRNO=EACCES"},
                               true},
                    FailedMove{"Reservation",
                               {"CARTWISE_FAULT_ALWAYS=renameat2:EINVAL,link:EPERM",
                                // the image's open is the first, then the record's before
                                // gbren is made and after
                                "CARTWISE_FAULT_CALL=open", "CARTWISE_FAULT_NTH=4",
                                "CARTWISE_FAULT_ERRNO=ENOSPC"},
                               false},
                    FailedMove{"ReservationRenameFailing",
                               {"CARTWISE_FAULT_ALWAYS=renameat2:EINVAL,link:EPERM",
                                "CARTWISE_FAULT_CALL=rename", "CARTWISE_FAULT_ERRNO=EIO"},
                               false}),
    [](const testing::TestParamInfo<FailedMove>& param) { return std::string(param.param.name); });

// Without a work buffer no file is scanned: the run says so, and the reports of an earlier
// run stay as they were instead of being replaced by ones that call every dump missing.
TEST(FaultMend, NoWorkBufferIsSaidAndLeavesTheReports) {
  SKIP_UNLESS(Need::kFaultLibrary);
  const std::map<std::string, std::string> files = {
      {"known.gb", forge_image(1024, row_crc(KNOWN_ROW), true, 1)},
      {"gbmiss.txt", missing_report({TWIN_ROW})},
      {"gbhave.txt", have_report({TWIN_ROW})},
      {"gblog.txt", "\"00000000 earlier run\",\n"}};
  for (const char* argument : {"rename", "move", "list", "scan"}) {
    SCOPED_TRACE(argument);
    const SingleRun run = run_in_folder(files, false, argument, {"CARTWISE_FAULT_LARGE=4195328"});
    EXPECT_EQ(run.run.status, 0);
    EXPECT_EQ(run.run.out, "");
    EXPECT_EQ(run.run.err, std::string(BANNER_TEXT) + "Out of Temp Storage\n");
    EXPECT_TRUE(run.files == files) << describe_differences(run.files, files);
  }
}

}  // namespace
