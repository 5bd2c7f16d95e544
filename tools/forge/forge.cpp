#include "forge/forge.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace forge {

namespace {

constexpr std::uint32_t POLYNOMIAL = 0xEDB88320u;

// The table entry of `index`: `index` after eight bit steps.
std::uint32_t entry(std::uint32_t index) {
  std::uint32_t c = index;
  for (int bit = 0; bit < 8; ++bit) {
    c = (c & 1u) != 0 ? (c >> 1) ^ POLYNOMIAL : c >> 1;
  }
  return c;
}

// Overwrites the last 4 of `length` bytes at `data` so that their CRC-32 is `crc`. Each
// byte step XORs the register shifted right by 8 with a table entry, and the 256 entries
// differ in their top byte: so the entries of the last four steps follow from the wanted
// register, walked back from the last step to the first, and each byte is then the one
// that makes its step take its entry. Returns whether the register then holds `crc`.
bool solve_last_four(char* data, std::uint32_t length, std::uint32_t crc) {
  std::uint32_t index_of_top[256];
  for (std::uint32_t i = 0; i < 256; ++i) {
    index_of_top[entry(i) >> 24] = i;
  }
  std::uint32_t entries[4];
  std::uint32_t after = ~crc;
  for (int k = 3; k >= 0; --k) {
    entries[k] = index_of_top[after >> 24];
    after = (after ^ entry(entries[k])) << 8;
  }
  std::uint32_t c = ~reference_crc32(std::string_view(data, length - 4));
  for (int k = 0; k < 4; ++k) {
    data[length - 4 + static_cast<std::uint32_t>(k)] = static_cast<char>((c ^ entries[k]) & 0xffu);
    c = entry(entries[k]) ^ (c >> 8);
  }
  return ~c == crc;
}

}  // namespace

std::uint32_t reference_crc32(std::string_view bytes, std::uint32_t crc) {
  // A byte a step, from a table of the bit steps above: the tests hash every file they
  // compare, and bit by bit that was a sixth of the whole suite's time.
  static const auto table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      entries[i] = entry(i);
    }
    return entries;
  }();
  std::uint32_t c = ~crc;
  for (const char ch : bytes) {
    c = table[(c ^ static_cast<unsigned char>(ch)) & 0xffu] ^ (c >> 8);
  }
  return ~c;
}

std::uint32_t hashed_length(std::uint32_t size) {
  return size - size % 1024;
}

std::string forge_bytes(std::string file, std::uint32_t crc, bool logo) {
  const auto size = static_cast<std::uint32_t>(file.size());
  const std::uint32_t header = size % 1024 >= 512 ? 512 : 0;
  if (logo && size - header >= 264) {
    file.replace(header + 260, 4, "\xCE\xED\x66\x66");
  }
  const std::uint32_t hashed = hashed_length(size);
  if (hashed < 4) {
    return file;
  }
  if (!solve_last_four(file.data() + header, hashed, crc)) {
    throw std::logic_error("forge_bytes: the forged CRC-32 does not hold");
  }
  return file;
}

std::string forge_image(std::uint32_t size, std::uint32_t crc, bool logo, std::uint32_t seed) {
  std::string file(size, '\0');
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (char& byte : file) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xffu);
  }
  return forge_bytes(std::move(file), crc, logo);
}

}  // namespace forge
