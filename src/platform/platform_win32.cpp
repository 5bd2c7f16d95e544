// Windows implementation of the platform layer, on the ANSI file functions: names are
// bytes in the process's 8-bit code page, passed through unchanged.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

// <windows.h> makes ERROR_ALREADY_EXISTS a macro; platform.h names the same code as a
// constant, so the macro gives way to it.
constexpr DWORD WIN32_ERROR_ALREADY_EXISTS = ERROR_ALREADY_EXISTS;
#undef ERROR_ALREADY_EXISTS

#include "platform/platform.h"

#include <cstring>

static_assert(WIN32_ERROR_ALREADY_EXISTS == static_cast<DWORD>(ERROR_ALREADY_EXISTS));

const char PATH_SEPARATOR = '\\';

namespace {

thread_local DWORD last_failure = 0;

// Records the code of the failure that just happened; always returns false.
bool fail() {
  last_failure = GetLastError();
  return false;
}

char ascii_lower(char ch) {
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// True when `name` ends in `suffix`, ASCII letters compared without regard to case (other
// bytes are compared as they are, whatever the code page).
bool ends_with_ignoring_case(const char* name, const std::string& suffix) {
  const std::size_t length = std::strlen(name);
  if (length < suffix.size()) {
    return false;
  }
  const char* tail = name + length - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (ascii_lower(tail[i]) != ascii_lower(suffix[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool DirectoryFinder::find_file(const char* pattern) {
  close();
  // "<dir>\*<suffix>": split at the last separator; only a leading "*" is understood.
  const char* separator = std::strrchr(pattern, '\\');
  dir_ = separator == nullptr ? std::string(".") : std::string(pattern, separator);
  const char* mask = separator == nullptr ? pattern : separator + 1;
  if (mask[0] != '*') {
    return false;
  }
  const std::string suffix(mask + 1);

  WIN32_FIND_DATAA entry;
  const HANDLE search = FindFirstFileA(pattern, &entry);
  if (search == INVALID_HANDLE_VALUE) {
    // ERROR_FILE_NOT_FOUND (or, in a folder without any entry, ERROR_NO_MORE_FILES): the
    // directory holds no match. Anything else: it cannot be searched (missing, refused).
    const DWORD error = GetLastError();
    listing_failed_ = error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES;
    return false;
  }
  try {
    do {
      // Windows matches a pattern against the short 8.3 name too; only the name as
      // stored counts here.
      if (ends_with_ignoring_case(entry.cFileName, suffix)) {
        names_.emplace_back(entry.cFileName);
      }
    } while (FindNextFileA(search, &entry) != 0);
    listing_failed_ = GetLastError() != ERROR_NO_MORE_FILES;
  } catch (...) {
    FindClose(search);
    names_.clear();
    throw;
  }
  FindClose(search);
  return !names_.empty();
}

bool DirectoryFinder::find_next_file() {
  ++next_;
  const std::string& name = names_[next_ - 1];
  current_is_dots_ = name == "." || name == "..";

  // An entry that has vanished since the search started, or whose name the code page
  // cannot spell, has no size to go by, and says so.
  const std::string path = dir_ + PATH_SEPARATOR + name;
  WIN32_FILE_ATTRIBUTE_DATA status;
  current_status_failed_ = GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &status) == 0;
  if (!current_status_failed_) {
    current_is_directory_ = (status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    current_length_ = status.nFileSizeHigh != 0 ? 0xFFFFFFFFu : status.nFileSizeLow;
  } else {
    current_is_directory_ = false;
    current_length_ = 0;
  }
  // No read-ahead here: the files are read as the program comes to them.
  return next_ < names_.size();
}

bool create_directory(const char* name) {
  // No security attributes: the directory gets the default ones of its parent.
  return CreateDirectoryA(name, nullptr) != 0 || fail();
}

bool move_file(const char* from, const char* to) {
  // MoveFileA never replaces an existing file: it fails with ERROR_ALREADY_EXISTS.
  return MoveFileA(from, to) != 0 || fail();
}

int last_error() {
  return static_cast<int>(last_failure);
}

std::string fallback_directory() {
  return std::string("c:");
}
