#include "actions/sorting.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actions/move_record.h"
#include "actions/saves.h"
#include "console/messages.h"
#include "console/run_state.h"
#include "identify/known_roms.h"
#include "platform/entries.h"
#include "platform/files.h"
#include "platform/moves.h"
#include "platform/path.h"
#include "platform/signal_hold.h"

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

// True unless the name `path` now names another file than the one read, or the file
// changed since `read_state` was taken at the end of its read: it was closed after its
// read, and another program may have replaced or written it since. A name that has gone
// (another run moved the file) leaves a move to say so.
bool still_as_read(const char* path, const FileState& read_state) {
  FileState now;
  return state_of_name(path, now) != NameState::kFound || now == read_state;
}

// The file's own name: what follows the separator the scan joined it to its folder by.
const char* own_name(const char* path) {
  return std::strrchr(path, PATH_SEPARATOR) + 1;
}

// Counts a known image that is in the folder or in gbren, whatever happens to its move.
void count_known(int row) {
  ++known_images;
  have_marks[row] = 1;
}

// A save and where it goes: "./<name>" and "gbren/<name it gets>".
struct SaveMove {
  std::string name;
  std::string from;
  std::string to;
};

// The saves of the ROM `path`, whose target is `target`, that go with it, in `moves`; false
// when the ROM must stay for them (said): a save that is a link, or whose target exists, a
// name that cannot be looked up, or a folder that cannot be listed for its saves (either
// might leave a save behind unsaid). Only a ROM whose own target is free looks at its saves:
// one whose target exists stays with them, by its own message. Throws std::bad_alloc.
bool saves_may_follow(const char* path, const std::string& target, std::vector<SaveMove>& moves) {
  static std::vector<std::string> saves;
  moves.clear();
  if (!take_saves_of(own_name(path), saves)) {
    print_message(stderr, "Cannot move %s\n", path);
    return false;
  }
  if (saves.empty()) {
    return true;
  }
  std::uint32_t length = 0;
  const NameHolds rom_there = name_holds(target.c_str(), length);
  if (rom_there == NameHolds::kFailed) {
    print_message(stderr, "Cannot move %s\n", path);  // it might move without its saves
    return false;
  }
  if (rom_there != NameHolds::kNothing) {
    for (const std::string& save : saves) {
      give_back_save(save);
    }
    return true;
  }
  bool follow = true;
  const std::string_view new_rom = own_name(target.c_str());
  for (const std::string& save : saves) {
    SaveMove move{save, {}, {}};
    join_path(move.from, ".", save);
    join_path(
        move.to, OUTPUT_DIR,
        move_mode != 0 ? save : save_new_name(save, save_ending(save, own_name(path)), new_rom));
    switch (name_holds(move.from.c_str(), length)) {
      case NameHolds::kFile: {
        const NameHolds there = name_holds(move.to.c_str(), length);
        if (there == NameHolds::kFailed) {
          print_message(stderr, "Cannot move %s\n", move.from.c_str());
          follow = false;
        } else if (there != NameHolds::kNothing) {
          print_message(stdout, "File %s already exists (Original: %s)\n", move.to.c_str(),
                        move.from.c_str());
          follow = false;
        }
        moves.push_back(std::move(move));
        break;
      }
      case NameHolds::kLink:
        print_message(stderr, "Link not moved %s\n", move.from.c_str());
        follow = false;
        give_back_save(save);
        break;
      case NameHolds::kFailed:  // what it is cannot be told: its ROM stays with it
        print_message(stderr, "Cannot move %s\n", move.from.c_str());
        follow = false;
        give_back_save(save);
        break;
      default:  // gone, or no regular file: no save
        give_back_save(save);
        break;
    }
  }
  if (!follow) {
    for (const SaveMove& move : moves) {
      give_back_save(move.name);
    }
  }
  return follow;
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
        recording ? move_and_record(SAVE_LINE_TAG, move.from.c_str(), move.to.c_str(), nullptr)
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

}  // namespace

void sort_matched_rom(const char* crc_text, const char* path, const FileState& read_state) {
  const int row = find_known_rom(crc_text, 0);
  if (row < 0) {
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
  static std::vector<SaveMove> saves;
  if (move_wanted) {
    try {
      move_wanted = saves_may_follow(path, target, saves);
    } catch (const std::bad_alloc&) {
      say_out_of_memory();  // the file stays where it is, with its saves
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
  // as it was read; its line goes into the record of moves, which an undo run reads. Its
  // saves follow within the same hold of the signals: a ROM and its saves move together.
  const SignalHold hold;
  const std::size_t recorded = recorded_moves;
  const MoveOutcome outcome = move_and_record(crc_text, path, target.c_str(), &read_state);
  move_tried = move_tried || outcome != MoveOutcome::kChanged;
  if (outcome != MoveOutcome::kMoved) {
    for (const SaveMove& save : saves) {
      give_back_save(save.name);
    }
  }
  switch (outcome) {
    case MoveOutcome::kMoved:
      count_known(row);
      ++moved_files;
      move_saves(saves, recorded_moves != recorded);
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
