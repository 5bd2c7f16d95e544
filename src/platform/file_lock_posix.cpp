// Linux: a lock by flock() on the file itself, which stays open from one hold to the next.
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
  if (file_ != nullptr && path_ != path) {
    close();
  }
  for (int attempt = 0; attempt < REOPEN_ATTEMPTS; ++attempt) {
    const bool reopened = file_ == nullptr;
    if (reopened) {
      path_ = path;
      // O_NONBLOCK: a FIFO under the name never makes the open wait.
      const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                        (create ? O_CREAT : 0);
      const int fd = open(path, flags, 0666);
      if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? Outcome::kAbsent
               : errno == ELOOP                    ? Outcome::kRefused
                                                   : Outcome::kFailed;
      }
      struct stat status {};
      const bool looked_up = fstat(fd, &status) == 0;
      if (!looked_up || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return looked_up ? Outcome::kRefused : Outcome::kFailed;
      }
      file_ = fdopen(fd, "a+");
      if (file_ == nullptr) {
        ::close(fd);
        return Outcome::kFailed;
      }
      // Unbuffered: each line goes out in one write, and nothing of a failed one is kept
      // to be written later.
      std::setvbuf(file_, nullptr, _IONBF, 0);
    }
    const int fd = fileno(file_);
    int locked = 0;
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat status {};
    if (locked != 0 || fstat(fd, &status) != 0) {
      close();
      return Outcome::kFailed;
    }
    // Replaced or removed by another run meanwhile, the file is no longer the one the path
    // names: gone (no name left), or, through FUSE, renamed to a hidden name of its own.
    struct stat named {};
    if (status.st_nlink == 0 || lstat(path, &named) != 0 || named.st_dev != status.st_dev ||
        named.st_ino != status.st_ino) {
      close();
      continue;
    }
    if (status.st_nlink != 1) {
      close();  // a second name would change with it
      return Outcome::kRefused;
    }
    held_ = true;
    size_ = static_cast<std::uint64_t>(status.st_size);
    changed_ = reopened || size_ != left_size_;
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
    size_ = ~std::uint64_t{0};  // no later line is taken to follow this run's last
  }
  return false;
}

bool FileLock::replace(ReportReplacement& replacement, bool written) {
  const bool replaced = replacement.commit(path_.c_str(), written);
  close();
  return replaced;
}

bool FileLock::remove() {
  const bool removed = unlink(path_.c_str()) == 0;
  close();
  return removed;
}

void FileLock::unlock() {
  if (held_) {
    flock(fileno(file_), LOCK_UN);
    held_ = false;
    left_size_ = size_;
  }
}

void FileLock::close() {
  if (file_ != nullptr) {
    std::fclose(file_);  // and the lock with it
    file_ = nullptr;
  }
  held_ = false;
}

FileLock::~FileLock() {
  close();
}
