#include "actions/sorting.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "actions/move_record.h"
#include "console/messages.h"
#include "console/run_state.h"
#include "identify/known_roms.h"
#include "platform/files.h"
#include "platform/moves.h"
#include "platform/path.h"

int output_dir_attempted = 0;

namespace {

constexpr const char* OUTPUT_DIR = "gbren";

// Set once "Error creating gbren directory" is said: it explains every later failed move.
bool output_dir_failed = false;

}  // namespace

void sort_matched_rom(const char* crc_text, const char* path, const FileState& read_state) {
  const int row = find_known_rom(crc_text, 0);
  if (row < 0) {
    ++unknown_images;
    return;
  }
  bool move_wanted = list_mode == 0;
  if (move_wanted) {
    // Before the look-up below, so that a wait for another run's hold on the record comes
    // before it, not between it and the move.
    hold_move_record();
  }
  // The file read is still the one the name names, with the content read: it was closed
  // after its read, and another program may have replaced or written it since. A name that
  // has gone (another run moved the file) leaves the move to say so.
  FileState now;
  if (state_of_name(path, now) == NameState::kFound && !(now == read_state)) {
    print_message(stderr, "Cannot read %s\n", std::strrchr(path, PATH_SEPARATOR) + 1);
    return;
  }
  ++known_images;
  if (output_dir_attempted == 0) {
    output_dir_attempted = 1;
    if (move_wanted && create_directory(OUTPUT_DIR) == DirectoryOutcome::kFailed) {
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
    // The file's own name: what follows the separator the scan joined it to its folder by.
    const char* name = std::strrchr(path, PATH_SEPARATOR) + 1;
    if (move_mode != 0) {
      join_path(target, OUTPUT_DIR, name);
    } else {
      join_path(target, OUTPUT_DIR, known_roms[row] + ROM_NAME_OFFSET);
      target += ".gb";
    }
  } catch (const std::bad_alloc&) {
    say_out_of_memory();  // the file stays where it is
    return;
  }
  // The move and its line in the record of moves, which an undo run reads.
  switch (move_and_record(crc_text, path, target.c_str())) {
    case MoveOutcome::kMoved:
      ++moved_files;
      break;
    case MoveOutcome::kTargetExists:
      print_message(stdout, "File %s already exists (Original: %s)\n", target.c_str(), path);
      break;
    case MoveOutcome::kSourceIsLink:
      // A symbolic link stays: moving it would leave a link that points elsewhere or
      // nowhere, while the file it names is sorted in its own turn.
      print_message(stderr, "Link not moved %s\n", path);
      break;
    case MoveOutcome::kFailed:
      if (!output_dir_failed) {
        print_message(stderr, "Cannot move %s\n", path);
      }
      break;
  }
}
