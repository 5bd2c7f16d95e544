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

// Holds back the signals that end a run from the terminal or by kill (all but SIGKILL,
// which cannot be held), so that a move in two steps is completed or undone before the run
// ends. Returns the mask to give release_ending_signals().
sigset_t hold_ending_signals() {
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&ending, signal_number);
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

// The directory part of a path: up to its last '/', "." when it has none.
std::string directory_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    return ".";
  }
  return slash == path ? std::string("/") : std::string(path, slash);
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
    error = errno;
    struct stat moved {};
    if (error == ENOENT && lstat(to, &moved) == 0 && moved.st_nlink == 1) {
      error = 0;  // another run in this folder finished this very move: `to` is its name
    } else {
      unlink(to);  // back to the names the file had (another run's target, if it moved it)
    }
  }
  release_ending_signals(previous);
  return error;
}

int move_by_reservation(const char* from, const char* to) {
  const sigset_t previous = hold_ending_signals();
  int error = 0;
  const int reservation = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (reservation < 0) {
    error = errno;
  } else {
    ::close(reservation);
    if (rename(from, to) != 0) {
      error = errno;
      unlink(to);  // the empty reservation is ours
    }
  }
  release_ending_signals(previous);
  return error;
}

int finish_move_to_second_name(const char* from, const char* to) {
  struct stat source {};
  struct stat target {};
  if (lstat(from, &source) != 0) {
    return errno == ENOENT ? ENOENT : EEXIST;
  }
  if (lstat(to, &target) != 0 || source.st_dev != target.st_dev || source.st_ino != target.st_ino) {
    return EEXIST;
  }
  // One file: two names of it, unless the two paths reach one entry through two ways into
  // one directory (a "gbren" that leads back into the folder), whose removal would lose it.
  struct stat source_dir {};
  struct stat target_dir {};
  if (stat(directory_of(from).c_str(), &source_dir) != 0 ||
      stat(directory_of(to).c_str(), &target_dir) != 0 ||
      (source_dir.st_dev == target_dir.st_dev && source_dir.st_ino == target_dir.st_ino)) {
    return EEXIST;
  }
  if (unlink(from) != 0 && errno != ENOENT) {
    return errno;
  }
  return 0;
}

bool move_file(const char* from, const char* to) {
  int error = move_by_exclusive_rename(from, to);
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    error = move_by_link(from, to);
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) {
      error = move_by_reservation(from, to);
    }
  }
  if (error == EEXIST) {
    // A move stopped between its link and its unlink left the target as a second name of
    // this very file: removing this name finishes it.
    error = finish_move_to_second_name(from, to);
  }
  if (error != 0) {
    return fail_with(error);
  }
  return true;
}

std::FILE* open_plain_file(const char* path, const char* mode) {
  const bool append = mode[0] == 'a';
  // O_NONBLOCK makes a FIFO without a reader fail at once instead of waiting.
  const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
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
  std::FILE* file = fdopen(fd, mode);
  if (file == nullptr) {
    ::close(fd);
    if (created) {
      unlink(path);
    }
    return nullptr;
  }
  // Emptied last, so that an existing file refused for any reason keeps its content.
  if (!created && !append && ftruncate(fd, 0) != 0) {
    std::fclose(file);
    return nullptr;
  }
  return file;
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
