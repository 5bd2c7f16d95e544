// Linux implementation of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/posix_move.h"

const char PATH_SEPARATOR = '/';
const bool ERASE_BY_SEQUENCE = true;

namespace {

thread_local int last_failure = 0;

// Records errno as the code last_error() gives; always returns false.
bool fail_with(int error) {
  last_failure = error == EEXIST ? ERROR_ALREADY_EXISTS : error;
  return false;
}

// Holds back every signal that can be held (SIGKILL and SIGSTOP cannot) but those a fault
// of the program itself raises, which must not be held, so that a move in two steps or the
// replacement of a report is completed or undone before the run ends: every signal whose
// default ends the process is among them, a user's own SIGUSR1 or SIGALRM too. Returns the
// mask to give release_ending_signals().
sigset_t hold_ending_signals() {
  sigset_t ending;
  sigfillset(&ending);
  for (const int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    sigdelset(&ending, signal_number);
  }
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &ending, &previous);
  return previous;
}

// Restores the mask from before hold_ending_signals(): a signal that came meanwhile takes
// effect now, and ends the run as it would have.
void release_ending_signals(const sigset_t& previous) {
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// True when `a` and `b` both exist and are one file: the same entry or two names of it.
bool same_file(const char* a, const char* b) {
  struct stat first {};
  struct stat second {};
  return lstat(a, &first) == 0 && lstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Asks the kernel to read the first `limit` bytes of the regular file `path` into memory,
// without waiting and without reading anything here. Returns the bytes asked for: 0 when
// `path` is not a regular file or any call fails. The file is opened without blocking, so
// that an entry that has become a FIFO or a device since it was looked up is left alone.
std::uint64_t ask_to_read_ahead(const char* path, std::uint64_t limit) {
  const int file = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) {
    return 0;
  }
  std::uint64_t asked = 0;
  struct stat status {};
  if (fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    const std::uint64_t length = std::min(static_cast<std::uint64_t>(status.st_size), limit);
    if (posix_fadvise(file, 0, static_cast<off_t>(length), POSIX_FADV_WILLNEED) == 0) {
      asked = length;
    }
  }
  ::close(file);
  return asked;
}

}  // namespace

bool DirectoryFinder::find_file(const char* pattern) {
  std::string suffix;
  if (!start_search(pattern, suffix)) {
    return false;
  }

  DIR* directory = opendir(dir_.c_str());
  if (directory == nullptr) {
    listing_failed_ = true;
    return false;
  }
  try {
    for (;;) {
      // readdir() tells the end from a failure only by errno.
      errno = 0;
      const dirent* entry = readdir(directory);
      if (entry == nullptr) {
        listing_failed_ = errno != 0;
        break;
      }
      if (ends_with_ignoring_case(entry->d_name, suffix)) {
        names_.emplace_back(entry->d_name);
      }
    }
    ahead_sizes_.assign(names_.size(), 0);
  } catch (...) {
    closedir(directory);
    names_.clear();
    throw;
  }
  closedir(directory);
  return !names_.empty();
}

bool DirectoryFinder::find_next_file() {
  // Follow symbolic links: a link to a file is that file, a link to a directory is a
  // directory. What cannot be followed (a dangling link, a vanished entry, a failed
  // look-up) has no size to go by, and says so.
  std::string path;
  if (!advance(path)) {
    return next_ < names_.size();
  }
  struct stat status {};
  current_status_failed_ = stat(path.c_str(), &status) != 0;
  if (!current_status_failed_) {
    current_is_directory_ = !S_ISREG(status.st_mode);
    current_length_ =
        status.st_size >= 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(status.st_size);
  } else {
    current_is_directory_ = false;
    current_length_ = 0;
  }

  // The current entry is read now: what was asked for of it is no longer ahead.
  if (next_ - 1 < ahead_next_) {
    ahead_bytes_ -= ahead_sizes_[next_ - 1];
  } else {
    ahead_next_ = next_;
    ahead_waiting_ = false;
  }
  read_ahead();
  return next_ < names_.size();
}

