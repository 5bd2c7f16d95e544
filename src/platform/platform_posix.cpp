// Linux implementation of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/passwd_posix.h"
#include "platform/platform.h"
#include "platform/posix_move.h"

const char PATH_SEPARATOR = '/';
const bool ERASE_BY_SEQUENCE = true;

namespace {

// The most entries the read-ahead passes over unasked after files found in memory.
constexpr std::size_t PASS_OVER_MOST = 32;
// After files found out of memory one after another, the read-ahead looks at every this
// many files only, and asks for the others without looking.
constexpr std::size_t LOOK_EVERY = 16;

thread_local int last_failure = 0;

// Records errno as the code last_error() gives; always returns false.
bool fail_with(int error) {
  last_failure = error == EEXIST ? ERROR_ALREADY_EXISTS : error;
  return false;
}

// Holds back every signal that can be held (SIGKILL and SIGSTOP cannot) but those a fault
// of the program itself raises, which must not be held, so that a move in two steps or the
// replacement of a report is completed or undone before the run ends: every signal whose
// default ends the process is among them, a user's own SIGUSR1 or SIGALRM too. Returns the
// mask to give release_ending_signals().
sigset_t hold_ending_signals() {
  sigset_t ending;
  sigfillset(&ending);
  for (const int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    sigdelset(&ending, signal_number);
  }
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &ending, &previous);
  return previous;
}

// Restores the mask from before hold_ending_signals(): a signal that came meanwhile takes
// effect now, and ends the run as it would have.
void release_ending_signals(const sigset_t& previous) {
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// True when `a` and `b` both exist and are one file: the same entry or two names of it.
bool same_file(const char* a, const char* b) {
  struct stat first {};
  struct stat second {};
  return lstat(a, &first) == 0 && lstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Opens the entry `path` for the read-ahead when it is a regular file of a size worth
// reading ahead: returns the open file, its size in `size`, or -1. An entry the listing
// called a regular file is opened straight away, never through a symbolic link that may
// have taken its place since (O_NOFOLLOW); any other entry is looked up first, so that only
// a regular file is ever opened. Opened without blocking, so that an entry that has become
// a FIFO or a device since it was listed or looked up is left alone.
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
      status.st_size <= static_cast<off_t>(READ_AHEAD_SIZE_FLOOR) ||
      status.st_size >= static_cast<off_t>(READ_AHEAD_SIZE_LIMIT)) {
    ::close(file);
    return -1;
  }
  size = static_cast<std::uint64_t>(status.st_size);
  return file;
}

// True when the first page of the open file `file` is in memory: a read of its first byte
// that must not wait (RWF_NOWAIT) succeeds only then (the kernel may start reading the page
// in, but the call does not wait for it). The files are read from their start, so a file
// read before has its first page in memory for as long as the rest of it.
bool first_page_in_memory(int file) {
  unsigned char first = 0;
  iovec into{&first, 1};
  return preadv2(file, &into, 1, 0, RWF_NOWAIT) == 1;
}

// The read-ahead's advice through an io_uring ring.
//
// An advice to read a file ahead (POSIX_FADV_WILLNEED) has the kernel allocate the file's
// pages and start their reads on the CPU of the process that gives it: some 2 µs a page,
// most of a cold run's system time, all of it on the program's one thread. Given through
// an io_uring ring (IORING_OP_FADVISE, which the kernel always hands to its own worker
// threads), the same work runs on other CPUs while the program reads and hashes the files
// before it; the program itself stays on one thread and reads as before. The worker looks
// the file up by its descriptor, so each advised file is kept open until the ring reports
// its advice done. Files under ADVICE_RING_FLOOR, and every file where no ring can be had
// (a kernel before 5.6, a system or container that forbids io_uring, an emulator) or the
// ring fails, are advised by posix_fadvise() on the program's thread, as before. The ring
// is made on the first advice it takes and kept for the process.

