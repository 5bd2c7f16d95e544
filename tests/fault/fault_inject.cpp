// Preloaded into cartwise by the fault tests: makes one chosen call of a chosen C library
// function fail with a chosen errno, and counts the calls of each function, so that a test
// can fail every call in turn. Set in the environment:
//
//   CARTWISE_FAULT_CALL=fdopen    the function whose call fails (a name of FUNCTIONS below)
//   CARTWISE_FAULT_NTH=3          which of its calls fails, counted from 1
//   CARTWISE_FAULT_ERRNO=ENOSPC   the error it fails with (a name of ERRORS, or a number)
//   CARTWISE_FAULT_ALWAYS=renameat2:EINVAL,link:EPERM
//                                 every call of these fails, with these errors; this steers
//                                 a run down the fallbacks of moving a file
//   CARTWISE_FAULT_LARGE=4195328  every allocation of at least this many bytes fails
//   CARTWISE_FAULT_COUNTS=/path   at exit, one line "<function> <calls>" per function
//   CARTWISE_FAULT_RAISE=link:SIGINT
//                                 once the first call of link (or of open with O_CREAT and
//                                 O_EXCL) that succeeds has returned, raises the signal in
//                                 the process: a Ctrl-C or a kill at the instant after the
//                                 first step of a two-step move
//   CARTWISE_FAULT_DELAY=read:40  every call of this function waits this many milliseconds
//                                 first: a slow card or link, for a run watched on a
//                                 terminal, or a file changed by another program while it
//                                 is read
//   CARTWISE_FAULT_MARK=/path     created as each delayed call starts to wait, so that a
//                                 test can act during the wait
//
// The functions are those the program calls (nm -D of the binary), among them the stat,
// open (counted again as "open_reading" when it only reads and has no O_NOCTTY, which
// the image files are opened with), fstat, mincore and posix_fadvise of the
// directory enumerator's read-ahead, whose failures must change nothing; and the forms a
// build with _FORTIFY_SOURCE or another compiler may turn them into (__fprintf_chk, fputs,
// fputc, __fread_chk, __read_chk), counted under the plain name; read and close also
// count the program's other descriptors' calls (the password file's, the locks'). 64-bit glibc has
// no separate entries for open64 or stat64 to catch; a 32-bit program, built with 64-bit file
// offsets and times, calls the 64-bit names (open64, readdir64, __stat64_time64, posix_fadvise64
// ...), which are caught and counted under the plain names too: this library is built without those
// flags, so that its plain names stay the C library's plain ones. The sweep checks that each
// function it means to fail is called, so a change in how the program reaches the C library is
// noticed.
//
// Only a process whose program is "cartwise" is touched, so that a wrapper such as valgrind,
// which the library is loaded into as well, runs as it is. Calls that the C library or a
// sanitizer runtime make inside themselves do not pass through here, nor do this library's
// own calls (it calls the next definitions directly). Writes to the standard output and
// error streams are neither counted nor failed: the messages that tell the user of a
// failure must still be seen, and nothing can be told when those streams fail.
//
// Allocations are "malloc" (malloc, calloc, realloc, aligned_alloc, also those the C
// library makes for itself, such as a stream's) and "new" (operator new, which a
// sanitizer's runtime or valgrind serves without malloc); they fail with ENOMEM, and
// operator new by throwing std::bad_alloc. The real allocators are looked up once, on
// first use; what the look-up itself allocates comes from a small static pool that is
// never released.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

enum Function {
  kFdopen,
  kFread,
  kFwrite,
  kFprintf,
  kFclose,
  kOpen,
  kOpendir,
  kReaddir,
  kStat,
  kLstat,
  kPosixFadvise,
  kMkdir,
  kRenameat2,
  kRename,
  kLink,
  kUnlink,
  kFstat,
  kFtruncate,
  kFsync,
  kMalloc,
  kNew,
  kOpenReading,
  kMincore,
  kFlock,
  kRmdir,
  kRead,
  kClose,
  kFunctionCount
};

