#include "support/test_support.h"

// Running the binary and the drive C: of Wine are for the Linux-hosted tests only; tests
// built for Windows use the rest.
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {

namespace {

#if defined(CARTWISE_TEST_WINDOWS) || defined(_WIN32)
constexpr bool WINDOWS_PROGRAM = true;
#else
constexpr bool WINDOWS_PROGRAM = false;
#endif

// The output files of the program, which fall back to drive C: on Windows.
const char* const OUTPUT_NAMES[] = {"gblog.txt", "gbmiss.txt", "gbhave.txt"};

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The code points of a UTF-8 text; every test name lies in the Basic Multilingual Plane.
std::vector<std::uint32_t> code_points(const std::string& text) {
  std::vector<std::uint32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) {
      throw std::logic_error("not a UTF-8 name: " + text);
    }
    std::uint32_t point = length == 1 ? lead : lead & (length == 2 ? 0x1Fu : 0x0Fu);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        throw std::logic_error("not a UTF-8 name: " + text);
      }
      point = (point << 6) | (next & 0x3Fu);
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

#ifndef _WIN32
constexpr uid_t UNPRIVILEGED_ID = 65534;  // nobody / nogroup

// Makes this (child) process the unprivileged user, with no supplementary groups. Returns
// false when it cannot.
bool become_unprivileged_user() {
  return setgroups(0, nullptr) == 0 && setgid(UNPRIVILEGED_ID) == 0 && setuid(UNPRIVILEGED_ID) == 0;
}

// The upper case of a code point as NTFS and Wine compare names, for ASCII and Latin-1.
std::uint32_t upper_case(std::uint32_t point) {
  if ((point >= 'a' && point <= 'z') || (point >= 0xE0 && point <= 0xFE && point != 0xF7)) {
    return point - 0x20;
  }
  if (point == 0xFF) {
    return 0x178;
  }
  if (point == 0xB5) {
    return 0x39C;
  }
  return point;
}

// Drive C: of the Wine prefix that the Windows program runs in.
fs::path wine_drive_c() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr && *prefix != '\0') {
    return fs::path(prefix) / "drive_c";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home == nullptr ? "/" : home) / ".wine" / "drive_c";
}

void remove_output_files(const fs::path& dir) {
  for (const char* name : OUTPUT_NAMES) {
    fs::remove_all(dir / name);
  }
}

// A folder that unprivileged children can reach, holding copies of the binary and the
// preload libraries: the build tree itself may sit where they cannot.
const fs::path& shared_bin_dir() {
  static const fs::path dir = [] {
    static TempDir holder;
    fs::copy_file(CARTWISE_BINARY, holder / "cartwise");
    fs::copy_file(CARTWISE_HOME_SHIM, holder / "home_shim.so");
    return holder.path();
  }();
  return dir;
}

// The command put before the binary in every run, split at spaces: the emulator of a cross
// build (qemu-aarch64 for an aarch64 program), then the wrapper: empty, or for instance a
// valgrind invocation that turns any memory error into a failing exit status.
std::vector<std::string> wrapper_words() {
  std::vector<std::string> words;
  std::istringstream in(CARTWISE_TEST_EMULATOR " " CARTWISE_TEST_WRAPPER);
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

// Opens a pseudo-terminal of `columns` columns in raw mode, so that what the program writes
// reaches the test byte for byte (no LF becomes CR LF). Puts its reading side in place of
// the read end of `err_pipe`, and returns the side the child writes to.
int open_terminal(int err_pipe[2], int columns) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    fail("posix_openpt");
  }
  const char* name = ptsname(master);
  const int terminal = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) {
    fail("open the pseudo-terminal");
  }
  termios mode{};
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  if (tcgetattr(terminal, &mode) != 0 ||
      (cfmakeraw(&mode), tcsetattr(terminal, TCSANOW, &mode)) != 0 ||
      ioctl(terminal, TIOCSWINSZ, &size) != 0) {
    fail("set up the pseudo-terminal");
  }
  close(err_pipe[0]);
  close(err_pipe[1]);
  err_pipe[0] = master;
  err_pipe[1] = -1;
  return terminal;
}

