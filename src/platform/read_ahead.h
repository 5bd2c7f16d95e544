// Having the kernel bring the files a listing will hand on next into memory, so that the
// disk reads them while the current one is hashed: Linux only (read_ahead_linux.cpp);
// elsewhere these calls do nothing (read_ahead_none.cpp). The asking reads nothing itself,
// holds no file open between calls, and its failure changes nothing.
#ifndef CARTWISE_PLATFORM_READ_AHEAD_H_
#define CARTWISE_PLATFORM_READ_AHEAD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/listing.h"

/// The sizes of the files worth asking for: above `floor` and below `limit`, the files
/// the caller reads whole.
struct ReadAheadSizes {
  std::uint64_t floor;
  std::uint64_t limit;
};

/// How many bytes of the files after the current entry are asked for at most. A file
/// larger than what is left of that is asked for in part.
constexpr std::uint64_t READ_AHEAD_BYTES = std::uint64_t{8} << 20;

/// Starts the read-ahead of a listing of `count` entries. Throws std::bad_alloc.
void start_read_ahead(std::size_t count, ReadAheadSizes sizes);

/// Entry `current` of `names` (in `dir`, as `listed` says) is being read now: asks for the
/// regular files after it of the sizes given, up to READ_AHEAD_BYTES of them, passing over
/// those whose first page is in memory already.
void read_ahead_after(const std::string& dir, const std::vector<std::string>& names,
                      const std::vector<Listed>& listed, std::size_t current);

/// Ends the read-ahead of a listing.
void end_read_ahead();

#endif  // CARTWISE_PLATFORM_READ_AHEAD_H_
