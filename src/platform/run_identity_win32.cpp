// Windows: GetCurrentProcessId(), and rand_s() (the system's RtlGenRandom) with the clock
// behind it.
#define _CRT_RAND_S  // before any header: it makes stdlib.h declare rand_s()
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <stdlib.h>

#include "platform/run_identity.h"

unsigned long process_id() {
  return GetCurrentProcessId();
}

unsigned long long random_token() {
  unsigned int high = 0;
  unsigned int low = 0;
  if (rand_s(&high) == 0 && rand_s(&low) == 0) {
    return (static_cast<unsigned long long>(high) << 32) | low;
  }
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<unsigned long long>(now.QuadPart) ^
         (static_cast<unsigned long long>(GetCurrentProcessId()) << 40);
}
