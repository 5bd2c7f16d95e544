// A text file that several runs change at once, each change made under an exclusive lock
// that every run takes: one implementation per system (file_lock_posix.cpp by flock(),
// file_lock_win32.cpp by LockFileEx()).
#ifndef CARTWISE_PLATFORM_FILE_LOCK_H_
#define CARTWISE_PLATFORM_FILE_LOCK_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/report_replacement.h"

/// One run's hold on one such file. Between lock() and unlock() no other run's lock() of
/// the same file returns, and the file held is the one its path names then: a file that
/// another run replaced or removed while this one waited is let go and the path opened
/// again. The file is open only while held. Unlocked on destruction.
class FileLock {
 public:
  enum class Outcome {
    kLocked,   // held; the file is open for reading and appending (a text file)
    kAbsent,   // nothing of that name (or no folder for it)
    kRefused,  // not a plain file of one name: a symbolic link, a FIFO, device or folder,
               // or a file with a second name (a hard link), which is left as it is
    kFailed,   // it cannot be opened or locked
  };

  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  /// Opens `path` (created empty when `create` and nothing is there) and waits for its
  /// lock. `path` is kept, not copied: it must outlive the hold.
  Outcome lock(const char* path, bool create);

  /// True between a lock() that returned kLocked and the end of that hold.
  bool held() const { return file_ != nullptr; }

  /// The file's size while held, in bytes.
  std::uint64_t size() const { return size_; }

  /// Appends `length` bytes of `text` (lines ended by '\n', written in text mode) while
  /// held. Returns false when they cannot all be written; the file is then cut back to
  /// what it held before, so that no line is left half written.
  bool append(const char* text, std::size_t length);

  /// Puts the whole file, in text mode, in `into` while held. False when a read fails.
  /// Throws std::bad_alloc.
  bool read_all(std::string& into);

  /// Gives the file's path to `replacement`'s new file while held, replacing it whole
  /// (ReportReplacement::commit), and ends the hold. True when the path holds the new file.
  bool replace(ReportReplacement& replacement, bool written);

  /// Removes the file while held and ends the hold. False when it cannot be removed.
  bool remove();

  /// Ends the hold and closes the file.
  void unlock();

 private:
  // True unless the folder that the path is in is a symbolic link (on Windows, a reparse
  // point): the file is never reached through a link (O_NOFOLLOW and its kin guard only a
  // path's last part). The same on both systems (file_lock.cpp).
  bool in_own_folder() const;

  const char* path_ = nullptr;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;  // at lock(), and after each append()
};

#endif  // CARTWISE_PLATFORM_FILE_LOCK_H_
