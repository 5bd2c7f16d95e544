// Windows: the standard streams and the console behind the error stream.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <io.h>

#include <cstdio>

#include "platform/terminal.h"

void prepare_standard_streams() {
  // No SIGPIPE here: a write to a closed pipe fails. The C runtime's line buffering is
  // full buffering, so the standard output stream is left unbuffered instead; the error
  // stream is made so too, as Wine's runtime holds back its fputs and fwrite otherwise
  // (only fprintf went out at once): each message is written by its one call.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

bool error_stream_is_terminal() {
  // _isatty() is true for any character device, the NUL device too: only a handle with a
  // console screen buffer behind it is a console.
  CONSOLE_SCREEN_BUFFER_INFO screen;
  return _isatty(_fileno(stderr)) != 0 &&
         GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen) != 0;
}

int terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen) == 0) {
    return 0;
  }
  return screen.srWindow.Right - screen.srWindow.Left + 1;
}

TextEncoding terminal_encoding() {
  return TextEncoding::kCodePage;
}

std::size_t cut_at_character(const char* text, std::size_t length, std::size_t most) {
  // A lead byte's meaning depends on what comes before it, so the characters are counted
  // from the start.
  std::size_t kept = 0;
  while (kept < length) {
    const std::size_t next =
        kept +
        (IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(text[kept])) != 0 && kept + 1 < length ? 2 : 1);
    if (next > most) {
      break;
    }
    kept = next;
  }
  return kept;
}
