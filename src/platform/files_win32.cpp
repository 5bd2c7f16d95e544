// Windows: opening images and output files on the ANSI file functions, and drive C: as the
// fallback folder.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>

#include "platform/file_state_win32.h"
#include "platform/files.h"

ImageFile open_image_file(const char* path) {
  // Shared every way, so that a run never stands in another program's way: another run may
  // move the file while this one reads it (the look-up after the read tells).
  const HANDLE handle =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return {ImageOpen::kFailed, -1, {}};
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool looked_up = GetFileInformationByHandle(handle, &info) != 0;
  if (!looked_up || GetFileType(handle) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    return {looked_up ? ImageOpen::kNotAFile : ImageOpen::kFailed, -1, {}};
  }
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return {ImageOpen::kFailed, -1, {}};
  }
  return {ImageOpen::kOpened, fd, state_of(info)};
}

std::size_t read_image_file(int file, unsigned char* into, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    // The images are far below the 2 GiB that one call of _read() can give.
    const int part = _read(file, into + got, static_cast<unsigned int>(count - got));
    if (part <= 0) {
      break;
    }
    got += static_cast<std::size_t>(part);
  }
  return got;
}

void close_image_file(int file) {
  _close(file);  // and the handle with it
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
  const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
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

long long open_file_size(std::FILE* file) {
  return _filelengthi64(_fileno(file));
}

bool cut_file_back(std::FILE* file, long long size) {
  return _chsize_s(_fileno(file), size) == 0;
}

std::string fallback_directory() {
  return std::string("c:");
}
