// A ROM's save files, which rename and move runs take along into gbren and an undo run puts
// back: which names of the folder are a ROM's saves, and the names they get.
//
// The saves of "<stem>.gb" (".gb" in any letter case) are the regular files of the folder
// named "<stem>" followed by ".sav", ".srm" or ".rtc", and "<stem>.gb" followed by ".sav",
// each ending in any letter case: what emulators look for beside a ROM.
#ifndef CARTWISE_ACTIONS_SAVES_H_
#define CARTWISE_ACTIONS_SAVES_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// The length of the ending that `save` keeps when it goes with the ROM named `rom`: 4 for
/// "<stem>.sav" (".srm", ".rtc"), 7 for "<stem>.gb.sav" (the ".gb" spelled as in `rom`);
/// 0 when `save` is no save of `rom`. Names are compared byte for byte but the endings.
std::size_t save_ending(std::string_view save, std::string_view rom);

/// True when `name` is a save of some ROM: it ends in ".sav", ".srm" or ".rtc".
bool save_name(std::string_view name);

/// The name a save gets beside its ROM's new name `new_rom` (which ends in ".gb"): the new
/// name's stem and the save's own ending, letter case kept ("<dump name>.SRM",
/// "<dump name>.gb.sav"). `ending` is what save_ending() gave.
std::string save_new_name(std::string_view save, std::size_t ending, std::string_view new_rom);

/// Puts in `saves` the names of the folder "." that are saves of the ROM named `rom` and
/// that no earlier call took: the first call lists the folder (those after reuse that
/// listing), and each name given is taken, so that a save that fits two ROMs goes with the
/// first. Nothing is looked up. False, with nothing taken, when the folder cannot be read to
/// its end: which saves the ROM has is not known, and the next call lists it again. Throws
/// std::bad_alloc.
bool take_saves_of(std::string_view rom, std::vector<std::string>& saves);

/// Gives back a name that take_saves_of() took, when its ROM did not move after all.
void give_back_save(const std::string& save);

#endif  // CARTWISE_ACTIONS_SAVES_H_
