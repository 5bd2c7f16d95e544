// The three ways move_file() moves a file on Linux without replacing another, one per
// kind of file system. Declared apart from moves.h so that tests can try each one on any
// file system. Each returns 0 on success or the errno of the failure, EEXIST when the
// target exists; on failure both files are as they were. The two ways in two steps hold
// the signals that end a run (signal_hold.h) from the first step until the move is
// complete or undone.
#ifndef CARTWISE_PLATFORM_MOVES_POSIX_H_
#define CARTWISE_PLATFORM_MOVES_POSIX_H_

/// renameat2() with RENAME_NOREPLACE: atomic. EINVAL, ENOSYS or EOPNOTSUPP when the file
/// system does not support the flag.
int move_by_exclusive_rename(const char* from, const char* to);

/// link() then unlink() of the old name, for file systems without RENAME_NOREPLACE. EPERM
/// or EOPNOTSUPP when the file system has no hard links. When the old name cannot be
/// removed, the new one is removed again, and that errno returned, only while the old name
/// is seen to name the file still; when the old name has gone (another run in the folder
/// moved the file meanwhile), the new one stays and the move counts as done, so that the
/// file is never left without a name.
int move_by_link(const char* from, const char* to);

/// Reserves the target with open(O_CREAT | O_EXCL), then rename()s onto the reservation,
/// removing it again when the rename fails, while it is seen to be the empty file made
/// then. For file systems with neither (FAT, exFAT).
int move_by_reservation(const char* from, const char* to);

#endif  // CARTWISE_PLATFORM_MOVES_POSIX_H_
