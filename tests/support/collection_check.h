// Checks of what a run of the Linux program promises about the user's collection, whatever
// went wrong during it: no file is lost, duplicated or overwritten; what the reports and the
// log say is true; the console says only what the program can say; and every output that a
// run without faults gives and this run did not is told on the error stream.
#ifndef CARTWISE_TESTS_SUPPORT_COLLECTION_CHECK_H_
#define CARTWISE_TESTS_SUPPORT_COLLECTION_CHECK_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace testing_support {

enum class RunKind { kScan, kRename, kMove, kList };

/// The argument that selects `kind` on the command line.
const char* run_argument(RunKind kind);

/// The files of a run's folder and of its fallback folder, as snapshot() gives them.
struct Collection {
  std::map<std::string, std::string> folder;
  std::map<std::string, std::string> fallback;
  /// The record of moves, "gbren/gbmoves.txt" (record_of()), when `record_taken`.
  std::optional<std::string> record;
  bool record_taken = false;
};

/// Takes both snapshots and the record of moves.
Collection take_collection(const fs::path& folder, const fs::path& fallback);

/// The CRC-32 the program fingerprints `content` with, or none when it passes over such a
/// file (outside the size limits) or refuses it (too short for the logo, or without it).
std::optional<std::uint32_t> fingerprint_of(const std::string& content);

/// The first table row whose CRC-32 is `crc`, or -1.
int first_row_of(std::uint32_t crc);

/// Every way in which a run of `kind` that took the folder from `before` to `after`, with
/// `run`'s exit status and output, breaks its promises, one sentence each; empty when it
/// keeps them all:
/// - conservation: the contents of the folder and of "gbren", reports and log aside, are
///   the same multiset before and after; nothing in the folder appears or changes in place,
///   nothing of "gbren" is removed or changed, and whatever "gbren" gained came out of the
///   folder; a list or scan run changes nothing but its outputs;
/// - exit status 0, and each console line one that the program writes (so no crash report
///   of a sanitizer or of valgrind), naming what it can name;
/// - the log only grows, and each line it gains is of a file in the folder with that CRC;
///   a scan run touches no report, and the other runs no log;
/// - each report the run wrote is well formed, in table order, without repeats; a row in
///   "gbhave.txt" is a ROM that is in the folder or in "gbren"; a report that is not said
///   to be lost ("Cannot write <name>") is complete, and two such reports of the run split
///   the table between them; a run that says "Cannot open ." or scanned nothing ("Out of
///   Temp Storage" in place of the progress line) writes no report;
/// - "Cannot move ./<name>" is said only of a file that stays where it was;
/// - when both collections hold the record of moves: a list or scan run leaves it as it
///   was; a rename or move run only appends to it, a run's first line and then one line per
///   file it moved, true of that file (its CRC-32, the name it had, the name it got), each
///   save's line ("save\t<had>\t<got>") right after its ROM's or another save line of that
///   ROM, true of a save of that ROM under the name save_target() gives, and every file that
///   moved into "gbren" has its line, unless "Cannot write gbren/gbmoves.txt" was said;
/// - saves_apart(): a ROM and its saves move together.
std::vector<std::string> collection_faults(RunKind kind, const Collection& before,
                                           const Collection& after, const RunResult& run);

/// The name in "gbren" (without "gbren/") that the save `save` gets when the ROM named `rom`
/// moves there as `rom_target` (also without "gbren/") in a run of `kind`: in a rename run
/// the target's stem with the save's own ending, letter case kept ("<dump>.SRM",
/// "<dump>.gb.sav"), in a move run the save's own name; "" when `save` is no save of `rom`.
/// The saves of "<stem>.gb" (".gb" in any case) are "<stem>" with ".sav", ".srm" or ".rtc"
/// and "<stem>.gb" with ".sav", each ending in any letter case, the rest byte for byte.
std::string save_target(RunKind kind, const std::string& save, const std::string& rom,
                        const std::string& rom_target);

