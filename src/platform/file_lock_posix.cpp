// Linux: a lock by flock() on the file itself, open from lock() to unlock().
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_lock.h"

namespace {

// How many times a file replaced or removed while this run waited for it is opened again
// before the lock counts as failed.
constexpr int REOPEN_ATTEMPTS = 100;

}  // namespace

FileLock::Outcome FileLock::lock(const char* path, bool create) {
  unlock();
  path_ = path;
  for (int attempt = 0; attempt < REOPEN_ATTEMPTS; ++attempt) {
    if (!in_own_folder()) {
      return Outcome::kRefused;
    }
    // O_NONBLOCK: a FIFO under the name never makes the open wait.
    const int flags =
        O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = open(path, flags, 0666);
    if (fd < 0) {
      return errno == ENOENT || errno == ENOTDIR ? Outcome::kAbsent
             : errno == ELOOP                    ? Outcome::kRefused
                                                 : Outcome::kFailed;
    }
    int locked = 0;
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat status {};
    if (locked != 0 || fstat(fd, &status) != 0) {
      ::close(fd);
      return Outcome::kFailed;
    }
    // Replaced or removed by another run meanwhile, the file is no longer the one the path
    // names: gone (no name left), or, through FUSE, renamed to a hidden name of its own.
    struct stat named {};
    if (status.st_nlink == 0 || lstat(path, &named) != 0 || named.st_dev != status.st_dev ||
        named.st_ino != status.st_ino) {
      ::close(fd);
      continue;
    }
    // Not a plain file, or one with a second name, which would change with it; or its
    // folder's name made a link while this run waited.
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || !in_own_folder()) {
      ::close(fd);
      return Outcome::kRefused;
    }
    file_ = fdopen(fd, "a+");
    if (file_ == nullptr) {
      ::close(fd);
      return Outcome::kFailed;
    }
    // Unbuffered: each line goes out in one write, and nothing of a failed one is kept to
    // be written later.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    size_ = static_cast<std::uint64_t>(status.st_size);
    return Outcome::kLocked;
  }
  return Outcome::kFailed;
}

bool FileLock::append(const char* text, std::size_t length) {
  if (std::fwrite(text, 1, length, file_) == length && std::fflush(file_) == 0) {
    size_ += length;
    return true;
  }
  std::clearerr(file_);
  // A full disk or the size limit may have let part of it through. Should the cut fail
  // too, the part stays, and a later undo tells the user that it cannot be read.
  if (ftruncate(fileno(file_), static_cast<off_t>(size_)) != 0) {
    size_ = ~std::uint64_t{0};  // unknown: neither empty nor a size to cut back to
  }
  return false;
}

bool FileLock::replace(ReportReplacement& replacement, bool written) {
  const bool replaced = replacement.commit(path_, written);
  unlock();
  return replaced;
}

bool FileLock::remove() {
  const bool removed = unlink(path_) == 0;
  unlock();
  return removed;
}

void FileLock::unlock() {
  if (file_ != nullptr) {
    std::fclose(file_);  // and the lock with it
    file_ = nullptr;
  }
}

FileLock::~FileLock() {
  unlock();
}
