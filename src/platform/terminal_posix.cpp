// Linux: the standard streams and the terminal behind the error stream.
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/terminal.h"

void prepare_standard_streams() {
  std::signal(SIGPIPE, SIG_IGN);
  // A write past a file-size limit fails with EFBIG, as any failed write, rather than
  // ending the run.
  std::signal(SIGXFSZ, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

namespace {

const char* ending_text = nullptr;
std::size_t ending_length = 0;
const volatile std::sig_atomic_t* ending_armed = nullptr;

// Async-signal-safe: one write, then the signal again, now with its default action (the
// handler was reset on entry), which takes effect as the handler returns.
void before_ending(int signal_number) {
  if (*ending_armed != 0) {
    const ssize_t written = write(STDERR_FILENO, ending_text, ending_length);
    static_cast<void>(written);  // nothing more can be done for the terminal
  }
  raise(signal_number);
}

}  // namespace

void write_before_ending_signals(const char* text, std::size_t length,
                                 const volatile std::sig_atomic_t* armed) {
  ending_text = text;
  ending_length = length;
  ending_armed = armed;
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

bool error_stream_is_terminal() {
  return isatty(STDERR_FILENO) == 1;
}

int terminal_columns() {
  winsize size{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

TextEncoding terminal_encoding() {
  static const TextEncoding encoding = [] {
    const bool utf8 =
        std::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    std::setlocale(LC_CTYPE, "C");
    return utf8 ? TextEncoding::kUtf8 : TextEncoding::kEightBits;
  }();
  return encoding;
}

std::size_t cut_at_character(const char* text, std::size_t length, std::size_t most) {
  std::size_t kept = most < length ? most : length;
  while (kept > 0 && kept < length && (static_cast<unsigned char>(text[kept]) & 0xc0) == 0x80) {
    --kept;  // a UTF-8 continuation byte: the character began before it
  }
  return kept;
}