// Advice in flight at most: as many files held open.
constexpr unsigned ADVICE_RING_ENTRIES = 16;
// The smallest advice given through the ring. A request there costs a worker's wake-up and
// a switch of tasks, tens of microseconds, more than the program's own thread spends on the
// pages of a small file (some 2 µs a page); measured on a cold folder of 32 KiB files, the
// ring took 1.1 to 1.9 s where posix_fadvise() took 1.0 to 1.4 s, while a folder of the
// usual mix of sizes gained as much with this floor as without it.
constexpr std::uint64_t ADVICE_RING_FLOOR = 128u << 10;
// The ring is used only where the process may hold this many open files, so that the files
// held for it never keep the run from opening its own.
constexpr rlim_t ADVICE_RING_FILES_FLOOR = 256;

struct AdviceRing {
  int ring = -1;  // -1 until made
  bool tried = false;
  bool usable = false;
  unsigned* sq_head = nullptr;
  unsigned* sq_tail = nullptr;
  unsigned* sq_array = nullptr;
  unsigned sq_mask = 0;
  io_uring_sqe* sqes = nullptr;
  unsigned* cq_head = nullptr;
  unsigned* cq_tail = nullptr;
  unsigned cq_mask = 0;
  io_uring_cqe* cqes = nullptr;
  unsigned in_flight = 0;  // submitted, not yet reported done
  unsigned queued = 0;     // written into the queue, not yet submitted
};

AdviceRing advice_ring;

// Asks for the first `length` bytes of `file` by posix_fadvise() on the program's own
// thread, and closes the file. Returns whether the asking succeeded.
bool advise_here(int file, std::uint64_t length) {
  const bool asked = posix_fadvise(file, 0, static_cast<off_t>(length), POSIX_FADV_WILLNEED) == 0;
  ::close(file);
  return asked;
}

// io_uring_enter(): submits `submit` queued entries and, with `wait`, waits until that many
// completions are there. Returns the entries submitted, or -errno.
long enter_advice_ring(unsigned submit, unsigned wait) {
  const long result = syscall(__NR_io_uring_enter, advice_ring.ring, submit, wait,
                              wait != 0 ? IORING_ENTER_GETEVENTS : 0u, nullptr, 0);
  return result < 0 ? -errno : result;
}

// Makes the ring, once per process. Returns whether it is there to use.
bool set_up_advice_ring() {
  if (advice_ring.tried) {
    return advice_ring.usable;
  }
  advice_ring.tried = true;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 ||
      (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < ADVICE_RING_FILES_FLOOR)) {
    return false;
  }
  io_uring_params parameters{};
  const long ring = syscall(__NR_io_uring_setup, ADVICE_RING_ENTRIES, &parameters);
  if (ring < 0) {
    return false;
  }
  // One mapping for both rings (IORING_FEAT_SINGLE_MMAP, Linux 5.4) and one for the
  // entries; a kernel without the single mapping is older than the advice (5.6) anyway.
  const std::size_t rings_size =
      std::max<std::size_t>(parameters.sq_off.array + parameters.sq_entries * 4u,
                            parameters.cq_off.cqes + parameters.cq_entries * sizeof(io_uring_cqe));
  const std::size_t entries_size = parameters.sq_entries * sizeof(io_uring_sqe);
  void* rings = MAP_FAILED;
  void* entries = MAP_FAILED;
  if ((parameters.features & IORING_FEAT_SINGLE_MMAP) != 0) {
    rings = mmap(nullptr, rings_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                 static_cast<int>(ring), IORING_OFF_SQ_RING);
    entries = mmap(nullptr, entries_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                   static_cast<int>(ring), IORING_OFF_SQES);
  }
  if (rings == MAP_FAILED || entries == MAP_FAILED) {
    if (rings != MAP_FAILED) {
      munmap(rings, rings_size);
    }
    if (entries != MAP_FAILED) {
      munmap(entries, entries_size);
    }
    ::close(static_cast<int>(ring));
    return false;
  }
  auto* base = static_cast<unsigned char*>(rings);
  const auto field = [base](std::uint32_t offset) {
    return reinterpret_cast<unsigned*>(base + offset);
  };
  advice_ring.ring = static_cast<int>(ring);
  advice_ring.sq_head = field(parameters.sq_off.head);
  advice_ring.sq_tail = field(parameters.sq_off.tail);
  advice_ring.sq_array = field(parameters.sq_off.array);
  advice_ring.sq_mask = *field(parameters.sq_off.ring_mask);
  advice_ring.sqes = static_cast<io_uring_sqe*>(entries);
  advice_ring.cq_head = field(parameters.cq_off.head);
  advice_ring.cq_tail = field(parameters.cq_off.tail);
  advice_ring.cq_mask = *field(parameters.cq_off.ring_mask);
  advice_ring.cqes = reinterpret_cast<io_uring_cqe*>(base + parameters.cq_off.cqes);
  advice_ring.usable = true;
  return true;
}

