// The operating system behind the few calls the program makes of it: listing a directory
// (and, on Linux, having the files it lists read ahead), opening an image without waiting,
// creating a directory, moving a file without ever replacing another, opening an output
// file that is a plain file, replacing a report whole, preparing
// the standard streams, and the platform's path separator and fallback directory. One
// implementation per operating system: platform_posix.cpp and platform_win32.cpp.
#ifndef CARTWISE_PLATFORM_PLATFORM_H_
#define CARTWISE_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

/// How many bytes of the files after the current entry DirectoryFinder asks the kernel to
/// read ahead on Linux, at most. A file larger than that is asked for in part.
constexpr std::uint64_t READ_AHEAD_BYTES = std::uint64_t{8} << 20;

/// The sizes of the files worth reading ahead: above the first and below the second, the
/// sizes of the files the program reads whole (image_loader.h checks that they agree).
constexpr std::uint64_t READ_AHEAD_SIZE_FLOOR = 16;
constexpr std::uint64_t READ_AHEAD_SIZE_LIMIT = 1049600;

/// The character that joins a directory and a name: '/' on Linux, '\\' on Windows.
extern const char PATH_SEPARATOR;

/// What last_error() gives after a failure because an entry of that name exists already.
constexpr int ERROR_ALREADY_EXISTS = 183;

/// What last_error() gives after move_file() refused to move a symbolic link (on Windows, a
/// reparse point). The program's own code: no system gives it.
constexpr int ERROR_LINK_NOT_MOVED = -1;

/// Lists the entries of one directory whose names match a pattern "<dir><sep>*.<ext>",
/// the extension compared without regard to letter case.
///
/// The names are taken when the search starts, so that the current entry may be moved
/// away while it is handled and every entry is still met exactly once. An entry's kind and
/// size are looked up when it becomes current.
///
/// On Linux, as an entry becomes current, the kernel is asked to bring the regular files
/// that follow it into memory, up to READ_AHEAD_BYTES of them, so that the disk reads the
/// next files while this one is hashed. Only files of the sizes the program reads whole
/// are asked for, and none whose first page is in memory already; after files found in
/// memory (a folder read before), the next few are passed over unasked, and after files
/// found out of memory (a folder read for the first time), most of the next are asked for
/// without looking. The asking for a file of 128 KiB or more goes through an io_uring ring
/// where the kernel has one, so that the kernel's work of bringing the pages in runs on its
/// own worker threads, not the program's; such a file is held open until the kernel has
/// taken the request, at most 16 of them. That asking reads nothing itself, and its failure
/// changes nothing. Windows does no read-ahead.
class DirectoryFinder {
 public:
  DirectoryFinder() = default;
  ~DirectoryFinder() { close(); }
  DirectoryFinder(const DirectoryFinder&) = delete;
  DirectoryFinder& operator=(const DirectoryFinder&) = delete;

  /// Starts a search for `pattern`, "<dir><sep>*.<ext>", ending one that is open.
  /// Returns true when at least one entry matches; false when none does or the directory
  /// cannot be read. No entry is current until find_next_file().
  /// Throws std::bad_alloc when the list of names does not fit in memory.
  bool find_file(const char* pattern);

  /// Makes the next entry current. Returns true when yet another entry follows it, false
  /// when the entry just made current is the last. Call only after find_file() gave true
  /// and while the previous call gave true.
  bool find_next_file();

  /// True when the current entry is "." or "..".
  bool is_dots() const { return current_is_dots_; }

  /// True when the current entry is not a file to read: a directory (also through a
  /// symbolic link) or, on Linux, a FIFO, socket or device node.
  bool is_directory() const { return current_is_directory_; }

  /// True when the current entry's kind and size could not be looked up: a dangling
  /// symbolic link, an entry that vanished, or a failed look-up. Such an entry is then
  /// neither a directory nor sized (length() gives 0).
  bool status_failed() const { return current_status_failed_; }

  /// True when the current entry's path could not be had for want of memory: the entry is
  /// then neither looked up nor a directory (length() gives 0), and the search goes on.
  bool allocation_failed() const { return current_allocation_failed_; }

  /// True when the current entry's name may not be used (Windows only): the code page has
  /// no exact spelling of it, so that any file call would reach another name, or it names
  /// a device. Such an entry is neither looked up nor a directory (length() gives 0).
  bool name_refused() const { return current_refused_; }

  /// True when the last find_file() could not read the directory, or could not read it to
  /// its end; the entries it gives are then those read before the failure.
  bool listing_failed() const { return listing_failed_; }

  /// The number of entries the last find_file() listed.
  std::size_t entry_count() const { return names_.size(); }

  /// The current entry's own name, without a directory part, as the file system holds it.
  const std::string& file_name() const { return names_[next_ - 1]; }

  /// The current entry's size in bytes; 0xFFFFFFFF for 4 GiB or more.
  std::uint32_t length() const { return current_length_; }

