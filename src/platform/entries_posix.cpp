// Linux: lstat() (and stat() through a link) and rmdir().
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/entries.h"
#include "platform/file_state_posix.h"

NameHolds look_up_name(const char* path, bool follow, FileState& state) {
  struct stat status {};
  if (lstat(path, &status) != 0 ||
      (follow && S_ISLNK(status.st_mode) && stat(path, &status) != 0)) {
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
  state = state_of(status);
  return NameHolds::kFile;
}

bool remove_empty_directory(const char* path) {
  // rmdir() removes only an empty folder, and never follows a symbolic link.
  return rmdir(path) == 0;
}
