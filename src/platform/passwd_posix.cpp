// The home directory of a user in a passwd file: see passwd_posix.h.
#include "platform/passwd_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace {

// A passwd file larger than this is not read: no system has one near it.
constexpr std::size_t LARGEST_PASSWD = std::size_t{64} << 20;

// The `uid` field as a number; false when it is empty, holds anything but digits, or is
// larger than a uid.
bool parse_uid(std::string_view field, uid_t& uid) {
  if (field.empty()) {
    return false;
  }
  unsigned long long value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > static_cast<uid_t>(-1)) {
      return false;
    }
  }
  uid = static_cast<uid_t>(value);
  return true;
}

}  // namespace

std::string home_in_passwd(std::string_view text, uid_t uid) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Leading blanks go, and a comment line is passed over, as the C library's own reader
    // of the file does.
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!line.empty() && line.front() == '#') {
      continue;
    }
    // The fields up to the home directory, the sixth; the shell after it may be missing.
    std::string_view fields[6];
    std::size_t count = 0;
    while (count < 6) {
      const std::size_t colon = line.find(':');
      fields[count++] = line.substr(0, colon);
      if (colon == std::string_view::npos) {
        break;
      }
      line.remove_prefix(colon + 1);
    }
    uid_t line_uid = 0;
    if (count == 6 && parse_uid(fields[2], line_uid) && line_uid == uid) {
      return std::string(fields[5]);
    }
  }
  return std::string();
}

std::string home_in_passwd_file(const char* path, uid_t uid) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return std::string();
  }
  std::string text;
  char buffer[4096];
  bool complete = false;
  while (text.size() <= LARGEST_PASSWD) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      complete = got == 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return complete ? home_in_passwd(text, uid) : std::string();
}
