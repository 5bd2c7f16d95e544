// Linux implementation of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/posix_move.h"

const char PATH_SEPARATOR = '/';

namespace {

thread_local int last_failure = 0;

// Records errno as the code last_error() gives; always returns false.
bool fail_with(int error) {
  last_failure = error == EEXIST ? ERROR_ALREADY_EXISTS : error;
  return false;
}

// True when `name` ends in `suffix`, letters compared without regard to case (ASCII only,
// as names are bytes).
bool ends_with_ignoring_case(const char* name, const std::string& suffix) {
  const std::size_t length = std::strlen(name);
  if (length < suffix.size()) {
    return false;
  }
  return strncasecmp(name + length - suffix.size(), suffix.c_str(), suffix.size()) == 0;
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
  close();
  // "<dir>/*<suffix>": split at the last separator; only a leading "*" is understood.
  const char* slash = std::strrchr(pattern, '/');
  dir_ = slash == nullptr ? std::string(".") : std::string(pattern, slash);
  const char* mask = slash == nullptr ? pattern : slash + 1;
  if (mask[0] != '*') {
    return false;
  }
  const std::string suffix(mask + 1);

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
  ++next_;
  const std::string& name = names_[next_ - 1];
  current_is_dots_ = name == "." || name == "..";

  // Follow symbolic links: a link to a file is that file, a link to a directory is a
  // directory. What cannot be followed (a dangling link, a vanished entry, a failed
  // look-up) has no size to go by, and says so.
  const std::string path = dir_ + PATH_SEPARATOR + name;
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
  if (link(from, to) != 0) {
    return errno;
  }
  if (unlink(from) != 0) {
    const int error = errno;
    unlink(to);  // back to one name, where the file was
    return error;
  }
  return 0;
}

int move_by_reservation(const char* from, const char* to) {
  const int reservation = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (reservation < 0) {
    return errno;
  }
  ::close(reservation);
  if (rename(from, to) != 0) {
    const int error = errno;
    unlink(to);  // the empty reservation is ours
    return error;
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
  if (error != 0) {
    return fail_with(error);
  }
  return true;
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
