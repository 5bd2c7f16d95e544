// The record of the files that rename and move runs moved, "gbren/gbmoves.txt", from which
// an undo run puts them back: its lines, and their appending right after each move.
//
// One line opens each run, "run\t<date and time, UTC>\t<rename or move>\t<process
// id>\t<16 hex digits drawn at random>" (records written before the last field was added
// lack it, and read the same), then one line follows per file moved, "<CRC-32 as 8 hex
// digits>\t<name it had>\t<name it got in gbren>". Names are written byte for byte but for a
// backslash, written "\\", and each control byte (below 0x20, tab and line end among them, and
// 0x7f), written "\x" and two lowercase hex digits: every name a file can have is kept exactly, on
// one line.
#ifndef CARTWISE_ACTIONS_MOVE_RECORD_H_
#define CARTWISE_ACTIONS_MOVE_RECORD_H_

#include <string>
#include <string_view>

#include "platform/moves.h"

/// The folder that rename and move runs move files into, which holds the record, and the
/// record's own name there.
constexpr const char* OUTPUT_DIR = "gbren";
constexpr const char* RECORD_NAME = "gbmoves.txt";

/// What stands in a save's line in place of the CRC-32: "save\t<name it had>\t<name it
/// got>", on a line of its own right after its ROM's.
constexpr const char* SAVE_LINE_TAG = "save";

/// The record's path, "gbren<PATH_SEPARATOR>gbmoves.txt".
const char* record_path();

/// Takes the record's lock, unless this run holds it, waiting while another run holds it
/// (the wait can be interrupted); the record is created when absent. Held to
/// end_move_record(), so that no other run changes the record between this run's lines.
/// Not held when gbren or the record cannot be had: a later call tries again.
void hold_move_record();

/// Lets the record go at the end of the run's scan: removed when it is empty (this run
/// created it and moved nothing), "Cannot write gbren/gbmoves.txt" when it cannot be.
void end_move_record();

/// A move into gbren: the paths it moves between, and the names the record gives them.
struct FileMove {
  const char* from;            // "<dir><sep><name>"
  std::string_view from_name;  // <name>
  const char* to;              // "gbren<sep><new name>"
  std::string_view to_name;    // <new name>
};

/// Moves the file `move.from` to `move.to` as move_file() does (in the state `expected`,
/// when given), holding the record first
/// (hold_move_record()), and, when it moved, appends its line to the record, after the line that
/// opens the run when it is the run's first line or follows one that could not be written. The move
/// and its line are one step for every signal that can be held. A line that cannot be written
/// leaves the move as it is and says "Cannot write gbren/gbmoves.txt", once a run. Counts
/// recorded_moves.
MoveOutcome move_and_record(const char* crc_text, const FileMove& move, const FileState* expected);

/// Appends `name` to `into` as the record writes it.
void escape_name(std::string& into, std::string_view name);

/// A line of the record, as read_record_line() found it.
struct RecordLine {
  enum class Kind { kRun, kMove, kSave, kUnreadable } kind = Kind::kUnreadable;
  std::string crc_text;  // of a move: 8 lowercase hex digits; empty for a save
  std::string had;       // the name the file had, unescaped
  std::string got;       // the name it got in gbren, unescaped
};

/// True when `line` opens a run.
inline bool opens_run(std::string_view line) {
  return line.substr(0, 4) == "run\t";
}

/// True when `line` is a save's, which follows its ROM's line: it starts "save\t".
inline bool records_a_save(std::string_view line) {
  const std::string_view tag(SAVE_LINE_TAG);
  return line.substr(0, tag.size()) == tag && line.substr(tag.size(), 1) == "\t";
}

/// Reads one line of the record, without its line end. Throws std::bad_alloc.
RecordLine read_record_line(std::string_view line);

#endif  // CARTWISE_ACTIONS_MOVE_RECORD_H_
