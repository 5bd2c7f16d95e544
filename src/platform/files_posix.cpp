// Linux: opening images and output files, and the home folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_state_posix.h"
#include "platform/files.h"
#include "platform/passwd_posix.h"

ImageFile open_image_file(const char* path) {
  // O_NONBLOCK: an entry that has become a FIFO or a device since it was listed never
  // makes the open wait; O_NOCTTY: a terminal is never made the run's own.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return {ImageOpen::kFailed, -1, {}};
  }
  struct stat status {};
  const bool looked_up = fstat(fd, &status) == 0;
  if (!looked_up || !S_ISREG(status.st_mode)) {
    close(fd);
    return {looked_up ? ImageOpen::kNotAFile : ImageOpen::kFailed, -1, {}};
  }
  return {ImageOpen::kOpened, fd, state_of(status)};
}

std::size_t read_image_file(int file, unsigned char* into, std::size_t count) {
  // A regular file gives what it holds in one call; a call gives back less only at its end,
  // and then the next gives 0. O_NONBLOCK changes nothing for a regular file.
  std::size_t got = 0;
  while (got < count) {
    const ssize_t part = read(file, into + got, count - got);
    if (part <= 0) {
      break;
    }
    got += static_cast<std::size_t>(part);
  }
  return got;
}

void close_image_file(int file) {
  close(file);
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
      close(fd);
      return nullptr;
    }
  }
  std::FILE* file = fdopen(fd, "a");
  if (file == nullptr) {
    close(fd);
    if (created) {
      unlink(path);
    }
  }
  return file;
}

long long open_file_size(std::FILE* file) {
  struct stat status {};
  return fstat(fileno(file), &status) == 0 ? status.st_size : -1;
}

bool cut_file_back(std::FILE* file, long long size) {
  return ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
}

std::string fallback_directory() {
  return user_home_directory();
}
