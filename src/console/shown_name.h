// How a name is shown: each byte that would steer the terminal as '?', as `ls -q` shows it.
#ifndef CARTWISE_CONSOLE_SHOWN_NAME_H_
#define CARTWISE_CONSOLE_SHOWN_NAME_H_

#include <cstddef>

/// True for a byte that a name is never written with, on a terminal or in the scan log: a
/// C0 control character (below 0x20) or DEL (0x7f). A newline in a name would start a line
/// of its own, an escape would steer the terminal.
constexpr bool is_hidden_byte(unsigned char byte) {
  return byte < 0x20 || byte == 0x7f;
}

/// Copies `length` bytes of `name` to `into`, each hidden byte (is_hidden_byte()) as '?'.
/// Writes no terminator. For the scan log, which keeps every other byte as it is.
void copy_without_controls(char* into, const char* name, std::size_t length);

/// Copies `length` bytes of `name` to `into` as a message shows them: each hidden byte as
/// '?', and so each C1 control character (terminal_encoding(): in a UTF-8 locale U+0080 to
/// U+009F, and any byte 0x80 to 0x9f outside a valid sequence; in any other character set
/// every byte 0x80 to 0x9f; on Windows none, as there they are letters). Valid UTF-8
/// characters and every other byte stay as they are. Returns the bytes written, at most
/// `length`; writes no terminator.
std::size_t copy_shown_name(char* into, const char* name, std::size_t length);

#endif  // CARTWISE_CONSOLE_SHOWN_NAME_H_
