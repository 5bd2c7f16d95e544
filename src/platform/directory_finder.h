// Lists the candidate files of one directory, one entry at a time, as the scan hands them
// on: the same on every system, over listing.h and read_ahead.h.
#ifndef CARTWISE_PLATFORM_DIRECTORY_FINDER_H_
#define CARTWISE_PLATFORM_DIRECTORY_FINDER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/listing.h"
#include "platform/read_ahead.h"

/// Lists the entries of one directory whose names match a pattern "<dir><sep>*<suffix>".
/// The names are taken when the search starts, so that the current entry may be moved
/// away while it is handled and every entry is still met exactly once. An entry's kind and
/// size are looked up when it becomes current, unless the listing told it a regular file;
/// on Linux the files after it are then read ahead (read_ahead.h).
class DirectoryFinder {
 public:
  DirectoryFinder() = default;
  ~DirectoryFinder() { close(); }
  DirectoryFinder(const DirectoryFinder&) = delete;
  DirectoryFinder& operator=(const DirectoryFinder&) = delete;

  /// Starts a search for `pattern`, ending one that is open; the files read ahead are
  /// those of `sizes`. Returns true when at least one entry matches; false when none does
  /// or the directory cannot be read (listing_failed()). No entry is current until
  /// find_next_file(). Throws std::bad_alloc when the names do not fit in memory.
  bool find_file(const char* pattern, ReadAheadSizes sizes);

  /// Makes the next entry current. Returns true when yet another entry follows it. Call
  /// only after find_file() gave true and while the previous call gave true.
  bool find_next_file();

  /// The current entry's kind.
  EntryKind kind() const { return kind_; }

  /// The current entry's size in bytes when it is a file (kFile) that was looked up;
  /// 0xFFFFFFFF for 4 GiB or more; none for a file the listing told a regular file, which
  /// is not looked up: its size is the one it has when opened; 0 otherwise.
  std::optional<std::uint32_t> length() const { return length_; }

  /// The current entry's own name, as the file system holds it.
  const std::string& file_name() const { return names_[next_ - 1]; }

  /// The current entry's path, "<dir><sep><name>": joined once here, for every layer above.
  const std::string& file_path() const { return path_; }

  /// True when the last find_file() could not read the directory, or not to its end; the
  /// entries it gives are then those read before the failure.
  bool listing_failed() const { return listing_failed_; }

  /// The number of entries the last find_file() listed.
  std::size_t entry_count() const { return names_.size(); }

  /// Ends the search and forgets its names. Harmless when no search is open.
  void close();

 private:
  std::string dir_;
  std::string path_;  // the current entry's, reused from entry to entry
  std::vector<std::string> names_;
  std::vector<Listed> listed_;
  std::size_t next_ = 0;
  EntryKind kind_ = EntryKind::kLookupFailed;
  std::optional<std::uint32_t> length_ = 0;
  bool listing_failed_ = false;
};

#endif  // CARTWISE_PLATFORM_DIRECTORY_FINDER_H_
