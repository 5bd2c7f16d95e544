// Moves a recognised file into the output directory "gbren" and marks its row.
#ifndef CARTWISE_ACTIONS_SORTING_H_
#define CARTWISE_ACTIONS_SORTING_H_

#include "platform/files.h"

/// 1 once the run has met its first recognised file and tried to create "gbren".
extern int output_dir_attempted;

/// Looks `crc_text` up in the table. For a known dump: in a rename run moves the file at
/// `path` ("<dir><PATH_SEPARATOR><name>", as the listing joined it; `name` its own name) to
/// "gbren/<row name>.gb", in a move run to "gbren/<name>", and in a list run leaves it; and marks
/// the row. Never replaces a file: an existing target leaves the file where it is, with a message
/// on the standard output stream. When "gbren" cannot be created, says so once and moves nothing.
/// Just before the move (in a list run, the mark; for an unknown dump, the count) the name
/// is looked up again, the one look-up of it after its read: when it names another file
/// than the one read, or the file changed since `read_state` was taken at its opening,
/// "Cannot read <name>", and nothing is moved, marked or counted. In rename and move runs
/// that look-up is the move's own (move_file()), and gbren and the record of moves are had
/// before it.
void sort_matched_rom(const char* crc_text, const char* path, const char* name,
                      const FileState& read_state);

/// Ends the run's sorting: lets the record of moves go (end_move_record()), and removes
/// gbren again when this run created it and tried no move (each file it was to move had
/// changed since its read), while it is empty.
void end_sorting();

#endif  // CARTWISE_ACTIONS_SORTING_H_
