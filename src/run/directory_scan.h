// Finds the candidate image files of a directory.
#ifndef CARTWISE_RUN_DIRECTORY_SCAN_H_
#define CARTWISE_RUN_DIRECTORY_SCAN_H_

/// 1 once a scan could not list its directory, or not to its end, or not for want of
/// memory; 0 at start. Reports drawn from such a scan would describe part of the folder.
extern int scan_incomplete;

/// Hands every entry of `dir` whose name ends in ".gb", in any letter case, and that is a
/// file to read, to fingerprint_file(), once each, in directory order. Writes the progress
/// line first; "Out of Temp Storage" when memory for the search cannot be had, or for one
/// entry's path (that entry is skipped). Says "Cannot open <dir>" when `dir` cannot be
/// listed, or not to its end (and goes on with what was listed), and "Cannot open <name>"
/// for an entry whose size cannot be looked up. Sets scan_incomplete when the listing is
/// not whole.
void scan_directory(const char* dir);

#endif  // CARTWISE_RUN_DIRECTORY_SCAN_H_