// What `path` is, by lstat(): its st_mode, or 0 when it cannot be looked up.
mode_t entry_type(const fs::path& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

// True when `dir` lists an entry of exactly the bytes `name`.
bool lists_entry(const fs::path& dir, const std::string& name) {
  DIR* directory = opendir(dir.c_str());
  if (directory == nullptr) {
    fail("cannot list " + dir.string());
  }
  bool found = false;
  while (const dirent* entry = readdir(directory)) {
    found = found || name == entry->d_name;
  }
  closedir(directory);
  return found;
}

// True when mode bits hold in `dir` for the user of unprivileged runs (this user when not
// root): in a child of that user, a file of mode 0644 can be read and one of mode 0 cannot,
// a file can be made in a folder of mode 0777 and not in one of mode 0555. The readable
// file and the open folder tell a refusal by the mode from a folder the user cannot reach.
// As root, the files must also take that user as their owner, as tests give it theirs.
bool permissions_hold(const fs::path& dir) {
  write_file(dir / "readable", "probe");
  write_file(dir / "locked", "probe");
  fs::create_directory(dir / "open");
  fs::create_directory(dir / "shut");
  std::error_code failed;
  fs::permissions(dir / "readable", fs::perms(0644), failed);
  fs::permissions(dir / "locked", fs::perms::none, failed);
  fs::permissions(dir / "open", fs::perms(0777), failed);
  fs::permissions(dir / "shut", fs::perms(0555), failed);
  if (running_as_root()) {
    struct stat status {};
    if (chown((dir / "readable").c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0 ||
        stat((dir / "readable").c_str(), &status) != 0 || status.st_uid != UNPRIVILEGED_ID) {
      return false;
    }
  }
  const pid_t child = fork();
  if (child < 0) {
    fail("fork");
  }
  if (child == 0) {
    if (running_as_root() && !become_unprivileged_user()) {
      _exit(2);
    }
    auto opens = [](const fs::path& path, int flags) {
      const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
      if (fd >= 0) {
        close(fd);
      }
      return fd >= 0;
    };
    const bool held = opens(dir / "readable", O_RDONLY) && !opens(dir / "locked", O_RDONLY) &&
                      opens(dir / "open" / "made", O_WRONLY | O_CREAT | O_EXCL) &&
                      !opens(dir / "shut" / "made", O_WRONLY | O_CREAT | O_EXCL);
    _exit(held ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      fail("waitpid");
    }
  }
  fs::permissions(dir / "shut", fs::perms(0755), failed);  // so that it can be removed
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Tries each feature in a fresh folder under the temporary root.
FileSystemTraits probe_file_system() {
  const TempDir probe;
  const fs::path& dir = probe.path();
  FileSystemTraits traits;
  write_file(dir / "file", "probe");

  traits.symbolic_links =
      symlink("file", (dir / "link").c_str()) == 0 && entry_type(dir / "link") == S_IFLNK;
  // A file system without FIFOs may make a plain file instead (exfat-fuse does).
  traits.fifos = mkfifo((dir / "fifo").c_str(), 0644) == 0 && entry_type(dir / "fifo") == S_IFIFO;
  struct stat first {};
  struct stat second {};
  traits.hard_links = link((dir / "file").c_str(), (dir / "second").c_str()) == 0 &&
                      stat((dir / "file").c_str(), &first) == 0 &&
                      stat((dir / "second").c_str(), &second) == 0 &&
                      first.st_ino == second.st_ino && first.st_nlink == 2;
  // The FAT family keeps neither second names nor inode numbers on disk: the numbers are
  // made in memory, and a file gets a new one when the kernel lets go of its inode
  // (exfat-fuse's change when the inode cache is dropped, as memory runs short).
  traits.lasting_inodes = traits.hard_links;

  const std::string raw = "raw \xB4 byte";
  const int made = open((dir / raw).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (made >= 0) {
    close(made);
  }
  traits.any_byte_names = made >= 0 && lists_entry(dir, raw);

  write_file(dir / "case.gb", "lower");
  const int upper = open((dir / "CASE.GB").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (upper >= 0) {
    close(upper);
  }
  traits.case_sensitive = upper >= 0 && lists_entry(dir, "case.gb") && lists_entry(dir, "CASE.GB");

  write_file(dir / "from", "probe");
  traits.rename_noreplace = renameat2(AT_FDCWD, (dir / "from").c_str(), AT_FDCWD,
                                      (dir / "to").c_str(), RENAME_NOREPLACE) == 0;

  // A FUSE file system may show an open file's cached times (exfat-fuse does).
  write_file(dir / "times", "probe");
  const timespec hour_ago[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
  utimensat(AT_FDCWD, (dir / "times").c_str(), hour_ago, 0);
  const int reading = open((dir / "times").c_str(), O_RDONLY | O_CLOEXEC);
  struct stat before {};
  struct stat after {};
  if (reading >= 0 && fstat(reading, &before) == 0) {
    const int writing = open((dir / "times").c_str(), O_WRONLY | O_CLOEXEC);
    const bool wrote = writing >= 0 && pwrite(writing, "P", 1, 0) == 1;
    if (writing >= 0) {
      close(writing);
    }
    traits.fresh_write_times =
        wrote && fstat(reading, &after) == 0 && after.st_mtim.tv_sec != before.st_mtim.tv_sec;
  }
  if (reading >= 0) {
    close(reading);
  }

  fs::create_directory(dir / "modes");
  traits.permissions = permissions_hold(dir / "modes");
  return traits;
}

#endif  // _WIN32

}  // namespace

std::uint32_t parse_crc(const std::string& text) {
  return static_cast<std::uint32_t>(std::stoul(text.substr(0, 8), nullptr, 16));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail("cannot read " + path.string());
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    fail("cannot write " + path.string());
  }
}

void plant(const fs::path& dir, const std::map<std::string, std::string>& tree) {
  for (const auto& [name, content] : tree) {
    if (content == "<dir>") {
      fs::create_directories(dir / name);
    } else {
      write_file(dir / name, content);
    }
  }
}

const char* const RECORD_PATH = "gbren/gbmoves.txt";

std::optional<std::string> record_of(const fs::path& dir) {
  const fs::path record = dir / RECORD_PATH;
  if (!fs::is_regular_file(fs::symlink_status(record))) {
    return std::nullopt;
  }
  return read_file(record);
}

std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Lexically: fs::relative() would follow a symbolic link and name its target.
    const std::string relative = entry.path().lexically_relative(dir).string();
    if (relative == RECORD_PATH && entry.is_regular_file() && !entry.is_symlink()) {
      continue;
    }
    if (entry.is_directory() && !entry.is_symlink()) {
      files[relative] = "<dir>";
    } else if (entry.is_regular_file()) {
      files[relative] = read_file(entry.path());
    } else {
      files[relative] = "<special>";
    }
  }
  return files;
}

std::map<std::string, std::string> without_reports(std::map<std::string, std::string> tree) {
  tree.erase("gbmiss.txt");
  tree.erase("gbhave.txt");
  return tree;
}

void keep_names_it_holds(std::vector<std::string>& names) {
  const TempDir probe;
  std::erase_if(names, [&](const std::string& name) {
    try {
      write_file(probe / name, "");
      return false;
    } catch (const std::runtime_error&) {
      return true;
    }
  });
}

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& root) {
#ifdef _WIN32
  std::random_device random;
  for (int attempt = 0; path_.empty(); ++attempt) {
    const fs::path candidate = root / ("cartwise-test-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
    } else if (attempt == 100) {
      fail("cannot make a folder in " + root.string());
    }
  }
#else
  std::string pattern = (root / "cartwise-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp");
  }
  path_ = pattern;
  fs::permissions(path_, fs::perms(0755));
#endif
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Folders a test made read-only must be opened again before they can be emptied.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

#ifndef _WIN32
const FileSystemTraits& temp_file_system() {
  static const FileSystemTraits traits = probe_file_system();
  return traits;
}

std::string why_lacking(Need need) {
  switch (need) {
    case Need::kFaultLibrary:
      return windows_program() ? "the fault library is preloaded into the Linux program only: "
                                 "it cannot inject faults into, count the calls of or slow "
                                 "the Windows program under Wine"
                               : "";
    case Need::kPosixSignals:
      return windows_program() ? "the runs are stopped by POSIX signals" : "";
    case Need::kLinuxMessages:
      return windows_program() ? "the runs are checked against the Linux program's names and "
                                 "messages"
                               : "";
    case Need::kProgramSeesSymbolicLinks:
      if (windows_program()) {
        return "Wine shows a Unix symbolic link as its target and hides one that leads nowhere";
      }
      [[fallthrough]];
    case Need::kSymbolicLinks:
      return temp_file_system().symbolic_links ? ""
                                               : "the temporary file system has no symbolic links";
    case Need::kHardLinks:
      return temp_file_system().hard_links ? "" : "the temporary file system has no hard links";
    case Need::kFifos:
      if (windows_program()) {
        return "Windows has no FIFOs";
      }
      return temp_file_system().fifos ? "" : "the temporary file system has no FIFOs";
    case Need::kRefusingModes:
      if (windows_program()) {
        return "Wine runs only as the prefix's owner (root here), whom no file or folder refuses";
      }
      return temp_file_system().permissions
                 ? ""
                 : "the temporary file system keeps no file modes for an unprivileged user";
    case Need::kControlByteNames:
      return windows_program() ? "a Windows name cannot hold a byte below 0x20, and Wine shows "
                                 "such a Linux name as another"
                               : "";
  }
  return "";
}

bool holds_entry(const std::map<std::string, std::string>& files, const std::string& path) {
  if (temp_file_system().case_sensitive) {
    return files.count(path) != 0;
  }
  return std::any_of(files.begin(), files.end(), [&](const auto& entry) {
    return entry.first.size() == path.size() &&
           strncasecmp(entry.first.c_str(), path.c_str(), path.size()) == 0;
  });
}

bool running_as_root() {
  return geteuid() == 0;
}

void give_to_unprivileged_user(const fs::path& path) {
  if (WINDOWS_PROGRAM) {
    throw std::logic_error("the Windows program runs as the Wine prefix's owner only");
  }
  if (running_as_root() && chown(path.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0) {
    fail("chown " + path.string());
  }
}

StartedRun start_cartwise(const fs::path& dir, const std::vector<std::string>& args,
                          const RunOptions& options) {
  if (WINDOWS_PROGRAM && options.unprivileged) {
    throw std::logic_error("the Windows program cannot be run as another user");
  }
  const bool drop = options.unprivileged && running_as_root();
  const std::string binary =
      drop ? (shared_bin_dir() / "cartwise").string() : std::string(CARTWISE_BINARY);
  std::vector<std::string> preload = options.preload;
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0) {
      environment.emplace_back(*variable);
    }
  }
  if (!options.fake_home.empty() && !WINDOWS_PROGRAM) {
    preload.push_back(drop ? (shared_bin_dir() / "home_shim.so").string()
                           : std::string(CARTWISE_HOME_SHIM));
    environment.push_back("CARTWISE_TEST_HOME=" + options.fake_home);
  }
  if (!preload.empty()) {
    std::string joined;
    for (const auto& library : preload) {
      joined += (joined.empty() ? "" : ":") + library;
    }
    environment.push_back("LD_PRELOAD=" + joined);
    // A sanitizer runtime wants to come first; a preloaded library is put before it.
    environment.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1");
  }
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());

  std::vector<std::string> wrapper = wrapper_words();
  std::vector<char*> argv;
  for (auto& word : wrapper) {
    argv.push_back(word.data());
  }
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const auto& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& variable : environment) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2];
  int dead_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (options.closed_output && pipe2(dead_pipe, O_CLOEXEC) != 0)) {
    fail("pipe");
  }
  if (options.closed_output) {
    close(dead_pipe[0]);  // no reader, ever
  }
  int terminal = -1;  // the pseudo-terminal's side that the child writes to
  if (options.terminal_columns != 0) {
    terminal = open_terminal(err_pipe, options.terminal_columns);
  }
  const int out_fd = options.closed_output        ? dead_pipe[1]
                     : options.output_on_terminal ? terminal
                                                  : out_pipe[1];
  const int err_fd = options.closed_output   ? dead_pipe[1]
                     : terminal >= 0         ? terminal
                     : options.merged_output ? out_pipe[1]
                                             : err_pipe[1];
  const pid_t child = fork();
  if (child < 0) {
    fail("fork");
  }
  if (child == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in < 0 || dup2(null_in, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    if (null_in > 2) {
      close(null_in);  // the run starts with its three streams and no other file
    }
    signal(SIGPIPE, SIG_DFL);  // as a shell leaves it, whatever the test process does
    if (drop && !become_unprivileged_user()) {
      _exit(126);
    }
    // As from a terminal, whatever the test runner ignores or holds back.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (const int signal_number :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ}) {
      sigaction(signal_number, &default_action, nullptr);
    }
    if (options.open_files_limit != 0 || options.inherited_files != 0) {
      // Counted from the three streams alone, whatever the test runner left open.
      for (int fd = 3; fd < 65536; ++fd) {
        close(fd);
      }
    }
    for (int i = 0; i < options.inherited_files; ++i) {
      if (open("/dev/null", O_RDONLY) < 0) {
        _exit(126);
      }
    }
    const rlimit file_size{static_cast<rlim_t>(options.file_size_limit),
                           static_cast<rlim_t>(options.file_size_limit)};
    const rlimit open_files{static_cast<rlim_t>(options.open_files_limit),
                            static_cast<rlim_t>(options.open_files_limit)};
    if ((options.file_size_limit != 0 && setrlimit(RLIMIT_FSIZE, &file_size) != 0) ||
        (options.open_files_limit != 0 && setrlimit(RLIMIT_NOFILE, &open_files) != 0)) {
      _exit(126);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    alarm(60);  // a hang (say, a FIFO opened) ends as a failure, not a stuck suite
    execvpe(argv[0], argv.data(), envp.data());  // a wrapper is looked up in PATH
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (terminal >= 0) {
    close(terminal);
  }
  if (options.closed_output) {
    close(dead_pipe[1]);
  }
  return {child, out_pipe[0], err_pipe[0], dir, args, options};
}

RunResult finish_cartwise(const StartedRun& started) {
  const pid_t child = started.pid;
  RunResult result;
  // Read until the child has ended and its output is drained. Waiting for the end of the
  // pipes instead would hang when the child leaves a process behind that holds them, as
  // Wine does with the services it starts in a fresh session.
  std::array<pollfd, 2> fds{{{started.out, POLLIN, 0}, {started.err, POLLIN, 0}}};
  int open_pipes = 2;
  int status = 0;
  bool ended = false;
  std::array<char, 65536> chunk{};
  while (open_pipes > 0) {
    if (!ended) {
      const pid_t waited = waitpid(child, &status, WNOHANG);
      if (waited == child) {
        ended = true;
        for (const pollfd& fd : fds) {
          if (fd.fd >= 0) {
            fcntl(fd.fd, F_SETFL, O_NONBLOCK);  // drain what is there, then stop
          }
        }
      } else if (waited < 0 && errno != EINTR) {
        fail("waitpid");
      }
    }
    if (poll(fds.data(), fds.size(), ended ? 0 : 20) < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("poll");
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || (fds[i].revents == 0 && !ended)) {
        continue;
      }
      const ssize_t got = read(fds[i].fd, chunk.data(), chunk.size());
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(chunk.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  if (!ended) {
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Wine now and then fails to start a program at all: status 1 and not a byte written,
  // where the program itself always writes its banner first and never ends with 1. Such a
  // run did nothing, and is started again.
  if (WINDOWS_PROGRAM && result.status == 1 && result.out.empty() && result.err.empty() &&
      started.options.terminal_columns == 0 && !started.options.closed_output) {
    static int restarts = 0;
    if (++restarts <= 20) {
      return finish_cartwise(start_cartwise(started.dir, started.args, started.options));
    }
  }
  return result;
}

RunResult run_cartwise(const fs::path& dir, const std::vector<std::string>& args,
                       const RunOptions& options) {
  return finish_cartwise(start_cartwise(dir, args, options));
}

bool runs_through_a_command() {
  return !wrapper_words().empty();
}

bool emulated() {
  return std::string(CARTWISE_TEST_EMULATOR).find_first_not_of(' ') != std::string::npos;
}

std::vector<std::string> program_command() {
  std::vector<std::string> words = wrapper_words();
  words.emplace_back(CARTWISE_BINARY);
  return words;
}

std::map<std::string, std::uint64_t> inodes_of(const fs::path& dir) {
  std::map<std::string, std::uint64_t> inodes;
  for (const auto& [path, content] : snapshot(dir)) {
    struct stat status {};
    if (content != "<dir>" && lstat((dir / path).c_str(), &status) == 0) {
      inodes[path] = status.st_ino;
    }
  }
  return inodes;
}

#endif  // _WIN32

const std::vector<std::string>& table_rows() {
  static const std::vector<std::string> rows = [] {
    std::vector<std::string> lines;
    std::istringstream in(read_file(CARTWISE_TABLE_FILE));
    std::string line;
    while (std::getline(in, line)) {
      // Windows-1252 bytes 0xA0 to 0xFF are the code points of the same value.
      std::string utf8;
      for (const char ch : line) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80) {
          utf8 += ch;
        } else if (byte >= 0xA0) {
          utf8 += static_cast<char>(0xC0 | (byte >> 6));
          utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        } else {
          throw std::logic_error("table_rows: byte in 0x80..0x9F");
        }
      }
      lines.push_back(utf8);
    }
    return lines;
  }();
  return rows;
}

std::string row_name(int index) {
  return table_rows().at(static_cast<std::size_t>(index)).substr(9);
}

std::uint32_t row_crc(int index) {
  return parse_crc(table_rows().at(static_cast<std::size_t>(index)));
}

bool windows_program() {
  return WINDOWS_PROGRAM;
}

std::string program_name(const std::string& name) {
  if (!WINDOWS_PROGRAM) {
    return name;
  }
  std::string bytes;
  for (const std::uint32_t point : code_points(name)) {
    // 0x80 to 0x9F are other characters in Windows-1252; no test name holds them.
    if (point > 0xFF || (point >= 0x80 && point < 0xA0)) {
      throw std::logic_error("no Windows-1252 byte for a character of " + name);
    }
    bytes += static_cast<char>(point);
  }
  return bytes;
}

std::string program_text(const std::string& text) {
  if (!WINDOWS_PROGRAM) {
    return text;
  }
  std::string lines;
  for (const char ch : program_name(text)) {
    lines += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  }
  return lines;
}

std::string program_path(const std::string& path) {
  std::string shown = path;
  if (WINDOWS_PROGRAM) {
    std::replace(shown.begin(), shown.end(), '/', '\\');
  }
  return shown;
}

#ifndef _WIN32
std::vector<std::string> listing_order(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* directory = opendir(dir.c_str());
  if (directory == nullptr) {
    fail("cannot list " + dir.string());
  }
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  closedir(directory);
  if (WINDOWS_PROGRAM) {
    auto key = [](const std::string& name) {
      std::vector<std::uint32_t> points = code_points(name);
      std::transform(points.begin(), points.end(), points.begin(), upper_case);
      return points;
    };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
      const auto key_a = key(a);
      const auto key_b = key(b);
      return key_a != key_b ? key_a < key_b : a < b;
    });
  }
  return names;
}

