#include "actions/saves.h"

#include <set>
#include <unordered_map>

#include "platform/listing.h"

namespace {

constexpr std::string_view ENDINGS[] = {".sav", ".srm", ".rtc"};

bool ends_in(std::string_view name, std::string_view ending) {
  return name_ends_with(std::string(name), std::string(ending));
}

// The folder's save names by what stands before their ending, listed once, and those taken.
bool listed = false;
std::unordered_map<std::string, std::vector<std::string>> by_base;
std::set<std::string> taken;

// False when the folder cannot be read to its end, or its names not kept for want of memory
// (std::bad_alloc): then nothing is kept, and the next call lists it again.
bool list_saves() {
  std::vector<std::string> names;
  std::vector<Listed> kinds;
  if (!list_directory(".", "", names, kinds)) {
    return false;
  }
  std::unordered_map<std::string, std::vector<std::string>> found;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (kinds[i] != Listed::kRefused && save_name(names[i])) {
      found[names[i].substr(0, names[i].size() - 4)].push_back(names[i]);
    }
  }
  by_base.swap(found);
  listed = true;
  return true;
}

}  // namespace

bool save_name(std::string_view name) {
  for (const std::string_view ending : ENDINGS) {
    if (name.size() > ending.size() && ends_in(name, ending)) {
      return true;
    }
  }
  return false;
}

std::size_t save_ending(std::string_view save, std::string_view rom) {
  if (rom.size() <= 3 || !ends_in(rom, ".gb") || !save_name(save)) {
    return 0;
  }
  const std::string_view stem = rom.substr(0, rom.size() - 3);
  if (save.size() == stem.size() + 4 && save.substr(0, stem.size()) == stem) {
    return 4;
  }
  if (save.size() == rom.size() + 4 && save.substr(0, rom.size()) == rom && ends_in(save, ".sav")) {
    return 7;
  }
  return 0;
}

std::string save_new_name(std::string_view save, std::size_t ending, std::string_view new_rom) {
  std::string name(new_rom.substr(0, new_rom.size() - 3));
  if (ending == 7) {
    name += new_rom.substr(new_rom.size() - 3);  // the new name's ".gb"
    name += save.substr(save.size() - 4);
  } else {
    name += save.substr(save.size() - ending);
  }
  return name;
}

bool take_saves_of(std::string_view rom, std::vector<std::string>& saves) {
  saves.clear();
  if (!listed && !list_saves()) {
    return false;
  }
  // "<stem>.sav" is listed under "<stem>", "<stem>.gb.sav" under "<stem>.gb", the ROM's name.
  for (const std::string_view base : {rom.substr(0, rom.size() - 3), rom}) {
    const auto found = by_base.find(std::string(base));
    if (found == by_base.end()) {
      continue;
    }
    for (const std::string& save : found->second) {
      if (save_ending(save, rom) != 0 && taken.insert(save).second) {
        saves.push_back(save);
      }
    }
  }
  return true;
}

void give_back_save(const std::string& save) {
  taken.erase(save);
}
