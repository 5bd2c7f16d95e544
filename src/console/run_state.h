// The run's shared state beyond the table's marks and the work buffer: the run flags, which
// run/ sets from the command line and the rest of the run reads, and what the run counts
// for its closing summary.
#ifndef CARTWISE_CONSOLE_RUN_STATE_H_
#define CARTWISE_CONSOLE_RUN_STATE_H_

#include <cstddef>
#include <cstdint>

// Each is 0 or 1, 0 at start, and never cleared. move_mode comes with rename_mode, and a
// list run switches rename_mode on too, so that its matches reach the sorting step.
extern int scan_mode;
extern int rename_mode;
extern int move_mode;
extern int list_mode;
/// An undo run: puts back the files of the newest run that gbren/gbmoves.txt records. A mode
/// of its own, counted beside scan, rename and list.
extern int undo_mode;
/// An inventory run: writes a table of the folder's and gbren's entries and changes nothing.
/// A mode of its own, as undo is.
extern int inventory_mode;

/// 1 once the scan could not list its directory, or not to its end, or not for want of
/// memory; 0 at start. Reports drawn from such a scan would describe part of the folder.
extern int scan_incomplete;

/// The run's outcomes, each 0 at start. Rename, move and list runs count the images looked
/// up in the table as known or unknown, and the files moved; scan runs count the log lines
/// written and those lost.
extern std::size_t known_images;
extern std::size_t unknown_images;
extern std::size_t moved_files;
/// Save files moved along with their ROMs (counted apart from moved_files).
extern std::size_t moved_saves;
extern std::size_t logged_lines;
extern std::size_t lost_lines;
/// Of the files moved, those whose line reached the record, which an undo run reads.
extern std::size_t recorded_moves;

/// What an undo run did with each line of the run it undid: put its file back; found it
/// back already (a move undone before a stop); found it gone from gbren with nothing to put
/// back; or left the line, because the name it had is taken, the file in gbren is another
/// (other content, a link, a folder), the line cannot be read or names a file outside the
/// folder, or a look-up or move failed.
extern std::size_t undo_put_back;
extern std::size_t undo_already_back;
extern std::size_t undo_gone;
extern std::size_t undo_name_taken;
extern std::size_t undo_changed;
extern std::size_t undo_unreadable;
extern std::size_t undo_failed;

/// Bytes read from image files so far.
extern std::uint64_t image_bytes_read;

#endif  // CARTWISE_CONSOLE_RUN_STATE_H_
