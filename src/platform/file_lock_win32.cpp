// Windows: a lock by LockFileEx() on the whole file, open from lock() to unlock().
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <new>
#include <string>

#include "platform/file_lock.h"

namespace {

constexpr int REOPEN_ATTEMPTS = 100;
// Between two tries of a lock another run holds.
constexpr DWORD WAIT_MILLISECONDS = 5;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(std::FILE* file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// The volume and the file index of `path` itself, or false when nothing is there.
bool identity_of(const char* path, std::uint64_t id[2]) {
  const HANDLE handle =
      CreateFileA(path, 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  id[0] = info.dwVolumeSerialNumber;
  id[1] = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return known;
}

}  // namespace

FileLock::Outcome FileLock::lock(const char* path, bool create) {
  unlock();
  path_ = path;
  for (int attempt = 0; attempt < REOPEN_ATTEMPTS;) {
    if (!in_own_folder()) {
      return Outcome::kRefused;
    }
    // DELETE access, so that remove() can remove the file while it is still held.
    const HANDLE handle =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE | DELETE, SHARE_ALL, nullptr,
                    create ? OPEN_ALWAYS : OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_ACCESS_DENIED && attempt++ > 0) {
        Sleep(1);  // a file marked for removal keeps its name until its last handle closes
        continue;
      }
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Outcome::kAbsent
                                                                            : Outcome::kFailed;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      return Outcome::kRefused;
    }
    // Tried, not waited for with the file open: Windows replaces no file that a handle
    // holds open, so a run that waits holds none between its tries, and the run it waits
    // for can replace the record whole or remove it.
    OVERLAPPED whole{};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole) == 0) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      if (error != ERROR_LOCK_VIOLATION) {
        return Outcome::kFailed;
      }
      Sleep(WAIT_MILLISECONDS);
      continue;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info) == 0) {
      CloseHandle(handle);  // and the lock with it
      return Outcome::kFailed;
    }
    // Removed by the run this one waited for (marked for removal, or, under Wine, already
    // without a name): the path is opened again, and names a new file or none.
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) == 0 ||
        standard.DeletePending != FALSE || standard.NumberOfLinks == 0) {
      CloseHandle(handle);
      Sleep(1);  // the removal is under way: its last handle closes
      ++attempt;
      continue;
    }
    // Looked at once held: the runs before this one may have written it while it waited.
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        info.nNumberOfLinks != 1) {
      CloseHandle(handle);
      return Outcome::kRefused;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_TEXT | _O_APPEND);
    if (fd < 0) {
      CloseHandle(handle);
      return Outcome::kFailed;
    }
    file_ = _fdopen(fd, "a+");
    if (file_ == nullptr) {
      _close(fd);  // and the handle with it
      return Outcome::kFailed;
    }
    std::setvbuf(file_, nullptr, _IONBF, 0);
    std::uint64_t named_id[2] = {};
    if (!identity_of(path, named_id) || named_id[0] != info.dwVolumeSerialNumber ||
        named_id[1] != ((std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow)) {
      unlock();  // replaced or removed by another run meanwhile
      ++attempt;
      continue;
    }
    size_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return Outcome::kLocked;
  }
  return Outcome::kFailed;
}

bool FileLock::append(const char* text, std::size_t length) {
  LARGE_INTEGER size;
  if (std::fwrite(text, 1, length, file_) == length && std::fflush(file_) == 0 &&
      GetFileSizeEx(handle_of(file_), &size) != 0) {
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    return true;
  }
  std::clearerr(file_);
  (void)_chsize_s(_fileno(file_), static_cast<long long>(size_));
  return false;
}

bool FileLock::replace(ReportReplacement& replacement, bool written) {
  unlock();  // the lock ends here: Windows would refuse to replace a file held open
  return replacement.commit(path_, written);
}

bool FileLock::remove() {
  // A run waiting for the lock holds the file open, and so keeps it and its name while it
  // is only marked for removal (Wine does not even say that it is): that run would take
  // the file removed for the record. The file leaves its name first, for a name beside it
  // that no run opens, so that the waiting run finds the record gone; it is then removed,
  // and goes when its last handle closes.
  std::string aside;
  bool removed = false;
  try {
    aside.assign(path_).append(".removed");
    removed = MoveFileExA(path_, aside.c_str(), 0) != 0 && DeleteFileA(aside.c_str()) != 0;
  } catch (const std::bad_alloc&) {
  }
  if (!removed) {
    // Marked for removal while still held, so that no other run's line lands in it first.
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    removed =
        SetFileInformationByHandle(handle_of(file_), FileDispositionInfo, &gone, sizeof gone) != 0;
  }
  unlock();
  return removed;
}

void FileLock::unlock() {
  if (file_ != nullptr) {
    OVERLAPPED whole{};
    UnlockFileEx(handle_of(file_), 0, MAXDWORD, MAXDWORD, &whole);
    std::fclose(file_);
    file_ = nullptr;
  }
}

FileLock::~FileLock() {
  unlock();
}
