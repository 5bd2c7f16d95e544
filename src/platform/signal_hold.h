// Holding back the signals that end a run while a step that must not be left half done
// runs: one implementation per system (signal_hold_posix.cpp, signal_hold_win32.cpp).
#ifndef CARTWISE_PLATFORM_SIGNAL_HOLD_H_
#define CARTWISE_PLATFORM_SIGNAL_HOLD_H_

#include <csignal>
#include <cstddef>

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

/// From now on, each signal that ends a run (of those not ignored when the run started: a
/// run under nohup or in a background job keeps ignoring them) first writes the `length`
/// bytes of `text` to the standard error stream while `*armed` is nonzero, then ends the
/// run as it would have. `text` and `armed` must outlive the run. Linux only; nothing on
/// Windows.
void write_before_ending_signals(const char* text, std::size_t length,
                                 const volatile std::sig_atomic_t* armed);

/// From now on, until called again with null, a signal that ends the run (as above; on
/// Windows a console event, once the hold it may wait for has ended) first removes the file
/// `path`, which must outlive that: a file this run holds that must not outlive it, such as
/// a record of moves the run created and wrote nothing to yet.
void remove_before_ending(const char* path);

#endif  // CARTWISE_PLATFORM_SIGNAL_HOLD_H_
