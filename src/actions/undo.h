// The undo run: puts back the files of the newest run that the record of moves
// (move_record.h) holds, and takes their lines out of it.
#ifndef CARTWISE_ACTIONS_UNDO_H_
#define CARTWISE_ACTIONS_UNDO_H_

/// Says "Undoing the newest run of gbren/gbmoves.txt ...", then takes the record's lock and
/// goes through the lines of its newest run, newest first. A file is moved back from
/// "gbren/<name it got>" to "<name it had>" when it is a regular file there whose CRC-32,
/// by fingerprint_file(), is the recorded one, by move_file(), which never replaces a file;
/// its line leaves the record, and so does the line of a file gone from gbren. Every other
/// line stays, with a message. The record is then replaced whole, or removed when it is
/// left empty, and "gbren" with it when that leaves it empty. Needs the work buffer.
void undo_newest_run();

#endif  // CARTWISE_ACTIONS_UNDO_H_
