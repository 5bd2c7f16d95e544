#include "console/shown_name.h"

void copy_shown_name(char* into, const char* name, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    into[i] = is_hidden_byte(static_cast<unsigned char>(name[i])) ? '?' : name[i];
  }
}