// Takes the completions the ring reports and closes their files. A kernel that does not
// know the advice (before 5.6) reports EINVAL: the ring is then no longer used.
void reap_advice() {
  if (advice_ring.ring < 0) {
    return;
  }
  unsigned head = *advice_ring.cq_head;
  const unsigned tail = __atomic_load_n(advice_ring.cq_tail, __ATOMIC_ACQUIRE);
  for (; head != tail; ++head) {
    const io_uring_cqe& done = advice_ring.cqes[head & advice_ring.cq_mask];
    if (done.res == -EINVAL || done.res == -EOPNOTSUPP) {
      advice_ring.usable = false;
    }
    ::close(static_cast<int>(done.user_data));
    --advice_ring.in_flight;
  }
  __atomic_store_n(advice_ring.cq_head, head, __ATOMIC_RELEASE);
}

// True when an advice of `length` bytes can be given now: it goes by posix_fadvise(), or
// the ring has room after taking its completions.
bool room_for_advice(std::uint64_t length) {
  if (length < ADVICE_RING_FLOOR || !advice_ring.usable) {
    return true;
  }
  reap_advice();
  return advice_ring.in_flight + advice_ring.queued < ADVICE_RING_ENTRIES;
}

// Writes the advice to read `length` bytes of `file` into the ring's queue, to be submitted
// by submit_advice(). Returns false, with `file` left to the caller, when no ring is there.
bool queue_advice(int file, std::uint64_t length) {
  if (!set_up_advice_ring() || !advice_ring.usable) {
    return false;
  }
  const unsigned tail = *advice_ring.sq_tail;
  const unsigned index = tail & advice_ring.sq_mask;
  io_uring_sqe& entry = advice_ring.sqes[index];
  std::memset(&entry, 0, sizeof entry);
  entry.opcode = IORING_OP_FADVISE;
  entry.fd = file;
  entry.off = 0;
  entry.len = static_cast<std::uint32_t>(length);
  entry.fadvise_advice = POSIX_FADV_WILLNEED;
  entry.user_data = static_cast<unsigned>(file);
  advice_ring.sq_array[index] = index;
  __atomic_store_n(advice_ring.sq_tail, tail + 1, __ATOMIC_RELEASE);
  ++advice_ring.queued;
  return true;
}

// Submits the queued advice. What the kernel does not take (the ring failed) is withdrawn
// from the queue and given by posix_fadvise() instead, and the ring is no longer used.
void submit_advice() {
  if (advice_ring.queued == 0) {
    return;
  }
  long submitted = 0;
  do {
    submitted = enter_advice_ring(advice_ring.queued, 0);
  } while (submitted == -EINTR);
  // The kernel moves the head past every entry it took, also when it fails on one.
  const unsigned tail = *advice_ring.sq_tail;
  const unsigned head = __atomic_load_n(advice_ring.sq_head, __ATOMIC_ACQUIRE);
  advice_ring.in_flight += advice_ring.queued - (tail - head);
  advice_ring.queued = 0;
  if (head != tail) {
    for (unsigned left = head; left != tail; ++left) {
      const io_uring_sqe& entry =
          advice_ring.sqes[advice_ring.sq_array[left & advice_ring.sq_mask]];
      advise_here(entry.fd, entry.len);
    }
    __atomic_store_n(advice_ring.sq_tail, head, __ATOMIC_RELEASE);
    advice_ring.usable = false;
  } else if (submitted < 0) {
    advice_ring.usable = false;
  }
}

