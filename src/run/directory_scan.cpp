#include "run/directory_scan.h"

#include <cstdio>
#include <new>
#include <string>

#include "identify/image_loader.h"
#include "platform/platform.h"
#include "run/messages.h"
#include "run/progress.h"

int scan_incomplete = 0;

void scan_directory(const char* dir) {
  DirectoryFinder finder;
  std::string pattern;
  bool found = false;
  try {
    pattern = std::string(dir) + PATH_SEPARATOR + "*.gb";
    print_message(stderr, "Scanning '%s' ...\n", pattern.c_str());
    found = finder.find_file(pattern.c_str());
  } catch (const std::bad_alloc&) {
    print_message(stderr, "Out of Temp Storage\n");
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
    if (finder.is_dots() || finder.is_directory()) {
      continue;
    }
    if (finder.allocation_failed()) {
      print_message(stderr, "Out of Temp Storage\n");
      continue;
    }
    if (finder.status_failed() || finder.name_refused()) {
      // Without a size the file would be passed over in silence; a name that may not be
      // used would reach another file.
      print_message(stderr, "Cannot open %s\n", finder.file_name().c_str());
      continue;
    }
    fingerprint_file(dir, finder.file_name().c_str(), finder.length());
  }
  finder.close();
}
