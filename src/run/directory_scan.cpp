#include "run/directory_scan.h"

#include <cstdio>
#include <new>
#include <string>

#include "actions/scan_log.h"
#include "actions/sorting.h"
#include "console/messages.h"
#include "console/progress.h"
#include "console/run_state.h"
#include "identify/image_loader.h"
#include "platform/directory_finder.h"
#include "platform/path.h"

void scan_file(const char* path, const char* name, std::optional<std::uint32_t> size) {
  const Fingerprint found = fingerprint_file(path, name, size);
  if (!found.fingerprinted) {
    return;
  }
  if (rename_mode != 0) {
    // The sorting looks the name up after the read: in rename and move runs by the move.
    sort_matched_rom(found.crc_text, path, name, found.state);
  }
  if (scan_mode != 0) {
    if (!still_as_read(path, found.state)) {
      print_message(stderr, "Cannot read %s\n", name);
      return;
    }
    append_scan_log(found.crc, name);
  }
}

void scan_directory(const char* dir) {
  DirectoryFinder finder;
  bool found = false;
  try {
    std::string pattern;
    join_path(pattern, dir, "*");
    pattern += IMAGE_SUFFIX;
    print_message(stderr, "Scanning '%s' ...\n", pattern.c_str());
    // The files read ahead are those fingerprint_file() reads whole.
    found = finder.find_file(pattern.c_str(), {IMAGE_SIZE_FLOOR, IMAGE_SIZE_LIMIT});
  } catch (const std::bad_alloc&) {
    say_out_of_memory();
    scan_incomplete = 1;
    return;
  }

  if (finder.listing_failed()) {
    // The files that could not be listed are lost to the run: the user must hear of it.
    print_message(stderr, "Cannot open %s\n", dir);
    scan_incomplete = 1;
  }
  set_progress_total(finder.entry_count());
  bool more = found;
  while (more) {
    more = finder.find_next_file();
    show_progress(finder.file_name().c_str());
    switch (finder.kind()) {
      case EntryKind::kDots:
      case EntryKind::kNotAFile:
        break;
      case EntryKind::kNoMemory:
        say_out_of_memory();
        break;
      case EntryKind::kLookupFailed:
      case EntryKind::kRefused:
        // Without a size the file would be passed over in silence; a name that may not be
        // used would reach another file.
        print_message(stderr, "Cannot open %s\n", finder.file_name().c_str());
        break;
      case EntryKind::kFile:
        scan_file(finder.file_path().c_str(), finder.file_name().c_str(), finder.length());
        break;
    }
  }
  finder.close();
}
