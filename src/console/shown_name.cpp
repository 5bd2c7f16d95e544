#include "console/shown_name.h"

#include <cstring>

#include "platform/terminal.h"

namespace {

// The length of the valid UTF-8 sequence of at most `left` bytes at `at`, or 0 when none
// starts there (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
std::size_t utf8_sequence(const unsigned char* at, std::size_t left) {
  const unsigned char lead = at[0];
  std::size_t length = 0;
  unsigned char low = 0x80;  // the second byte's range
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : low;
    high = lead == 0xed ? 0x9f : high;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = lead == 0xf0 ? 0x90 : low;
    high = lead == 0xf4 ? 0x8f : high;
  } else {
    return 0;
  }
  if (left < length || at[1] < low || at[1] > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if ((at[i] & 0xc0) != 0x80) {
      return 0;
    }
  }
  return length;
}

}  // namespace

void copy_without_controls(char* into, const char* name, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    into[i] = is_hidden_byte(static_cast<unsigned char>(name[i])) ? '?' : name[i];
  }
}

std::size_t copy_shown_name(char* into, const char* name, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(name);
  std::size_t written = 0;
  for (std::size_t i = 0; i < length;) {
    const unsigned char byte = bytes[i];
    if (is_hidden_byte(byte)) {
      into[written++] = '?';
      ++i;
      continue;
    }
    // The user's locale is asked for only once a byte above 127 comes: most names have none.
    const TextEncoding encoding = byte < 0x80 ? TextEncoding::kEightBits : terminal_encoding();
    if (byte < 0x80 || encoding == TextEncoding::kCodePage) {
      into[written++] = name[i++];
      continue;
    }
    const std::size_t sequence =
        encoding == TextEncoding::kUtf8 ? utf8_sequence(bytes + i, length - i) : 0;
    if (sequence == 0) {  // a byte outside any valid sequence
      into[written++] = byte <= 0x9f ? '?' : name[i];
      ++i;
    } else if (sequence == 2 && byte == 0xc2 && bytes[i + 1] <= 0x9f) {
      into[written++] = '?';  // U+0080 to U+009F
      i += 2;
    } else {
      std::memcpy(into + written, name + i, sequence);
      written += sequence;
      i += sequence;
    }
  }
  return written;
}
