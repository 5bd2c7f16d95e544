// The three ways move_file() moves a file on Linux without replacing another, one per
// kind of file system, and the finishing of a move that was cut short. Declared apart from
// platform.h so that tests can try each one on any file system. Each returns 0 on success
// or the errno of the failure, EEXIST when the target exists; on failure both files are as
// they were. The two ways in two steps hold back SIGINT, SIGTERM, SIGHUP and SIGQUIT from
// the first step until the move is complete or undone; such a signal then takes effect.
#ifndef CARTWISE_PLATFORM_POSIX_MOVE_H_
#define CARTWISE_PLATFORM_POSIX_MOVE_H_

/// renameat2() with RENAME_NOREPLACE: atomic. EINVAL, ENOSYS or EOPNOTSUPP when the file
/// system does not support the flag.
int move_by_exclusive_rename(const char* from, const char* to);

/// link() then unlink() of the old name, for file systems without RENAME_NOREPLACE. EPERM
/// or EOPNOTSUPP when the file system has no hard links. When the old name cannot be
/// removed, the new one is removed again and that errno is returned. When the old name is
/// gone already, another run in the folder moved the file meanwhile: the move counts as
/// done if the new name is the file's only one, else the new name is removed (ENOENT).
int move_by_link(const char* from, const char* to);

/// Reserves the target with open(O_CREAT | O_EXCL), then rename()s onto the reservation,
/// removing it again when the rename fails. For file systems with neither (FAT, exFAT).
int move_by_reservation(const char* from, const char* to);

/// For a `to` that exists: when it is a second name of the very file that `from` names, in
/// another directory (what a move stopped between its link and its unlink leaves), removes
/// `from`, which completes the move, and returns 0 (also when `from` went meanwhile).
/// Returns EEXIST when `to` is another file, when the two paths reach one entry, or when
/// either cannot be looked up; ENOENT when `from` does not exist; the errno of the
/// removal when it fails.
int finish_move_to_second_name(const char* from, const char* to);

#endif  // CARTWISE_PLATFORM_POSIX_MOVE_H_
