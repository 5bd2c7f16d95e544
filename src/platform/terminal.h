// The standard streams and the terminal behind them: one implementation per system
// (terminal_posix.cpp, terminal_win32.cpp).
#ifndef CARTWISE_PLATFORM_TERMINAL_H_
#define CARTWISE_PLATFORM_TERMINAL_H_

/// True when a terminal clears the rest of a line on the erase sequence "\x1b[K" (Linux);
/// false where a line is cleared by writing blanks over it (Windows, whose consoles before
/// Windows 10, and Wine's, show the sequence as text).
#ifdef _WIN32
constexpr bool ERASE_BY_SEQUENCE = false;
#else
constexpr bool ERASE_BY_SEQUENCE = true;
#endif

/// Prepares the standard streams for a run: a write to a closed stream (a pipe whose
/// reader has gone) fails, and the run goes on, rather than ending the process, and so does
/// a write beyond the size limit of files (Linux); and the
/// standard output stream's lines reach it as soon as they are ended, so that they keep
/// their order among the error stream's lines when both go to one file.
void prepare_standard_streams();

/// True when the standard error stream is a terminal on which a line can be drawn and
/// redrawn in place: on Linux a terminal; on Windows a console, not a pipe, a file or the
/// NUL device.
bool error_stream_is_terminal();

/// The width in columns of the terminal or console behind the standard error stream; 0
/// when it cannot be had.
int terminal_columns();

#endif  // CARTWISE_PLATFORM_TERMINAL_H_
