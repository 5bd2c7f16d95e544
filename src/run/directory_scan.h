// Finds the candidate image files of a directory.
#ifndef CARTWISE_RUN_DIRECTORY_SCAN_H_
#define CARTWISE_RUN_DIRECTORY_SCAN_H_

/// Hands every entry of `dir` whose name ends in ".gb", in any letter case, and that is a
/// file to read, to fingerprint_file(), once each, in directory order. Writes the progress
/// line first; "Out of Temp Storage" when memory for the search cannot be had. Says
/// "Cannot open <dir>" when `dir` cannot be listed, or not to its end (and goes on with what
/// was listed), and "Cannot open <name>" for an entry whose size cannot be looked up.
void scan_directory(const char* dir);

#endif  // CARTWISE_RUN_DIRECTORY_SCAN_H_