// Waits until the ring has reported every advice in flight done, and closes their files.
// When the waiting fails, the files still in flight stay open until a later reaping.
void drain_advice() {
  while (advice_ring.in_flight != 0) {
    const long waited = enter_advice_ring(0, advice_ring.in_flight);
    reap_advice();
    if (waited < 0 && waited != -EINTR) {
      return;
    }
  }
}

// Asks the kernel to read the first `length` bytes of the open regular file `file` into
// memory, without waiting and without reading anything here, and takes the file: it is
// closed, now or once the ring has done with it. Returns the bytes asked for: `length`, or
// 0 when the asking fails.
std::uint64_t ask_to_read_ahead(int file, std::uint64_t length) {
  if (length >= ADVICE_RING_FLOOR && queue_advice(file, length)) {
    return length;
  }
  return advise_here(file, length) ? length : 0;
}

}  // namespace

bool DirectoryFinder::find_file(const char* pattern) {
  std::string suffix;
  if (!start_search(pattern, suffix)) {
    return false;
  }

  DIR* directory = opendir(dir_.c_str());
  if (directory == nullptr) {
    listing_failed_ = true;
    return false;
  }
  try {
    for (;;) {
      // readdir() tells the end from a failure only by errno.
      errno = 0;
      const dirent* entry = readdir(directory);
      if (entry == nullptr) {
        listing_failed_ = errno != 0;
        break;
      }
      if (ends_with_ignoring_case(entry->d_name, suffix)) {
        names_.emplace_back(entry->d_name);
        listed_regular_.push_back(entry->d_type == DT_REG ? 1 : 0);
      }
    }
    ahead_sizes_.assign(names_.size(), 0);
  } catch (...) {
    closedir(directory);
    names_.clear();
    listed_regular_.clear();
    throw;
  }
  closedir(directory);
  return !names_.empty();
}

bool DirectoryFinder::find_next_file() {
  // Follow symbolic links: a link to a file is that file, a link to a directory is a
  // directory. What cannot be followed (a dangling link, a vanished entry, a failed
  // look-up) has no size to go by, and says so.
  std::string path;
  if (!advance(path)) {
    return next_ < names_.size();
  }
  struct stat status {};
  current_status_failed_ = stat(path.c_str(), &status) != 0;
  if (!current_status_failed_) {
    current_is_directory_ = !S_ISREG(status.st_mode);
    current_length_ =
        status.st_size >= 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(status.st_size);
  } else {
    current_is_directory_ = false;
    current_length_ = 0;
  }

  // The current entry is read now: what was asked for of it is no longer ahead.
  if (next_ - 1 < ahead_next_) {
    ahead_bytes_ -= ahead_sizes_[next_ - 1];
  } else {
    ahead_next_ = next_;
    close_waiting_file();
  }
  read_ahead();
  return next_ < names_.size();
}

