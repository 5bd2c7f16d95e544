// Windows: CreateDirectoryA and MoveFileA, which never replaces a file.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/moves.h"

DirectoryOutcome create_directory(const char* name) {
  // No security attributes: the directory gets the default ones of its parent.
  if (CreateDirectoryA(name, nullptr) != 0) {
    return DirectoryOutcome::kCreated;
  }
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == 0 ? DirectoryOutcome::kExists
                                                     : DirectoryOutcome::kFailed;
}

MoveOutcome move_file(const char* from, const char* to) {
  // A symbolic link or junction is a reparse point: left where it is.
  const DWORD attributes = GetFileAttributesA(from);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return MoveOutcome::kSourceIsLink;
  }
  // MoveFileA never replaces an existing file: it fails with ERROR_ALREADY_EXISTS. Asked
  // first as well, for a target that is a second name of the very file, which Windows
  // refuses so but which Wine's rename would take as done, leaving the source's name.
  if (GetFileAttributesA(to) != INVALID_FILE_ATTRIBUTES) {
    return MoveOutcome::kTargetExists;
  }
  if (MoveFileA(from, to) != 0) {
    return MoveOutcome::kMoved;
  }
  return GetLastError() == ERROR_ALREADY_EXISTS ? MoveOutcome::kTargetExists : MoveOutcome::kFailed;
}
