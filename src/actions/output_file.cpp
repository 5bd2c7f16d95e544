#include "actions/output_file.h"

#include <new>
#include <string>

#include "platform/platform.h"

std::string fallback_path(const char* name) {
  std::string path = fallback_directory();
  if (!path.empty()) {
    path.append(1, PATH_SEPARATOR).append(name);
  }
  return path;
}

std::FILE* open_output_file(const char* name) {
  std::FILE* file = open_plain_file(name);
  if (file != nullptr) {
    return file;
  }
  try {
    const std::string path = fallback_path(name);
    return path.empty() ? nullptr : open_plain_file(path.c_str());
  } catch (const std::bad_alloc&) {
    std::fputs("Out of Temp Storage\n", stderr);
    return nullptr;
  }
}

bool close_output_file(std::FILE* file) {
  const bool written = std::ferror(file) == 0;
  return std::fclose(file) == 0 && written;
}

void report_write_failure(const char* name) {
  std::fprintf(stderr, "Cannot write %s\n", name);
}
