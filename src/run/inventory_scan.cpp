#include "run/inventory_scan.h"

#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "actions/inventory.h"
#include "actions/move_record.h"
#include "actions/rename_plan.h"
#include "actions/saves.h"
#include "console/messages.h"
#include "console/progress.h"
#include "identify/image_loader.h"
#include "platform/directory_finder.h"
#include "platform/entries.h"
#include "platform/path.h"

namespace {

// What the entry `path` named "*.gb" that is a file holds, read as a list run reads it.
EntryFound look_at_image(const char* path, const std::string& name,
                         std::optional<std::uint32_t> listed_size, Fingerprint& found) {
  found = fingerprint_file(path, name.c_str(), listed_size);
  if (found.fingerprinted) {
    // The one look-up after the read, as a list run's: the file read, as it was opened. The
    // listing follows links; a link is fingerprinted, never counted for its dump.
    FileState now;
    switch (look_up_name(path, false, now)) {
      case NameHolds::kFile:
        if (now == found.state) {
          return EntryFound::kImage;
        }
        break;
      case NameHolds::kLink:
        if (still_as_read(path, found.state)) {
          return EntryFound::kLink;
        }
        break;
      default:  // gone since, or it cannot be looked at
        break;
    }
    print_message(stderr, "Cannot read %s\n", name.c_str());
    return EntryFound::kUnreadable;
  }
  if (found.unreadable) {
    return EntryFound::kUnreadable;
  }
  if (found.not_gb) {
    return EntryFound::kNotGb;
  }
  const std::uint64_t size = listed_size ? *listed_size : found.state.size;
  if (size <= IMAGE_SIZE_FLOOR || size >= IMAGE_SIZE_LIMIT) {
    return EntryFound::kSize;
  }
  // No memory for its path (said), or no regular file by the time it was opened: it was not
  // read.
  return EntryFound::kUnreadable;
}

// What the entry current in `finder` is.
EntryFound look_at_entry(const DirectoryFinder& finder, Fingerprint& found) {
  const std::string& name = finder.file_name();
  const char* path = finder.file_path().c_str();
  if (!name_ends_with(name, IMAGE_SUFFIX)) {
    if (!save_name(name)) {
      return EntryFound::kOther;
    }
    FileState state;
    switch (look_up_name(path, false, state)) {
      case NameHolds::kFile:
        return EntryFound::kSaveName;
      case NameHolds::kFailed:
        print_message(stderr, "Cannot open %s\n", name.c_str());
        return EntryFound::kUnreadable;
      default:
        return EntryFound::kOther;
    }
  }
  switch (finder.kind()) {
    case EntryKind::kFile:
      return look_at_image(path, name, finder.length(), found);
    case EntryKind::kNotAFile:
    case EntryKind::kDots:
      return EntryFound::kOther;
    case EntryKind::kNoMemory:
      throw std::bad_alloc();
    case EntryKind::kLookupFailed:
    case EntryKind::kRefused:
      break;
  }
  print_message(stderr, "Cannot open %s\n", name.c_str());
  return EntryFound::kUnreadable;
}

// Hands every entry of `dir` to the inventory; false when it cannot be listed whole (said).
bool take_folder(const char* dir, bool in_gbren, std::size_t& listed) {
  DirectoryFinder finder;
  std::string pattern;
  join_path(pattern, dir, "*");
  print_message(stderr, "Scanning '%s' ...\n", pattern.c_str());
  // The files read ahead are those fingerprint_file() reads whole.
  bool more = finder.find_file(pattern.c_str(), {IMAGE_SIZE_FLOOR, IMAGE_SIZE_LIMIT});
  if (finder.listing_failed()) {
    print_message(stderr, "Cannot open %s\n", dir);
    return false;
  }
  listed += finder.entry_count();
  set_progress_total(listed);
  while (more) {
    more = finder.find_next_file();
    const std::string& name = finder.file_name();
    show_progress(name.c_str());
    if (finder.kind() == EntryKind::kDots || own_file(in_gbren, name)) {
      continue;
    }
    Fingerprint found{};
    const EntryFound what = look_at_entry(finder, found);
    const bool read = what == EntryFound::kImage || what == EntryFound::kLink;
    add_inventory_entry(in_gbren, name, what, read ? found.crc_text : nullptr);
  }
  return true;
}

}  // namespace

void take_inventory() {
  try {
    std::size_t listed = 0;
    if (!take_folder(".", false, listed)) {
      return;
    }
    FileState state;
    const NameHolds gbren = look_up_name(OUTPUT_DIR, false, state);
    if (gbren == NameHolds::kDirectory || gbren == NameHolds::kLink) {
      if (!take_folder(OUTPUT_DIR, true, listed)) {
        return;
      }
    } else if (gbren == NameHolds::kFailed) {
      print_message(stderr, "Cannot open %s\n", OUTPUT_DIR);
      return;
    }
    write_inventory();
  } catch (const std::bad_alloc&) {
    say_out_of_memory();
  }
}
