// Windows: CreateDirectoryA and MoveFileA, which never replaces a file.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/file_state_win32.h"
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

MoveOutcome move_file(const char* from, const char* to, const FileState* expected) {
  // The name itself is opened, for its attributes only and shared every way, and stays open
  // over the move, so that what is looked at is what moves.
  const HANDLE source = CreateFileA(
      from, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (source == INVALID_HANDLE_VALUE) {
    return MoveOutcome::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  MoveOutcome outcome = MoveOutcome::kFailed;
  if (GetFileInformationByHandle(source, &info) == 0) {
    outcome = MoveOutcome::kFailed;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A symbolic link or junction is a reparse point: left where it is.
    outcome = MoveOutcome::kSourceIsLink;
  } else if (expected != nullptr && !(state_of(info) == *expected)) {
    outcome = MoveOutcome::kChanged;
  } else if (GetFileAttributesA(to) != INVALID_FILE_ATTRIBUTES) {
    // MoveFileA never replaces an existing file: it fails with ERROR_ALREADY_EXISTS. Asked
    // first as well, for a target that is a second name of the very file, which Windows
    // refuses so but which Wine's rename would take as done, leaving the source's name.
    outcome = MoveOutcome::kTargetExists;
  } else if (MoveFileA(from, to) != 0) {
    outcome = MoveOutcome::kMoved;
  } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
    outcome = MoveOutcome::kTargetExists;
  }
  CloseHandle(source);
  return outcome;
}
