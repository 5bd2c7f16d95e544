// The inventory: a table of every entry of the folder and of gbren, what each one is and
// what a rename run would do with it, written on the standard output stream. Nothing is
// changed: the rename column comes from the plan that a rename run acts on
// (rename_plan.h), with the names that earlier entries would take counted as taken.
#ifndef CARTWISE_ACTIONS_INVENTORY_H_
#define CARTWISE_ACTIONS_INVENTORY_H_

#include <string>

/// What the walk of a folder found of one entry, before the table settles which file of a
/// dump is known and which files are saves.
enum class EntryFound : unsigned char {
  kImage,       // fingerprinted, no symbolic link
  kLink,        // a symbolic link to a file, fingerprinted
  kNotGb,       // too short for the logo, or without it
  kSize,        // outside the size limits
  kUnreadable,  // cannot be looked up, opened or read, or changed while read
  kSaveName,    // a regular file named as a save is: a save when an image of its folder has it
  kOther,       // anything else
};

/// True for the program's own files and folder: the reports and the scan log, in the folder
/// and in gbren, gbren in the folder and the record of moves in gbren. Left out of the table.
bool own_file(bool in_gbren, const std::string& name);

/// Adds the entry `name` of the folder, or of gbren when `in_gbren`, in listing order, with
/// its CRC-32 text when it was fingerprinted (else null). For a known image of the folder,
/// asks plan_rename() what a rename run would do with it now, as the folder's entries before
/// it would have left gbren. Throws std::bad_alloc.
void add_inventory_entry(bool in_gbren, const std::string& name, EntryFound found,
                         const char* crc_text);

/// Settles the statuses (the known file of each dump: the first in gbren, else the first in
/// the folder; a save: one of an image of its folder), writes the table on the standard
/// output stream, in one piece, and then the summary (on a terminal only). Throws
/// std::bad_alloc, having written nothing.
void write_inventory();

#endif  // CARTWISE_ACTIONS_INVENTORY_H_
