// Reading the names of one directory, and looking up an entry's kind and size: one
// implementation per system (listing_posix.cpp, listing_win32.cpp).
#ifndef CARTWISE_PLATFORM_LISTING_H_
#define CARTWISE_PLATFORM_LISTING_H_

#include <cstdint>
#include <string>
#include <vector>

/// What the listing itself tells of an entry, before it is looked up.
enum class Listed : unsigned char {
  kUnknown,  // nothing beyond its name
  kRegular,  // a regular file itself, not a link to one: not looked up
  kRefused,  // a name that may not be used: the code page has no exact spelling of it, so
             // any file call would reach another name, or it names a device (Windows)
};

/// What an entry is when it is looked up, following symbolic links.
enum class EntryKind : unsigned char {
  kFile,          // a regular file, of a known size
  kDots,          // "." or ".."
  kNotAFile,      // a directory, FIFO, socket or device node
  kLookupFailed,  // a dangling link, an entry that vanished, or a failed look-up
  kNoMemory,      // its path could not be had for want of memory
  kRefused,       // a name that may not be used (Listed::kRefused)
};

/// True when `name` ends in `suffix`, ASCII letters compared without regard to case and
/// every other byte as it is: names are bytes, whatever the code page.
bool name_ends_with(const std::string& name, const std::string& suffix);

/// Appends to `names` and `listed` every entry of `dir` whose name ends in `suffix`
/// (name_ends_with()), in the order the directory gives them. Returns false when `dir`
/// cannot be read, or not to its end: the entries read before the failure stay. Throws
/// std::bad_alloc when the names do not fit in memory.
bool list_directory(const std::string& dir, const std::string& suffix,
                    std::vector<std::string>& names, std::vector<Listed>& listed);

#endif  // CARTWISE_PLATFORM_LISTING_H_
