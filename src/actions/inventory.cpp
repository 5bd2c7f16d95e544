#include "actions/inventory.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

#include "actions/move_record.h"
#include "actions/rename_plan.h"
#include "actions/saves.h"
#include "console/summary.h"
#include "identify/known_roms.h"
#include "platform/listing.h"
#include "platform/path.h"

namespace {

// The statuses, in the order the summary counts them.
enum Status : unsigned char {
  kKnown,
  kCopy,
  kUnknown,
  kNotGb,
  kSize,
  kUnreadable,
  kLink,
  kSave,
  kOther,
  kStatusCount,
};

constexpr const char* STATUS_WORDS[kStatusCount] = {
    "known", "copy", "unknown", "not-gb", "size", "unreadable", "link", "save", "other"};

struct Entry {
  std::string name;
  bool in_gbren = false;
  EntryFound found = EntryFound::kOther;
  char crc_text[9] = {};
  int row = -1;        // of a known image, and of a save, its ROM's
  std::string rename;  // "gbren<sep><name>", or empty when it stays
  Status status = kOther;
};

std::vector<Entry> entries;
// The targets that the folder's entries so far would take in a rename run.
std::set<std::string> claimed;
// The saves those entries would take along: save name, the entry of its ROM, its target.
struct SaveTaken {
  std::size_t rom;
  std::string to;
};
std::unordered_map<std::string, SaveTaken> saves_taken;

// A name is taken for a rename when it is on disk or an earlier entry would take it.
Taken taken_in_inventory(const char* path) {
  return claimed.count(path) != 0 ? Taken::kTaken : taken_on_disk(path);
}

bool same_name(const std::string& name, const char* own) {
#ifdef _WIN32
  // Names that differ in letter case alone are one name there.
  return name.size() == std::strlen(own) && name_ends_with(name, own);
#else
  return name == own;
#endif
}

void plan_entry(Entry& entry) {
  static RenamePlan plan;
  plan_rename(entry.name, entry.row, false, false, taken_in_inventory, plan);
  if (plan.stays()) {
    return;
  }
  claimed.insert(plan.target);
  entry.rename = plan.target;
  for (const SaveMove& save : plan.saves) {
    claimed.insert(save.to);
    saves_taken[save.name] = {entries.size() - 1, save.to};
  }
}

// True for an entry named as an image is, whatever it holds but a folder or the like.
bool image_entry(const Entry& entry) {
  return entry.found != EntryFound::kSaveName && entry.found != EntryFound::kOther;
}

// The first image of the same folder that has the save `entry` as its own, or -1.
long owner_of_save(const Entry& entry, const std::unordered_map<std::string, std::size_t>& roms) {
  // "<stem>.sav" belongs to "<stem>.gb", "<stem>.gb.sav" to "<stem>.gb": the ROMs are found
  // by their names with ".gb" in small letters.
  const std::string base = entry.name.substr(0, entry.name.size() - 4);
  long owner = -1;
  for (const std::string& key : {base + ".gb", base}) {
    std::string lowered = key;
    if (lowered.size() >= 3 && name_ends_with(lowered, ".gb")) {
      lowered.replace(lowered.size() - 3, 3, ".gb");
    }
    const auto found = roms.find((entry.in_gbren ? "/" : "") + lowered);
    if (found != roms.end() && save_ending(entry.name, entries[found->second].name) != 0 &&
        (owner < 0 || found->second < static_cast<std::size_t>(owner))) {
      owner = static_cast<long>(found->second);
    }
  }
  return owner;
}

void settle_statuses() {
  // The known file of a dump: the first in gbren, else the first in the folder.
  std::vector<char> known(KNOWN_ROM_COUNT, 0);
  for (const bool gbren_first : {true, false}) {
    for (Entry& entry : entries) {
      if (entry.in_gbren == gbren_first && entry.found == EntryFound::kImage) {
        if (entry.row < 0) {
          entry.status = kUnknown;
        } else {
          entry.status = known[static_cast<std::size_t>(entry.row)] != 0 ? kCopy : kKnown;
          known[static_cast<std::size_t>(entry.row)] = 1;
        }
      }
    }
  }
  std::unordered_map<std::string, std::size_t> roms;  // by name, ".gb" in small letters
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& entry = entries[i];
    switch (entry.found) {
      case EntryFound::kImage:
        break;
      case EntryFound::kLink:
        entry.status = kLink;
        break;
      case EntryFound::kNotGb:
        entry.status = kNotGb;
        break;
      case EntryFound::kSize:
        entry.status = kSize;
        break;
      case EntryFound::kUnreadable:
        entry.status = kUnreadable;
        break;
      case EntryFound::kSaveName:
      case EntryFound::kOther:
        entry.status = kOther;
        break;
    }
    if (image_entry(entry)) {
      std::string key = (entry.in_gbren ? "/" : "") + entry.name;
      key.replace(key.size() - 3, 3, ".gb");
      roms.emplace(key, i);
    }
  }
  for (Entry& entry : entries) {
    if (entry.found != EntryFound::kSaveName) {
      continue;
    }
    const auto taken = entry.in_gbren ? saves_taken.end() : saves_taken.find(entry.name);
    const long owner = taken != saves_taken.end() ? static_cast<long>(taken->second.rom)
                                                  : owner_of_save(entry, roms);
    if (owner < 0) {
      continue;
    }
    entry.status = kSave;
    const Entry& rom = entries[static_cast<std::size_t>(owner)];
    entry.row = rom.status == kKnown || rom.status == kCopy ? rom.row : -1;
    if (taken != saves_taken.end()) {
      entry.rename = taken->second.to;
    }
  }
}

