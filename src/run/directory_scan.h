// Finds the candidate image files of a directory and hands each one's fingerprint to the
// run's action.
#ifndef CARTWISE_RUN_DIRECTORY_SCAN_H_
#define CARTWISE_RUN_DIRECTORY_SCAN_H_

#include <cstdint>
#include <optional>

/// Fingerprints the file `path` ("<dir><sep><name>", as the listing joined it), named
/// `name` in its folder, listed with `size` bytes (without one, of the size it has when
/// opened), and hands what it found to the sorting step (rename_mode) and
/// then, unless its name no longer names the file as it was read, to the scan log
/// (scan_mode).
void scan_file(const char* path, const char* name, std::optional<std::uint32_t> size);

/// Hands every entry of `dir` whose name ends in ".gb", in any letter case, and that is a
/// file to read, to scan_file(), once each, in directory order. Writes the progress line
/// first; "Out of Temp Storage" when memory for the search cannot be had, or for one
/// entry's path (that entry is skipped). Says "Cannot open <dir>" when `dir` cannot be
/// listed, or not to its end (and goes on with what was listed), and "Cannot open <name>"
/// for an entry whose size cannot be looked up. Sets scan_incomplete when the listing is
/// not whole.
void scan_directory(const char* dir);

#endif  // CARTWISE_RUN_DIRECTORY_SCAN_H_
