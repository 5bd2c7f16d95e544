// Linux: getpid(), and getrandom() with the clock behind it.
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "platform/run_identity.h"

unsigned long process_id() {
  return static_cast<unsigned long>(getpid());
}

unsigned long long random_token() {
  unsigned long long token = 0;
  // GRND_NONBLOCK: early in a boot, before the pool is ready, the clock serves instead of a
  // wait.
  if (getrandom(&token, sizeof token, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof token)) {
    return token;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<unsigned long long>(now.tv_sec) * 1000000000ULL +
          static_cast<unsigned long long>(now.tv_nsec)) ^
         (static_cast<unsigned long long>(getpid()) << 40);
}
