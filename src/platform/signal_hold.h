// Holding back the signals that end a run while a step that must not be left half done
// runs: one implementation per system (signal_hold_posix.cpp, signal_hold_win32.cpp).
#ifndef CARTWISE_PLATFORM_SIGNAL_HOLD_H_
#define CARTWISE_PLATFORM_SIGNAL_HOLD_H_

/// While one lives, every signal that can be held (SIGKILL and SIGSTOP cannot) but those a
/// fault of the program itself raises (SIGSEGV and the like) is held back: every signal
/// whose default ends the process, a user's own SIGUSR1 or SIGALRM too. When the outermost
/// one ends, a signal that came meanwhile takes effect and ends the run as it would have.
/// Holds nest: a step inside another holds nothing more.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

#endif  // CARTWISE_PLATFORM_SIGNAL_HOLD_H_
