// Linux: a move by the first of three ways that the file system supports.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_state_posix.h"
#include "platform/moves.h"
#include "platform/moves_posix.h"
#include "platform/signal_hold.h"

namespace {

// True when `a` and `b` both exist and are one file: the same entry or two names of it.
bool same_file(const char* a, const char* b) {
  struct stat first {};
  struct stat second {};
  return lstat(a, &first) == 0 && lstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

DirectoryOutcome create_directory(const char* name) {
  if (mkdir(name, 0777) == 0) {
    return DirectoryOutcome::kCreated;
  }
  return errno == EEXIST ? DirectoryOutcome::kExists : DirectoryOutcome::kFailed;
}

int move_by_exclusive_rename(const char* from, const char* to) {
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int move_by_link(const char* from, const char* to) {
  const SignalHold hold;
  if (link(from, to) != 0) {
    return errno;
  }
  if (unlink(from) == 0) {
    return 0;
  }
  // The new name is removed again only while the old one is seen to name the file still,
  // so that the file keeps a name whatever another run did meanwhile. When the old name
  // has gone (another run in this folder moved the file by its own link or rename), the
  // new one is kept: at worst the file has two names, never none, and it has left the
  // folder, which is what this move was for.
  const int error = errno;
  if (!same_file(from, to)) {
    return 0;
  }
  unlink(to);
  return error;
}

int move_by_reservation(const char* from, const char* to) {
  const SignalHold hold;
  const int reservation = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (reservation < 0) {
    return errno;
  }
  struct stat reserved {};
  const bool known = fstat(reservation, &reserved) == 0;
  close(reservation);
  if (rename(from, to) == 0) {
    return 0;
  }
  const int error = errno;
  // Removed again only while it is seen to be the empty file made here.
  struct stat now {};
  if (known && lstat(to, &now) == 0 && now.st_dev == reserved.st_dev &&
      now.st_ino == reserved.st_ino && now.st_size == 0) {
    unlink(to);
  }
  return error;
}

MoveOutcome move_file(const char* from, const char* to, const FileState* expected) {
  struct stat source {};
  if (lstat(from, &source) != 0) {
    return MoveOutcome::kFailed;  // gone, or it cannot be looked at: nothing is moved unseen
  }
  if (S_ISLNK(source.st_mode)) {
    return MoveOutcome::kSourceIsLink;
  }
  if (expected != nullptr && !(state_of(source) == *expected)) {
    return MoveOutcome::kChanged;
  }
  int error = move_by_exclusive_rename(from, to);
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    error = move_by_link(from, to);
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) {
      error = move_by_reservation(from, to);
    }
  }
  if (error == 0) {
    return MoveOutcome::kMoved;
  }
  return error == EEXIST ? MoveOutcome::kTargetExists : MoveOutcome::kFailed;
}
