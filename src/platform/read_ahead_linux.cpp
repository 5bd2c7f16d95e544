// Linux read-ahead: posix_fadvise(POSIX_FADV_WILLNEED) over a window of the files after the
// current entry. The advice only starts the reads; the program reads the files itself as
// it comes to them, by then from memory.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "platform/path.h"
#include "platform/read_ahead.h"

namespace {

// After files found in memory one after another, the read-ahead passes over at most this
// many entries unasked (docs/PERFORMANCE.md gives what it saves).
constexpr std::size_t PASS_OVER_MOST = 32;
// After files found out of memory one after another, only every this many files are
// looked at, and the others asked for without looking (docs/PERFORMANCE.md).
constexpr std::size_t LOOK_EVERY = 16;

struct ReadAheadState {
  ReadAheadSizes sizes{0, 0};
  std::vector<std::uint32_t> asked;  // the bytes asked for of each entry
  std::size_t next = 0;              // the first entry not yet asked for
  std::uint64_t bytes = 0;           // asked for, of the entries after the current one
  std::string path;                  // of the entry `next`, reused
  std::size_t in_memory = 0;         // files found in memory in a row
  std::size_t passing_over = 0;      // entries still to pass over for that
  std::size_t out_of_memory = 0;     // files asked for in a row since one found in memory
};

ReadAheadState state;

// Opens the entry `path` when it is a regular file of a size worth reading ahead: returns
// the open file and its size in `size`, or -1. An entry the listing called a regular file
// is opened straight away, never through a symbolic link that may have taken its place
// since (O_NOFOLLOW); any other entry is looked up first, so that only a regular file is
// ever opened. Opened without blocking, so that an entry that has become a FIFO or a
// device since is left alone.
int open_to_read_ahead(const char* path, bool listed_regular, std::uint64_t& size) {
  if (!listed_regular) {
    struct stat status {};
    if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) {
      return -1;
    }
  }
  const int file =
      open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (listed_regular ? O_NOFOLLOW : 0));
  if (file < 0) {
    return -1;
  }
  struct stat status {};
  if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) <= state.sizes.floor ||
      static_cast<std::uint64_t>(status.st_size) >= state.sizes.limit) {
    close(file);
    return -1;
  }
  size = static_cast<std::uint64_t>(status.st_size);
  return file;
}

// True when the first page of `file` is in memory, as mincore() tells of a one-page mapping
// of it that is never touched: the look reads nothing and starts no read, so what it tells
// is what was there before it. The files are read from their start, so a file read before
// has its first page in memory for as long as the rest of it. Where the kernel will not say
// (a file the user could not open for writing), the page seems out of memory and the file
// is asked for.
bool first_page_in_memory(int file) {
  void* map = mmap(nullptr, 1, PROT_READ, MAP_SHARED, file, 0);
  if (map == MAP_FAILED) {
    return false;
  }
  unsigned char resident = 0;
  const bool in_memory = mincore(map, 1, &resident) == 0 && (resident & 1u) != 0;
  munmap(map, 1);
  return in_memory;
}

// Asks for the next entry, or passes it over. Returns false when it does not fit in the
// window yet: it is tried again once the entries before it have been read.
bool ask_for_next(const std::string& dir, const std::vector<std::string>& names,
                  const std::vector<Listed>& listed) {
  if (state.passing_over != 0) {
    --state.passing_over;
    return true;
  }
  join_path(state.path, dir, names[state.next]);
  std::uint64_t size = 0;
  const int file =
      open_to_read_ahead(state.path.c_str(), listed[state.next] == Listed::kRegular, size);
  if (file < 0) {
    return true;
  }
  if (state.bytes != 0 && state.bytes + size > READ_AHEAD_BYTES) {
    close(file);
    return false;
  }
  const std::uint64_t length = std::min(size, READ_AHEAD_BYTES - state.bytes);
  // Pages in memory need no asking: that costs the kernel a look-up of each page for
  // nothing. Files found in memory one after another make a folder read before, whose next
  // files are passed over unopened, more of them the longer the run of such files; a single
  // file found in memory passes over nothing. The other way round, a look costs three
  // system calls that a folder read for the first time gains nothing from: after two files
  // found out of memory in a row only every LOOK_EVERY-th file is looked at, until one is
  // found in memory again.
  const bool look = state.out_of_memory < 2 || state.out_of_memory % LOOK_EVERY == 0;
  if (look && first_page_in_memory(file)) {
    state.passing_over = state.in_memory;
    state.in_memory = std::min(state.in_memory + 1, PASS_OVER_MOST);
    state.out_of_memory = 0;
  } else {
    state.in_memory = 0;
    ++state.out_of_memory;
    if (posix_fadvise(file, 0, static_cast<off_t>(length), POSIX_FADV_WILLNEED) == 0) {
      state.asked[state.next] = static_cast<std::uint32_t>(length);
      state.bytes += length;
    }
  }
  close(file);
  return true;
}

}  // namespace

void start_read_ahead(std::size_t count, ReadAheadSizes sizes) {
  end_read_ahead();
  state.sizes = sizes;
  state.asked.assign(count, 0);
}

void read_ahead_after(const std::string& dir, const std::vector<std::string>& names,
                      const std::vector<Listed>& listed, std::size_t current) {
  // The current entry is read now: what was asked for of it is no longer ahead.
  if (current < state.next) {
    state.bytes -= state.asked[current];
  } else {
    state.next = current + 1;
  }
  try {
    while (state.next < names.size() && ask_for_next(dir, names, listed)) {
      ++state.next;
    }
  } catch (const std::bad_alloc&) {
    state.next = names.size();  // no memory for a path: no read-ahead for the rest
  }
}

void end_read_ahead() {
  state.asked.clear();
  state.next = 0;
  state.bytes = 0;
  state.in_memory = 0;
  state.passing_over = 0;
  state.out_of_memory = 0;
}
