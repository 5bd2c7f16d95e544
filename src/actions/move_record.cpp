#include "actions/move_record.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "actions/output_file.h"
#include "console/messages.h"
#include "console/run_state.h"
#include "console/shown_name.h"
#include "platform/file_lock.h"
#include "platform/path.h"
#include "platform/report_replacement.h"
#include "platform/run_identity.h"
#include "platform/signal_hold.h"

namespace {

// Held from the run's first move to the end of its scan (end_move_record()): runs at once
// take their turns run by run, and each line costs one write.
FileLock record;
std::string run_line;   // the line that opens this run
std::string move_line;  // reused from move to move
// The next line written opens with the run's line: none is written yet, or the last one
// failed and may have left the record not ending with this run's last line.
bool run_line_due = true;
bool failure_said = false;

constexpr char HEX_DIGITS[] = "0123456789abcdef";

int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') {
    return digit - '0';
  }
  if (digit >= 'a' && digit <= 'f') {
    return digit - 'a' + 10;
  }
  return -1;
}

void make_run_line() {
  char when[32] = "unknown";
  const std::time_t now = std::time(nullptr);
  if (const std::tm* utc = std::gmtime(&now)) {
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", utc);
  }
  // The last field tells this run from every other, also from one of the same second and
  // process id in another container, so that an undo never takes two runs for one.
  char line[128];
  std::snprintf(line, sizeof line, "run\t%s\t%s\t%lu\t%016llx\n", when,
                move_mode != 0 ? "move" : "rename", process_id(), random_token());
  run_line = line;
}

// Appends `move_line` to the record held, after the run's opening line when it is due.
bool append_move_line() {
  if (!record.held()) {
    return false;
  }
  if (run_line.empty()) {
    make_run_line();
  }
  if (!run_line_due) {
    return record.append(move_line.data(), move_line.size());
  }
  // One write, so that a run's line never stands in the record without its first line.
  std::string both = run_line;
  both += move_line;
  return record.append(both.data(), both.size());
}

// Takes the escaped name from `text` up to the next tab or its end into `name`; false when
// it holds a byte the record never writes bare, an escape it never writes, or no byte.
bool unescape_field(std::string_view& text, std::string& name) {
  name.clear();
  std::size_t at = 0;
  for (; at < text.size() && text[at] != '\t'; ++at) {
    const char ch = text[at];
    if (is_hidden_byte(static_cast<unsigned char>(ch))) {
      return false;
    }
    if (ch != '\\') {
      name += ch;
    } else if (at + 1 < text.size() && text[at + 1] == '\\') {
      name += '\\';
      ++at;
    } else if (at + 3 < text.size() && text[at + 1] == 'x' && hex_value(text[at + 2]) >= 0 &&
               hex_value(text[at + 3]) >= 0 &&
               (hex_value(text[at + 2]) != 0 || hex_value(text[at + 3]) != 0)) {
      name += static_cast<char>(hex_value(text[at + 2]) * 16 + hex_value(text[at + 3]));
      at += 3;
    } else {
      return false;
    }
  }
  text.remove_prefix(at);
  return !name.empty();
}

}  // namespace

const char* record_path() {
  static char path[32];
  if (path[0] == '\0') {
    std::snprintf(path, sizeof path, "%s%c%s", OUTPUT_DIR, PATH_SEPARATOR, RECORD_NAME);
  }
  return path;
}

void escape_name(std::string& into, std::string_view name) {
  for (const char ch : name) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      into += "\\\\";
    } else if (is_hidden_byte(byte)) {
      into += "\\x";
      into += HEX_DIGITS[byte >> 4];
      into += HEX_DIGITS[byte & 0xf];
    } else {
      into += ch;
    }
  }
}

RecordLine read_record_line(std::string_view line) {
  RecordLine read;
  if (opens_run(line)) {
    read.kind = RecordLine::Kind::kRun;
    return read;
  }
  const bool save = records_a_save(line);
  if (save) {
    line.remove_prefix(std::string_view(SAVE_LINE_TAG).size() + 1);
  } else {
    if (line.size() < 9 || line[8] != '\t') {
      return read;
    }
    for (std::size_t i = 0; i < 8; ++i) {
      if (hex_value(line[i]) < 0) {
        return read;
      }
    }
    read.crc_text.assign(line.substr(0, 8));
    line.remove_prefix(9);
  }
  if (!unescape_field(line, read.had) || line.empty() || line[0] != '\t') {
    return read;
  }
  line.remove_prefix(1);
  if (!unescape_field(line, read.got) || !line.empty()) {
    return read;
  }
  read.kind = save ? RecordLine::Kind::kSave : RecordLine::Kind::kMove;
  return read;
}

void hold_move_record() {
  if (!record.held() && record.lock(record_path(), true) == FileLock::Outcome::kLocked &&
      record.size() == 0) {
    // Created by this run (or left empty by a run killed before its first line): a stop
    // before the first line removes it, so that no run leaves an empty record behind.
    remove_before_ending(record_path());
  }
}

void end_move_record() {
  if (!record.held()) {
    return;
  }
  const SignalHold hold;  // the removal and its end at the stop are one step
  if (record.size() != 0) {
    record.unlock();
  } else if (!record.remove()) {  // this run created it and moved nothing
    report_write_failure(record_path());
  }
  remove_before_ending(nullptr);
}

MoveOutcome move_and_record(const char* crc_text, const FileMove& move, const FileState* expected) {
  // Before the signals are held: a wait for another run's hold can be interrupted.
  hold_move_record();
  // The line follows its move within one hold: a signal waits for both.
  const SignalHold hold;
  const MoveOutcome outcome = move_file(move.from, move.to, expected);
  if (outcome != MoveOutcome::kMoved) {
    return outcome;
  }
  bool written = false;
  try {
    move_line.assign(crc_text);
    move_line += '\t';
    escape_name(move_line, move.from_name);
    move_line += '\t';
    escape_name(move_line, move.to_name);
    move_line += '\n';
    written = append_move_line();
  } catch (const std::bad_alloc&) {
    say_out_of_memory();
  }
  run_line_due = !written;
  if (written) {
    remove_before_ending(nullptr);  // the record holds a line now: it stays
    ++recorded_moves;
  } else if (!failure_said) {
    failure_said = true;
    report_write_failure(record_path());
  }
  return outcome;
}
