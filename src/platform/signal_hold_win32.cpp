// Windows: Ctrl-C, Ctrl-Break and the console's closing reach the program as console
// control events, each handled on a thread of its own. While a hold lives, the handler
// waits for it to end; then it lets the event end the run as it would have, and never lets
// go of the lock, so that no further step starts that the run's end would cut short.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/signal_hold.h"

namespace {

SRWLOCK hold_lock = SRWLOCK_INIT;
int depth = 0;  // on the main thread only
bool handler_installed = false;

BOOL WINAPI on_console_event(DWORD /*event*/) {
  AcquireSRWLockExclusive(&hold_lock);  // kept: the run ends now
  return FALSE;                         // the next handler, Windows' own, ends the process
}

}  // namespace

SignalHold::SignalHold() {
  if (depth++ != 0) {
    return;
  }
  if (!handler_installed) {
    handler_installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
  }
  AcquireSRWLockExclusive(&hold_lock);
}

SignalHold::~SignalHold() {
  if (--depth == 0) {
    ReleaseSRWLockExclusive(&hold_lock);
  }
}
