#include "identify/image_loader.h"

#ifdef _WIN32
#include <malloc.h>  // _aligned_malloc
#endif

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "console/messages.h"
#include "console/run_state.h"
#include "identify/crc32.h"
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

namespace {

// Reads `count` bytes into `into`; false when the file yields fewer, because it shrank
// since it was listed or a read failed.
bool read_fully(std::FILE* file, unsigned char* into, std::uint32_t count) {
  const std::size_t got = std::fread(into, 1, count, file);
  image_bytes_read += got;
  return got == count;
}

}  // namespace

Fingerprint fingerprint_file(const char* dir, const char* name, std::uint32_t size) {
  Fingerprint result{false, false, false, 0, {}, {}};
  // Kept from file to file, so that joining a path takes nothing from the heap once it has
  // room for the longest.
  static std::string path;
  try {
    join_path(path, dir, name);
  } catch (const std::bad_alloc&) {
    say_out_of_memory();
    return result;
  }
  const ImageFile opened = open_image_file(path.c_str());
  if (opened.outcome != ImageOpen::kOpened) {
    // What is no regular file by now (a name that became a FIFO since the listing) is
    // passed over as the listing passes one over.
    if (opened.outcome == ImageOpen::kFailed) {
      print_message(stderr, "Cannot open %s\n", name);
      result.unreadable = true;
    }
    return result;
  }
  std::FILE* file = opened.file;

  // Only a file above 4 MiB + 1 KiB grows the buffer; it is then skipped below, and the
  // larger block serves the rest of the run.
  if (size > static_cast<std::uint32_t>(work_capacity)) {
    work_buffer = grow_work_buffer(work_capacity, static_cast<std::int32_t>(size), work_buffer);
  }
  if (work_buffer == nullptr || size <= IMAGE_SIZE_FLOOR || size >= IMAGE_SIZE_LIMIT) {
    std::fclose(file);
    return result;
  }

  // Every decision follows from the listed size; a file that yields fewer bytes than it
  // promises is skipped, so no byte left in the buffer by another file is ever looked at.
  bool complete = read_fully(file, work_buffer, size < 512 ? size : 512);
  std::uint32_t image_length = size;
  if (complete && (size & COPIER_HEADER_SIZE) != 0) {
    // A copier header: the image's first bytes go over it at the start of the buffer.
    image_length = size - COPIER_HEADER_SIZE;
    complete = read_fully(file, work_buffer, image_length < 512 ? image_length : 512);
  }
  if (complete &&
      (image_length < GB_LOGO_OFFSET + sizeof GB_LOGO_BYTES || has_gb_logo(work_buffer) == 0)) {
    std::fclose(file);
    print_message(stdout, "NOT IN .GB FORMAT --> %s\n", name);
    result.not_gb = true;
    return result;
  }
  if (complete && image_length > 512) {
    complete = read_fully(file, work_buffer + 512, image_length - 512);
  }
  // A file written to, cut or grown while it was read holds other content than was read.
  complete = complete && state_of_open_file(file, result.state) && result.state == opened.opened;
  std::fclose(file);
  if (!complete) {
    print_message(stderr, "Cannot read %s\n", name);
    result.unreadable = true;
    return result;
  }

  result.fingerprinted = true;
  result.crc = crc32_update(0, work_buffer, image_length - image_length % 1024);
  std::snprintf(result.crc_text, sizeof result.crc_text, "%08lx",
                static_cast<unsigned long>(result.crc));
  return result;
}