// "gbren<sep>" and the rest of `path` escaped; the separator is no byte of a name.
void append_in_gbren(std::string& line, const std::string& name) {
  line += OUTPUT_DIR;
  line += PATH_SEPARATOR;
  escape_name(line, name);
}

}  // namespace

bool own_file(bool in_gbren, const std::string& name) {
  // The reports and log of a run inside gbren (which the README suggests) are as much the
  // program's own as the folder's.
  for (const char* own : {"gbhave.txt", "gbmiss.txt", "gblog.txt"}) {
    if (same_name(name, own)) {
      return true;
    }
  }
  return same_name(name, in_gbren ? RECORD_NAME : OUTPUT_DIR);
}

void add_inventory_entry(bool in_gbren, const std::string& name, EntryFound found,
                         const char* crc_text) {
  Entry& entry = entries.emplace_back();
  entry.name = name;
  entry.in_gbren = in_gbren;
  entry.found = found;
  if (crc_text != nullptr) {
    std::memcpy(entry.crc_text, crc_text, 8);
  }
  if (found == EntryFound::kImage) {
    entry.row = find_known_rom(entry.crc_text, 0);
    if (entry.row >= 0 && !in_gbren) {
      plan_entry(entry);
    }
  }
}

void write_inventory() {
  settle_statuses();
  std::string table = "name\tcrc32\tstatus\tdump\trename\n";
  std::size_t counts[kStatusCount] = {};
  for (const Entry& entry : entries) {
    ++counts[entry.status];
    if (entry.in_gbren) {
      append_in_gbren(table, entry.name);
    } else {
      escape_name(table, entry.name);
    }
    table += '\t';
    table += entry.crc_text;
    table += '\t';
    table += STATUS_WORDS[entry.status];
    table += '\t';
    if (entry.row >= 0 &&
        (entry.status == kKnown || entry.status == kCopy || entry.status == kSave)) {
      escape_name(table, known_roms[entry.row] + ROM_NAME_OFFSET);
    }
    table += '\t';
    if (!entry.rename.empty()) {
      append_in_gbren(table, entry.rename.substr(std::strlen(OUTPUT_DIR) + 1));
    }
    table += '\n';
  }
  // One write: a table cut by a failing write is not looked at, as no message is.
  std::fwrite(table.data(), 1, table.size(), stdout);
  std::fflush(stdout);
  print_inventory_summary(counts, STATUS_WORDS, kStatusCount, counts[kKnown], KNOWN_ROM_COUNT);
}
