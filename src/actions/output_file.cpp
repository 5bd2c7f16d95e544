#include "actions/output_file.h"

#include <string>

#include "platform/platform.h"

std::FILE* open_output_file(const char* name, const char* mode) {
  std::FILE* file = std::fopen(name, mode);
  if (file != nullptr) {
    return file;
  }
  const std::string directory = fallback_directory();
  if (directory.empty()) {
    return nullptr;
  }
  return std::fopen((directory + PATH_SEPARATOR + name).c_str(), mode);
}

bool close_output_file(std::FILE* file) {
  const bool written = std::ferror(file) == 0;
  return std::fclose(file) == 0 && written;
}

void report_write_failure(const char* name) {
  std::fprintf(stderr, "Cannot write %s\n", name);
}
