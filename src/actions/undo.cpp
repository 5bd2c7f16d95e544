#include "actions/undo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "actions/move_record.h"
#include "actions/output_file.h"
#include "actions/saves.h"
#include "console/messages.h"
#include "console/run_state.h"
#include "identify/image_loader.h"
#include "platform/entries.h"
#include "platform/file_lock.h"
#include "platform/listing.h"
#include "platform/moves.h"
#include "platform/path.h"
#include "platform/report_replacement.h"

namespace {

// A name that, joined to its folder, stays in it: not empty, not "." or "..", without a
// separator of folders.
bool plain_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  for (const char ch : name) {
    if (leads_out_of_folder(ch)) {
      return false;
    }
  }
  return true;
}

// The lines of `text`, each without its line end; a last line without one counts too.
std::vector<std::string_view> lines_of(const std::string& text) {
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return lines;
}

// A name that a run can have recorded: an image's, as the scan matches it. No other name
// is ever given back, so that a record written by hand can never put a file under one of
// the program's own (gbhave.txt, gblog.txt), whose next run would write over it.
bool image_name(const std::string& name) {
  return name_ends_with(name, IMAGE_SUFFIX);
}

// True when the file `name` of the folder, of `length` bytes, is an image whose CRC-32 is
// `crc_text`, by the rules of a scan.
bool holds_image(const char* name, std::uint32_t length, const char* crc_text) {
  const Fingerprint found = fingerprint_file(name, name, length);
  if (!found.fingerprinted) {
    return false;
  }
  // Nothing is moved after this read: whether the file changed while it was read is told
  // here.
  if (!still_as_read(name, found.state)) {
    print_message(stderr, "Cannot read %s\n", name);
    return false;
  }
  return std::strcmp(found.crc_text, crc_text) == 0;
}

// The names that runs inside gbren moved on from it: those that gbren's own record,
// "gbren/gbren/gbmoves.txt", gives as the names its files had. Read once, when a file is
// first found gone from gbren; a gbren in gbren that is a link is not looked into. Throws
// std::bad_alloc.
const std::set<std::string>& moved_on_inside() {
  static std::set<std::string> names;
  static bool read = false;
  if (read) {
    return names;
  }
  read = true;
  std::string inner;
  join_path(inner, OUTPUT_DIR, OUTPUT_DIR);
  FileState state;
  if (look_up_name(inner.c_str(), false, state) != NameHolds::kDirectory) {
    return names;
  }
  inner.append(1, PATH_SEPARATOR).append(RECORD_NAME);
  std::FILE* file = std::fopen(inner.c_str(), "r");
  if (file == nullptr) {
    return names;
  }
  std::string text;
  char chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) != 0;) {
    text.append(chunk, got);
  }
  std::fclose(file);
  for (const std::string_view line : lines_of(text)) {
    const RecordLine move = read_record_line(line);
    if (move.kind == RecordLine::Kind::kMove) {
      names.insert(move.had);
    }
  }
  return names;
}

// The line of a file that has gone from gbren leaves the record: nothing is left to put
// back. In silence when the name it had holds it, as a move undone before a stop leaves it.
// It stays when a run inside gbren moved the file on, to be put back by an undo there.
bool forget_gone(const RecordLine& move, const std::string& from) {
  if (moved_on_inside().count(move.got) != 0) {
    ++undo_changed;
    print_message(stdout, "Not undone: %s was moved on by a run inside gbren: undo there first\n",
                  from.c_str());
    return false;
  }
  FileState state;
  if (look_up_name(move.had.c_str(), false, state) == NameHolds::kFile &&
      (move.kind == RecordLine::Kind::kSave ||
       holds_image(move.had.c_str(), clamped_size(state.size), move.crc_text.c_str()))) {
    ++undo_already_back;
    return true;
  }
  ++undo_gone;
  print_message(stdout, "Nothing to put back for %s: %s is gone\n", move.had.c_str(), from.c_str());
  return true;
}

