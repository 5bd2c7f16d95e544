#include "console/progress.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "console/run_state.h"
#include "console/shown_name.h"
#include "platform/signal_hold.h"
#include "platform/terminal.h"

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
// Read by a signal that ends the run, which then erases the line (ERASE_BY_SIGNAL).
volatile std::sig_atomic_t line_shown = 0;
constexpr char ERASE_BY_SIGNAL[] = "\r\x1b[K";
std::size_t shown_columns = 0;  // of the line shown
bool drawn = false;             // once the line has been drawn at all
Clock::time_point run_start;
Clock::time_point last_draw;
std::size_t total_entries = 0;
std::size_t entries_started = 0;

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
  // One column is left free, so that no terminal wraps the line at its last column; a
  // terminal of one column has no room for it.
  const int columns = terminal_columns();
  const std::size_t width = std::min<std::size_t>(
      static_cast<std::size_t>(columns > 0 ? columns : DEFAULT_COLUMNS) - 1, LINE_WIDTH_LIMIT);
  if (width == 0) {
    return;
  }
  char amount[32];
  format_amount(amount, sizeof amount, image_bytes_read);
  char text[LINE_WIDTH_LIMIT + 1];
  const int counted =
      std::snprintf(text, sizeof text,
                    "%llu/%llu files, %s: ", static_cast<unsigned long long>(entries_started - 1),
                    static_cast<unsigned long long>(total_entries), amount);
  std::size_t length = std::min(static_cast<std::size_t>(counted > 0 ? counted : 0), width);
  // The name takes what is left, one column a byte: no character is wider than its bytes
  // in UTF-8 or in a code page. It is never cut inside a character.
  const std::size_t kept = cut_at_character(name, std::strlen(name), width - length);
  length += copy_shown_name(text + length, name, kept);

  // Drawn over the line before, then what is left of a longer one is cleared.
  char line[2 * LINE_WIDTH_LIMIT + 8];
  line[0] = '\r';
  std::memcpy(line + 1, text, length);
  std::size_t written = 1 + length;
  if (ERASE_BY_SEQUENCE) {
    std::memcpy(line + written, ERASE_TO_END, sizeof ERASE_TO_END - 1);
    written += sizeof ERASE_TO_END - 1;
  } else if (line_shown != 0 && shown_columns > length) {
    std::memset(line + written, ' ', shown_columns - length);
    written += shown_columns - length;
  }
  // Shown before it is written, so that a signal in between erases rather than leaves it.
  line_shown = 1;
  shown_columns = length;
  std::fwrite(line, 1, written, stderr);
}

}  // namespace

void start_progress() {
  on_terminal = error_stream_is_terminal();
  run_start = Clock::now();
  if (on_terminal && ERASE_BY_SEQUENCE) {
    write_before_ending_signals(ERASE_BY_SIGNAL, sizeof ERASE_BY_SIGNAL - 1, &line_shown);
  }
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
  if (line_shown == 0) {
    return;
  }
  char erase[LINE_WIDTH_LIMIT + 8];
  std::fwrite(erase, 1, append_erase(erase, shown_columns), stderr);
  line_shown = 0;
}

bool progress_on_terminal() {
  return on_terminal;
}

std::size_t progress_total() {
  return total_entries;
}
