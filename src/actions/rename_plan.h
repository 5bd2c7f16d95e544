// What a rename or move run does with one known ROM of the folder: the name it gets in
// gbren, whether it stays and why, and the saves that go with it. Made by one function that
// the sorting step acts on and the inventory prints, so that the two never differ.
#ifndef CARTWISE_ACTIONS_RENAME_PLAN_H_
#define CARTWISE_ACTIONS_RENAME_PLAN_H_

#include <string>
#include <string_view>
#include <vector>

/// A save that goes with its ROM: its own name, the name it gets, "./<name>" and
/// "gbren/<name it gets>".
struct SaveMove {
  std::string name;
  std::string new_name;
  std::string from;
  std::string to;
};

/// What keeps a ROM where it is, with its saves: a save that is a symbolic link, a save
/// whose target `to` is taken, or something that cannot be looked up or listed (a save's
/// name, its target, the ROM's target, or the folder for its saves), which might leave a
/// save behind unsaid. `from` is the save's path, empty for what is the ROM's own.
struct SaveBlock {
  enum class Why { kLink, kTaken, kUnknown } why = Why::kTaken;
  std::string from;
  std::string to;
};

struct RenamePlan {
  std::string target;             // "gbren/<dump name>.gb", or in a move run "gbren/<name>"
  std::string new_name;           // the target's name in gbren
  bool target_taken = false;      // the target exists: the ROM stays, its saves with it
                                  // (its own message); a target that cannot be looked up
                                  // is a block
  std::vector<SaveMove> saves;    // what goes with the ROM when it moves, in order
  std::vector<SaveBlock> blocks;  // the saves that keep it, in order: it stays, with all of them
  /// True when the ROM stays where it is.
  bool stays() const { return target_taken || !blocks.empty(); }
};

/// Whether the path "gbren/<name>" is taken for a move.
enum class Taken { kFree, kTaken, kUnknown };
using NameTaken = Taken (*)(const char* path);

/// Whether the name `path` holds anything: what the runs that move count as taken; kUnknown
/// when it cannot be looked up.
Taken taken_on_disk(const char* path);

/// Plans the move of the known ROM `name` of the folder, of table row `row`: its target
/// ("gbren/<name>" when `keep_names`, else "gbren/<row name>.gb"), whether `taken` says it
/// is taken, and, when it is free, its saves (take_saves_of()): each regular file goes with
/// it to its new name (save_new_name(), or its own name when `keep_names`), unless its
/// target is taken; a save that is a link, or whose target is taken, keeps the ROM and all
/// its saves where they are. The saves of a ROM that stays are given back; those in
/// `plan.saves` stay taken, for the caller to give back when the move fails. With
/// `moving` (the caller moves the ROM next, by a move that refuses a taken target itself and
/// says so), the ROM's own target is looked at only for its saves' sake: a ROM without
/// saves costs no look-up beyond its move's, and its `target_taken` stays false. Throws
/// std::bad_alloc, having given back what it took.
void plan_rename(std::string_view name, int row, bool keep_names, bool moving, NameTaken taken,
                 RenamePlan& plan);

/// Gives back the saves in `plan.saves`, when their ROM did not move after all.
void give_back_saves(const RenamePlan& plan);

#endif  // CARTWISE_ACTIONS_RENAME_PLAN_H_
