// What a file lock does the same on every system: reading the file it holds, and looking
// at the folder it is in.
#include <cstdio>
#include <cstring>

#include "platform/entries.h"
#include "platform/file_lock.h"
#include "platform/path.h"

bool FileLock::read_all(std::string& into) {
  into.clear();
  if (std::fseek(file_, 0, SEEK_SET) != 0) {
    return false;
  }
  char chunk[65536];
  std::size_t got = 0;
  do {
    got = std::fread(chunk, 1, sizeof chunk, file_);
    into.append(chunk, got);
  } while (got == sizeof chunk);
  const bool read = std::ferror(file_) == 0;
  std::clearerr(file_);
  return read;
}

bool FileLock::in_own_folder() const {
  const char* separator = std::strrchr(path_, PATH_SEPARATOR);
  if (separator == nullptr) {
    return true;
  }
  char folder[256];
  const auto length = static_cast<std::size_t>(separator - path_);
  if (length >= sizeof folder) {
    return false;
  }
  std::memcpy(folder, path_, length);
  folder[length] = '\0';
  FileState state;
  return look_up_name(folder, false, state) != NameHolds::kLink;
}
