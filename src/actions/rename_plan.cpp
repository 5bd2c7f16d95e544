#include "actions/rename_plan.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "actions/saves.h"
#include "identify/known_roms.h"
#include "platform/entries.h"
#include "platform/path.h"

namespace {

// The file's own name: what follows the separator the scan joined it to its folder by.
const char* own_name(const char* path) {
  const char* separator = std::strrchr(path, PATH_SEPARATOR);
  return separator == nullptr ? path : separator + 1;
}

// Gives back the saves a plan took when its ROM stays.
void give_back(const RenamePlan& plan) {
  for (const SaveMove& save : plan.saves) {
    give_back_save(save.name);
  }
}

// Looks at each save of `saves`: a regular file goes along unless its target is taken, a
// link blocks, anything else is no save. Given back: all but what goes along.
void plan_saves(const char* path, bool keep_names, NameTaken taken,
                const std::vector<std::string>& saves, RenamePlan& plan) {
  const std::string_view new_rom = own_name(plan.target.c_str());
  std::size_t next = 0;
  try {
    for (; next < saves.size(); ++next) {
      const std::string& save = saves[next];
      SaveMove move{save, {}, {}};
      join_path(move.from, ".", save);
      join_path(
          move.to, OUTPUT_DIR,
          keep_names ? save : save_new_name(save, save_ending(save, own_name(path)), new_rom));
      std::uint32_t length = 0;
      switch (name_holds(move.from.c_str(), length)) {
        case NameHolds::kFile:
          if (taken(move.to.c_str())) {
            plan.blocks.push_back({false, move.from, move.to});
          }
          plan.saves.push_back(std::move(move));
          break;
        case NameHolds::kLink:
          plan.blocks.push_back({true, move.from, {}});
          give_back_save(save);
          break;
        default:  // gone, or no regular file: no save
          give_back_save(save);
          break;
      }
    }
  } catch (...) {
    give_back(plan);
    for (; next < saves.size(); ++next) {
      give_back_save(saves[next]);
    }
    plan.saves.clear();
    throw;
  }
  if (!plan.blocks.empty()) {
    give_back(plan);
    plan.saves.clear();
  }
}

}  // namespace

bool taken_on_disk(const char* path) {
  std::uint32_t length = 0;
  return name_holds(path, length) != NameHolds::kNothing;
}

void plan_rename(const char* path, int row, bool keep_names, NameTaken taken, RenamePlan& plan) {
  plan.target_taken = false;
  plan.saves.clear();
  plan.blocks.clear();
  if (keep_names) {
    join_path(plan.target, OUTPUT_DIR, own_name(path));
  } else {
    join_path(plan.target, OUTPUT_DIR, known_roms[row] + ROM_NAME_OFFSET);
    plan.target += ".gb";
  }
  static std::vector<std::string> saves;
  take_saves_of(own_name(path), saves);
  // Only a ROM whose own target is free looks at its saves: one whose target is taken stays
  // with them.
  plan.target_taken = taken(plan.target.c_str());
  if (plan.target_taken) {
    for (const std::string& save : saves) {
      give_back_save(save);
    }
    return;
  }
  plan_saves(path, keep_names, taken, saves, plan);
}
