// Linux: the standard streams and the terminal behind the error stream.
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/terminal.h"

void prepare_standard_streams() {
  std::signal(SIGPIPE, SIG_IGN);
  // A write past a file-size limit fails with EFBIG, as any failed write, rather than
  // ending the run.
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
