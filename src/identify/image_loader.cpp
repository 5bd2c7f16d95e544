#include "identify/image_loader.h"

#ifdef _WIN32
#include <malloc.h>  // _aligned_malloc
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "console/messages.h"
#include "console/run_state.h"
#include "identify/crc32.h"
#include "platform/entries.h"
#include "platform/files.h"
#include "platform/path.h"

unsigned char* work_buffer = nullptr;
std::int32_t work_capacity = 0;

namespace {
// The work buffer starts on a page boundary. The system copies a read into it, and on some
// CPUs that copy runs at a third of its speed into an address 16 bytes past a boundary,
// where malloc() puts a large block; the CRC-32 kernels' loads of up to 64 bytes then never
// straddle a cache line either. The block is a whole number of pages, as aligned_alloc()
// asks of its size.
constexpr std::size_t WORK_BUFFER_ALIGNMENT = 4096;
}  // namespace

unsigned char* grow_work_buffer(std::int32_t capacity, std::int32_t size, unsigned char* buffer) {
  if (size < capacity) {
    return buffer;
  }
  const std::size_t pages = (static_cast<std::size_t>(size) + WORK_BUFFER_ALIGNMENT - 1) /
                            WORK_BUFFER_ALIGNMENT * WORK_BUFFER_ALIGNMENT;
  // Allocate before releasing: when memory runs short the old block keeps serving.
#ifdef _WIN32
  auto* block = static_cast<unsigned char*>(_aligned_malloc(pages, WORK_BUFFER_ALIGNMENT));
#else
  auto* block = static_cast<unsigned char*>(std::aligned_alloc(WORK_BUFFER_ALIGNMENT, pages));
#endif
  if (block == nullptr) {
    return buffer;
  }
  release_work_buffer(buffer);
  work_capacity = size;
  return block;
}

void release_work_buffer(unsigned char* buffer) {
#ifdef _WIN32
  _aligned_free(buffer);
#else
  std::free(buffer);
#endif
}

int has_gb_logo(const unsigned char* image) {
  for (std::uint32_t i = 0; i < sizeof GB_LOGO_BYTES; ++i) {
    if (image[GB_LOGO_OFFSET + i] != GB_LOGO_BYTES[i]) {
      return 0;
    }
  }
  return 1;
}

Fingerprint fingerprint_file(const char* path, const char* name,
                             std::optional<std::uint32_t> listed_size) {
  Fingerprint result{false, false, false, 0, {}, {}};
  const ImageFile opened = open_image_file(path);
  if (opened.outcome != ImageOpen::kOpened) {
    // What is no regular file by now (a name that became a FIFO since the listing) is
    // passed over as the listing passes one over.
    if (opened.outcome == ImageOpen::kFailed) {
      print_message(stderr, "Cannot open %s\n", name);
      result.unreadable = true;
    }
    return result;
  }
  result.state = opened.opened;
  const std::uint32_t size =
      listed_size
          ? *listed_size
          : static_cast<std::uint32_t>(std::min<std::uint64_t>(opened.opened.size, 0xFFFFFFFF));

  // Only a file above 4 MiB + 1 KiB grows the buffer; it is then skipped below, and the
  // larger block serves the rest of the run.
  if (size > static_cast<std::uint32_t>(work_capacity)) {
    work_buffer = grow_work_buffer(work_capacity, static_cast<std::int32_t>(size), work_buffer);
  }
  if (work_buffer == nullptr || size <= IMAGE_SIZE_FLOOR || size >= IMAGE_SIZE_LIMIT) {
    close_image_file(opened.file);
    return result;
  }

  // Every decision follows from the size; a file that yields fewer bytes than it promises
  // is skipped, so no byte left in the buffer by another file is ever looked at. A copier
  // header comes before the image, which then starts 512 bytes into the buffer.
  const std::uint32_t header = size & COPIER_HEADER_SIZE;
  const std::uint32_t image_length = size - header;
  // What tells the logo: the header and the image's first 512 bytes.
  const std::uint32_t head = header + std::min<std::uint32_t>(image_length, 512);
  const std::size_t got = read_image_file(opened.file, work_buffer, size);
  close_image_file(opened.file);
  const unsigned char* image = work_buffer + header;
  if (got >= head &&
      (image_length < GB_LOGO_OFFSET + sizeof GB_LOGO_BYTES || has_gb_logo(image) == 0)) {
    image_bytes_read += head;  // what tells it no image is all that counts as read of it
    print_message(stdout, "NOT IN .GB FORMAT --> %s\n", name);
    result.not_gb = true;
    return result;
  }
  image_bytes_read += got;
  if (got != size) {
    print_message(stderr, "Cannot read %s\n", name);
    result.unreadable = true;
    return result;
  }

  result.fingerprinted = true;
  result.crc = crc32_update(0, image, image_length - image_length % 1024);
  std::snprintf(result.crc_text, sizeof result.crc_text, "%08lx",
                static_cast<unsigned long>(result.crc));
  return result;
}

bool still_as_read(const char* path, const FileState& opened) {
  FileState now;
  switch (look_up_name(path, true, now)) {
    case NameHolds::kFile:
      return now == opened;
    case NameHolds::kDirectory:
    case NameHolds::kOther:
      return false;  // another entry has the name now
    case NameHolds::kNothing:
    case NameHolds::kLink:
    case NameHolds::kFailed:
      return true;  // gone: what comes next says so
  }
  return true;
}
