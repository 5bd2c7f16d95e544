// How a name is shown in a message: each byte that would steer the terminal as '?', as
// `ls -q` shows it.
#ifndef CARTWISE_CONSOLE_SHOWN_NAME_H_
#define CARTWISE_CONSOLE_SHOWN_NAME_H_

#include <cstddef>

/// True for a byte that a name is never shown with: a control character (below 0x20) or
/// DEL (0x7f). A newline in a name would start a line of its own, an escape would steer
/// the terminal.
constexpr bool is_hidden_byte(unsigned char byte) {
  return byte < 0x20 || byte == 0x7f;
}

/// Copies `length` bytes of `name` to `into`, each hidden byte (is_hidden_byte()) as '?'.
/// Writes no terminator.
void copy_shown_name(char* into, const char* name, std::size_t length);

#endif  // CARTWISE_CONSOLE_SHOWN_NAME_H_
