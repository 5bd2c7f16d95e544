// Linux: the signals are blocked by sigprocmask() for the outermost hold; what a signal
// does before it ends the run, by one handler for all of them.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

#include "platform/signal_hold.h"

namespace {

int depth = 0;
sigset_t mask_before;

const char* ending_text = nullptr;
std::size_t ending_length = 0;
const volatile std::sig_atomic_t* ending_armed = nullptr;
std::atomic<const char*> removed_at_end{nullptr};  // lock-free: read by the handler
bool handler_installed = false;

// Async-signal-safe: an unlink and one write, then the signal again, now with its default
// action (the handler was reset on entry), which takes effect as the handler returns.
void before_ending(int signal_number) {
  if (const char* path = removed_at_end.load()) {
    unlink(path);
  }
  if (ending_armed != nullptr && *ending_armed != 0) {
    const ssize_t written = write(STDERR_FILENO, ending_text, ending_length);
    static_cast<void>(written);  // nothing more can be done for the terminal
  }
  raise(signal_number);
}

void install_handler() {
  if (handler_installed) {
    return;
  }
  handler_installed = true;
  for (const int signal_number :
       {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU}) {
    struct sigaction action {};
    if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) {
      continue;
    }
    action = {};
    action.sa_handler = before_ending;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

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

void write_before_ending_signals(const char* text, std::size_t length,
                                 const volatile std::sig_atomic_t* armed) {
  ending_text = text;
  ending_length = length;
  ending_armed = armed;
  install_handler();
}

void remove_before_ending(const char* path) {
  if (path != nullptr) {
    install_handler();
  }
  removed_at_end.store(path);
}
