#include "actions/reports.h"

#include <cstdio>

#include "actions/output_file.h"
#include "identify/known_roms.h"
#include "run/progress.h"

namespace {

// Writes the report `name` of the rows whose mark is `mark`, under `header`, a format
// that takes the count of those rows and KNOWN_ROM_COUNT.
void write_report(const char* name, const char* header, int mark, int count) {
  std::FILE* report = open_output_file(name, "w");
  if (report == nullptr) {
    report_write_failure(name);
    return;
  }
  bool written = std::fprintf(report, header, count, KNOWN_ROM_COUNT) >= 0;
  for (int i = 0; i < KNOWN_ROM_COUNT && written; ++i) {
    if (have_marks[i] == mark) {
      written = std::fprintf(report, "%s\n", known_roms[i] + ROM_NAME_OFFSET) >= 0;
    }
  }
  if (!close_output_file(report) || !written) {
    report_write_failure(name);
  } else {
    note_output_written(output_file_path());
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