void DirectoryFinder::read_ahead() {
  try {
    while (ahead_next_ < names_.size()) {
      if (ahead_waiting_file_ < 0 && ahead_passing_over_ != 0) {
        --ahead_passing_over_;
        ++ahead_next_;
        continue;
      }
      if (ahead_waiting_file_ < 0) {
        ahead_path_.assign(dir_).append(1, PATH_SEPARATOR).append(names_[ahead_next_]);
        ahead_waiting_file_ = open_to_read_ahead(
            ahead_path_.c_str(), listed_regular_[ahead_next_] != 0, ahead_waiting_size_);
        if (ahead_waiting_file_ < 0) {
          ++ahead_next_;
          continue;
        }
      }
      if (ahead_bytes_ != 0 && ahead_bytes_ + ahead_waiting_size_ > READ_AHEAD_BYTES) {
        break;  // until the entries before it have been read; its file stays open
      }
      const std::uint64_t length = std::min(ahead_waiting_size_, READ_AHEAD_BYTES - ahead_bytes_);
      if (!room_for_advice(length)) {
        break;  // until the kernel has done with some advice; the file stays open
      }
      // Pages in memory need no asking: that costs the kernel a look-up of each page for
      // nothing. Files found in memory one after another make a folder read before, whose
      // next files are passed over unopened, more of them the longer the run of such files,
      // up to PASS_OVER_MOST; the first file found out of memory ends the run. A single
      // file found in memory passes over nothing: on a fast device the look-up's own read
      // of the first page may have finished before the look-up ends. The other way round,
      // the look-up of a file out of memory starts a read of its first pages on the
      // program's own thread, a sixth of its work in a cold run: after two files found out
      // of memory in a row (a folder read for the first time) only every LOOK_EVERY-th
      // file is looked at and the others are asked for without looking, until one is
      // found in memory again. Asking for pages in memory costs the kernel look-ups only.
      std::uint64_t asked = 0;
      const bool look = ahead_out_of_memory_ < 2 || ahead_out_of_memory_ % LOOK_EVERY == 0;
      if (look && first_page_in_memory(ahead_waiting_file_)) {
        ahead_passing_over_ = ahead_in_memory_;
        ahead_in_memory_ = std::min(ahead_in_memory_ + 1, PASS_OVER_MOST);
        ahead_out_of_memory_ = 0;
        close_waiting_file();
      } else {
        ahead_in_memory_ = 0;
        ++ahead_out_of_memory_;
        asked = ask_to_read_ahead(ahead_waiting_file_, length);
        ahead_waiting_file_ = -1;  // taken by ask_to_read_ahead()
      }
      ahead_sizes_[ahead_next_] = static_cast<std::uint32_t>(asked);
      ahead_bytes_ += asked;
      ++ahead_next_;
    }
  } catch (const std::bad_alloc&) {
    // No memory for a path: no read-ahead for the rest of the listing, and nothing else
    // changes.
    ahead_next_ = names_.size();
    close_waiting_file();
  }
  submit_advice();
}

void DirectoryFinder::close_waiting_file() {
  if (ahead_waiting_file_ >= 0) {
    ::close(ahead_waiting_file_);
    ahead_waiting_file_ = -1;
  }
}

void DirectoryFinder::end_read_ahead() {
  close_waiting_file();
  drain_advice();
}

bool create_directory(const char* name) {
  if (mkdir(name, 0777) == 0) {
    return true;
  }
  return fail_with(errno);
}

int move_by_exclusive_rename(const char* from, const char* to) {
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int move_by_link(const char* from, const char* to) {
  const sigset_t previous = hold_ending_signals();
  int error = 0;
  if (link(from, to) != 0) {
    error = errno;
  } else if (unlink(from) != 0) {
    // The new name is removed again only while the old one is seen to name the file still,
    // so that the file keeps a name whatever another run did meanwhile. When the old name
    // has gone (another run in this folder moved the file by its own link or rename), the
    // new one is kept: at worst the file has two names, never none, and it has left the
    // folder, which is what this move was for.
    error = errno;
    if (same_file(from, to)) {
      unlink(to);
    } else {
      error = 0;
    }
  }
  release_ending_signals(previous);
  return error;
}

int move_by_reservation(const char* from, const char* to) {
  const sigset_t previous = hold_ending_signals();
  int error = 0;
  const int reservation = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (reservation < 0) {
    error = errno;
  } else {
    struct stat reserved {};
    const bool known = fstat(reservation, &reserved) == 0;
    ::close(reservation);
    if (rename(from, to) != 0) {
      error = errno;
      // Removed again only while it is seen to be the empty file made here.
      struct stat now {};
      if (known && lstat(to, &now) == 0 && now.st_dev == reserved.st_dev &&
          now.st_ino == reserved.st_ino && now.st_size == 0) {
        unlink(to);
      }
    }
  }
  release_ending_signals(previous);
  return error;
}

bool move_file(const char* from, const char* to) {
  struct stat source {};
  if (lstat(from, &source) == 0 && S_ISLNK(source.st_mode)) {
    last_failure = ERROR_LINK_NOT_MOVED;
    return false;
  }
  int error = move_by_exclusive_rename(from, to);
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    error = move_by_link(from, to);
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) {
      error = move_by_reservation(from, to);
    }
  }
  if (error != 0) {
    return fail_with(error);
  }
  return true;
}

