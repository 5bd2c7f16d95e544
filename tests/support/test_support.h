// Helpers for the tests: forged Game Boy images, temporary folders, and runs of the built
// cartwise binary with its output captured.
#ifndef CARTWISE_TESTS_SUPPORT_TEST_SUPPORT_H_
#define CARTWISE_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "forge/forge.h"

namespace testing_support {

namespace fs = std::filesystem;

/// The forging helper's own CRC-32 (written apart from the program's kernels, so that
/// each checks the other), the hashed length of a file of a size (rounded down to whole
/// KiB), and forged images: forge_image(size, crc, logo = true, seed = 1) gives a file of
/// `size` bytes whose hashed part has the CRC-32 `crc` (tools/forge/forge.h).
using forge::forge_image;
using forge::hashed_length;
using forge::reference_crc32;

/// Parses 8 hex digits.
std::uint32_t parse_crc(const std::string& text);

/// Reads and writes whole files as bytes.
std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);

/// Every file under `dir` (recursively) by relative path with its content; a directory is
/// listed with the content "<dir>". The record of moves that rename and move runs keep,
/// "gbren/gbmoves.txt", whose lines hold the time and the process of each run, is left
/// out: record_of() gives it.
std::map<std::string, std::string> snapshot(const fs::path& dir);

/// `tree` (in snapshot()'s form) without a run's two reports, gbmiss.txt and gbhave.txt.
std::map<std::string, std::string> without_reports(std::map<std::string, std::string> tree);

/// Every entry of `dir` but folders (in snapshot()'s form) with its inode, so that a round
/// trip is seen to keep each file, not a copy of it. Linux hosts only.
std::map<std::string, std::uint64_t> inodes_of(const fs::path& dir);

/// Leaves out of `names` those that the file system under the temporary root cannot hold
/// (exFAT, for one, refuses control bytes, tabs and backslashes), each tried in a folder of
/// its own.
void keep_names_it_holds(std::vector<std::string>& names);

/// The path of the record of moves in a run's folder, relative to it.
extern const char* const RECORD_PATH;

/// The record of moves in the folder `dir` as it holds it, or none when there is no file.
std::optional<std::string> record_of(const fs::path& dir);

/// Writes the files of `tree` into `dir`, in snapshot()'s form: a path with the content
/// "<dir>" becomes a directory.
void plant(const fs::path& dir, const std::map<std::string, std::string>& tree);

