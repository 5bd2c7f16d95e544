// The one way every message of a run reaches the standard streams: whole, with each name
// shown safely, and never into the middle of the progress line.
#ifndef CARTWISE_RUN_MESSAGES_H_
#define CARTWISE_RUN_MESSAGES_H_

#include <cstddef>
#include <cstdio>

/// True for a byte that a name is never shown with: a control character (below 0x20) or
/// DEL (0x7f). A newline in a name would start a line of its own, an escape would steer
/// the terminal; each such byte is shown as '?' instead, as `ls -q` does.
constexpr bool is_hidden_byte(unsigned char byte) {
  return byte < 0x20 || byte == 0x7f;
}

/// Copies `length` bytes of `name` to `into`, each hidden byte (is_hidden_byte()) as '?'.
/// Writes no terminator.
void copy_shown_name(char* into, const char* name, std::size_t length);

/// Writes `format` to `stream` (stdout or stderr) in one write, each "%s" in it replaced by
/// the next of `first` and `second` with its hidden bytes as '?'; "%%" is one '%'. Erases
/// the progress line first when it is shown, so that the message starts its own line.
/// Takes nothing from the heap, so it may say that memory ran out. A write that fails (a
/// closed pipe) is not looked at: there is no one left to tell.
void print_message(std::FILE* stream, const char* format, const char* first = nullptr,
                   const char* second = nullptr);

#endif  // CARTWISE_RUN_MESSAGES_H_
