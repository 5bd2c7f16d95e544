// Creating the output directory and moving a file into it without ever replacing another:
// one implementation per system (moves_posix.cpp, moves_win32.cpp).
#ifndef CARTWISE_PLATFORM_MOVES_H_
#define CARTWISE_PLATFORM_MOVES_H_

#include "platform/files.h"

enum class DirectoryOutcome {
  kCreated,
  kExists,  // an entry of that name is there already (of any kind)
  kFailed,  // any other reason
};

/// Creates the directory `name` with the platform's default permissions (on Linux mode
/// 0777 less the umask).
DirectoryOutcome create_directory(const char* name);

enum class MoveOutcome {
  kMoved,         // also when another run moved the file away meanwhile and `to` is left
                  // as a second name of it
  kTargetExists,  // `to` exists: both names stay as they were
  kSourceIsLink,  // `from` is a symbolic link (on Windows, a reparse point): not moved
  kChanged,       // `from` is not in the state expected: another file, or other content
  kFailed,        // any other reason: both names stay as they were
};

/// Moves the file `from` to the new name `to`, both relative to the current directory.
/// Never replaces an existing file, on any file system (also when `to` is a second name of
/// the very file), never moves a symbolic link, and is never left half done by a signal
/// that can be held. With `expected`, the look-up of `from` that tells a link from a file
/// must also find it in that state (the same file, of the same size and time): what was
/// checked is what moves, with one call of the system between the look-up and the move
/// (two on Windows).
MoveOutcome move_file(const char* from, const char* to, const FileState* expected = nullptr);

#endif  // CARTWISE_PLATFORM_MOVES_H_
