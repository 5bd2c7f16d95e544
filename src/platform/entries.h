// What a name holds, the one look-up of a name that the run makes, and removing an empty
// folder: one implementation per system (entries_posix.cpp, entries_win32.cpp).
#ifndef CARTWISE_PLATFORM_ENTRIES_H_
#define CARTWISE_PLATFORM_ENTRIES_H_

#include <cstdint>

#include "platform/files.h"

enum class NameHolds {
  kNothing,    // no entry of that name (or no folder for it; followed, a link to nothing)
  kFile,       // a regular file
  kLink,       // not followed: a symbolic link (on Windows, a reparse point)
  kDirectory,  // a folder
  kOther,      // a FIFO, socket or device
  kFailed,     // it cannot be looked up
};

/// What `path` holds, and for kFile the file's state in `state` (its size among it). With
/// `follow`, a symbolic link is looked through, as a file opened by the name would be: a
/// link to a file is that file. Without, the name itself is looked at. Linux: one lstat(),
/// and a stat() where it finds a link to follow.
NameHolds look_up_name(const char* path, bool follow, FileState& state);

/// `size` as the listing gives sizes: 0xFFFFFFFF for 4 GiB or more.
constexpr std::uint32_t clamped_size(std::uint64_t size) {
  return size >= 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(size);
}

/// Removes the folder `path` when it is empty, and nothing else: a folder that holds an
/// entry, and an entry of any other kind, stays. True when it was removed.
bool remove_empty_directory(const char* path);

#endif  // CARTWISE_PLATFORM_ENTRIES_H_
