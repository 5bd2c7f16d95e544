#include "actions/reports.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "actions/output_file.h"
#include "console/messages.h"
#include "console/summary.h"
#include "identify/known_roms.h"
#include "platform/path.h"
#include "platform/report_replacement.h"

namespace {

// Writes the lines of the report of the rows whose mark is `mark` to `report`, under
// `header`, a format that takes the count of those rows and KNOWN_ROM_COUNT. Returns false
// when a write failed.
bool print_report(std::FILE* report, const char* header, int mark, int count) {
  bool written = std::fprintf(report, header, count, KNOWN_ROM_COUNT) >= 0;
  for (int i = 0; i < KNOWN_ROM_COUNT && written; ++i) {
    if (have_marks[i] == mark) {
      written = std::fprintf(report, "%s\n", known_roms[i] + ROM_NAME_OFFSET) >= 0;
    }
  }
  return written;
}

// Replaces the report `path` whole with a new one; false, with `path` as it was, when that
// cannot be done. Throws std::bad_alloc when a name does not fit in memory.
bool replace_report(const char* path, const char* header, int mark, int count) {
  if (!ReportReplacement::replaceable(path)) {
    return false;
  }
  ReportReplacement replacement;
  return replacement.create_beside(path) &&
         replacement.commit(path, print_report(replacement.file(), header, mark, count));
}

// Writes the report `name` in the current directory, or, when it cannot be replaced there,
// in the fallback directory. An earlier report is replaced whole or left as it was: a full
// disk never leaves one cut short.
void write_report(const char* name, const char* header, int mark, int count) {
  bool replaced = false;
  for (int place = 0; place < 2 && !replaced; ++place) {
    try {
      const std::string path = place == 0 ? std::string(name) : fallback_path(name);
      replaced = !path.empty() && replace_report(path.c_str(), header, mark, count);
      if (replaced) {
        note_output_written(path.c_str());
      }
    } catch (const std::bad_alloc&) {
      say_out_of_memory();
    }
  }
  if (!replaced) {
    report_write_failure(name);
  }
}

int count_marked() {
  int marked = 0;
  for (const int mark : have_marks) {
    marked += mark != 0 ? 1 : 0;
  }
  return marked;
}

}  // namespace

void write_missing_report() {
  write_report("gbmiss.txt", " You are missing %d of %d known GameBoy ROMS\n\n", 0,
               KNOWN_ROM_COUNT - count_marked());
}

void write_have_report() {
  const int marked = count_marked();
  if (marked == 0) {
    return;
  }
  write_report("gbhave.txt", " You have %d of %d known GameBoy Mono ROMS\n\n", 1, marked);
}