void DirectoryFinder::read_ahead() {
  try {
    while (ahead_next_ < names_.size()) {
      if (!ahead_waiting_) {
        // Look the entry up first, so that only a regular file is ever opened.
        ahead_path_.assign(dir_).append(1, PATH_SEPARATOR).append(names_[ahead_next_]);
        struct stat status {};
        if (stat(ahead_path_.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_size <= 0) {
          ++ahead_next_;
          continue;
        }
        ahead_waiting_ = true;
        ahead_waiting_size_ = static_cast<std::uint64_t>(status.st_size);
      }
      if (ahead_bytes_ != 0 && ahead_bytes_ + ahead_waiting_size_ > READ_AHEAD_BYTES) {
        return;  // until the entries before it have been read
      }
      const std::uint64_t asked =
          ask_to_read_ahead(ahead_path_.c_str(), READ_AHEAD_BYTES - ahead_bytes_);
      ahead_sizes_[ahead_next_] = static_cast<std::uint32_t>(asked);
      ahead_bytes_ += asked;
      ahead_waiting_ = false;
      ++ahead_next_;
    }
  } catch (const std::bad_alloc&) {
    // No memory for a path: no read-ahead for the rest of the listing, and nothing else
    // changes.
    ahead_next_ = names_.size();
    ahead_waiting_ = false;
  }
}

bool create_directory(const char* name) {
  if (mkdir(name, 0777) == 0) {
    return true;
  }
  return fail_with(errno);
}

int move_by_exclusive_rename(const char* from, const char* to) {
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int move_by_link(const char* from, const char* to) {
  const sigset_t previous = hold_ending_signals();
  int error = 0;
  if (link(from, to) != 0) {
    error = errno;
  } else if (unlink(from) != 0) {
    // The new name is removed again only while the old one is seen to name the file still,
    // so that the file keeps a name whatever another run did meanwhile. When the old name
    // has gone (another run in this folder moved the file by its own link or rename), the
    // new one is kept: at worst the file has two names, never none, and it has left the
    // folder, which is what this move was for.
    error = errno;
    if (same_file(from, to)) {
      unlink(to);
    } else {
      error = 0;
    }
  }
  release_ending_signals(previous);
  return error;
}

int move_by_reservation(const char* from, const char* to) {
  const sigset_t previous = hold_ending_signals();
  int error = 0;
  const int reservation = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (reservation < 0) {
    error = errno;
  } else {
    struct stat reserved {};
    const bool known = fstat(reservation, &reserved) == 0;
    ::close(reservation);
    if (rename(from, to) != 0) {
      error = errno;
      // Removed again only while it is seen to be the empty file made here.
      struct stat now {};
      if (known && lstat(to, &now) == 0 && now.st_dev == reserved.st_dev &&
          now.st_ino == reserved.st_ino && now.st_size == 0) {
        unlink(to);
      }
    }
  }
  release_ending_signals(previous);
  return error;
}

bool move_file(const char* from, const char* to) {
  struct stat source {};
  if (lstat(from, &source) == 0 && S_ISLNK(source.st_mode)) {
    last_failure = ERROR_LINK_NOT_MOVED;
    return false;
  }
  int error = move_by_exclusive_rename(from, to);
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    error = move_by_link(from, to);
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) {
      error = move_by_reservation(from, to);
    }
  }
  if (error != 0) {
    return fail_with(error);
  }
  return true;
}

std::FILE* open_image_file(const char* path, bool& not_a_file) {
  not_a_file = false;
  // O_NONBLOCK: an entry that has become a FIFO or a device since it was listed never
  // makes the open wait; O_NOCTTY: a terminal is never made the run's own.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  struct stat status {};
  const bool looked_up = fstat(fd, &status) == 0;
  if (!looked_up || !S_ISREG(status.st_mode)) {
    not_a_file = looked_up;
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
  }
  return file;
}

