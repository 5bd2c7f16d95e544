// Linux implementation of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

namespace {

// The most entries the read-ahead passes over unasked after files found in memory.
constexpr std::size_t PASS_OVER_MOST = 32;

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

// Opens the entry `path` for the read-ahead when it is a regular file of a size worth
// reading ahead: returns the open file, its size in `size`, or -1. An entry the listing
// called a regular file is opened straight away, never through a symbolic link that may
// have taken its place since (O_NOFOLLOW); any other entry is looked up first, so that only
// a regular file is ever opened. Opened without blocking, so that an entry that has become
// a FIFO or a device since it was listed or looked up is left alone.
int open_to_read_ahead(const char* path, bool listed_regular, std::uint64_t& size) {
  if (!listed_regular) {
    struct stat status {};
    if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) {
      return -1;
    }
  }
  const int file =
      open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (listed_regular ? O_NOFOLLOW : 0));
  if (file < 0) {
    return -1;
  }
  struct stat status {};
  if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size <= static_cast<off_t>(READ_AHEAD_SIZE_FLOOR) ||
      status.st_size >= static_cast<off_t>(READ_AHEAD_SIZE_LIMIT)) {
    ::close(file);
    return -1;
  }
  size = static_cast<std::uint64_t>(status.st_size);
  return file;
}

// True when the first page of the open file `file` is in memory: a read of its first byte
// that must not wait (RWF_NOWAIT) succeeds only then (the kernel may start reading the page
// in, but the call does not wait for it). The files are read from their start, so a file
// read before has its first page in memory for as long as the rest of it.
bool first_page_in_memory(int file) {
  unsigned char first = 0;
  iovec into{&first, 1};
  return preadv2(file, &into, 1, 0, RWF_NOWAIT) == 1;
}

// Asks the kernel to read the first `length` bytes of the open regular file `file` into
// memory, without waiting and without reading anything here. Returns the bytes asked for:
// `length`, or 0 when the asking fails.
std::uint64_t ask_to_read_ahead(int file, std::uint64_t length) {
  return posix_fadvise(file, 0, static_cast<off_t>(length), POSIX_FADV_WILLNEED) == 0 ? length : 0;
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
        listed_regular_.push_back(entry->d_type == DT_REG ? 1 : 0);
      }
    }
    ahead_sizes_.assign(names_.size(), 0);
  } catch (...) {
    closedir(directory);
    names_.clear();
    listed_regular_.clear();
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
    close_waiting_file();
  }
  read_ahead();
  return next_ < names_.size();
}

void DirectoryFinder::read_ahead() {
  try {
    while (ahead_next_ < names_.size()) {
      if (ahead_waiting_file_ < 0 && ahead_passing_over_ != 0) {
        --ahead_passing_over_;
        ++ahead_next_;
        continue;
      }
      if (ahead_waiting_file_ < 0) {
        ahead_path_.assign(dir_).append(1, PATH_SEPARATOR).append(names_[ahead_next_]);
        ahead_waiting_file_ = open_to_read_ahead(
            ahead_path_.c_str(), listed_regular_[ahead_next_] != 0, ahead_waiting_size_);
        if (ahead_waiting_file_ < 0) {
          ++ahead_next_;
          continue;
        }
      }
      if (ahead_bytes_ != 0 && ahead_bytes_ + ahead_waiting_size_ > READ_AHEAD_BYTES) {
        return;  // until the entries before it have been read; its file stays open
      }
      // Pages in memory need no asking: that costs the kernel a look-up of each page for
      // nothing. Files found in memory one after another make a folder read before, whose
      // next files are passed over unopened, more of them the longer the run of such files,
      // up to PASS_OVER_MOST; the first file found out of memory ends the run. A single
      // file found in memory passes over nothing: on a fast device the look-up's own read
      // of the first page may have finished before the look-up ends.
      std::uint64_t asked = 0;
      if (first_page_in_memory(ahead_waiting_file_)) {
        ahead_passing_over_ = ahead_in_memory_;
        ahead_in_memory_ = std::min(ahead_in_memory_ + 1, PASS_OVER_MOST);
      } else {
        ahead_in_memory_ = 0;
        asked = ask_to_read_ahead(ahead_waiting_file_,
                                  std::min(ahead_waiting_size_, READ_AHEAD_BYTES - ahead_bytes_));
      }
      close_waiting_file();
      ahead_sizes_[ahead_next_] = static_cast<std::uint32_t>(asked);
      ahead_bytes_ += asked;
      ++ahead_next_;
    }
  } catch (const std::bad_alloc&) {
    // No memory for a path: no read-ahead for the rest of the listing, and nothing else
    // changes.
    ahead_next_ = names_.size();
    close_waiting_file();
  }
}

void DirectoryFinder::close_waiting_file() {
  if (ahead_waiting_file_ >= 0) {
    ::close(ahead_waiting_file_);
    ahead_waiting_file_ = -1;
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
