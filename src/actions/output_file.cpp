/*
 * Tries an output file under its plain name, then in the fallback directory, and keeps the path
 * that worked for output_file_path().
 */
#include "actions/output_file.h"

#include <new>
#include <string>

#include "console/messages.h"
#include "platform/files.h"
#include "platform/path.h"

namespace {

// The path of the file that open_output_file() opened last, and the last fallback path it
// opened.
const char* opened_path = nullptr;
std::string opened_fallback;

}  // namespace

std::string fallback_path(const char* name) {
  const std::string dir = fallback_directory();
  std::string path;
  if (!dir.empty()) {
    join_path(path, dir, name);
  }
  return path;
}

std::FILE* open_output_file(const char* name) {
  std::FILE* file = open_plain_file(name);
  if (file != nullptr) {
    // Keeps the caller's pointer, not a copy: the text of `name` must outlive its use through
    // output_file_path().
    opened_path = name;
    return file;
  }
  try {
    std::string path = fallback_path(name);
    file = path.empty() ? nullptr : open_plain_file(path.c_str());
    if (file != nullptr) {
      opened_fallback = std::move(path);  // takes the text over: no allocation
      opened_path = opened_fallback.c_str();
    }
    return file;
  } catch (const std::bad_alloc&) {
    say_out_of_memory();
    return nullptr;
  }
}

const char* output_file_path() {
  return opened_path;
}

bool close_output_file(std::FILE* file) {
  // Read before fclose(), after which the stream may not be touched. fclose() stands first in the
  // return so that a failed write still closes the file.
  const bool written = std::ferror(file) == 0;
  return std::fclose(file) == 0 && written;
}

void report_write_failure(const char* name) {
  print_message(stderr, "Cannot write %s\n", name);
}
