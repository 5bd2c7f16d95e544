// Preloaded into cartwise by tests: getpwuid() answers with the home directory named by
// CARTWISE_TEST_HOME, so that the fallback location of the output files is a test folder.
#include <dlfcn.h>
#include <pwd.h>

#include <cstdlib>

extern "C" passwd* getpwuid(uid_t uid) {
  using Real = passwd* (*)(uid_t);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getpwuid"));
  passwd* entry = real(uid);
  const char* home = std::getenv("CARTWISE_TEST_HOME");
  if (entry != nullptr && home != nullptr) {
    static passwd copy;
    copy = *entry;
    copy.pw_dir = const_cast<char*>(home);
    return &copy;
  }
  return entry;
}
