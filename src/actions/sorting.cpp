#include "actions/sorting.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "actions/move_record.h"
#include "console/messages.h"
#include "console/run_state.h"
#include "identify/image_loader.h"
#include "identify/known_roms.h"
#include "platform/entries.h"
#include "platform/files.h"
#include "platform/moves.h"
#include "platform/path.h"

int output_dir_attempted = 0;

namespace {

constexpr const char* OUTPUT_DIR = "gbren";

// Set once "Error creating gbren directory" is said: it explains every later failed move.
bool output_dir_failed = false;
// Set when this run created gbren: made before the first move's look-up, it goes again
// when every move's look-up found its file changed, so that no move was tried.
bool output_dir_created = false;
bool move_tried = false;

}  // namespace

namespace {

// The file's own name: what follows the separator the scan joined it to its folder by.
const char* own_name(const char* path) {
  return std::strrchr(path, PATH_SEPARATOR) + 1;
}

// Counts a known image that is in the folder or in gbren, whatever happens to its move.
void count_known(int row) {
  ++known_images;
  have_marks[row] = 1;
}

}  // namespace

void sort_matched_rom(const char* crc_text, const char* path, const FileState& read_state) {
  const int row = find_known_rom(crc_text, 0);
  if (row < 0) {
    if (!still_as_read(path, read_state)) {
      print_message(stderr, "Cannot read %s\n", own_name(path));
      return;
    }
    ++unknown_images;
    return;
  }
  bool move_wanted = list_mode == 0;
  if (move_wanted && output_dir_attempted == 0) {
    output_dir_attempted = 1;
    const DirectoryOutcome made = create_directory(OUTPUT_DIR);
    output_dir_created = made == DirectoryOutcome::kCreated;
    if (made == DirectoryOutcome::kFailed) {
      // Said once. This file stays where it is, yet its row is marked: it is in the folder.
      print_message(stdout, "Error creating gbren directory\n");
      output_dir_failed = true;
      move_wanted = false;
    }
  }
  std::string target;
  if (move_wanted) {
    // gbren and the record are had first, so that no step of theirs, and no wait for
    // another run's hold on the record, comes between the move's look-up and the move.
    hold_move_record();
    try {
      if (move_mode != 0) {
        join_path(target, OUTPUT_DIR, own_name(path));
      } else {
        join_path(target, OUTPUT_DIR, known_roms[row] + ROM_NAME_OFFSET);
        target += ".gb";
      }
    } catch (const std::bad_alloc&) {
      say_out_of_memory();  // the file stays where it is
      move_wanted = false;
    }
  }
  if (!move_wanted) {
    if (!still_as_read(path, read_state)) {
      print_message(stderr, "Cannot read %s\n", own_name(path));
      return;
    }
    count_known(row);
    return;
  }
  // The move looks the name up once more, right before it, and moves only the file read,
  // as it was read; its line goes into the record of moves, which an undo run reads.
  const MoveOutcome outcome = move_and_record(crc_text, path, target.c_str(), &read_state);
  move_tried = move_tried || outcome != MoveOutcome::kChanged;
  switch (outcome) {
    case MoveOutcome::kMoved:
      count_known(row);
      ++moved_files;
      break;
    case MoveOutcome::kChanged:
      print_message(stderr, "Cannot read %s\n", own_name(path));
      break;
    case MoveOutcome::kTargetExists:
      count_known(row);
      print_message(stdout, "File %s already exists (Original: %s)\n", target.c_str(), path);
      break;
    case MoveOutcome::kSourceIsLink:
      // A symbolic link stays: moving it would leave a link that points elsewhere or
      // nowhere, while the file it names is sorted in its own turn.
      if (!still_as_read(path, read_state)) {
        print_message(stderr, "Cannot read %s\n", own_name(path));
        break;
      }
      count_known(row);
      print_message(stderr, "Link not moved %s\n", path);
      break;
    case MoveOutcome::kFailed:
      count_known(row);
      if (!output_dir_failed) {
        print_message(stderr, "Cannot move %s\n", path);
      }
      break;
  }
}

void end_sorting() {
  end_move_record();
  if (output_dir_created && !move_tried) {
    remove_empty_directory(OUTPUT_DIR);  // only when empty: nothing of the user's goes
  }
}
