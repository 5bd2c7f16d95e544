// Windows: a lock by LockFileEx() on the whole file. The file is opened for each hold and
// closed at its end, since Windows replaces or removes no file that a handle holds open.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>

#include "platform/file_lock.h"

namespace {

constexpr int REOPEN_ATTEMPTS = 100;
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
  close();
  path_ = path;
  for (int attempt = 0; attempt < REOPEN_ATTEMPTS; ++attempt) {
    const HANDLE handle =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr,
                    create ? OPEN_ALWAYS : OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Outcome::kAbsent
                                                                            : Outcome::kFailed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        info.nNumberOfLinks != 1) {
      CloseHandle(handle);
      return Outcome::kRefused;
    }
    OVERLAPPED whole{};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) == 0) {
      CloseHandle(handle);
      return Outcome::kFailed;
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
    held_ = true;
    std::uint64_t held_id[2] = {info.dwVolumeSerialNumber,
                                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    std::uint64_t named_id[2] = {};
    if (!identity_of(path, named_id) || named_id[0] != held_id[0] || named_id[1] != held_id[1]) {
      close();  // replaced or removed by another run meanwhile
      continue;
    }
    size_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    changed_ = held_id[0] != left_id_[0] || held_id[1] != left_id_[1] || size_ != left_size_;
    left_id_[0] = held_id[0];
    left_id_[1] = held_id[1];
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
  close();  // the lock ends here: Windows would refuse to replace a file held open
  return replacement.commit(path_.c_str(), written);
}

bool FileLock::remove() {
  close();
  return DeleteFileA(path_.c_str()) != 0;
}

void FileLock::unlock() {
  if (held_) {
    left_size_ = size_;
    close();
  }
}

void FileLock::close() {
  if (file_ != nullptr) {
    OVERLAPPED whole{};
    UnlockFileEx(handle_of(file_), 0, MAXDWORD, MAXDWORD, &whole);
    std::fclose(file_);
    file_ = nullptr;
  }
  held_ = false;
}

FileLock::~FileLock() {
  close();
}