  /// Ends the search and forgets its names. Harmless when no search is open.
  void close() {
    end_read_ahead();
    dir_.clear();
    names_.clear();
    listed_regular_.clear();
    refused_.clear();
    ahead_sizes_.clear();
    next_ = 0;
    ahead_next_ = 0;
    ahead_bytes_ = 0;
    ahead_waiting_size_ = 0;
    ahead_in_memory_ = 0;
    ahead_passing_over_ = 0;
    ahead_out_of_memory_ = 0;
    current_is_dots_ = false;
    current_is_directory_ = false;
    current_status_failed_ = false;
    current_allocation_failed_ = false;
    current_refused_ = false;
    listing_failed_ = false;
    current_length_ = 0;
  }

 private:
  // Ends a search that is open and splits `pattern`, "<dir><sep>*<suffix>", at its last
  // separator into dir_ ("." when it has none) and `suffix`. Returns false when no "*"
  // leads the part after the separator, the only form understood.
  bool start_search(const char* pattern, std::string& suffix) {
    close();
    const char* separator = std::strrchr(pattern, PATH_SEPARATOR);
    dir_ = separator == nullptr ? std::string(".") : std::string(pattern, separator);
    const char* mask = separator == nullptr ? pattern : separator + 1;
    if (mask[0] != '*') {
      return false;
    }
    suffix = mask + 1;
    return true;
  }

  // True when `name` ends in `suffix`, ASCII letters compared without regard to case and
  // every other byte as it is: names are bytes, whatever the code page.
  static bool ends_with_ignoring_case(const char* name, const std::string& suffix) {
    const std::size_t length = std::strlen(name);
    if (length < suffix.size()) {
      return false;
    }
    const char* tail = name + length - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i) {
      if (ascii_lower(tail[i]) != ascii_lower(suffix[i])) {
        return false;
      }
    }
    return true;
  }

  static char ascii_lower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
  }

  // Makes the next entry current, tells whether it is a dot entry, and puts its path,
  // "<dir><sep><name>", in `path`. Returns false, with the entry marked as one whose path
  // could not be had, when memory runs out.
  bool advance(std::string& path) {
    ++next_;
    const std::string& name = names_[next_ - 1];
    current_is_dots_ = name == "." || name == "..";
    current_allocation_failed_ = false;
    current_refused_ = false;
    try {
      path = dir_ + PATH_SEPARATOR + name;
    } catch (const std::bad_alloc&) {
      current_allocation_failed_ = true;
      current_status_failed_ = false;
      current_is_directory_ = false;
      current_length_ = 0;
      return false;
    }
    return true;
  }

  // Asks the kernel to read the files after the current entry ahead, until READ_AHEAD_BYTES
  // are asked for or the listing ends. Linux only.
  void read_ahead();

  // Closes the file the read-ahead holds open while it waits for room in its window, if
  // any. Nothing on Windows, which does no read-ahead.
  void close_waiting_file();

  // Ends the read-ahead of a listing: closes the waiting file and waits until the kernel
  // has taken every advice still in flight, whose files are then closed. Nothing on
  // Windows.
  void end_read_ahead();

  std::string dir_;
  std::vector<std::string> names_;
  // For each entry, 1 when the listing said it was a regular file itself (not a link);
  // filled on Linux only.
  std::vector<unsigned char> listed_regular_;
  std::vector<bool> refused_;  // by names_'s index; filled on Windows only
  std::size_t next_ = 0;
  // Read-ahead: the bytes asked for of each entry; the first entry not yet asked for; the
  // bytes asked for of the entries after the current one; the path of the first entry
  // not yet asked for, reused from entry to entry; and, when that entry was opened but did
  // not fit yet, its open file (else -1) and its size.
  std::vector<std::uint32_t> ahead_sizes_;
  std::size_t ahead_next_ = 0;
  std::uint64_t ahead_bytes_ = 0;
  std::string ahead_path_;
  int ahead_waiting_file_ = -1;
  std::uint64_t ahead_waiting_size_ = 0;
  // How many files in a row the read-ahead found in memory, and how many entries it is
  // still to pass over unasked for that.
  std::size_t ahead_in_memory_ = 0;
  std::size_t ahead_passing_over_ = 0;
  // How many files in a row it asked for since the last one it found in memory.
  std::size_t ahead_out_of_memory_ = 0;
  bool current_is_dots_ = false;
  bool current_is_directory_ = false;
  bool current_status_failed_ = false;
  bool current_allocation_failed_ = false;
  bool current_refused_ = false;
  bool listing_failed_ = false;
  std::uint32_t current_length_ = 0;
};

/// Creates the directory `name` with the platform's default permissions (on Linux mode
/// 0777 less the umask). Returns true on success; on failure last_error() tells why, and
/// gives ERROR_ALREADY_EXISTS when an entry of that name exists.
bool create_directory(const char* name);