/// True when `name` ends in ".sav", ".srm" or ".rtc" (any letter case) after something.
bool save_file_name(const std::string& name);

/// Every way in which runs of `kinds` (at once, or one), which took the folder from
/// `before` to `after` (as snapshot() gives them) and said what `runs` hold, kept a ROM apart
/// from its saves, one sentence each: a save of the folder that left it is not in "gbren"
/// beside a ROM of its that left the folder too, under the name save_target() gives for
/// that ROM's target in one of the runs; and a save that stays while a ROM of its left the
/// folder is not said of ("Cannot move ./<save>", "File <target> already exists (Original:
/// ./<save>)", "Link not moved ./<save>") by any run. A run stopped by a kill can break it.
std::vector<std::string> saves_apart(const std::vector<RunKind>& kinds,
                                     const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after,
                                     const std::vector<const RunResult*>& runs);

/// Every way in which the reports that runs of `kinds` (none a scan), started together in
/// one folder and each ended of itself, left there are untrue of the folder as it is after
/// them all (`after`, as snapshot() gives it), one sentence each. Each run replaces each
/// report whole, so either report may be the last one's of any run: each is well formed
/// and complete; a row in "gbhave.txt" is a ROM that is in the folder or in "gbren"; and a
/// known ROM still in the folder, which every run saw there, has its row in "gbhave.txt"
/// and not in "gbmiss.txt".
std::vector<std::string> reports_of_runs_at_once_faults(
    const std::map<std::string, std::string>& after);

/// Every output that the same run without faults gave (leaving `baseline_after`) and that
/// `run` does not give, nor says it lost, one sentence each: a marked row missing from the
/// have report, a line missing from the log. A file said not to be
/// read ("Cannot open <name>", "Cannot read <name>"), a folder said not to be read
/// ("Cannot open ."), a report or log said lost, and "Error creating gbren directory" and
/// "Out of Temp Storage" (each of which costs the mark or log line of one file) each
/// account for what they cost; "Out of Temp Storage" in a run that wrote no report, or
/// no log line, accounts for all of them.
std::vector<std::string> unsaid_losses(RunKind kind, const Collection& before,
                                       const Collection& baseline_after, const Collection& after,
                                       const RunResult& run);

/// A line of the record of moves, read by the tests' own reading of its format.
struct RecordEntry {
  bool opens_run = false;  // "run\t..."; else a move, or unreadable when `readable` is false
  bool readable = false;
  bool save = false;  // a save's line: "save" in place of the CRC-32
  std::string crc_text, had, got;
};

/// The lines of a record of moves.
std::vector<RecordEntry> read_record(const std::string& text);

/// `name` as the record writes it: "\\" for a backslash, "\x" and two lowercase hex
/// digits for each byte below 0x20 and 0x7f.
std::string record_escape(const std::string& name);

/// The sentences joined, one a line, for a test's failure message.
std::string joined(const std::vector<std::string>& sentences);

/// True when the runs go through CARTWISE_TEST_WRAPPER (valgrind), so that a test makes
/// fewer of them.
bool wrapped();

/// The number in the environment variable `name`, or `otherwise` when it is unset or empty.
unsigned long long from_environment(const char* name, unsigned long long otherwise);

/// The first seed of a seeded test: the number in the environment variable `name`, which
/// replays a failure, or else a fresh random one.
unsigned long long first_seed(const char* name);

/// A number from 0 to `bound` - 1, the same on every standard library (unlike the
/// distributions), so that a seed replays the same case everywhere.
std::uint32_t below(std::mt19937& random, std::uint32_t bound);

/// The calls of each function that the fault library wrote to `counts`
/// (CARTWISE_FAULT_COUNTS) at a run's end.
std::map<std::string, long> read_call_counts(const std::filesystem::path& counts);

}  // namespace testing_support

#endif  // CARTWISE_TESTS_SUPPORT_COLLECTION_CHECK_H_
