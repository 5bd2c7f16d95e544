#include "actions/sorting.h"

#include <cstdio>
#include <string>

#include "identify/known_roms.h"
#include "platform/platform.h"
#include "run/run_flags.h"

int output_dir_attempted = 0;

namespace {

constexpr const char* OUTPUT_DIR = "gbren";

}  // namespace

void sort_matched_rom(const char* crc_text, const char* path) {
  const int row = find_known_rom(crc_text, 0);
  if (row < 0) {
    return;
  }
  bool move_wanted = list_mode == 0;
  if (output_dir_attempted == 0) {
    output_dir_attempted = 1;
    if (move_wanted && !create_directory(OUTPUT_DIR) && last_error() != ERROR_ALREADY_EXISTS &&
        last_error() != 0) {
      // Said once. This file stays where it is, yet its row is marked: it is in the folder.
      std::puts("Error creating gbren directory");
      move_wanted = false;
    }
  }
  if (move_wanted) {
    // path is "." and the separator, then the name: the name starts at its third byte.
    std::string target = std::string(OUTPUT_DIR) + PATH_SEPARATOR;
    if (move_mode != 0) {
      target += path + 2;
    } else {
      target += known_roms[row] + ROM_NAME_OFFSET;
      target += ".gb";
    }
    if (!move_file(path, target.c_str()) && last_error() == ERROR_ALREADY_EXISTS) {
      std::printf("File %s already exists (Original: %s)\n", target.c_str(), path);
    }
  }
  have_marks[row] = 1;
}
