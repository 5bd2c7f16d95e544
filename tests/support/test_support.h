// Helpers for the tests: forged Game Boy images, temporary folders, and runs of the built
// cartwise binary with its output captured.
#ifndef CARTWISE_TESTS_SUPPORT_TEST_SUPPORT_H_
#define CARTWISE_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

/// Bitwise CRC-32 (reflected polynomial 0xEDB88320), written apart from the program's
/// table-driven one so that each checks the other. Continues from `crc`, 0 to start.
std::uint32_t reference_crc32(const std::string& bytes, std::uint32_t crc = 0);

/// The hashed length of a file of `size` bytes: its size rounded down to whole KiB.
std::uint32_t hashed_length(std::uint32_t size);

/// A file of `size` bytes as the program reads it: a 512-byte copier header when size mod
/// 1024 is 512 or more, the logo bytes at image offset 260 when `logo` (and the image is
/// long enough), filler that depends on `seed`, and, when the hashed part is 4 bytes or
/// longer, its last 4 bytes solved so that the file's CRC-32 is `crc`.
std::string forge_image(std::uint32_t size, std::uint32_t crc, bool logo = true,
                        std::uint32_t seed = 1);

/// Parses 8 hex digits.
std::uint32_t parse_crc(const std::string& text);

/// Reads and writes whole files as bytes.
std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);

/// Every file under `dir` (recursively) by relative path with its content; a directory is
/// listed with the content "<dir>".
std::map<std::string, std::string> snapshot(const fs::path& dir);

/// A fresh folder under the system's temporary directory, open to every user (0755) so
/// that an unprivileged child can enter it; removed with all it holds on destruction.
class TempDir {
 public:
  TempDir();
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
};

/// Runs the built cartwise binary in `dir` with `args`, standard input closed, and
/// returns its exit status and output. A run that takes longer than a minute is killed.
RunResult run_cartwise(const fs::path& dir, const std::vector<std::string>& args,
                       const RunOptions& options = {});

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

/// The reports a run writes when exactly the rows in `marked` are marked (names in UTF-8,
/// LF line ends): gbmiss.txt, and gbhave.txt (empty when nothing is marked).
std::string missing_report(const std::set<int>& marked);
std::string have_report(const std::set<int>& marked);

/// How two snapshots differ, one line per differing entry ("" when they are the same), so
/// that a failing comparison of folders full of images names the files, not their bytes.
std::string describe_differences(const std::map<std::string, std::string>& actual,
                                 const std::map<std::string, std::string>& expected);

/// The usage text and the run banner, as the program writes them.
extern const char* const USAGE_TEXT;
extern const char* const BANNER_TEXT;

}  // namespace testing_support

#endif  // CARTWISE_TESTS_SUPPORT_TEST_SUPPORT_H_
