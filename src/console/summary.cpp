/*
 * Builds the one closing line of a run and sends it to the standard error stream, provided
 * start_progress() found a terminal there. Output paths are collected in a static table while the
 * run goes on, so they have to be noted before print_summary() reads them. Both summaries append
 * to one buffer, with a running length marking where the next part goes, and hand the result to
 * print_message(), which erases the progress line first.
 */
#include "console/summary.h"

#include <cstdio>
#include <cstring>

#include "console/messages.h"
#include "console/progress.h"
#include "console/run_state.h"

namespace {

// The output files written, by the paths they were written at: at most a report pair, or
// the scan log in the folder and in the fallback directory.
constexpr int WRITTEN_ROOM = 4;
constexpr std::size_t PATH_ROOM = 4096;
char written_paths[WRITTEN_ROOM][PATH_ROOM];
int written_count = 0;

}  // namespace

// Copies the path, so the caller's buffer may be reused. A path already in the table is not added
// again, and a new one is ignored once all four slots are taken.
void note_output_written(const char* path) {
  for (int i = 0; i < written_count; ++i) {
    if (std::strcmp(written_paths[i], path) == 0) {
      return;
    }
  }
  if (written_count < WRITTEN_ROOM) {
    std::snprintf(written_paths[written_count++], PATH_ROOM, "%s", path);
  }
}

void print_summary() {
  if (!progress_on_terminal()) {
    return;
  }
  const std::size_t handled =
      scan_mode != 0 ? logged_lines + lost_lines : known_images + unknown_images;
  // Entries neither looked up nor logged: 10 listed, 6 known and 1 unknown give 3 skipped. The
  // comparison keeps the unsigned subtraction from wrapping to a huge number.
  const auto skipped =
      static_cast<unsigned long long>(progress_total() > handled ? progress_total() - handled : 0);
  const auto total = static_cast<unsigned long long>(progress_total());
  // Each path slot has 16 bytes to spare for its lead, of which "; reports: " takes 11; the 256
  // hold the counts and fixed texts. Longer wording needs more room, since length must stay below
  // the buffer's size.
  static char summary[256 + WRITTEN_ROOM * (PATH_ROOM + 16)];
  int length = 0;
  if (scan_mode != 0) {
    length = std::snprintf(summary, sizeof summary, "%llu files: %llu logged, %llu skipped", total,
                           static_cast<unsigned long long>(logged_lines), skipped);
    if (lost_lines != 0) {
      length += std::snprintf(summary + length, sizeof summary - static_cast<std::size_t>(length),
                              ", %llu not logged", static_cast<unsigned long long>(lost_lines));
    }
  } else {
    length = std::snprintf(summary, sizeof summary,
                           "%llu files: %llu known, %llu unknown, %llu moved, %llu skipped", total,
                           static_cast<unsigned long long>(known_images),
                           static_cast<unsigned long long>(unknown_images),
                           static_cast<unsigned long long>(moved_files), skipped);
    if (moved_saves != 0) {
      length += std::snprintf(
          summary + length, sizeof summary - static_cast<std::size_t>(length),
          moved_saves == 1 ? "; %llu save went with its ROM" : "; %llu saves went with their ROMs",
          static_cast<unsigned long long>(moved_saves));
    }
    if (written_count == 0) {
      length += std::snprintf(summary + length, sizeof summary - static_cast<std::size_t>(length),
                              "; no report written");
    }
  }
  for (int i = 0; i < written_count; ++i) {
    const char* lead = i > 0 ? ", " : scan_mode != 0 ? "; log: " : "; reports: ";
    length += std::snprintf(summary + length, sizeof summary - static_cast<std::size_t>(length),
                            "%s%s", lead, written_paths[i]);
  }
  // Tests recorded_moves, not moved_files, because undo can put back only moves whose line reached
  // the record.
  if (recorded_moves != 0) {
    std::snprintf(summary + length, sizeof summary - static_cast<std::size_t>(length),
                  "; cartwise undo puts them back");
  }
  // The text goes in as an argument, not as the format, so a '%' in a path is printed as it
  // stands.
  print_message(stderr, "%s\n", summary);
}

void print_undo_summary() {
  if (!progress_on_terminal()) {
    return;
  }
  // Files gone or already back are not part of this sum; they get their own endings below.
  const std::size_t left = undo_name_taken + undo_changed + undo_unreadable + undo_failed;
  char summary[256];
  int length = std::snprintf(summary, sizeof summary, "%llu put back, %llu left",
                             static_cast<unsigned long long>(undo_put_back),
                             static_cast<unsigned long long>(left));
  const struct {
    std::size_t count;
    const char* reason;
  } reasons[] = {{undo_name_taken, "name taken"},
                 {undo_changed, "changed in gbren"},
                 {undo_unreadable, "unreadable"},
                 {undo_failed, "failed"}};
  // The first nonzero reason opens the bracket and later ones follow a comma: 2 taken and 1 failed
  // give "3 left (2 name taken, 1 failed)".
  const char* lead = " (";
  for (const auto& [count, reason] : reasons) {
    if (count != 0) {
      length += std::snprintf(summary + length, sizeof summary - static_cast<std::size_t>(length),
                              "%s%llu %s", lead, static_cast<unsigned long long>(count), reason);
      lead = ", ";
    }
  }
  if (left != 0) {
    length +=
        std::snprintf(summary + length, sizeof summary - static_cast<std::size_t>(length), ")");
  }
  if (undo_gone != 0) {
    length += std::snprintf(summary + length, sizeof summary - static_cast<std::size_t>(length),
                            ", %llu gone", static_cast<unsigned long long>(undo_gone));
  }
  if (undo_already_back != 0) {
    std::snprintf(summary + length, sizeof summary - static_cast<std::size_t>(length),
                  ", %llu back already", static_cast<unsigned long long>(undo_already_back));
  }
  print_message(stderr, "%s\n", summary);
}
