/*
 * Takes a directory's matching names in one listing, then steps through them by index. names_ and
 * listed_ run in parallel, and next_ stays one past the current entry, 0 meaning that none is
 * current. Each step settles the entry's kind and size, then passes its index to the read-ahead;
 * close() ends that and resets the search, and every new search starts with it.
 */
#include "platform/directory_finder.h"

#include <cstring>
#include <new>

#include "platform/entries.h"
#include "platform/path.h"

bool DirectoryFinder::find_file(const char* pattern, ReadAheadSizes sizes) {
  close();
  // "<dir><sep>*<suffix>", split at its last separator: "." when it has none.
  const char* separator = std::strrchr(pattern, PATH_SEPARATOR);
  const char* mask = separator == nullptr ? pattern : separator + 1;
  if (mask[0] != '*') {
    return false;  // the only form understood
  }
  dir_ = separator == nullptr ? std::string(".") : std::string(pattern, separator);
  try {
    listing_failed_ = !list_directory(dir_, std::string(mask + 1), names_, listed_);
    start_read_ahead(names_.size(), sizes);
  } catch (...) {
    close();
    throw;
  }
  return !names_.empty();
}

bool DirectoryFinder::find_next_file() {
  // Advanced before anything can fail, so an entry that ends as kNoMemory is still passed, not met
  // again. With one name, next_ goes from 0 to 1 and the call returns false.
  ++next_;
  const std::string& name = names_[next_ - 1];
  length_ = 0;
  try {
    join_path(path_, dir_, name);
  } catch (const std::bad_alloc&) {
    kind_ = EntryKind::kNoMemory;
    read_ahead_after(dir_, names_, listed_, next_ - 1);
    return next_ < names_.size();
  }
  if (name == "." || name == "..") {
    kind_ = EntryKind::kDots;
  } else if (listed_[next_ - 1] == Listed::kRefused) {
    kind_ = EntryKind::kRefused;
  } else if (listed_[next_ - 1] == Listed::kRegular) {
    kind_ = EntryKind::kFile;  // its size is the open file's
    length_.reset();
  } else {
    // Followed, as the file is opened by its name: a link to a file is that file.
    FileState state;
    switch (look_up_name(path_.c_str(), true, state)) {
      case NameHolds::kFile:
        kind_ = EntryKind::kFile;
        length_ = clamped_size(state.size);
        break;
      case NameHolds::kDirectory:
      case NameHolds::kOther:
        kind_ = EntryKind::kNotAFile;
        break;
      case NameHolds::kNothing:
      case NameHolds::kLink:
      case NameHolds::kFailed:
        kind_ = EntryKind::kLookupFailed;  // a link that leads nowhere, gone, or unreadable
        break;
    }
  }
  read_ahead_after(dir_, names_, listed_, next_ - 1);
  return next_ < names_.size();
}

void DirectoryFinder::close() {
  end_read_ahead();
  dir_.clear();
  names_.clear();
  listed_.clear();
  next_ = 0;
  kind_ = EntryKind::kLookupFailed;
  length_ = 0;
  listing_failed_ = false;
}

bool name_ends_with(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size()) {
    return false;
  }
  const auto lower = [](char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
  };
  // The length check above keeps this from pointing before the name: "TETRIS.GB" has 9 bytes and
  // ".gb" 3, so the comparison starts at byte 6.
  const char* tail = name.data() + name.size() - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lower(tail[i]) != lower(suffix[i])) {
      return false;
    }
  }
  return true;
}
