// Windows: a report replaced by MoveFileExA over it, once the new file is on the disk.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>

#include "platform/report_replacement.h"

// A file that is no reparse point, device or directory, and that an open for writing would
// be allowed to write (a read-only one would not).
bool ReportReplacement::replaceable(const char* path) {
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

ReportReplacement::Creation ReportReplacement::create(const std::string& new_path) {
  new_path_ = new_path;
  hold_.emplace();
  const HANDLE handle = CreateFileA(new_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    hold_.reset();
    return error == ERROR_FILE_EXISTS ? Creation::kNameTaken : Creation::kFailed;
  }
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_TEXT);
  if (fd < 0) {
    CloseHandle(handle);
  } else if ((file_ = _fdopen(fd, "w")) == nullptr) {
    _close(fd);  // and the handle with it
  }
  if (file_ == nullptr) {
    DeleteFileA(new_path_.c_str());
    hold_.reset();
    return Creation::kFailed;
  }
  return Creation::kCreated;
}

bool ReportReplacement::commit(const char* path, bool written) {
  // Every byte must have reached the disk before the new file takes the report's name:
  // a full disk or a failing card shows here, and the earlier report then stays.
  written = std::fflush(file_) == 0 && std::ferror(file_) == 0 && written;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_)));
  written = FlushFileBuffers(handle) != 0 && written;
  written = std::fclose(file_) == 0 && written;
  file_ = nullptr;
  const bool replaced =
      written &&
      MoveFileExA(new_path_.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!replaced) {
    DeleteFileA(new_path_.c_str());
  }
  hold_.reset();
  return replaced;
}

ReportReplacement::~ReportReplacement() {
  if (file_ != nullptr) {  // not committed: the new file goes, the report stays
    std::fclose(file_);
    DeleteFileA(new_path_.c_str());
  }
}
