// The home directory that the static program finds for its user in /etc/passwd itself:
// the first line of the user's uid, its sixth field as it stands, and nothing from a line
// that is not of the form or names another user.
#include <gtest/gtest.h>

#include <string>

#include "platform/passwd_posix.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

struct PasswdCase {
  const char* text;
  uid_t uid;
  const char* home;  // "" for none
};

const PasswdCase CASES[] = {
    {"root:x:0:0:root:/root:/bin/bash\n", 0, "/root"},
    {"root:x:0:0:root:/root:/bin/bash\nann:x:1000:1000:Ann,,,:/home/ann:/bin/sh\n", 1000,
     "/home/ann"},
    // The last line without its line end; a line without a shell field.
    {"root:x:0:0::/root:/bin/sh\nann:x:1000:1000::/home/ann", 1000, "/home/ann"},
    {"ann:x:1000:1000::/home/ann\n", 1000, "/home/ann"},
    {"  \tann:x:1000:1000::/home/ann:/bin/sh\n", 1000, "/home/ann"},
    // The first line of the uid wins, as with the C library's own "files" module.
    {"ann:x:1000:1000::/home/ann:/bin/sh\nalias:x:1000:1000::/srv/alias:/bin/sh\n", 1000,
     "/home/ann"},
    // Uids that only look alike: a prefix, more digits, leading zeros (the same number).
    {"a:x:100:100::/a:/bin/sh\nb:x:10000:1::/b:/bin/sh\n", 1000, ""},
    {"a:x:01000:1::/padded:/bin/sh\n", 1000, "/padded"},
    // Not of the form: too few fields, a uid with a sign, a space or nothing, a comment, a
    // NIS line, a uid past 32 bits; the matching line after them still counts.
    {"ann:x:1000:1000:/home/short\n"
     "a:x:+1000:1::/plus:/bin/sh\n"
     "b:x: 1000:1::/space:/bin/sh\n"
     "c:x::1::/empty:/bin/sh\n"
     "# d:x:1000:1::/comment:/bin/sh\n"
     "+::::::\n"
     "e:x:4294968296:1::/wrapped:/bin/sh\n"
     "\n"
     "ann:x:1000:1000::/home/ann:/bin/sh\n",
     1000, "/home/ann"},
    // The home field as it stands, spaces and all; empty means none.
    {"ann:x:1000:1000::/home/a n n :/bin/sh\n", 1000, "/home/a n n "},
    {"ann:x:1000:1000:::/bin/sh\n", 1000, ""},
    {"nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n", 4294967295u, ""},
    {"", 0, ""},
};

TEST(HomeInPasswd, FindsTheFirstLineOfTheUidAndPassesOverTheRest) {
  for (const PasswdCase& c : CASES) {
    EXPECT_EQ(home_in_passwd(c.text, c.uid), c.home) << "uid " << c.uid << " in:\n" << c.text;
  }
}

TEST(HomeInPasswd, ReadsAFileAndGivesNothingForOneThatCannotBeRead) {
  TempDir dir;
  // Longer than one read, so that the line sought spans two.
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += "user" + std::to_string(i) + ":x:" + std::to_string(2000 + i) + ":100::/home/u" +
            std::to_string(i) + ":/bin/sh\n";
  }
  text += "last:x:1000:1000::/home/last:/bin/sh\n";
  write_file(dir / "passwd", text);
  EXPECT_EQ(home_in_passwd_file((dir / "passwd").c_str(), 1000), "/home/last");
  EXPECT_EQ(home_in_passwd_file((dir / "passwd").c_str(), 2150), "/home/u150");
  EXPECT_EQ(home_in_passwd_file((dir / "missing").c_str(), 1000), "");
  EXPECT_EQ(home_in_passwd_file(dir.path().c_str(), 1000), "");  // a folder: read fails
}

}  // namespace
