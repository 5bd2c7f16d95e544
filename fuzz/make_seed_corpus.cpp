// Writes the seed corpus of fuzz_fingerprint: a handful of small files at the edges of the
// loader's size and layout rules. Its outputs are committed; it is built with the tests
// (cartwise_make_seed_corpus, tools/CMakeLists.txt), and the test SeedCorpus.IsWhatItsWriterMakes
// writes the corpus again and requires the committed bytes. To write it after a change:
//   build/tools/cartwise_make_seed_corpus fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <string>

#include "forge/forge.h"

namespace {

const std::string LOGO = "\xCE\xED\x66\x66";

// Filler that is neither zeros nor the logo, varied by `seed`.
std::string filler(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1u;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// An image of `size` bytes with the logo at offset 260 when it is long enough.
std::string image(std::size_t size, std::uint32_t seed) {
  std::string bytes = filler(size, seed);
  if (size >= 264) {
    bytes.replace(260, 4, LOGO);
  }
  return bytes;
}

// A 512-byte copier header that carries the logo at 260 too, so that a header taken for
// the image would pass the logo test.
std::string copier_header() {
  return image(512, 99);
}

bool write(const std::string& dir, const char* name, const std::string& bytes) {
  std::FILE* file = std::fopen((dir + "/" + name).c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seed_corpus DIR\n");
    return 2;
  }
  const std::string dir = argv[1];

  // Images forged to the CRC-32 of known dumps (rows "fc2556a0 Aretha (jap)" and
  // "0372d188 Barbie - Game Girl (bad)"), so that the rename run moves them.
  const std::string known = forge::forge_bytes(image(1024, 1), 0xfc2556a0u);
  const std::string with_header = forge::forge_bytes(copier_header() + image(1024, 2), 0x0372d188u);
  // The bytes of a 775-byte file past its header: one short of the logo's end.
  std::string short_behind_header = copier_header() + filler(263, 7);
  short_behind_header.replace(512 + 260, 3, LOGO.substr(0, 3));
  std::string short_image = filler(263, 5);
  short_image.replace(260, 3, LOGO.substr(0, 3));

  const bool ok =
      write(dir, "known_1024.gb", known) && write(dir, "copier_header_1536.gb", with_header) &&
      write(dir, "size_16.gb", image(16, 3)) && write(dir, "size_17.gb", image(17, 3)) &&
      write(dir, "short_263.gb", short_image) && write(dir, "logo_264.gb", image(264, 6)) &&
      write(dir, "header_only_512.gb", copier_header()) &&
      write(dir, "short_behind_header_775.gb", short_behind_header) &&
      write(dir, "logo_behind_header_776.gb", copier_header() + image(264, 8)) &&
      write(dir, "unknown_2049.gb", image(2049, 9)) &&
      write(dir, "not_gb_text.gb",
            std::string(300, ' ') + "This is a text file, no cartridge image.\n");
  if (!ok) {
    std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
