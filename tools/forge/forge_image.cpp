// forge_image FILE SIZE CRC: writes to FILE an image of SIZE bytes whose hashed part has
// the CRC-32 CRC (8 hex digits), with the logo bytes, as forge_image() in forge.h makes it.
// For checks outside the C++ tests, such as .ci/packages.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "forge/forge.h"

int main(int argc, char** argv) {
  char* size_end = nullptr;
  char* crc_end = nullptr;
  const unsigned long size = argc == 4 ? std::strtoul(argv[2], &size_end, 10) : 0;
  const unsigned long crc = argc == 4 ? std::strtoul(argv[3], &crc_end, 16) : 0;
  if (argc != 4 || *size_end != '\0' || size > 0xffffffffu || *crc_end != '\0' ||
      crc > 0xffffffffu) {
    std::fprintf(stderr, "usage: forge_image FILE SIZE CRC\n");
    return 2;
  }
  const std::string bytes =
      forge::forge_image(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(crc));
  std::FILE* file = std::fopen(argv[1], "wb");
  const bool written =
      file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (file == nullptr || std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "forge_image: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