// Undoes the move that `line`, line `number` of the record, holds. True when the line
// leaves the record. An image goes back only when it holds the CRC-32 recorded, a save (one
// whose ROM went back) whenever it is a regular file in gbren, whatever its content: a
// save changes as its game is played.
bool undo_line(std::string_view line, std::size_t number) {
  const RecordLine move = read_record_line(line);
  const bool save = move.kind == RecordLine::Kind::kSave;
  char shown_number[32];
  std::snprintf(shown_number, sizeof shown_number, "%zu", number);
  const char* refusal = nullptr;
  if (move.kind != RecordLine::Kind::kMove && !save) {
    refusal = "Not undone: line %s of %s cannot be read\n";
  } else if (!plain_name(move.had) || !plain_name(move.got)) {
    // A record edited by hand never moves a file out of the folder or into another.
    refusal = "Not undone: line %s of %s names a file outside the folder\n";
  } else if (save ? !save_name(move.had) || !save_name(move.got)
                  : !image_name(move.had) || !image_name(move.got)) {
    refusal = save ? "Not undone: line %s of %s names no save\n"
                   : "Not undone: line %s of %s names no image\n";
  }
  if (refusal != nullptr) {
    ++undo_unreadable;
    print_message(stdout, refusal, shown_number, record_path());
    return false;
  }
  std::string from;
  join_path(from, OUTPUT_DIR, move.got);
  FileState state;
  const char* what = nullptr;
  Fingerprint found{};
  switch (look_up_name(from.c_str(), false, state)) {
    case NameHolds::kNothing:
      return forget_gone(move, from);
    case NameHolds::kFailed:
      ++undo_failed;
      print_message(stderr, "Cannot open %s\n", from.c_str());
      return false;
    case NameHolds::kLink:
      what = "Not undone: %s is a link\n";
      break;
    case NameHolds::kDirectory:
      what = "Not undone: %s is a folder\n";
      break;
    case NameHolds::kOther:
      what = "Not undone: %s is no file\n";
      break;
    case NameHolds::kFile:
      if (save) {
        break;
      }
      // Read by its path from the folder, so that what cannot be opened or read is said
      // with its gbren, and said once.
      found = fingerprint_file(from.c_str(), from.c_str(), clamped_size(state.size));
      if (found.unreadable) {
        ++undo_failed;
        return false;
      }
      if (!found.fingerprinted || std::strcmp(found.crc_text, move.crc_text.c_str()) != 0) {
        // Other content read: unless the file changed while it was read (the move's
        // look-up tells that of a file read as recorded).
        if (found.fingerprinted && !still_as_read(from.c_str(), found.state)) {
          ++undo_failed;
          print_message(stderr, "Cannot read %s\n", from.c_str());
          return false;
        }
        what = "Not undone: %s holds other content\n";
      }
      break;
  }
  if (what != nullptr) {
    ++undo_changed;
    print_message(stdout, what, from.c_str());
    return false;
  }
  // Only the image read, as it was read, is moved: the move's own look-up of the name is
  // compared with the state the file was opened in.
  switch (move_file(from.c_str(), move.had.c_str(), save ? nullptr : &found.state)) {
    case MoveOutcome::kMoved:
      ++undo_put_back;
      return true;
    case MoveOutcome::kTargetExists:
      ++undo_name_taken;
      print_message(stdout, "File %s already exists (Original: %s)\n", move.had.c_str(),
                    from.c_str());
      return false;
    case MoveOutcome::kSourceIsLink:
      ++undo_changed;
      print_message(stdout, "Not undone: %s is a link\n", from.c_str());
      return false;
    case MoveOutcome::kChanged:
      ++undo_changed;
      print_message(stdout, "Not undone: %s changed\n", from.c_str());
      return false;
    case MoveOutcome::kFailed:
      ++undo_failed;
      print_message(stderr, "Cannot move %s\n", from.c_str());
      return false;
  }
  return false;
}

// Replaces the record, held by `record`, whole with `text`; false when it cannot be.
bool rewrite_record(FileLock& record, const std::string& text) {
  ReportReplacement replacement;
  return replacement.create_beside(record_path()) &&
         record.replace(replacement, std::fwrite(text.data(), 1, text.size(), replacement.file()) ==
                                         text.size());
}

