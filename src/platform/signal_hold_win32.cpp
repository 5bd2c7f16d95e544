// Windows: Ctrl-C, Ctrl-Break and the console's closing reach the program as console
// control events, each handled on a thread of its own. While a hold lives, the handler
// waits for it to end; then it lets the event end the run as it would have, and never lets
// go of the lock, so that no further step starts that the run's end would cut short.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>

#include "platform/signal_hold.h"

namespace {

SRWLOCK hold_lock = SRWLOCK_INIT;
int depth = 0;  // on the main thread only
bool handler_installed = false;
std::atomic<const char*> removed_at_end{nullptr};

BOOL WINAPI on_console_event(DWORD /*event*/) {
  AcquireSRWLockExclusive(&hold_lock);  // kept: the run ends now
  if (const char* path = removed_at_end.load()) {
    // Shared for removal by the run's own handle: it goes as the process ends.
    DeleteFileA(path);
  }
  return FALSE;  // the next handler, Windows' own, ends the process
}

void install_handler() {
  if (!handler_installed) {
    handler_installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
  }
}

}  // namespace

SignalHold::SignalHold() {
  if (depth++ != 0) {
    return;
  }
  install_handler();
  AcquireSRWLockExclusive(&hold_lock);
}

SignalHold::~SignalHold() {
  if (--depth == 0) {
    ReleaseSRWLockExclusive(&hold_lock);
  }
}

void write_before_ending_signals(const char* /*text*/, std::size_t /*length*/,
                                 const volatile std::sig_atomic_t* /*armed*/) {}

void remove_before_ending(const char* path) {
  if (path != nullptr) {
    install_handler();
  }
  removed_at_end.store(path);
}
