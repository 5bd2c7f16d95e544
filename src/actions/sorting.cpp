#include "actions/sorting.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "actions/move_record.h"
#include "actions/rename_plan.h"
#include "console/messages.h"
#include "console/run_state.h"
#include "identify/image_loader.h"
#include "identify/known_roms.h"
#include "platform/entries.h"
#include "platform/files.h"
#include "platform/moves.h"
#include "platform/signal_hold.h"

int output_dir_attempted = 0;

namespace {

// Set once "Error creating gbren directory" is said: it explains every later failed move.
bool output_dir_failed = false;
// Set when this run created gbren: made before the first move's look-up, it goes again
// when every move's look-up found its file changed, so that no move was tried.
bool output_dir_created = false;
bool move_tried = false;

// Counts a known image that is in the folder or in gbren, whatever happens to its move.
void count_known(int row) {
  ++known_images;
  have_marks[row] = 1;
}

// Moves the saves of a ROM that has just moved, each recorded on a line of its own after
// the ROM's while `recording`: once the ROM's line or a save's could not be written (said),
// the saves after it move without lines, which would follow no line of their ROM, and an
// undo would put them back without it. What another program took meanwhile stays where it
// is, said.
void move_saves(const std::vector<SaveMove>& moves, bool recording) {
  for (const SaveMove& move : moves) {
    const std::size_t recorded = recorded_moves;
    const MoveOutcome outcome =
        recording ? move_and_record(SAVE_LINE_TAG,
                                    {move.from.c_str(), move.name, move.to.c_str(), move.new_name},
                                    nullptr)
                  : move_file(move.from.c_str(), move.to.c_str(), nullptr);
    recording = recording && (outcome != MoveOutcome::kMoved || recorded_moves != recorded);
    switch (outcome) {
      case MoveOutcome::kMoved:
        ++moved_saves;
        break;
      case MoveOutcome::kTargetExists:
        print_message(stdout, "File %s already exists (Original: %s)\n", move.to.c_str(),
                      move.from.c_str());
        break;
      case MoveOutcome::kSourceIsLink:
        print_message(stderr, "Link not moved %s\n", move.from.c_str());
        break;
      case MoveOutcome::kChanged:
      case MoveOutcome::kFailed:
        print_message(stderr, "Cannot move %s\n", move.from.c_str());
        break;
    }
  }
}

// What the move of the file `path`, read in `read_state`, to a target known to be taken
// comes to, told without trying it: the move's own checks, in its order (a link stays, a
// file changed since its read is not the one read, a name gone cannot be moved).
MoveOutcome move_to_a_taken_target(const char* path, const FileState& read_state) {
  FileState now;
  switch (look_up_name(path, false, now)) {
    case NameHolds::kLink:
      return MoveOutcome::kSourceIsLink;
    case NameHolds::kFile:
    case NameHolds::kDirectory:
    case NameHolds::kOther:
      return now == read_state ? MoveOutcome::kTargetExists : MoveOutcome::kChanged;
    case NameHolds::kNothing:
    case NameHolds::kFailed:
      break;
  }
  return MoveOutcome::kFailed;
}

}  // namespace

void sort_matched_rom(const char* crc_text, const char* path, const char* name,
                      const FileState& read_state) {
  const int row = find_known_rom(crc_text, 0);
  if (row < 0) {
    if (!still_as_read(path, read_state)) {
      print_message(stderr, "Cannot read %s\n", name);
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
  static RenamePlan plan;
  if (move_wanted) {
    // gbren and the record are had first, so that no step of theirs, and no wait for
    // another run's hold on the record, comes between the move's look-up and the move.
    hold_move_record();
    try {
      plan_rename(name, row, move_mode != 0, true, taken_on_disk, plan);
    } catch (const std::bad_alloc&) {
      say_out_of_memory();  // the file stays where it is, with its saves
      move_wanted = false;
    }
  }
  if (move_wanted) {
    // A target taken is said as the move says it, below.
    for (const SaveBlock& block : plan.blocks) {
      switch (block.why) {
        case SaveBlock::Why::kLink:
          print_message(stderr, "Link not moved %s\n", block.from.c_str());
          break;
        case SaveBlock::Why::kTaken:
          print_message(stdout, "File %s already exists (Original: %s)\n", block.to.c_str(),
                        block.from.c_str());
          break;
        case SaveBlock::Why::kUnknown:
          print_message(stderr, "Cannot move %s\n", block.from.empty() ? path : block.from.c_str());
          break;
      }
    }
    move_wanted = plan.blocks.empty();
  }
  if (!move_wanted) {
    if (!still_as_read(path, read_state)) {
      print_message(stderr, "Cannot read %s\n", name);
      return;
    }
    count_known(row);
    return;
  }
  // The move looks the name up once more, right before it, and moves only the file read,
  // as it was read; its line goes into the record of moves, which an undo run reads. Its
  // saves follow within the same hold of the signals: a ROM and its saves move together.
  const SignalHold hold;
  const std::string& target = plan.target;
  const std::vector<SaveMove>& saves = plan.saves;
  const std::size_t recorded = recorded_moves;
  // A ROM whose target was taken when its saves were looked at stays with them, also when
  // the target is freed meanwhile (another run's reservation given up): moved then, it
  // would leave them behind unsaid.
  const MoveOutcome outcome =
      plan.target_taken
          ? move_to_a_taken_target(path, read_state)
          : move_and_record(crc_text, {path, name, target.c_str(), plan.new_name}, &read_state);
  move_tried = move_tried || outcome != MoveOutcome::kChanged;
  if (outcome != MoveOutcome::kMoved) {
    give_back_saves(plan);
  }
  switch (outcome) {
    case MoveOutcome::kMoved:
      count_known(row);
      ++moved_files;
      move_saves(saves, recorded_moves != recorded);
      break;
    case MoveOutcome::kChanged:
      print_message(stderr, "Cannot read %s\n", name);
      break;
    case MoveOutcome::kTargetExists:
      count_known(row);
      print_message(stdout, "File %s already exists (Original: %s)\n", target.c_str(), path);
      break;
    case MoveOutcome::kSourceIsLink:
      // A symbolic link stays: moving it would leave a link that points elsewhere or
      // nowhere, while the file it names is sorted in its own turn.
      if (!still_as_read(path, read_state)) {
        print_message(stderr, "Cannot read %s\n", name);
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