constexpr const char* FUNCTIONS[kFunctionCount] = {
    "fdopen",       "fread",   "fwrite", "fprintf",       "fclose", "open",      "opendir",
    "readdir",      "stat",    "lstat",  "posix_fadvise", "mkdir",  "renameat2", "rename",
    "link",         "unlink",  "fstat",  "ftruncate",     "fsync",  "malloc",    "new",
    "open_reading", "mincore", "flock",  "rmdir",         "read",   "close"};

struct ErrorName {
  const char* name;
  int value;
};

constexpr ErrorName SIGNALS[] = {{"SIGINT", SIGINT},   {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
                                 {"SIGQUIT", SIGQUIT}, {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2},
                                 {"SIGALRM", SIGALRM}, {"SIGXCPU", SIGXCPU}, {"SIGKILL", SIGKILL}};

constexpr ErrorName ERRORS[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC},         {"EACCES", EACCES}, {"EEXIST", EEXIST},
    {"EINVAL", EINVAL}, {"EPERM", EPERM},           {"ENOENT", ENOENT}, {"ENOSYS", ENOSYS},
    {"EROFS", EROFS},   {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOMEM", ENOMEM}, {"EAGAIN", EAGAIN},
    {"EINTR", EINTR},   {"ENOLCK", ENOLCK}};

struct Plan {
  bool active = false;
  int target = -1;
  long nth = 0;
  int error = 0;
  int always[kFunctionCount] = {};
  long calls[kFunctionCount] = {};
  unsigned long large = 0;  // allocations of at least this many bytes fail; 0: none
  const char* counts_path = nullptr;
  int raise_after = -1;  // the function after whose first success a signal is raised
  int raise_signal = 0;
  int delay_function = -1;  // the function whose every call waits delay_ms first
  long delay_ms = 0;
  const char* mark_path = nullptr;  // created as a delayed call starts to wait
};

Plan plan;

int function_index(const char* name, std::size_t length) {
  for (int i = 0; i < kFunctionCount; ++i) {
    if (std::strlen(FUNCTIONS[i]) == length && std::strncmp(FUNCTIONS[i], name, length) == 0) {
      return i;
    }
  }
  return -1;
}

int error_value(const char* text) {
  for (const ErrorName& error : ERRORS) {
    if (std::strcmp(error.name, text) == 0) {
      return error.value;
    }
  }
  return static_cast<int>(std::strtol(text, nullptr, 10));
}

int signal_value(const char* text) {
  for (const ErrorName& signal_name : SIGNALS) {
    if (std::strcmp(signal_name.name, text) == 0) {
      return signal_name.value;
    }
  }
  return static_cast<int>(std::strtol(text, nullptr, 10));
}

// A mistyped plan must not pass for a run without faults.
[[noreturn]] void refuse(const char* what) {
  const char prefix[] = "fault_inject: bad ";
  (void)!write(2, prefix, sizeof prefix - 1);
  (void)!write(2, what, std::strlen(what));
  (void)!write(2, "\n", 1);
  _exit(125);
}

__attribute__((constructor)) void read_plan() {
  if (std::strcmp(program_invocation_short_name, "cartwise") != 0) {
    return;
  }
  plan.active = true;
  plan.counts_path = std::getenv("CARTWISE_FAULT_COUNTS");
  if (const char* large = std::getenv("CARTWISE_FAULT_LARGE")) {
    plan.large = std::strtoul(large, nullptr, 10);
    if (plan.large == 0) {
      refuse("CARTWISE_FAULT_LARGE");
    }
  }
  if (const char* call = std::getenv("CARTWISE_FAULT_CALL")) {
    plan.target = function_index(call, std::strlen(call));
    const char* nth = std::getenv("CARTWISE_FAULT_NTH");
    const char* error = std::getenv("CARTWISE_FAULT_ERRNO");
    plan.nth = nth == nullptr ? 1 : std::strtol(nth, nullptr, 10);
    plan.error = error == nullptr ? EIO : error_value(error);
    if (plan.target < 0 || plan.nth < 1 || plan.error <= 0) {
      refuse("CARTWISE_FAULT_CALL, _NTH or _ERRNO");
    }
  }
  if (const char* always = std::getenv("CARTWISE_FAULT_ALWAYS")) {
    // "name:ERROR,name:ERROR"
    char item[64];
    for (const char* at = always; *at != '\0';) {
      const std::size_t length = std::strcspn(at, ",");
      if (length == 0 || length >= sizeof item) {
        refuse("CARTWISE_FAULT_ALWAYS");
      }
      std::memcpy(item, at, length);
      item[length] = '\0';
      char* colon = std::strchr(item, ':');
      const int function =
          colon == nullptr ? -1 : function_index(item, static_cast<std::size_t>(colon - item));
      if (function < 0 || error_value(colon + 1) <= 0) {
        refuse("CARTWISE_FAULT_ALWAYS");
      }
      plan.always[function] = error_value(colon + 1);
      at += length + (at[length] == ',' ? 1 : 0);
    }
  }
  if (const char* delay_plan = std::getenv("CARTWISE_FAULT_DELAY")) {
    // "name:milliseconds"
    const char* colon = std::strchr(delay_plan, ':');
    plan.delay_function =
        colon == nullptr ? -1
                         : function_index(delay_plan, static_cast<std::size_t>(colon - delay_plan));
    plan.delay_ms = colon == nullptr ? 0 : std::strtol(colon + 1, nullptr, 10);
    if (plan.delay_function < 0 || plan.delay_ms <= 0) {
      refuse("CARTWISE_FAULT_DELAY");
    }
    plan.mark_path = std::getenv("CARTWISE_FAULT_MARK");
  }
  if (const char* raise_plan = std::getenv("CARTWISE_FAULT_RAISE")) {
    // "name:SIGNAL"
    const char* colon = std::strchr(raise_plan, ':');
    plan.raise_after =
        colon == nullptr ? -1
                         : function_index(raise_plan, static_cast<std::size_t>(colon - raise_plan));
    plan.raise_signal = colon == nullptr ? 0 : signal_value(colon + 1);
    if ((plan.raise_after != kLink && plan.raise_after != kOpen) || plan.raise_signal <= 0) {
      refuse("CARTWISE_FAULT_RAISE");
    }
  }
}

template <typename Pointer>
Pointer next(const char* name) {
  return reinterpret_cast<Pointer>(dlsym(RTLD_NEXT, name));
}

// This library's own closing, past its close() below.
int real_close(int fd) {
  static const auto real = next<int (*)(int)>("close");
  return real(fd);
}

// Counts a call of `function` and returns the errno it is to fail with, or 0.
int fault(Function function) {
  if (!plan.active) {
    return 0;
  }
  ++plan.calls[function];
  if (function == plan.delay_function) {
    if (plan.mark_path != nullptr) {
      static const auto real_open = next<int (*)(const char*, int, ...)>("open");
      const int mark = real_open(plan.mark_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (mark >= 0) {
        real_close(mark);
      }
    }
    timespec wait{plan.delay_ms / 1000, plan.delay_ms % 1000 * 1000000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }
  if (plan.always[function] != 0) {
    return plan.always[function];
  }
  if (function == plan.target && plan.calls[function] == plan.nth) {
    return plan.error;
  }
  return 0;
}

// Raises the planned signal once, after the first call of `function` that succeeded.
// Returns `result`, with errno as the call left it.
int raise_after(Function function, int result) {
  if (plan.active && result >= 0 && function == plan.raise_after) {
    plan.raise_after = -1;
    const int saved = errno;
    raise(plan.raise_signal);
    errno = saved;
  }
  return result;
}

// Counts an allocation of `size` bytes and tells whether it is to fail.
bool allocation_fails(Function function, std::size_t size) {
  if (!plan.active) {
    return false;
  }
  if (plan.large != 0 && size >= plan.large) {
    ++plan.calls[function];
    return true;
  }
  return fault(function) != 0;
}

bool console(FILE* stream) {
  return stream == stdout || stream == stderr;
}

// What a failed read or write leaves on a stream: its error indicator set (glibc's flag).
void set_stream_error(FILE* stream, int error) {
  stream->_flags |= _IO_ERR_SEEN;
  errno = error;
}

__attribute__((destructor)) void write_counts() {
  if (!plan.active || plan.counts_path == nullptr) {
    return;
  }
  static const auto real_open = next<int (*)(const char*, int, ...)>("open");
  const int fd = real_open(plan.counts_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return;
  }
  char line[64];
  for (int i = 0; i < kFunctionCount; ++i) {
    const int length = std::snprintf(line, sizeof line, "%s %ld\n", FUNCTIONS[i], plan.calls[i]);
    (void)!write(fd, line, static_cast<std::size_t>(length));
  }
  real_close(fd);
}

// The allocators this library stands in front of, looked up once.
using MallocFunction = void* (*)(std::size_t);
using CallocFunction = void* (*)(std::size_t, std::size_t);
using ReallocFunction = void* (*)(void*, std::size_t);
using FreeFunction = void (*)(void*);
using AlignedAllocFunction = void* (*)(std::size_t, std::size_t);
MallocFunction real_malloc = nullptr;
CallocFunction real_calloc = nullptr;
ReallocFunction real_realloc = nullptr;
AlignedAllocFunction real_aligned_alloc = nullptr;
FreeFunction real_free = nullptr;
bool resolving = false;

// What dlsym() allocates while the allocators are looked up: bump-allocated, zeroed,
// never released.
alignas(16) unsigned char pool[8192];
std::size_t pool_used = 0;

void* pool_allocate(std::size_t size) {
  const std::size_t rounded = (size + 15) & ~static_cast<std::size_t>(15);
  if (rounded > sizeof pool - pool_used) {
    return nullptr;
  }
  void* block = pool + pool_used;
  pool_used += rounded;
  return block;
}

bool in_pool(const void* block) {
  const auto* byte = static_cast<const unsigned char*>(block);
  return byte >= pool && byte < pool + sizeof pool;
}

// False while the look-up is under way, when the pool must serve.
bool resolve_allocators() {
  if (real_free != nullptr) {
    return true;
  }
  if (resolving) {
    return false;
  }
  resolving = true;
  real_malloc = next<MallocFunction>("malloc");
  real_calloc = next<CallocFunction>("calloc");
  real_realloc = next<ReallocFunction>("realloc");
  real_aligned_alloc = next<AlignedAllocFunction>("aligned_alloc");
  real_free = next<FreeFunction>("free");
  resolving = false;
  return true;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  if (!resolve_allocators()) {
    return pool_allocate(size);
  }
  if (allocation_fails(kMalloc, size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return real_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  if (!resolve_allocators()) {
    return count != 0 && size > sizeof pool / count ? nullptr : pool_allocate(count * size);
  }
  if (allocation_fails(kMalloc, count * size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return real_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
  if (!resolve_allocators() || in_pool(block)) {
    return nullptr;  // never asked of the look-up's few blocks
  }
  if (allocation_fails(kMalloc, size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return real_realloc(block, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  if (!resolve_allocators()) {
    return nullptr;  // never asked by the look-up
  }
  if (allocation_fails(kMalloc, size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return real_aligned_alloc(alignment, size);
}

void free(void* block) {
  if (block == nullptr || in_pool(block)) {
    return;
  }
  if (resolve_allocators()) {
    real_free(block);
  }
}

FILE* fdopen(int fd, const char* mode) noexcept {
  static const auto real = next<FILE* (*)(int, const char*)>("fdopen");
  if (const int error = fault(kFdopen)) {
    errno = error;
    return nullptr;
  }
  return real(fd, mode);
}

std::size_t fread(void* into, std::size_t size, std::size_t count, FILE* stream) {
  static const auto real = next<std::size_t (*)(void*, std::size_t, std::size_t, FILE*)>("fread");
  if (!console(stream)) {
    if (const int error = fault(kFread)) {
      set_stream_error(stream, error);
      return 0;
    }
  }
  return real(into, size, count, stream);
}

std::size_t fwrite(const void* from, std::size_t size, std::size_t count, FILE* stream) {
  static const auto real =
      next<std::size_t (*)(const void*, std::size_t, std::size_t, FILE*)>("fwrite");
  if (!console(stream)) {
    if (const int error = fault(kFwrite)) {
      set_stream_error(stream, error);
      return 0;
    }
  }
  return real(from, size, count, stream);
}

std::size_t __fread_chk(void* into, std::size_t room, std::size_t size, std::size_t count,
                        FILE* stream) {
  static const auto real =
      next<std::size_t (*)(void*, std::size_t, std::size_t, std::size_t, FILE*)>("__fread_chk");
  if (!console(stream)) {
    if (const int error = fault(kFread)) {
      set_stream_error(stream, error);
      return 0;
    }
  }
  return real(into, room, size, count, stream);
}

int fputs(const char* text, FILE* stream) {
  static const auto real = next<int (*)(const char*, FILE*)>("fputs");
  if (!console(stream)) {
    if (const int error = fault(kFprintf)) {
      set_stream_error(stream, error);
      return EOF;
    }
  }
  return real(text, stream);
}

int fputc(int ch, FILE* stream) {
  static const auto real = next<int (*)(int, FILE*)>("fputc");
  if (!console(stream)) {
    if (const int error = fault(kFprintf)) {
      set_stream_error(stream, error);
      return EOF;
    }
  }
  return real(ch, stream);
}

int __fprintf_chk(FILE* stream, int flag, const char* format, ...) {
  static const auto real = next<int (*)(FILE*, int, const char*, va_list)>("__vfprintf_chk");
  if (!console(stream)) {
    if (const int error = fault(kFprintf)) {
      set_stream_error(stream, error);
      return -1;
    }
  }
  va_list arguments;
  va_start(arguments, format);
  const int written = real(stream, flag, format, arguments);
  va_end(arguments);
  return written;
}

int fprintf(FILE* stream, const char* format, ...) {
  if (!console(stream)) {
    if (const int error = fault(kFprintf)) {
      set_stream_error(stream, error);
      return -1;
    }
  }
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vfprintf(stream, format, arguments);
  va_end(arguments);
  return written;
}

// The stream is closed all the same, as a failed flush at close leaves it.
int fclose(FILE* stream) {
  static const auto real = next<int (*)(FILE*)>("fclose");
  const int error = console(stream) ? 0 : fault(kFclose);
  const int result = real(stream);
  if (error != 0) {
    errno = error;
    return EOF;
  }
  return result;
}

}  // extern "C"

namespace {

using OpenFunction = int (*)(const char*, int, ...);

// open() and open64(): `mode` read by the caller when `flags` have one.
int open_with_faults(OpenFunction real, const char* path, int flags, mode_t mode) {
  // A read-only open without O_NOCTTY is counted, and can be failed, as "open_reading" too:
  // the enumerator's read-ahead makes only such opens; the image files are opened with
  // O_NOCTTY, and the output files and the reservation are opened for writing.
  int error = fault(kOpen);
  if (error == 0 && (flags & O_ACCMODE) == O_RDONLY && (flags & O_NOCTTY) == 0) {
    error = fault(kOpenReading);
  }
  if (error != 0) {
    errno = error;
    return -1;
  }
  const int result = real(path, flags, mode);
  // Only an open that creates a new file (the reservation, a report's new file) raises the
  // signal, not the record of moves' open, which creates it only when absent.
  return (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) ? raise_after(kOpen, result) : result;
}

bool open_has_mode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  static const auto real = next<OpenFunction>("open");
  mode_t mode = 0;
  if (open_has_mode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
    va_end(arguments);
  }
  return open_with_faults(real, path, flags, mode);
}

DIR* opendir(const char* path) {
  static const auto real = next<DIR* (*)(const char*)>("opendir");
  if (const int error = fault(kOpendir)) {
    errno = error;
    return nullptr;
  }
  return real(path);
}

dirent* readdir(DIR* directory) {
  static const auto real = next<dirent* (*)(DIR*)>("readdir");
  if (const int error = fault(kReaddir)) {
    errno = error;
    return nullptr;
  }
  return real(directory);
}

int stat(const char* path, struct stat* status) noexcept {
  static const auto real = next<int (*)(const char*, struct stat*)>("stat");
  if (const int error = fault(kStat)) {
    errno = error;
    return -1;
  }
  return real(path, status);
}

int lstat(const char* path, struct stat* status) noexcept {
  static const auto real = next<int (*)(const char*, struct stat*)>("lstat");
  if (const int error = fault(kLstat)) {
    errno = error;
    return -1;
  }
  return real(path, status);
}

// Tells its failure by its result, not by errno.
int posix_fadvise(int file, off_t offset, off_t length, int advice) noexcept {
  static const auto real = next<int (*)(int, off_t, off_t, int)>("posix_fadvise");
  if (const int error = fault(kPosixFadvise)) {
    return error;
  }
  return real(file, offset, length, advice);
}

int mincore(void* start, std::size_t length, unsigned char* pages) noexcept {
  static const auto real = next<int (*)(void*, std::size_t, unsigned char*)>("mincore");
  if (const int error = fault(kMincore)) {
    errno = error;
    return -1;
  }
  return real(start, length, pages);
}

int mkdir(const char* path, mode_t mode) noexcept {
  static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
  if (const int error = fault(kMkdir)) {
    errno = error;
    return -1;
  }
  return real(path, mode);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to,
              unsigned int flags) noexcept {
  static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if (const int error = fault(kRenameat2)) {
    errno = error;
    return -1;
  }
  return real(from_dir, from, to_dir, to, flags);
}

int rename(const char* from, const char* to) noexcept {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  if (const int error = fault(kRename)) {
    errno = error;
    return -1;
  }
  return real(from, to);
}

int link(const char* from, const char* to) noexcept {
  static const auto real = next<int (*)(const char*, const char*)>("link");
  if (const int error = fault(kLink)) {
    errno = error;
    return -1;
  }
  return raise_after(kLink, real(from, to));
}

int unlink(const char* path) noexcept {
  static const auto real = next<int (*)(const char*)>("unlink");
  if (const int error = fault(kUnlink)) {
    errno = error;
    return -1;
  }
  return real(path);
}

int fstat(int fd, struct stat* status) noexcept {
  static const auto real = next<int (*)(int, struct stat*)>("fstat");
  if (const int error = fault(kFstat)) {
    errno = error;
    return -1;
  }
  return real(fd, status);
}

ssize_t read(int fd, void* into, std::size_t count) {
  static const auto real = next<ssize_t (*)(int, void*, std::size_t)>("read");
  if (const int error = fault(kRead)) {
    errno = error;
    return -1;
  }
  return real(fd, into, count);
}

ssize_t __read_chk(int fd, void* into, std::size_t count, std::size_t room) {
  static const auto real = next<ssize_t (*)(int, void*, std::size_t, std::size_t)>("__read_chk");
  if (const int error = fault(kRead)) {
    errno = error;
    return -1;
  }
  return real(fd, into, count, room);
}

// The descriptor is closed all the same, as Linux closes it whatever close() reports.
int close(int fd) {
  const int error = fault(kClose);
  const int result = real_close(fd);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return result;
}

int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  if (const int error = fault(kFsync)) {
    errno = error;
    return -1;
  }
  return real(fd);
}

// The function shares its name with the struct of fcntl()'s locks, which it hides here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int flock(int fd, int operation) noexcept {
  static const auto real = next<int (*)(int, int)>("flock");
  if (const int error = fault(kFlock)) {
    errno = error;
    return -1;
  }
  return real(fd, operation);
}
#pragma GCC diagnostic pop

int rmdir(const char* path) noexcept {
  static const auto real = next<int (*)(const char*)>("rmdir");
  if (const int error = fault(kRmdir)) {
    errno = error;
    return -1;
  }
  return real(path);
}

int ftruncate(int fd, off_t length) noexcept {
  static const auto real = next<int (*)(int, off_t)>("ftruncate");
  if (const int error = fault(kFtruncate)) {
    errno = error;
    return -1;
  }
  return real(fd, length);
}

#if defined(__linux__) && __SIZEOF_LONG__ == 4
// The 64-bit names a 32-bit program built with _FILE_OFFSET_BITS=64 and _TIME_BITS=64
// calls, failed and counted as the plain ones. The stat structures pass through untouched.

int open64(const char* path, int flags, ...) {
  static const auto real = next<OpenFunction>("open64");
  mode_t mode = 0;
  if (open_has_mode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
    va_end(arguments);
  }
  return open_with_faults(real, path, flags, mode);
}

dirent64* readdir64(DIR* directory) {
  static const auto real = next<dirent64* (*)(DIR*)>("readdir64");
  if (const int error = fault(kReaddir)) {
    errno = error;
    return nullptr;
  }
  return real(directory);
}

int __stat64_time64(const char* path, void* status) {
  static const auto real = next<int (*)(const char*, void*)>("__stat64_time64");
  if (const int error = fault(kStat)) {
    errno = error;
    return -1;
  }
  return real(path, status);
}

int __lstat64_time64(const char* path, void* status) {
  static const auto real = next<int (*)(const char*, void*)>("__lstat64_time64");
  if (const int error = fault(kLstat)) {
    errno = error;
    return -1;
  }
  return real(path, status);
}

int __fstat64_time64(int fd, void* status) {
  static const auto real = next<int (*)(int, void*)>("__fstat64_time64");
  if (const int error = fault(kFstat)) {
    errno = error;
    return -1;
  }
  return real(fd, status);
}

int posix_fadvise64(int file, off64_t offset, off64_t length, int advice) noexcept {
  static const auto real = next<int (*)(int, off64_t, off64_t, int)>("posix_fadvise64");
  if (const int error = fault(kPosixFadvise)) {
    return error;
  }
  return real(file, offset, length, advice);
}

int ftruncate64(int fd, off64_t length) noexcept {
  static const auto real = next<int (*)(int, off64_t)>("ftruncate64");
  if (const int error = fault(kFtruncate)) {
    errno = error;
    return -1;
  }
  return real(fd, length);
}
#endif

}  // extern "C"

// operator new is counted apart from malloc: a sanitizer's runtime and valgrind serve it
// without calling malloc.
// Their mangled names: the size is unsigned long ("m") on 64-bit Linux, unsigned int ("j")
// on 32-bit.
constexpr bool SIZE_IS_LONG =
    sizeof(std::size_t) == sizeof(unsigned long) && sizeof(unsigned long) != sizeof(unsigned int);

void* operator new(std::size_t size) {
  static const auto real = next<void* (*)(std::size_t)>(SIZE_IS_LONG ? "_Znwm" : "_Znwj");
  if (allocation_fails(kNew, size)) {
    throw std::bad_alloc();
  }
  return real(size);
}

void* operator new[](std::size_t size) {
  static const auto real = next<void* (*)(std::size_t)>(SIZE_IS_LONG ? "_Znam" : "_Znaj");
  if (allocation_fails(kNew, size)) {
    throw std::bad_alloc();
  }
  return real(size);
}