std::FILE* open_plain_file(const char* path) {
  // O_NONBLOCK makes a FIFO without a reader fail at once instead of waiting.
  const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // A file made here is plain, of one name and empty; it is not left behind when it
  // cannot be used.
  int fd = open(path, flags | O_CREAT | O_EXCL, 0666);
  const bool created = fd >= 0;
  if (!created) {
    if (errno != EEXIST) {
      return nullptr;
    }
    // An entry of that name (also a link, even a dangling one, which O_NOFOLLOW refuses):
    // used only when it is a plain file of its own.
    fd = open(path, flags);
    if (fd < 0) {
      return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
      ::close(fd);
      return nullptr;
    }
  }
  std::FILE* file = fdopen(fd, "a");
  if (file == nullptr) {
    ::close(fd);
    if (created) {
      unlink(path);
    }
  }
  return file;
}

namespace {

// The signal mask from before begin_replacement(), restored by finish_replacement().
sigset_t mask_before_replacement;

// True when `path` may be replaced by a new report: nothing is there, or a regular file
// (of any number of names) that an open for writing would be allowed to write.
bool replaceable(const char* path) {
  struct stat status {};
  if (lstat(path, &status) != 0) {
    return errno == ENOENT;
  }
  if (!S_ISREG(status.st_mode)) {
    return false;  // a symbolic link, FIFO, device or directory stays as it is
  }
  const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace

std::FILE* begin_replacement(const char* path, std::string& new_path) {
  if (!replaceable(path)) {
    return nullptr;
  }
  // ".<name>.<pid>" beside the report, or with "-<n>" after it while such a file exists
  // (left by a run that was killed): hidden, never "*.gb" and never a report's name, so
  // that no run takes it for an image or a report.
  const char* slash = std::strrchr(path, '/');
  const std::string directory = slash == nullptr ? std::string() : std::string(path, slash + 1);
  const std::string base =
      directory + "." + (slash == nullptr ? path : slash + 1) + "." + std::to_string(getpid());
  new_path.reserve(base.size() + 4);  // room for every "-<n>", so the loop allocates nothing
  mask_before_replacement = hold_ending_signals();
  for (int attempt = 0; attempt < 100; ++attempt) {
    new_path.assign(base);
    if (attempt != 0) {
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, "-%d", attempt);
      new_path.append(suffix);
    }
    const int fd =
        open(new_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      break;
    }
    std::FILE* file = fdopen(fd, "w");
    if (file != nullptr) {
      return file;
    }
    ::close(fd);
    unlink(new_path.c_str());
    break;
  }
  release_ending_signals(mask_before_replacement);
  return nullptr;
}

bool finish_replacement(std::FILE* file, const std::string& new_path, const char* path,
                        bool written) {
  // Every byte must have reached the disk before the new file takes the report's name:
  // a full disk or a failing card shows here, and the earlier report then stays.
  written = std::fflush(file) == 0 && std::ferror(file) == 0 && written;
  // A file system that cannot sync a file (EINVAL) keeps it all the same.
  written = (fsync(fileno(file)) == 0 || errno == EINVAL) && written;
  written = std::fclose(file) == 0 && written;
  const bool replaced = written && rename(new_path.c_str(), path) == 0;
  if (!replaced) {
    unlink(new_path.c_str());
  }
  release_ending_signals(mask_before_replacement);
  return replaced;
}

void prepare_standard_streams() {
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

bool error_stream_is_terminal() {
  return isatty(STDERR_FILENO) == 1;
}

int terminal_columns() {
  winsize size{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

int last_error() {
  return last_failure;
}

std::string fallback_directory() {
  const passwd* user = getpwuid(getuid());
  if (user == nullptr || user->pw_dir == nullptr) {
    return std::string();
  }
  return std::string(user->pw_dir);
}
