// Windows: CreateFileA() for the attributes and the identity, and RemoveDirectoryA().
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/entries.h"
#include "platform/file_state_win32.h"

NameHolds look_up_name(const char* path, bool follow, FileState& state) {
  // Opened for its attributes only, shared every way, and closed again at once; a folder
  // too (FILE_FLAG_BACKUP_SEMANTICS).
  const HANDLE handle = CreateFileA(
      path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NameHolds::kNothing
                                                                          : NameHolds::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (!known) {
    return type == FILE_TYPE_DISK ? NameHolds::kFailed : NameHolds::kOther;
  }
  if (!follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return NameHolds::kLink;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return NameHolds::kDirectory;
  }
  if (type != FILE_TYPE_DISK) {
    return NameHolds::kOther;
  }
  state = state_of(info);
  return NameHolds::kFile;
}

bool remove_empty_directory(const char* path) {
  // A junction or a link to a folder is a reparse point, which RemoveDirectoryA would
  // remove as if it were the folder: left as it is.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  return RemoveDirectoryA(path) != 0;
}
