// The running user's home directory by the C library's user database, for the
// dynamically linked program (see passwd_posix.h). Alone in its file, so that the static
// program, which defines user_home_directory() itself, links nothing of it.
#include <pwd.h>
#include <unistd.h>

#include "platform/passwd_posix.h"

std::string user_home_directory() {
  const passwd* user = getpwuid(getuid());
  if (user == nullptr || user->pw_dir == nullptr) {
    return std::string();
  }
  return std::string(user->pw_dir);
}