FallbackDir::FallbackDir() {
  if (!WINDOWS_PROGRAM) {
    own_ = std::make_unique<TempDir>();
    path_ = own_->path();
    return;
  }
  path_ = wine_drive_c();
  lock_ = open((path_.parent_path() / "cartwise-tests.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
               0644);
  if (lock_ < 0 || flock(lock_, LOCK_EX) != 0) {
    fail("cannot lock " + path_.string());
  }
  remove_output_files(path_);
}

FallbackDir::~FallbackDir() {
  if (lock_ >= 0) {
    std::error_code ignored;
    for (const char* name : OUTPUT_NAMES) {
      fs::remove_all(path_ / name, ignored);
    }
    close(lock_);
  }
}

std::map<std::string, std::string> FallbackDir::files() const {
  if (own_ != nullptr) {
    return snapshot(path_);
  }
  std::map<std::string, std::string> found;
  for (const char* name : OUTPUT_NAMES) {
    const fs::path entry = path_ / name;
    if (fs::is_directory(fs::symlink_status(entry))) {
      found[name] = "<dir>";
      for (const auto& [inner, content] : snapshot(entry)) {
        found[std::string(name) + "/" + inner] = content;
      }
    } else if (fs::exists(fs::symlink_status(entry))) {
      found[name] = read_file(entry);
    }
  }
  return found;
}

#endif  // _WIN32

std::string missing_report(const std::set<int>& marked) {
  const std::vector<std::string>& rows = table_rows();
  std::string report = " You are missing " + std::to_string(rows.size() - marked.size()) + " of " +
                       std::to_string(rows.size()) + " known GameBoy ROMS\n\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (marked.count(static_cast<int>(i)) == 0) {
      report += rows[i].substr(9) + "\n";
    }
  }
  return program_text(report);
}

