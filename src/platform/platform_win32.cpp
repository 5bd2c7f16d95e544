// Windows implementation of the platform layer, on the ANSI file functions: names are
// bytes in the process's 8-bit code page, passed through unchanged. The listing alone reads
// names in UTF-16, so that a name the code page cannot spell exactly is known as such and
// never handed to an ANSI call, which would take a "best fit" for it: another name.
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
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

static_assert(WIN32_ERROR_ALREADY_EXISTS == static_cast<DWORD>(ERROR_ALREADY_EXISTS));

const char PATH_SEPARATOR = '\\';
const bool ERASE_BY_SEQUENCE = false;

namespace {

thread_local DWORD last_failure = 0;

// Records the code of the failure that just happened; always returns false.
bool fail() {
  last_failure = GetLastError();
  return false;
}

}  // namespace

namespace {

// True when `name` is a device that Windows opens in place of a file of that name in any
// folder: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (also with a superscript 1, 2
// or 3), in any letter case, with any extension and with blanks before it.
bool is_device_name(const wchar_t* name) {
  std::size_t length = 0;
  while (name[length] != L'\0' && name[length] != L'.') {
    ++length;
  }
  while (length > 0 && name[length - 1] == L' ') {
    --length;
  }
  auto upper = [](wchar_t ch) { return ch >= L'a' && ch <= L'z' ? ch - L'a' + L'A' : ch; };
  auto starts = [&](const wchar_t* word) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (upper(name[i]) != word[i]) {
        return false;
      }
    }
    return true;
  };
  if (length == 3) {
    return starts(L"CON") || starts(L"PRN") || starts(L"AUX") || starts(L"NUL");
  }
  if (length == 4 && (starts(L"COM") || starts(L"LPT"))) {
    const wchar_t digit = name[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' ||
           digit == L'\u00b3';
  }
  return false;
}

// `name` in the process's code page, in `bytes`. Returns false when it has no exact
// spelling there (a character without an equivalent, which would become a "best fit" or a
// default character) or when that spelling holds a separator, which would lead elsewhere.
bool to_code_page(const wchar_t* name, std::string& bytes) {
  BOOL defaulted = FALSE;
  const int size =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, -1, nullptr, 0, nullptr, &defaulted);
  if (size <= 0) {
    bytes.assign(1, '?');
    return false;
  }
  bytes.resize(static_cast<std::size_t>(size));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, -1, bytes.data(), size, nullptr,
                      &defaulted);
  bytes.resize(static_cast<std::size_t>(size) - 1);  // the terminator
  return defaulted == FALSE && bytes.find_first_of("\\/") == std::string::npos;
}

}  // namespace

