// The running user's home directory from /etc/passwd, for the statically linked program,
// which never loads the system's NSS modules (see passwd_posix.h).
#include <unistd.h>

#include "platform/passwd_posix.h"

std::string user_home_directory() {
  return home_in_passwd_file("/etc/passwd", getuid());
}
