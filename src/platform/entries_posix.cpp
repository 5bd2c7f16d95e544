// Linux: lstat() and rmdir().
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/entries.h"

NameHolds name_holds(const char* path, std::uint32_t& length) {
  struct stat status {};
  length = 0;
  if (lstat(path, &status) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? NameHolds::kNothing : NameHolds::kFailed;
  }
  if (S_ISLNK(status.st_mode)) {
    return NameHolds::kLink;
  }
  if (S_ISDIR(status.st_mode)) {
    return NameHolds::kDirectory;
  }
  if (!S_ISREG(status.st_mode)) {
    return NameHolds::kOther;
  }
  length =
      status.st_size >= 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(status.st_size);
  return NameHolds::kFile;
}

bool remove_empty_directory(const char* path) {
  // rmdir() removes only an empty folder, and never follows a symbolic link.
  return rmdir(path) == 0;
}
