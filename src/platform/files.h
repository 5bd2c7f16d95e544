// Opening the files a run reads and writes, and the folder its output falls back to: one
// implementation per system (files_posix.cpp, files_win32.cpp).
#ifndef CARTWISE_PLATFORM_FILES_H_
#define CARTWISE_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

/// What tells a file and the version of its content apart from any other: Linux: device,
/// inode, size and modification time; Windows: volume serial number, file index, size and
/// last-write time. Not the change time, which a rename or a new link by another run or a
/// backup tool moves on without touching the content.
struct FileState {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const FileState&) const = default;
};

/// What open_image_file() found.
enum class ImageOpen {
  kOpened,    // `file` is open for reading
  kNotAFile,  // what is there now is no regular file (a FIFO, device or directory that
              // took the name since it was listed): passed over as the listing would be
  kFailed,    // it cannot be opened
};

struct ImageFile {
  ImageOpen outcome;
  int file;          // the open file's descriptor; -1 unless kOpened
  FileState opened;  // the open file's state, when kOpened
};

/// Opens the image file `path` for reading in binary mode, without ever waiting: the entry
/// is opened without blocking and without becoming the run's terminal, then checked on the
/// open file, whose state at the opening is had with that check.
ImageFile open_image_file(const char* path);

/// Reads `count` bytes of the open image `file` into `into`, in as few calls of the system
/// as it allows (one, unless a call gives back less). Returns how many it read: fewer at
/// the end of the file or when a read fails.
std::size_t read_image_file(int file, unsigned char* into, std::size_t count);

/// Closes an image file that open_image_file() opened.
void close_image_file(int file);

/// Opens the output file `path` for appending as a text file, creating it when it does not
/// exist. Returns null when it cannot be opened, and also when it is not a plain file of
/// its own: never through a symbolic link (on Windows, a reparse point), never a FIFO,
/// device or directory, and never a file with a second name (a hard link), whose other
/// name would change with it. Never waits for a reader.
std::FILE* open_plain_file(const char* path);

/// The size in bytes of the open file `file`, whose stream has nothing unwritten; -1 when
/// it cannot be had.
long long open_file_size(std::FILE* file);

/// Cuts the open file `file`, whose stream is unbuffered, back to its first `size` bytes.
/// Returns false when that cannot be done.
bool cut_file_back(std::FILE* file, long long size);

/// The directory that holds an output file when the current directory refuses it: the
/// home directory of the user running the program (from the password database, never the
/// environment) on Linux, "c:" on Windows. Empty when there is none.
std::string fallback_directory();

#endif  // CARTWISE_PLATFORM_FILES_H_