std::string have_report(const std::set<int>& marked) {
  if (marked.empty()) {
    return std::string();
  }
  std::string report = " You have " + std::to_string(marked.size()) + " of " +
                       std::to_string(table_rows().size()) + " known GameBoy Mono ROMS\n\n";
  for (const int row : marked) {
    report += row_name(row) + "\n";
  }
  return program_text(report);
}

std::string describe_differences(const std::map<std::string, std::string>& actual,
                                 const std::map<std::string, std::string>& expected) {
  auto shown = [](const std::string& content) {
    if (content.size() <= 200) {
      return "\"" + content + "\"";
    }
    return std::to_string(content.size()) + " bytes, CRC-32 " +
           std::to_string(reference_crc32(content));
  };
  std::string differences;
  for (const auto& [name, content] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) {
      differences += "missing: " + name + "\n";
    } else if (found->second != content) {
      differences +=
          "differs: " + name + ": " + shown(found->second) + ", expected " + shown(content) + "\n";
    }
  }
  for (const auto& [name, content] : actual) {
    if (expected.count(name) == 0) {
      differences += "unexpected: " + name + ": " + shown(content) + "\n";
    }
  }
  return differences;
}

const char* const USAGE_TEXT =
    "Cartwise: Game Boy ROM auditor and sorter, Version 0.1\n"
    "Usage: cartwise [scan] [rename] [move] [list]\n"
    "\n"
    "scan    = generate long listing of *.gb files with CRCs\n"
    "rename  = rename files whose CRCS match known GB dumps to gbren dir\n"
    "move    = move files whose CRCS match known GB dumps to gbren dir\n"
    "list    = scans and lists the ROMS you have and need\n"
    "\n"
    "several output files are created depending on option selected:\n"
    "\n"
    "gbmiss.txt  = the GB roms missing from this subdir (if in rename mode)\n"
    "gbhave.txt  = the GB roms present in this subdir (if in rename mode)\n"
    "gblog.txt   = logfile of the scan command, you should look at this...\n"
    "\n"
    "Any command which alters a file makes a backup as \"*.gb[s][0-9]\"\n"
    "\n"
    "\n";

const char* const BANNER_TEXT =
    "\n"
    "Cartwise: Game Boy ROM auditor and sorter, Version 0.1\n"
    "Identifies *.gb images by CRC-32 against 1552 known dumps.\n"
    "\n";

std::string progress_text() {
  return "Scanning '" + program_path("./*.gb") + "' ...\n";
}

std::string run_start_text() {
  return program_text(BANNER_TEXT + progress_text());
}

}  // namespace testing_support
