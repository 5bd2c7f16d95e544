#include "actions/rename_plan.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "actions/move_record.h"
#include "actions/saves.h"
#include "identify/known_roms.h"
#include "platform/entries.h"
#include "platform/path.h"

namespace {

// Looks at each save of `saves`: a regular file goes along unless its target is taken, a
// link blocks, anything else is no save. Given back: all but what goes along.
void plan_saves(std::string_view name, bool keep_names, NameTaken taken,
                const std::vector<std::string>& saves, RenamePlan& plan) {
  std::size_t next = 0;
  try {
    for (; next < saves.size(); ++next) {
      const std::string& save = saves[next];
      SaveMove move{save,
                    keep_names ? save : save_new_name(save, save_ending(save, name), plan.new_name),
                    {},
                    {}};
      join_path(move.from, ".", save);
      join_path(move.to, OUTPUT_DIR, move.new_name);
      FileState state;
      switch (look_up_name(move.from.c_str(), false, state)) {
        case NameHolds::kFile:
          switch (taken(move.to.c_str())) {
            case Taken::kFree:
              break;
            case Taken::kTaken:
              plan.blocks.push_back({SaveBlock::Why::kTaken, move.from, move.to});
              break;
            case Taken::kUnknown:
              plan.blocks.push_back({SaveBlock::Why::kUnknown, move.from, move.to});
              break;
          }
          plan.saves.push_back(std::move(move));
          break;
        case NameHolds::kLink:
          plan.blocks.push_back({SaveBlock::Why::kLink, move.from, {}});
          give_back_save(save);
          break;
        case NameHolds::kFailed:  // what it is cannot be told: its ROM stays with it
          plan.blocks.push_back({SaveBlock::Why::kUnknown, move.from, {}});
          give_back_save(save);
          break;
        default:  // gone, or no regular file: no save
          give_back_save(save);
          break;
      }
    }
  } catch (...) {
    give_back_saves(plan);
    for (; next < saves.size(); ++next) {
      give_back_save(saves[next]);
    }
    plan.saves.clear();
    throw;
  }
  if (!plan.blocks.empty()) {
    give_back_saves(plan);
    plan.saves.clear();
  }
}

}  // namespace

void give_back_saves(const RenamePlan& plan) {
  for (const SaveMove& save : plan.saves) {
    give_back_save(save.name);
  }
}

Taken taken_on_disk(const char* path) {
  FileState state;
  switch (look_up_name(path, false, state)) {
    case NameHolds::kNothing:
      return Taken::kFree;
    case NameHolds::kFailed:
      return Taken::kUnknown;
    default:
      return Taken::kTaken;
  }
}

void plan_rename(std::string_view name, int row, bool keep_names, bool moving, NameTaken taken,
                 RenamePlan& plan) {
  plan.target_taken = false;
  plan.saves.clear();
  plan.blocks.clear();
  if (keep_names) {
    plan.new_name.assign(name);
  } else {
    plan.new_name.assign(known_roms[row] + ROM_NAME_OFFSET).append(".gb");
  }
  join_path(plan.target, OUTPUT_DIR, plan.new_name);
  static std::vector<std::string> saves;
  if (!take_saves_of(name, saves)) {
    plan.blocks.push_back({SaveBlock::Why::kUnknown, {}, {}});  // its saves cannot be told
    return;
  }
  if (moving && saves.empty()) {
    return;  // the move itself tells a taken target
  }
  // Only a ROM whose own target is free looks at its saves: one whose target is taken stays
  // with them.
  switch (taken(plan.target.c_str())) {
    case Taken::kFree:
      break;
    case Taken::kTaken:
      plan.target_taken = true;
      break;
    case Taken::kUnknown:
      if (!saves.empty()) {
        plan.blocks.push_back({SaveBlock::Why::kUnknown, {}, {}});  // it might go without them
      }
      break;
  }
  if (plan.target_taken || !plan.blocks.empty()) {
    for (const std::string& save : saves) {
      give_back_save(save);
    }
    return;
  }
  plan_saves(name, keep_names, taken, saves, plan);
}