std::FILE* open_image_file(const char* path, bool& not_a_file) {
  not_a_file = false;
  // O_NONBLOCK: an entry that has become a FIFO or a device since it was listed never
  // makes the open wait; O_NOCTTY: a terminal is never made the run's own.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  struct stat status {};
  const bool looked_up = fstat(fd, &status) == 0;
  if (!looked_up || !S_ISREG(status.st_mode)) {
    not_a_file = looked_up;
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  // The image is read in at most three reads straight into the work buffer, so the
  // stream needs no buffer of its own: none is allocated, and the C library does not look
  // the file up once more to size one.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

std::FILE* open_plain_file(const char* path) {
  // O_NONBLOCK makes a FIFO without a reader fail at once instead of waiting.
  const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // A file made here is plain, of one name and empty; it is not left behind when it
  // cannot be used.
  int fd = open(path, flags | O_CREAT | O_EXCL, 0666);
  const bool created = fd >= 0;
  if (!created) {
    if (errno != EEXIST) {
      return nullptr;
    }
    // An entry of that name (also a link, even a dangling one, which O_NOFOLLOW refuses):
    // used only when it is a plain file of its own.
    fd = open(path, flags);
    if (fd < 0) {
      return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
      ::close(fd);
      return nullptr;
    }
  }
  std::FILE* file = fdopen(fd, "a");
  if (file == nullptr) {
    ::close(fd);
    if (created) {
      unlink(path);
    }
  }
  return file;
}

namespace {

// The signal mask from before begin_replacement(), restored by finish_replacement().
sigset_t mask_before_replacement;

// True when `path` may be replaced by a new report: nothing is there, or a regular file
// (of any number of names) that an open for writing would be allowed to write.
bool replaceable(const char* path) {
  struct stat status {};
  if (lstat(path, &status) != 0) {
    return errno == ENOENT;
  }
  if (!S_ISREG(status.st_mode)) {
    return false;  // a symbolic link, FIFO, device or directory stays as it is
  }
  const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Gone since the look-up (another run's report taking the name, where a rename over a
    // name is not one step, as through ntfs-3g): nothing is there to keep.
    return errno == ENOENT;
  }
  ::close(fd);
  return true;
}

}  // namespace

std::FILE* begin_replacement(const char* path, std::string& new_path) {
  if (!replaceable(path)) {
    return nullptr;
  }
  const std::string stem = replacement_stem(path, static_cast<unsigned long>(getpid()));
  new_path.reserve(stem.size() + 5);  // so that naming the attempts allocates nothing
  mask_before_replacement = hold_ending_signals();
  for (int attempt = 0; attempt < 100; ++attempt) {
    name_replacement(stem, attempt, new_path);
    const int fd =
        open(new_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      break;
    }
    std::FILE* file = fdopen(fd, "w");
    if (file != nullptr) {
      return file;
    }
    ::close(fd);
    unlink(new_path.c_str());
    break;
  }
  release_ending_signals(mask_before_replacement);
  return nullptr;
}

bool finish_replacement(std::FILE* file, const std::string& new_path, const char* path,
                        bool written) {
  // Every byte must have reached the disk before the new file takes the report's name:
  // a full disk or a failing card shows here, and the earlier report then stays.
  written = std::fflush(file) == 0 && std::ferror(file) == 0 && written;
  // A file system that cannot sync a file (EINVAL) keeps it all the same.
  written = (fsync(fileno(file)) == 0 || errno == EINVAL) && written;
  written = std::fclose(file) == 0 && written;
  const bool replaced = written && rename(new_path.c_str(), path) == 0;
  if (!replaced) {
    unlink(new_path.c_str());
  }
  release_ending_signals(mask_before_replacement);
  return replaced;
}

void prepare_standard_streams() {
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

bool error_stream_is_terminal() {
  return isatty(STDERR_FILENO) == 1;
}

int terminal_columns() {
  winsize size{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

int last_error() {
  return last_failure;
}

std::string fallback_directory() {
  return user_home_directory();
}