/// Moves the file `from` to the new name `to`, both relative to the current directory.
/// Never replaces an existing file, on any file system (also when `to` is a second name of
/// the very file), never moves a symbolic link, and is never left half done by a signal
/// that can be held. Returns true on success, and also when another run moved the file
/// away meanwhile and `to` is left as a second name of it. On failure both names stay as
/// they were and last_error() tells why: ERROR_ALREADY_EXISTS when `to` exists,
/// ERROR_LINK_NOT_MOVED when `from` is a symbolic link.
bool move_file(const char* from, const char* to);

/// Opens the image file `path` for reading in binary mode, without ever waiting: the entry
/// is opened without blocking and without becoming the run's terminal, then checked on the
/// open file. Returns null when it cannot be opened, and also, with `not_a_file` set, when
/// what is there now is no regular file (a FIFO, device or directory that took the name
/// since it was listed), which the caller passes over as the listing would have.
std::FILE* open_image_file(const char* path, bool& not_a_file);

/// Begins to replace the report `path` whole: opens a new file beside it for writing as a
/// text file, created exclusively under a hidden name that no run takes for an image or a
/// report, and puts that name in `new_path`. Returns null, with nothing created, when
/// `path` names anything but a regular file that an open for writing would be allowed to
/// write (a symbolic link, FIFO, device or directory, or a file whose mode or owner forbids
/// it), or when the new file cannot be made. From a non-null result until
/// finish_replacement() the signals that end a run are held, so that no Ctrl-C leaves the
/// new file behind. Throws std::bad_alloc when the name does not fit in memory.
std::FILE* begin_replacement(const char* path, std::string& new_path);

/// The stem of the names begin_replacement() tries for the report `path`: ".<name>.<process
/// id>" beside it, hidden, never "*.gb" and never a report's name, so that no run takes it
/// for an image or a report. Throws std::bad_alloc when it does not fit in memory.
inline std::string replacement_stem(const char* path, unsigned long process_id) {
  const char* separator = std::strrchr(path, PATH_SEPARATOR);
  const char* name = separator == nullptr ? path : separator + 1;
  std::string stem(path, name);
  stem.append(1, '.').append(name).append(1, '.').append(std::to_string(process_id));
  return stem;
}

/// Puts in `name` the stem, then, from the second attempt on, "-<attempt>" (for when a run
/// that was killed left a file of that name). Allocates nothing once `name` has room for
/// the stem and five more bytes.
inline void name_replacement(const std::string& stem, int attempt, std::string& name) {
  name.assign(stem);
  if (attempt != 0) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "-%d", attempt % 10000);
    name.append(suffix);
  }
}

/// Ends what begin_replacement() began: flushes `file`, has it written to the disk and
/// closes it, then, when all of that and the caller's own writes (`written`) succeeded,
/// gives it the name `path` in one step, replacing the earlier report there (whose other
/// names, if any, keep the old content). Returns true when `path` holds the new report;
/// otherwise removes the new file, leaves `path` exactly as it was and returns false.
bool finish_replacement(std::FILE* file, const std::string& new_path, const char* path,
                        bool written);

/// Opens the output file `path` for appending as a text file, creating it when it does not
/// exist. Returns null when it cannot be opened, and also when it is not a plain file of
/// its own: never through a symbolic link (on Windows, a reparse point), never a FIFO,
/// device or directory, and never a file with a second name (a hard link), whose other
/// name would change with it. Never waits for a reader.
std::FILE* open_plain_file(const char* path);

/// Prepares the standard streams for a run: a write to a closed stream (a pipe whose
/// reader has gone) fails, and the run goes on, rather than ending the process; and the
/// standard output stream's lines reach it as soon as they are ended, so that they keep
/// their order among the error stream's lines when both go to one file.
void prepare_standard_streams();

/// True when a terminal clears the rest of a line on the erase sequence "\x1b[K" (Linux);
/// false where a line is cleared by writing blanks over it (Windows, whose consoles before
/// Windows 10, and Wine's, show the sequence as text).
extern const bool ERASE_BY_SEQUENCE;

/// True when the standard error stream is a terminal on which a line can be drawn and
/// redrawn in place: on Linux a terminal; on Windows a console, not a pipe, a file or the
/// NUL device.
bool error_stream_is_terminal();

/// The width in columns of the terminal or console behind the standard error stream; 0
/// when it cannot be had.
int terminal_columns();

/// The code of the most recent failure of create_directory() or move_file() on this
/// thread: ERROR_ALREADY_EXISTS, ERROR_LINK_NOT_MOVED, or another nonzero code for every
/// other reason.
int last_error();

/// The directory that holds an output file when the current directory refuses it: the
/// home directory of the user running the program (from the password database, never the
/// environment) on Linux, "c:" on Windows. Empty when there is none.
std::string fallback_directory();

#endif  // CARTWISE_PLATFORM_PLATFORM_H_
