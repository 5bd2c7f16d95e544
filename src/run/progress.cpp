#include "run/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "run/messages.h"
#include "run/run_flags.h"

std::size_t known_images = 0;
std::size_t unknown_images = 0;
std::size_t moved_files = 0;
std::size_t logged_lines = 0;
std::size_t lost_lines = 0;
std::uint64_t image_bytes_read = 0;

namespace {

using Clock = std::chrono::steady_clock;

// A fast run draws nothing; a slow one is redrawn often enough to be seen moving, and
// seldom enough to cost nothing beside the reads.
constexpr auto FIRST_DRAW_AFTER = std::chrono::milliseconds(500);
constexpr auto REDRAW_AFTER = std::chrono::milliseconds(100);

// Clears from the cursor to the end of the line: what is left of a longer earlier line.
constexpr char ERASE_TO_END[] = "\x1b[K";
// The width taken when the terminal does not tell its own.
constexpr int DEFAULT_COLUMNS = 80;
// The longest line drawn, however wide the terminal.
constexpr std::size_t LINE_WIDTH_LIMIT = 250;

bool on_terminal = false;
bool line_shown = false;
std::size_t shown_columns = 0;  // of the line shown
bool drawn = false;             // once the line has been drawn at all
Clock::time_point run_start;
Clock::time_point last_draw;
std::size_t total_entries = 0;
std::size_t entries_started = 0;

// The output files written, by the paths they were written at: at most a report pair, or
// the scan log in the folder and in the fallback directory.
constexpr int WRITTEN_ROOM = 4;
constexpr std::size_t PATH_ROOM = 4096;
char written_paths[WRITTEN_ROOM][PATH_ROOM];
int written_count = 0;

// The byte count in KiB below 1 MiB, else in MiB with one decimal.
void format_amount(char* into, std::size_t room, std::uint64_t bytes) {
  if (bytes < (std::uint64_t{1} << 20)) {
    std::snprintf(into, room, "%llu KiB", static_cast<unsigned long long>(bytes >> 10));
    return;
  }
  const std::uint64_t tenths = bytes * 10 >> 20;
  std::snprintf(into, room, "%llu.%llu MiB", static_cast<unsigned long long>(tenths / 10),
                static_cast<unsigned long long>(tenths % 10));
}

// What an erase leaves: the line's columns blank and the cursor at its start. A terminal
// that takes ERASE_TO_END is cleared by it; any other is written over with blanks.
std::size_t append_erase(char* into, std::size_t shown) {
  std::size_t length = 0;
  into[length++] = '\r';
  if (ERASE_BY_SEQUENCE) {
    std::memcpy(into + length, ERASE_TO_END, sizeof ERASE_TO_END - 1);
    return length + sizeof ERASE_TO_END - 1;
  }
  std::memset(into + length, ' ', shown);
  length += shown;
  into[length++] = '\r';
  return length;
}

void draw_line(const char* name) {
  // One column is left free, so that no terminal wraps the line at its last column.
  const int columns = terminal_columns();
  const std::size_t width = std::min<std::size_t>(
      static_cast<std::size_t>(columns > 1 ? columns : DEFAULT_COLUMNS) - 1, LINE_WIDTH_LIMIT);
  char amount[32];
  format_amount(amount, sizeof amount, image_bytes_read);
  char text[LINE_WIDTH_LIMIT + 1];
  const int counted =
      std::snprintf(text, sizeof text,
                    "%llu/%llu files, %s: ", static_cast<unsigned long long>(entries_started - 1),
                    static_cast<unsigned long long>(total_entries), amount);
  std::size_t length = std::min(static_cast<std::size_t>(counted > 0 ? counted : 0), width);
  // The name takes what is left, one column a byte: no character is wider than its UTF-8
  // (or code page) bytes. It is never cut inside a UTF-8 character.
  const std::size_t name_length = std::strlen(name);
  std::size_t kept = std::min(name_length, width - length);
  while (kept > 0 && kept < name_length &&
         (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) {
    --kept;
  }
  copy_shown_name(text + length, name, kept);
  length += kept;

  // Drawn over the line before, then what is left of a longer one is cleared.
  char line[2 * LINE_WIDTH_LIMIT + 8];
  line[0] = '\r';
  std::memcpy(line + 1, text, length);
  std::size_t written = 1 + length;
  if (ERASE_BY_SEQUENCE) {
    std::memcpy(line + written, ERASE_TO_END, sizeof ERASE_TO_END - 1);
    written += sizeof ERASE_TO_END - 1;
  } else if (line_shown && shown_columns > length) {
    std::memset(line + written, ' ', shown_columns - length);
    written += shown_columns - length;
  }
  std::fwrite(line, 1, written, stderr);
  line_shown = true;
  shown_columns = length;
}

}  // namespace

void start_progress() {
  on_terminal = error_stream_is_terminal();
  run_start = Clock::now();
}

void set_progress_total(std::size_t total) {
  total_entries = total;
}

void show_progress(const char* name) {
  ++entries_started;
  if (!on_terminal) {
    return;
  }
  const Clock::time_point now = Clock::now();
  if (now - run_start < FIRST_DRAW_AFTER || (drawn && now - last_draw < REDRAW_AFTER)) {
    return;
  }
  drawn = true;
  last_draw = now;
  draw_line(name);
}

void erase_progress_line() {
  if (!line_shown) {
    return;
  }
  char erase[LINE_WIDTH_LIMIT + 8];
  std::fwrite(erase, 1, append_erase(erase, shown_columns), stderr);
  line_shown = false;
}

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
  if (!on_terminal) {
    return;
  }
  const std::size_t handled =
      scan_mode != 0 ? logged_lines + lost_lines : known_images + unknown_images;
  const auto skipped =
      static_cast<unsigned long long>(total_entries > handled ? total_entries - handled : 0);
  const auto total = static_cast<unsigned long long>(total_entries);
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
  print_message(stderr, "%s\n", summary);
}