void undo_held_record(FileLock& record) {
  std::string text;
  if (!record.read_all(text)) {
    print_message(stderr, "Cannot read %s\n", record_path());
    return;
  }
  const std::vector<std::string_view> lines = lines_of(text);
  // The newest run is the one that opened last. Runs at once may have appended their lines
  // in turns, each turn under that run's own opening line, so a run's later turns may
  // follow a newer run's first.
  std::size_t newest = lines.size();
  std::unordered_set<std::string_view> opened;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (opens_run(lines[i]) && opened.insert(lines[i]).second) {
      newest = i;
    }
  }
  if (newest == lines.size()) {
    print_message(stderr, "Nothing to undo: %s records no run\n", record_path());
    if (text.empty()) {
      // Left by a run killed before its first line: it goes, and gbren with it when that
      // leaves gbren empty.
      if (record.remove()) {
        remove_empty_directory(OUTPUT_DIR);
      } else {
        report_write_failure(record_path());
      }
    }
    return;
  }
  const std::string_view run = lines[newest];
  std::vector<std::size_t> of_run;  // the run's own lines, not its opening lines
  bool in_run = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (opens_run(lines[i])) {
      in_run = lines[i] == run;
    } else if (in_run) {
      of_run.push_back(i);
    }
  }
  std::vector<bool> leaves(lines.size(), false);
  bool any_left = false;
  // Newest first, a ROM's line with the save lines that follow it: its saves go back only
  // when it did, and its line stays while one of them stays, so that they stay together.
  // Save lines that follow no ROM's line (a ROM's put back before) go back on their own.
  for (std::size_t end = of_run.size(); end > 0;) {
    // The group that ends at `end`: save lines [first_save, end), each right after the one
    // before it in the record, and the line right before them, its ROM's.
    std::size_t first_save = end;
    while (first_save > 0 && records_a_save(lines[of_run[first_save - 1]]) &&
           (first_save == end || of_run[first_save - 1] + 1 == of_run[first_save])) {
      --first_save;
    }
    std::size_t start = first_save;
    if (start > 0 && (first_save == end || of_run[start - 1] + 1 == of_run[first_save])) {
      --start;
    }
    bool rom_left = true;
    if (start < first_save) {
      rom_left = leaves[of_run[start]] = undo_line(lines[of_run[start]], of_run[start] + 1);
    }
    bool saves_left = true;
    for (std::size_t k = first_save; k < end; ++k) {
      const std::size_t at = of_run[k];
      leaves[at] = rom_left && undo_line(lines[at], at + 1);
      saves_left = saves_left && leaves[at];
    }
    if (start < first_save && !saves_left) {
      leaves[of_run[start]] = false;  // back, but kept with its saves' lines
    }
    for (std::size_t k = start; k < end; ++k) {
      any_left = any_left || leaves[of_run[k]];
    }
    end = start;
  }
  // An opening line of the run leaves when no line of its turn stays.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!opens_run(lines[i]) || lines[i] != run) {
      continue;
    }
    bool turn_kept = false;
    for (std::size_t k = i + 1; k < lines.size() && !opens_run(lines[k]); ++k) {
      turn_kept = turn_kept || !leaves[k];
    }
    leaves[i] = !turn_kept;
    any_left = any_left || !turn_kept;
  }
  if (!any_left) {
    return;  // every line stays: the record stays as it is
  }
  std::string kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!leaves[i]) {
      kept.append(lines[i]).append(1, '\n');
    }
  }
  if (kept.empty()) {
    if (!record.remove()) {
      report_write_failure(record_path());
      return;
    }
    remove_empty_directory(OUTPUT_DIR);  // only when the undo left it empty
    return;
  }
  if (!rewrite_record(record, kept)) {
    report_write_failure(record_path());
  }
}

}  // namespace

void undo_newest_run() {
  print_message(stderr, "Undoing the newest run of %s ...\n", record_path());
  FileState state;
  if (look_up_name(OUTPUT_DIR, false, state) == NameHolds::kLink) {
    // The record is read and written only in a gbren of the folder's own: a link may lead
    // to another folder's files and record.
    print_message(stderr, "Nothing to undo: %s is a link\n", OUTPUT_DIR);
    return;
  }
  try {
    FileLock record;
    switch (record.lock(record_path(), false)) {
      case FileLock::Outcome::kLocked:
        undo_held_record(record);
        break;
      case FileLock::Outcome::kAbsent:
        print_message(stderr, "Nothing to undo: there is no %s\n", record_path());
        break;
      case FileLock::Outcome::kRefused:
      case FileLock::Outcome::kFailed:
        print_message(stderr, "Cannot open %s\n", record_path());
        break;
    }
  } catch (const std::bad_alloc&) {
    // The record stays as it was; files already put back are found back by the next undo.
    say_out_of_memory();
  }
}
