// Reads one candidate file into the work buffer, checks that it is a Game Boy image and
// fingerprints it.
#ifndef CARTWISE_IDENTIFY_IMAGE_LOADER_H_
#define CARTWISE_IDENTIFY_IMAGE_LOADER_H_

#include <cstdint>
#include <optional>

#include "platform/files.h"

/// How the names of the files a run reads end (ASCII letters in any case): "*.gb".
constexpr const char* IMAGE_SUFFIX = ".gb";

/// Size with which the run creates the work buffer.
constexpr std::int32_t WORK_BUFFER_INITIAL = 4195328;  // 4 MiB + 1 KiB
/// A file of this many bytes or fewer is skipped without a message.
constexpr std::uint32_t IMAGE_SIZE_FLOOR = 16;
/// A file of this many bytes or more is skipped without a message.
constexpr std::uint32_t IMAGE_SIZE_LIMIT = 1049600;  // 1 MiB + 1 KiB
/// A file whose size mod 1024 is this or more carries a copier header of this size.
constexpr std::uint32_t COPIER_HEADER_SIZE = 512;
/// Image offset of the first tested byte of the cartridge header's logo.
constexpr std::uint32_t GB_LOGO_OFFSET = 260;
/// The first four bytes of the logo, which every Game Boy image carries.
constexpr unsigned char GB_LOGO_BYTES[4] = {0xCE, 0xED, 0x66, 0x66};

/// A CRC-32 written as exactly 8 lowercase hex digits and a terminator.
using CrcText = char[9];

/// The one buffer that holds the image being fingerprinted, or null.
extern unsigned char* work_buffer;
/// The size last recorded by grow_work_buffer(); never shrinks.
extern std::int32_t work_capacity;

/// Returns `buffer` unchanged when `size` < `capacity` (a signed comparison, so a size of
/// 2 GiB or more never grows it). Otherwise allocates a new block of `size` bytes, at least
/// (whole pages, starting on a page boundary), releases
/// `buffer`, records `size` in work_capacity and returns the new block; the old content is
/// not carried over. When the allocation fails, returns `buffer` with work_capacity as it
/// was, so that later files still have the old block.
unsigned char* grow_work_buffer(std::int32_t capacity, std::int32_t size, unsigned char* buffer);

/// Releases a block that grow_work_buffer() returned; nothing when `buffer` is null.
void release_work_buffer(unsigned char* buffer);

/// Returns 1 when bytes 260 to 263 of `image` are the logo bytes, else 0. The image must
/// be at least 264 bytes long and those bytes read from it.
int has_gb_logo(const unsigned char* image);

/// What fingerprint_file() found of one file.
struct Fingerprint {
  bool fingerprinted;  // false when the file was skipped, reported or silently
  bool unreadable;     // it could not be opened or read (and was said)
  bool not_gb;         // it is too short for the logo, or lacks it (and was said)
  std::uint32_t crc;   // the CRC-32 of the image
  CrcText crc_text;    // the same as text
  FileState state;     // the file's state when it was opened
};

/// Fingerprints the file `path`, named `name` in its folder (the name the messages give),
/// of `listed_size` bytes (without one, of the size the open file has): opens it, applies the size
/// limits, reads it, closes it, skips a copier header, checks the logo bytes and computes the
/// image's CRC-32. A file that cannot be opened or that yields fewer bytes than its size, or that
/// is no Game Boy image, is reported and skipped; one outside the size limits is skipped silently.
/// Whether the file changed while it was read is for the caller to tell, by still_as_read() or by
/// a move's own look-up against `state`; what is done with the result is the caller's.
Fingerprint fingerprint_file(const char* path, const char* name,
                             std::optional<std::uint32_t> listed_size);

/// Looks the name `path` up once the file it named has been read: false when it now names
/// another file, or the file is no longer in the state `opened` it was opened in (written
/// to, cut or grown while it was read, or since). A name that has gone (another run moved
/// the file) or that cannot be looked up is left to what comes next.
bool still_as_read(const char* path, const FileState& opened);

#endif  // CARTWISE_IDENTIFY_IMAGE_LOADER_H_
