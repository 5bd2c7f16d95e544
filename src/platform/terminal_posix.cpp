// Linux: the standard streams and the terminal behind the error stream.
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "platform/terminal.h"

void prepare_standard_streams() {
  std::signal(SIGPIPE, SIG_IGN);
  // A write beyond the size limit of files fails (EFBIG) and is said, as a full disk is,
  // rather than ending the run once the signal it raises is let through.
  std::signal(SIGXFSZ, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

bool error_stream_is_terminal() {
  return isatty(STDERR_FILENO) == 1;
}

int terminal_columns() {
  winsize size{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}
