// Linux: a file's state (files.h) from what stat() and its kin give.
#ifndef CARTWISE_PLATFORM_FILE_STATE_POSIX_H_
#define CARTWISE_PLATFORM_FILE_STATE_POSIX_H_

#include <sys/stat.h>

#include "platform/files.h"

/// The state that `status` describes.
inline FileState state_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_size),
          static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

#endif  // CARTWISE_PLATFORM_FILE_STATE_POSIX_H_
