// Windows: GetFileAttributesExA() and RemoveDirectoryA().
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/entries.h"

NameHolds name_holds(const char* path, std::uint32_t& length) {
  WIN32_FILE_ATTRIBUTE_DATA status;
  length = 0;
  if (GetFileAttributesExA(path, GetFileExInfoStandard, &status) == 0) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NameHolds::kNothing
                                                                          : NameHolds::kFailed;
  }
  if ((status.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return NameHolds::kLink;
  }
  if ((status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return NameHolds::kDirectory;
  }
  length = status.nFileSizeHigh != 0 ? 0xFFFFFFFFu : status.nFileSizeLow;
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
