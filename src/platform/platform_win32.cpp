// Windows implementation of the platform layer, on the ANSI file functions: names are
// bytes in the process's 8-bit code page, passed through unchanged.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

// <windows.h> makes ERROR_ALREADY_EXISTS a macro; platform.h names the same code as a
// constant, so the macro gives way to it.
constexpr DWORD WIN32_ERROR_ALREADY_EXISTS = ERROR_ALREADY_EXISTS;
#undef ERROR_ALREADY_EXISTS

#include <fcntl.h>
#include <io.h>

#include "platform/platform.h"

#include <cstdint>
#include <new>

static_assert(WIN32_ERROR_ALREADY_EXISTS == static_cast<DWORD>(ERROR_ALREADY_EXISTS));

const char PATH_SEPARATOR = '\\';

namespace {

thread_local DWORD last_failure = 0;

// Records the code of the failure that just happened; always returns false.
bool fail() {
  last_failure = GetLastError();
  return false;
}

}  // namespace

bool DirectoryFinder::find_file(const char* pattern) {
  std::string suffix;
  if (!start_search(pattern, suffix)) {
    return false;
  }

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
  // An entry that has vanished since the search started, or whose name the code page
  // cannot spell, has no size to go by, and says so.
  std::string path;
  if (!advance(path)) {
    return next_ < names_.size();
  }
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

void DirectoryFinder::close_waiting_file() {}

bool create_directory(const char* name) {
  // No security attributes: the directory gets the default ones of its parent.
  return CreateDirectoryA(name, nullptr) != 0 || fail();
}

bool move_file(const char* from, const char* to) {
  // MoveFileA never replaces an existing file: it fails with ERROR_ALREADY_EXISTS.
  return MoveFileA(from, to) != 0 || fail();
}

std::FILE* open_plain_file(const char* path, const char* mode) {
  const bool append = mode[0] == 'a';
  // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself, which is then
  // refused, rather than what it points to. OPEN_ALWAYS, not CREATE_ALWAYS: an existing
  // file is emptied only once it is known to be plain.
  const HANDLE handle =
      CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  const bool created = GetLastError() != WIN32_ERROR_ALREADY_EXISTS;
  if (!created) {
    BY_HANDLE_FILE_INFORMATION info;
    const bool plain =
        GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) != 0 &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
        info.nNumberOfLinks == 1;
    if (!plain) {
      CloseHandle(handle);
      return nullptr;
    }
  }
  // A file made here is not left behind when it cannot be used.
  const int fd =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_TEXT | (append ? _O_APPEND : 0));
  if (fd < 0) {
    CloseHandle(handle);
    if (created) {
      DeleteFileA(path);
    }
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, mode);
  if (file == nullptr) {
    _close(fd);  // and the handle with it
    if (created) {
      DeleteFileA(path);
    }
    return nullptr;
  }
  // Emptied last (the handle is at the start of the file), so that an existing file
  // refused for any reason keeps its content.
  if (!created && !append && SetEndOfFile(handle) == 0) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

void prepare_standard_streams() {
  // No SIGPIPE here: a write to a closed pipe fails. The C runtime's line buffering is
  // full buffering, so the standard output stream is left unbuffered instead, as the
  // error stream is: each message is written by its one call.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

int last_error() {
  return static_cast<int>(last_failure);
}

std::string fallback_directory() {
  return std::string("c:");
}
