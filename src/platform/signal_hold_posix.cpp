// Linux: the signals are blocked by sigprocmask() for the outermost hold.
#include <signal.h>

#include <initializer_list>

#include "platform/signal_hold.h"

namespace {

int depth = 0;
sigset_t mask_before;

}  // namespace

SignalHold::SignalHold() {
  if (depth++ != 0) {
    return;
  }
  sigset_t ending;
  sigfillset(&ending);
  for (const int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    sigdelset(&ending, signal_number);
  }
  sigprocmask(SIG_BLOCK, &ending, &mask_before);
}

SignalHold::~SignalHold() {
  if (--depth == 0) {
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  }
}
