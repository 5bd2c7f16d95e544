// Writes the seed corpus of fuzz_fingerprint: a handful of small files at the edges of the
// loader's size and layout rules. Run once by hand; its outputs are committed:
//   c++ -std=c++20 -o /tmp/make_seed_corpus fuzz/make_seed_corpus.cpp
//   /tmp/make_seed_corpus fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

const std::string LOGO = "\xCE\xED\x66\x66";

std::uint32_t crc32_step(std::uint32_t c, unsigned char byte) {
  c ^= byte;
  for (int bit = 0; bit < 8; ++bit) {
    c = (c & 1u) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c;
}

std::uint32_t table_entry(unsigned index) {
  return crc32_step(0, static_cast<unsigned char>(index));
}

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

// Overwrites the last 4 bytes of `image` so that its CRC-32 is `wanted`. After four byte
// steps the register depends only on the four table indices used, and each index is found
// from the register's top byte, from the last step back to the first.
bool force_crc(std::string& image, std::uint32_t wanted) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i + 4 < image.size(); ++i) {
    c = crc32_step(c, static_cast<unsigned char>(image[i]));
  }
  unsigned index[4] = {};
  std::uint32_t r = ~wanted;
  for (int k = 3; k >= 0; --k) {
    for (unsigned i = 0; i < 256; ++i) {
      if (table_entry(i) >> 24 == r >> 24) {
        index[k] = i;
        break;
      }
    }
    r = (r ^ table_entry(index[k])) << 8;
  }
  for (int k = 0; k < 4; ++k) {
    const auto byte = static_cast<unsigned char>((c ^ index[k]) & 0xFFu);
    image[image.size() - 4 + static_cast<std::size_t>(k)] = static_cast<char>(byte);
    c = crc32_step(c, byte);
  }
  return ~c == wanted;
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
  std::string known = image(1024, 1);
  std::string with_header = image(1024, 2);
  if (!force_crc(known, 0xfc2556a0u) || !force_crc(with_header, 0x0372d188u)) {
    std::fprintf(stderr, "cannot forge the CRC-32\n");
    return 1;
  }
  with_header = copier_header() + with_header;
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
