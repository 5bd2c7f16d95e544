// The running user's home directory, where the output files go when the current directory
// refuses them. A dynamically linked program asks the C library's user database
// (getpwuid(), through the system's NSS modules: local users, LDAP, systemd-homed ...). A
// statically linked one cannot: a static glibc loads those modules from the system at run
// time, built for another glibc, which may fail or crash. It reads /etc/passwd itself, as
// the "files" module does, which holds every local user.
//
// Which of the two a program gets is settled when it is linked: user_home_directory() is
// defined by user_home_nss.cpp, a member of the cartwise_platform library, and by
// user_home_passwd.cpp, which only the static program is linked from; the linker then
// takes no library member for it, so that nothing of getpwuid() is linked in.
#ifndef CARTWISE_PLATFORM_PASSWD_POSIX_H_
#define CARTWISE_PLATFORM_PASSWD_POSIX_H_

#include <sys/types.h>

#include <string>
#include <string_view>

/// The home directory of the user `uid` in `text`, the lines of a passwd file
/// ("name:password:uid:gid:comment:home:shell"): the home field of the first line whose uid
/// field is `uid` in decimal, after leading blanks. Comment lines ("#") and lines that are
/// not of that form are passed over. Empty when
/// no line names the user, or its home field is empty.
std::string home_in_passwd(std::string_view text, uid_t uid);

/// home_in_passwd() of the passwd file at `path`; empty when it cannot be read.
std::string home_in_passwd_file(const char* path, uid_t uid);

/// The running user's home directory (see above); empty when there is none.
std::string user_home_directory();

#endif  // CARTWISE_PLATFORM_PASSWD_POSIX_H_
