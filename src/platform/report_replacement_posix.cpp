// Linux: a report replaced by rename() over it, once the new file is on the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/report_replacement.h"

bool ReportReplacement::replaceable(const char* path) {
  struct stat status {};
  if (lstat(path, &status) != 0) {
    return errno == ENOENT;
  }
  if (!S_ISREG(status.st_mode)) {
    return false;  // a symbolic link, FIFO, device or directory stays as it is
  }
  const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Gone since the look-up (another run's report taking the name, where a rename over a
    // name is not one step, as through ntfs-3g): nothing is there to keep.
    return errno == ENOENT;
  }
  close(fd);
  return true;
}

ReportReplacement::Creation ReportReplacement::create(const std::string& new_path) {
  new_path_ = new_path;
  hold_.emplace();
  const int fd =
      open(new_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const bool taken = errno == EEXIST;
    hold_.reset();
    return taken ? Creation::kNameTaken : Creation::kFailed;
  }
  file_ = fdopen(fd, "w");
  if (file_ == nullptr) {
    close(fd);
    unlink(new_path_.c_str());
    hold_.reset();
    return Creation::kFailed;
  }
  return Creation::kCreated;
}

bool ReportReplacement::commit(const char* path, bool written) {
  // Every byte must have reached the disk before the new file takes the report's name:
  // a full disk or a failing card shows here, and the earlier report then stays.
  written = std::fflush(file_) == 0 && std::ferror(file_) == 0 && written;
  // A file system that cannot sync a file (EINVAL) keeps it all the same.
  written = (fsync(fileno(file_)) == 0 || errno == EINVAL) && written;
  written = std::fclose(file_) == 0 && written;
  file_ = nullptr;
  const bool replaced = written && rename(new_path_.c_str(), path) == 0;
  if (!replaced) {
    unlink(new_path_.c_str());
  }
  hold_.reset();
  return replaced;
}

ReportReplacement::~ReportReplacement() {
  if (file_ != nullptr) {  // not committed: the new file goes, the report stays
    std::fclose(file_);
    unlink(new_path_.c_str());
  }
}
