// What tells this run from every other, for names and lines no other run writes: one
// implementation per system (run_identity_posix.cpp, run_identity_win32.cpp).
#ifndef CARTWISE_PLATFORM_RUN_IDENTITY_H_
#define CARTWISE_PLATFORM_RUN_IDENTITY_H_

/// The identifier of the running process. Two runs at once never share it, but runs in
/// two containers (each the first process of its own process-id namespace) may.
unsigned long process_id();

/// 64 bits drawn from the system's random source, or, where it cannot give them, from the
/// clock's nanoseconds and the process id: no two runs draw the same, wherever they run.
unsigned long long random_token();

#endif  // CARTWISE_PLATFORM_RUN_IDENTITY_H_
