// The standard streams and the terminal behind them: one implementation per system
// (terminal_posix.cpp, terminal_win32.cpp).
#ifndef CARTWISE_PLATFORM_TERMINAL_H_
#define CARTWISE_PLATFORM_TERMINAL_H_

#include <cstddef>

/// True when a terminal clears the rest of a line on the erase sequence "\x1b[K" (Linux);
/// false where a line is cleared by writing blanks over it (Windows, whose consoles before
/// Windows 10, and Wine's, show the sequence as text).
#ifdef _WIN32
constexpr bool ERASE_BY_SEQUENCE = false;
#else
constexpr bool ERASE_BY_SEQUENCE = true;
#endif

/// Prepares the standard streams for a run: a write to a closed stream (a pipe whose
/// reader has gone), or past a file-size limit, fails, and the run goes on, rather than
/// ending the process; and the
/// standard output stream's lines reach it as soon as they are ended, so that they keep
/// their order among the error stream's lines when both go to one file.
void prepare_standard_streams();

/// True when the standard error stream is a terminal on which a line can be drawn and
/// redrawn in place: on Linux a terminal; on Windows a console, not a pipe, a file or the
/// NUL device.
bool error_stream_is_terminal();

/// How the bytes of a name above 127 reach the terminal.
enum class TextEncoding {
  kCodePage,   // Windows: each byte is a letter or sign of the code page
  kUtf8,       // the user's locale is UTF-8: U+0080 to U+009F are control characters
  kEightBits,  // any other character set: the bytes 0x80 to 0x9f are control characters
};

/// The encoding of the user's locale (its character type, read once and then set back to
/// the program's own), for the terminal's sake.
TextEncoding terminal_encoding();

/// The longest start of the `length` bytes of `text`, `most` bytes at most, that ends at a
/// character's boundary: never inside a UTF-8 character (Linux) or a double-byte character
/// of the code page (Windows).
std::size_t cut_at_character(const char* text, std::size_t length, std::size_t most);

/// The width in columns of the terminal or console behind the standard error stream; 0
/// when it cannot be had.
int terminal_columns();

#endif  // CARTWISE_PLATFORM_TERMINAL_H_
