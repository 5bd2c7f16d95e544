// Game Boy images forged to a chosen CRC-32, for whatever checks the program from outside:
// the tests, the benchmarks' collection, the fuzz seed corpus and the packages' check
// (through forge_image, forge_image.cpp). Never part of the program: it computes its CRC-32
// a byte at a time from a table it derives bit by bit, apart from the program's kernels, so
// that each checks the other.
#ifndef CARTWISE_TOOLS_FORGE_FORGE_H_
#define CARTWISE_TOOLS_FORGE_FORGE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace forge {

/// CRC-32 (reflected polynomial 0xEDB88320) of `bytes`, continued from `crc`, 0 to
/// start.
std::uint32_t reference_crc32(std::string_view bytes, std::uint32_t crc = 0);

/// The hashed length of a file of `size` bytes: its size rounded down to whole KiB (the
/// image's leading whole KiB, behind a copier header or not).
std::uint32_t hashed_length(std::uint32_t size);

/// `file` forged as the program reads it: its image is what follows a 512-byte copier
/// header when the size mod 1024 is 512 or more, else the whole file. The logo bytes go at
/// image offset 260 when `logo` (and the image is long enough), and, when the hashed part
/// is 4 bytes or longer, its last 4 bytes are solved so that its CRC-32 is `crc`. The rest
/// of `file` stays as given.
std::string forge_bytes(std::string file, std::uint32_t crc, bool logo = true);

/// forge_bytes() over `size` bytes of xorshift filler that depends on `seed`.
std::string forge_image(std::uint32_t size, std::uint32_t crc, bool logo = true,
                        std::uint32_t seed = 1);

}  // namespace forge

#endif  // CARTWISE_TOOLS_FORGE_FORGE_H_
