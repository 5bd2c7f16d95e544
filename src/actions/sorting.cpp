#include "actions/sorting.h"

#include <cstdio>
#include <new>
#include <string>

#include "identify/known_roms.h"
#include "platform/platform.h"
#include "run/messages.h"
#include "run/progress.h"
#include "run/run_flags.h"

int output_dir_attempted = 0;

namespace {

constexpr const char* OUTPUT_DIR = "gbren";

// Set once "Error creating gbren directory" is said: it explains every later failed move.
bool output_dir_failed = false;

}  // namespace

void sort_matched_rom(const char* crc_text, const char* path) {
  const int row = find_known_rom(crc_text, 0);
  if (row < 0) {
    ++unknown_images;
    return;
  }
  ++known_images;
  bool move_wanted = list_mode == 0;
  if (output_dir_attempted == 0) {
    output_dir_attempted = 1;
    if (move_wanted && !create_directory(OUTPUT_DIR) && last_error() != ERROR_ALREADY_EXISTS &&
        last_error() != 0) {
      // Said once. This file stays where it is, yet its row is marked: it is in the folder.
      print_message(stdout, "Error creating gbren directory\n");
      output_dir_failed = true;
      move_wanted = false;
    }
  }
  // Whatever happens to the move, the file is in the folder or in gbren: its row is marked.
  have_marks[row] = 1;
  if (!move_wanted) {
    return;
  }
  std::string target;
  try {
    // path is "." and the separator, then the name: the name starts at its third byte.
    target = std::string(OUTPUT_DIR) + PATH_SEPARATOR;
    if (move_mode != 0) {
      target += path + 2;
    } else {
      target += known_roms[row] + ROM_NAME_OFFSET;
      target += ".gb";
    }
  } catch (const std::bad_alloc&) {
    print_message(stderr, "Out of Temp Storage\n");  // the file stays where it is
    return;
  }
  if (move_file(path, target.c_str())) {
    ++moved_files;
    return;
  }
  if (last_error() == ERROR_ALREADY_EXISTS) {
    print_message(stdout, "File %s already exists (Original: %s)\n", target.c_str(), path);
  } else if (last_error() == ERROR_LINK_NOT_MOVED) {
    // A symbolic link stays: moving it would leave a link that points elsewhere or nowhere,
    // while the file it names is sorted in its own turn.
    print_message(stderr, "Link not moved %s\n", path);
  } else if (!output_dir_failed) {
    print_message(stderr, "Cannot move %s\n", path);
  }
}
