#include "run/directory_scan.h"

#include <cstdio>
#include <new>
#include <string>

#include "identify/image_loader.h"
#include "platform/platform.h"

int scan_incomplete = 0;

void scan_directory(const char* dir) {
  DirectoryFinder finder;
  std::string pattern;
  bool found = false;
  try {
    pattern = std::string(dir) + PATH_SEPARATOR + "*.gb";
    std::fprintf(stderr, "Scanning '%s' ...\n", pattern.c_str());
    found = finder.find_file(pattern.c_str());
  } catch (const std::bad_alloc&) {
    std::fputs("Out of Temp Storage\n", stderr);
    scan_incomplete = 1;
    return;
  }

  if (finder.listing_failed()) {
    // The files that could not be listed are lost to the run: the user must hear of it.
    std::fprintf(stderr, "Cannot open %s\n", dir);
    scan_incomplete = 1;
  }
  bool more = found;
  while (more) {
    more = finder.find_next_file();
    if (finder.is_dots() || finder.is_directory()) {
      continue;
    }
    if (finder.allocation_failed()) {
      std::fputs("Out of Temp Storage\n", stderr);
      continue;
    }
    if (finder.status_failed() || finder.name_refused()) {
      // Without a size the file would be passed over in silence; a name that may not be
      // used would reach another file.
      std::fprintf(stderr, "Cannot open %s\n", finder.file_name().c_str());
      continue;
    }
    fingerprint_file(dir, finder.file_name().c_str(), finder.length());
  }
  finder.close();
}
