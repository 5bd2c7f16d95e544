// What a file lock does the same on every system: reading the file it holds.
#include <cstdio>

#include "platform/file_lock.h"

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
