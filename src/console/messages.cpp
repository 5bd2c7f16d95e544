#include "console/messages.h"

#include <algorithm>
#include <cstring>

#include "console/progress.h"
#include "console/shown_name.h"

namespace {

// Room for any message: its longest name or path is a move target, "gbren" and a name of at
// most 255 bytes (259 on Windows). A longer text would go out in pieces of this size.
constexpr std::size_t MESSAGE_ROOM = 1024;

// The message being put together, written out whenever it fills up and at its end.
char message[MESSAGE_ROOM];
std::size_t message_length = 0;
bool all_to_error_stream = false;

void flush_message(std::FILE* stream) {
  std::fwrite(message, 1, message_length, stream);
  message_length = 0;
}

void append(std::FILE* stream, const char* text, std::size_t length, bool shown) {
  while (length > 0) {
    // Room for a whole character at least, so that a name's piece never ends inside one.
    if (MESSAGE_ROOM - message_length < 4) {
      flush_message(stream);
    }
    std::size_t piece = std::min(length, MESSAGE_ROOM - message_length);
    if (!shown) {
      std::memcpy(message + message_length, text, piece);
      message_length += piece;
    } else {
      // A piece that ends before the name does ends before the character cut at its end.
      for (std::size_t back = 0; piece < length && back < 3 && piece > 1 &&
                                 (static_cast<unsigned char>(text[piece]) & 0xc0) == 0x80;
           ++back) {
        --piece;
      }
      message_length += copy_shown_name(message + message_length, text, piece);
    }
    text += piece;
    length -= piece;
  }
}

}  // namespace

void send_messages_to_error_stream() {
  all_to_error_stream = true;
}

void print_message(std::FILE* stream, const char* format, const char* first, const char* second) {
  if (all_to_error_stream) {
    stream = stderr;
  }
  erase_progress_line();
  const char* names[2] = {first, second};
  std::size_t next_name = 0;
  message_length = 0;
  const char* literal = format;
  for (const char* at = format; *at != '\0'; ++at) {
    if (at[0] != '%' || (at[1] != 's' && at[1] != '%')) {
      continue;
    }
    append(stream, literal, static_cast<std::size_t>(at - literal), false);
    if (at[1] == '%') {
      append(stream, "%", 1, false);
    } else if (next_name < 2 && names[next_name] != nullptr) {
      const char* name = names[next_name++];
      append(stream, name, std::strlen(name), true);
    }
    ++at;
    literal = at + 1;
  }
  append(stream, literal, std::strlen(literal), false);
  flush_message(stream);
}

void say_out_of_memory() {
  print_message(stderr, "Out of Temp Storage\n");
}
