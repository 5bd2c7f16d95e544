// What a name holds, looked at without following it, and removing an empty folder: one
// implementation per system (entries_posix.cpp, entries_win32.cpp).
#ifndef CARTWISE_PLATFORM_ENTRIES_H_
#define CARTWISE_PLATFORM_ENTRIES_H_

#include <cstdint>

enum class NameHolds {
  kNothing,    // no entry of that name (or no folder for it)
  kFile,       // a regular file itself
  kLink,       // a symbolic link (on Windows, a reparse point), to anything or nothing
  kDirectory,  // a folder
  kOther,      // a FIFO, socket or device
  kFailed,     // it cannot be looked up
};

/// What `path` itself is; for kFile its size in `length` (0xFFFFFFFF for 4 GiB or more),
/// else 0.
NameHolds name_holds(const char* path, std::uint32_t& length);

/// Removes the folder `path` when it is empty, and nothing else: a folder that holds an
/// entry, and an entry of any other kind, stays. True when it was removed.
bool remove_empty_directory(const char* path);

#endif  // CARTWISE_PLATFORM_ENTRIES_H_