bool DirectoryFinder::find_file(const char* pattern) {
  std::string suffix;
  if (!start_search(pattern, suffix)) {
    return false;
  }

  // The pattern is the program's own, "<dir>\\*.gb", plain ASCII for the run's ".".
  std::wstring wide_pattern;
  for (const char* p = pattern; *p != '\0'; ++p) {
    wide_pattern += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  }
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(wide_pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    // ERROR_FILE_NOT_FOUND (or, in a folder without any entry, ERROR_NO_MORE_FILES): the
    // directory holds no match. Anything else: it cannot be searched (missing, refused).
    const DWORD error = GetLastError();
    listing_failed_ = error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES;
    return false;
  }
  try {
    std::string name;
    do {
      // Windows matches a pattern against the short 8.3 name too; only the name as
      // stored counts here.
      const bool exact = to_code_page(entry.cFileName, name);
      if (ends_with_ignoring_case(name.c_str(), suffix)) {
        names_.push_back(name);
        refused_.push_back(!exact || is_device_name(entry.cFileName));
      }
    } while (FindNextFileW(search, &entry) != 0);
    listing_failed_ = GetLastError() != ERROR_NO_MORE_FILES;
  } catch (...) {
    FindClose(search);
    names_.clear();
    refused_.clear();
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
  current_refused_ = refused_[next_ - 1];
  if (current_refused_) {
    current_status_failed_ = false;
    current_is_directory_ = false;
    current_length_ = 0;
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

void DirectoryFinder::end_read_ahead() {}

bool create_directory(const char* name) {
  // No security attributes: the directory gets the default ones of its parent.
  return CreateDirectoryA(name, nullptr) != 0 || fail();
}

bool move_file(const char* from, const char* to) {
  // A symbolic link or junction is a reparse point: left where it is.
  const DWORD attributes = GetFileAttributesA(from);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    last_failure = static_cast<DWORD>(ERROR_LINK_NOT_MOVED);
    return false;
  }
  // MoveFileA never replaces an existing file: it fails with ERROR_ALREADY_EXISTS. Asked
  // first as well, for a target that is a second name of the very file, which Windows
  // refuses so but which Wine's rename would take as done, leaving the source's name.
  if (GetFileAttributesA(to) != INVALID_FILE_ATTRIBUTES) {
    last_failure = WIN32_ERROR_ALREADY_EXISTS;
    return false;
  }
  return MoveFileA(from, to) != 0 || fail();
}

std::FILE* open_image_file(const char* path, bool& not_a_file) {
  not_a_file = false;
  // Shared as fopen() shares a file, so that a run never stands in another program's way.
  const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool looked_up = GetFileInformationByHandle(handle, &info) != 0;
  if (!looked_up || GetFileType(handle) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    not_a_file = looked_up;
    CloseHandle(handle);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "rb");
  if (file == nullptr) {
    _close(fd);  // and the handle with it
    return nullptr;
  }
  // The image is read in at most three reads straight into the work buffer, so the
  // stream needs no buffer of its own.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

std::FILE* open_plain_file(const char* path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself, which is then
  // refused, rather than what it points to.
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
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_TEXT | _O_APPEND);
  if (fd < 0) {
    CloseHandle(handle);
    if (created) {
      DeleteFileA(path);
    }
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "a");
  if (file == nullptr) {
    _close(fd);  // and the handle with it
    if (created) {
      DeleteFileA(path);
    }
  }
  return file;
}

namespace {

// True when `path` may be replaced by a new report: nothing is there, or a file that is no
// reparse point, device or directory and that an open for writing would be allowed to
// write (a read-only one would not).
bool replaceable(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND;
  }
  if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return false;
  }
  const HANDLE handle =
      CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return disk;
}

}  // namespace

std::FILE* begin_replacement(const char* path, std::string& new_path) {
  if (!replaceable(path)) {
    return nullptr;
  }
  const std::string stem = replacement_stem(path, GetCurrentProcessId());
  new_path.reserve(stem.size() + 5);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name_replacement(stem, attempt, new_path);
    const HANDLE handle = CreateFileA(new_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) {
        continue;
      }
      return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_TEXT);
    if (fd < 0) {
      CloseHandle(handle);
      DeleteFileA(new_path.c_str());
      return nullptr;
    }
    std::FILE* file = _fdopen(fd, "w");
    if (file == nullptr) {
      _close(fd);
      DeleteFileA(new_path.c_str());
    }
    return file;
  }
  return nullptr;
}

bool finish_replacement(std::FILE* file, const std::string& new_path, const char* path,
                        bool written) {
  // Every byte must have reached the disk before the new file takes the report's name:
  // a full disk or a failing card shows here, and the earlier report then stays.
  written = std::fflush(file) == 0 && std::ferror(file) == 0 && written;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  written = FlushFileBuffers(handle) != 0 && written;
  written = std::fclose(file) == 0 && written;
  const bool replaced =
      written &&
      MoveFileExA(new_path.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!replaced) {
    DeleteFileA(new_path.c_str());
  }
  return replaced;
}

void prepare_standard_streams() {
  // No SIGPIPE here: a write to a closed pipe fails. The C runtime's line buffering is
  // full buffering, so the standard output stream is left unbuffered instead; the error
  // stream is made so too, as Wine's runtime holds back its fputs and fwrite otherwise
  // (only fprintf went out at once): each message is written by its one call.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

bool error_stream_is_terminal() {
  // _isatty() is true for any character device, the NUL device too: only a handle with a
  // console screen buffer behind it is a console.
  CONSOLE_SCREEN_BUFFER_INFO screen;
  return _isatty(_fileno(stderr)) != 0 &&
         GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen) != 0;
}

int terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen) == 0) {
    return 0;
  }
  return screen.srWindow.Right - screen.srWindow.Left + 1;
}

int last_error() {
  return static_cast<int>(last_failure);
}

std::string fallback_directory() {
  return std::string("c:");
}
