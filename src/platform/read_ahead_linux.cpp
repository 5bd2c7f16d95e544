// Linux read-ahead: posix_fadvise(POSIX_FADV_WILLNEED) over a window of the files after the
// current entry. The advice only starts the reads; the program reads the files itself as
// it comes to them, by then from memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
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
// looked at, and the others asked for without looking.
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

// True when the first page of `file` is in memory: a read of its first byte that must not
// wait (RWF_NOWAIT) succeeds only then. The files are read from their start, so a file
// read before has its first page in memory for as long as the rest of it.
bool first_page_in_memory(int file) {
  unsigned char first = 0;
  iovec into{&first, 1};
  return preadv2(file, &into, 1, 0, RWF_NOWAIT) == 1;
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
  // files are passed over unopened, more of them the longer the run of such files. A single
  // file found in memory passes over nothing: on a fast device the look-up's own read of
  // the first page may have finished before the look-up ends. The other way round, the
  // look-up of a file out of memory starts a read of its first pages on the program's own
  // thread: after two files found out of memory in a row (a folder read for the first
  // time) only every LOOK_EVERY-th file is looked at, until one is found in memory again.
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