/// A fresh folder under the system's temporary directory, open to every user (0755) so
/// that an unprivileged child can enter it; removed with all it holds on destruction.
class TempDir {
 public:
  /// A fresh folder under the temporary root (TMPDIR), or under `root` when given.
  TempDir();
  explicit TempDir(const fs::path& root);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

struct RunOptions {
  /// Run as an unprivileged user (nobody) when the tests run as root, so that file
  /// permissions apply; as any other user the run is simply the user's own.
  bool unprivileged = false;
  /// When not empty, the program's fallback directory (its user's home, from the password
  /// database) is this folder, through a preloaded stand-in for getpwuid.
  std::string fake_home;
  /// Further libraries to preload, and variables to set in the child's environment.
  std::vector<std::string> preload;
  std::vector<std::string> environment;
  /// Standard error goes into standard output's pipe, as with "2>&1" (RunResult::err
  /// stays empty), so that the order of the two streams' lines shows.
  bool merged_output = false;
  /// Standard output and error are a pipe whose reader has gone before the run starts, as
  /// when "head" has ended; nothing is captured, and SIGPIPE has its default action.
  bool closed_output = false;
  /// When not 0, standard error is a pseudo-terminal of this many columns that the test
  /// opened, in raw mode so that every byte reaches it unchanged, and RunResult::err holds
  /// all that it received. Standard output goes there too with `output_on_terminal` (as in
  /// a terminal window; RunResult::out stays empty), else to its pipe.
  int terminal_columns = 0;
  bool output_on_terminal = false;
  /// When not 0, the run's limit on the size of a file it writes (RLIMIT_FSIZE), in bytes.
  long file_size_limit = 0;
  /// When not 0, the most files the run may hold open at once (RLIMIT_NOFILE).
  int open_files_limit = 0;
  /// Descriptors the run starts with beside its standard streams, as a parent that leaves
  /// files open hands them on (each on /dev/null).
  int inherited_files = 0;
};

/// Runs the built cartwise binary in `dir` with `args`, standard input closed, and
/// returns its exit status and output. A run that takes longer than a minute is killed.
/// For the Windows program, `unprivileged` cannot be had (Wine runs as the prefix's owner)
/// and throws; `fake_home` is not used, as its fallback is drive C: (see FallbackDir).
RunResult run_cartwise(const fs::path& dir, const std::vector<std::string>& args,
                       const RunOptions& options = {});

/// A run of the binary that start_cartwise() started and finish_cartwise() has not yet
/// waited for.
struct StartedRun {
  int pid = -1;  // the child, to be signalled
  int out = -1;  // read ends of its standard output and error
  int err = -1;
  // How it was started, so that a Windows program that Wine failed to start is started
  // again (finish_cartwise()).
  fs::path dir;
  std::vector<std::string> args;
  RunOptions options;
};

/// Starts the binary as run_cartwise() does and returns at once, so that the caller may
/// signal it or start another beside it; finish_cartwise() must follow. The child starts
/// with the default actions of SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
/// SIGXCPU and SIGXFSZ, none of them blocked, as from a terminal. Throws std::runtime_error when
/// the child cannot be started.
StartedRun start_cartwise(const fs::path& dir, const std::vector<std::string>& args,
                          const RunOptions& options = {});

/// Reads the output of a started run until it ends, and returns its exit status (128 +
/// the signal number when a signal ended it) and output.
RunResult finish_cartwise(const StartedRun& started);

/// True when every run goes through a command put before the binary: the emulator of a
/// cross build, or a wrapper such as valgrind.
bool runs_through_a_command();

/// True when the tests and every run they start go through the emulator of a cross build
/// (qemu-user), as ctest starts them.
bool emulated();

/// The words that start the tested program as every run starts it: the emulator and the
/// wrapper, where there are any, then the binary. Linux hosts only.
std::vector<std::string> program_command();

/// True when the tested program is the Windows one: cartwise.exe run under Wine by the
/// end-to-end tests, or the program's code in tests built for Windows.
bool windows_program();

/// A name's bytes as the tested program holds them, from the name in UTF-8: in Windows-1252
/// for the Windows program (only code points below 256 are expected), else unchanged.
/// Under Wine the Linux side of the file system still holds the names in UTF-8.
std::string program_name(const std::string& name);

/// Text as the tested program writes it to a console stream or a text file, from its Linux
/// form: for the Windows program every LF becomes CR LF and names are in Windows-1252.
std::string program_text(const std::string& text);

/// A path in a message as the tested program writes it: for the Windows program each '/'
/// becomes a backslash.
std::string program_path(const std::string& path);

/// The entry names of `dir`, less "." and "..", in the order in which the tested program's
/// directory scan meets them: the file system's own order on Linux; for the Windows program
/// Wine's, which sorts like NTFS: by the names' upper-case UTF-16 form, then by the names
/// themselves.
std::vector<std::string> listing_order(const fs::path& dir);

/// The folder that takes the output files a run's folder refuses. On Linux a fresh folder,
/// given to runs as RunOptions::fake_home. For the Windows program, drive C: of the Wine
/// prefix ($WINEPREFIX, else ~/.wine): held for this object's lifetime against other tests
/// (which wait), and cleared of gblog.txt, gbmiss.txt and gbhave.txt before and after.
class FallbackDir {
 public:
  FallbackDir();
  ~FallbackDir();
  FallbackDir(const FallbackDir&) = delete;
  FallbackDir& operator=(const FallbackDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

  /// What it holds as snapshot() gives it; on drive C:, only the three output names.
  std::map<std::string, std::string> files() const;

 private:
  std::unique_ptr<TempDir> own_;
  fs::path path_;
  int lock_ = -1;
};

/// What the file system that holds the tests' temporary folders can do, probed once per
/// test process, so that a test states its expectation from it and skips, with the reason,
/// only a case that cannot be made there.
struct FileSystemTraits {
  bool permissions = true;        // files can be given to the unprivileged user, and their
                                  // mode bits refuse it
  bool symbolic_links = true;     // symbolic links can be made
  bool fifos = true;              // FIFOs can be made
  bool hard_links = true;         // a file can have a second name
  bool any_byte_names = true;     // names that are not valid UTF-8 can be made
  bool case_sensitive = true;     // "a.gb" and "A.gb" are two entries
  bool rename_noreplace = true;   // renameat2() takes RENAME_NOREPLACE
  bool fresh_write_times = true;  // a write through one descriptor shows at once in the
                                  // modification time fstat gives through another
  bool lasting_inodes = true;     // a file keeps its inode number while it lives
};

/// The traits of the file system under the temporary root (TMPDIR, else /tmp), found the
/// first time it is called by trying each feature in a fresh folder of its own there; the
/// permissions as the user that unprivileged runs use, in a child process. For the Windows
/// program under Wine it describes the Linux side, where the tests make their files. Throws
/// when no folder can be made there. Linux hosts only.
const FileSystemTraits& temp_file_system();

/// What a test may need of the machine, its file system or the tested program.
enum class Need {
  kFaultLibrary,              // the fault library, preloaded into the program's runs
  kPosixSignals,              // runs that POSIX signals stop
  kLinuxMessages,             // the Linux program's names and messages, as the models hold them
  kSymbolicLinks,             // symbolic links in the temporary folders
  kProgramSeesSymbolicLinks,  // those, and a tested program that sees them as links
  kHardLinks,                 // second names of a file in the temporary folders
  kFifos,                     // FIFOs in the temporary folders, which the program can meet
  kRefusingModes,             // file modes that refuse the user of unprivileged runs
  kControlByteNames,          // names with bytes below 0x20, which the program can meet
};

/// Why this machine lacks `need`, "" when it has it. Linux hosts only.
std::string why_lacking(Need need);

/// Skips the test (returns from the function) with the reason when the machine lacks
/// `need`; further text may be streamed after it.
#define SKIP_UNLESS(need)                                                    \
  if (const std::string skip_reason_ = ::testing_support::why_lacking(need); \
      skip_reason_.empty()) {                                                \
  } else                                                                     \
    GTEST_SKIP() << skip_reason_

/// True when `files` (in snapshot()'s form) holds an entry that the file system under the
/// temporary root takes for `path`: the same bytes, or, where it compares names without
/// regard to case, the same but for the case of ASCII letters.
bool holds_entry(const std::map<std::string, std::string>& files, const std::string& path);

/// True when the tests run as root, so that permissions are tested as user nobody.
bool running_as_root();

/// Gives `path` to the user that unprivileged runs use (when root), so that it may write it.
void give_to_unprivileged_user(const fs::path& path);

/// The rows of data/known_roms.txt as the Linux build compiles them (names in UTF-8).
const std::vector<std::string>& table_rows();

/// The name of row `index` (its text from offset 9).
std::string row_name(int index);

/// The CRC-32 value of row `index`.
std::uint32_t row_crc(int index);

/// The reports a run writes when exactly the rows in `marked` are marked, as the tested
/// program writes them (see program_text): gbmiss.txt, and gbhave.txt (empty when nothing
/// is marked).
std::string missing_report(const std::set<int>& marked);
std::string have_report(const std::set<int>& marked);

/// How two snapshots differ, one line per differing entry ("" when they are the same), so
/// that a failing comparison of folders full of images names the files, not their bytes.
std::string describe_differences(const std::map<std::string, std::string>& actual,
                                 const std::map<std::string, std::string>& expected);

/// The usage text and the run banner, as the Linux program writes them.
extern const char* const USAGE_TEXT;
extern const char* const BANNER_TEXT;

/// The scan's progress line for the current directory, with the path in the tested
/// program's form and a Linux line end (pass it through program_text with the rest).
std::string progress_text();

/// What every run writes first to the standard error stream, in the tested program's form:
/// the banner, then the progress line.
std::string run_start_text();

}  // namespace testing_support

#endif  // CARTWISE_TESTS_SUPPORT_TEST_SUPPORT_H_
