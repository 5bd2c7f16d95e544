// Preloaded into cartwise by the fault tests: makes one chosen call of a chosen C library
// function fail with a chosen errno, and counts the calls of each function, so that a test
// can fail every call in turn. Set in the environment:
//
//   CARTWISE_FAULT_CALL=fopen     the function whose call fails (a name of FUNCTIONS below)
//   CARTWISE_FAULT_NTH=3          which of its calls fails, counted from 1
//   CARTWISE_FAULT_ERRNO=ENOSPC   the error it fails with (a name of ERRORS, or a number)
//   CARTWISE_FAULT_ALWAYS=renameat2:EINVAL,link:EPERM
//                                 every call of these fails, with these errors; this steers
//                                 a run down the fallbacks of moving a file
//   CARTWISE_FAULT_COUNTS=/path   at exit, one line "<function> <calls>" per function
//
// The functions are those the program calls (nm -D of the binary), among them the stat,
// open, fstat and posix_fadvise of the directory enumerator's read-ahead, whose failures
// must change nothing; and the forms a build with _FORTIFY_SOURCE or another compiler may
// turn them into (__fprintf_chk, fputs, fputc, __fread_chk), counted under the plain name. 64-bit
// glibc has no separate entries for fopen64, open64 or stat64 to catch. The sweep checks that each
// function it means to fail is called, so a change in how the program reaches the C library is
// noticed.
//
// Only a process whose program is "cartwise" is touched, so that a wrapper such as valgrind,
// which the library is loaded into as well, runs as it is. Calls that the C library or a
// sanitizer runtime make inside themselves do not pass through here, nor do this library's
// own calls (it calls the next definitions directly). Writes to the standard output and
// error streams are neither counted nor failed: the messages that tell the user of a
// failure must still be seen, and nothing can be told when those streams fail.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Function {
  kFopen,
  kFread,
  kFwrite,
  kFprintf,
  kFclose,
  kOpen,
  kOpendir,
  kReaddir,
  kStat,
  kFstat,
  kPosixFadvise,
  kMkdir,
  kRenameat2,
  kRename,
  kLink,
  kUnlink,
  kFunctionCount
};

constexpr const char* FUNCTIONS[kFunctionCount] = {
    "fopen", "fread", "fwrite",        "fprintf", "fclose",    "open",   "opendir", "readdir",
    "stat",  "fstat", "posix_fadvise", "mkdir",   "renameat2", "rename", "link",    "unlink"};

struct ErrorName {
  const char* name;
  int value;
};

constexpr ErrorName ERRORS[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC},        {"EACCES", EACCES}, {"EEXIST", EEXIST},
    {"EINVAL", EINVAL}, {"EPERM", EPERM},          {"ENOENT", ENOENT}, {"ENOSYS", ENOSYS},
    {"EROFS", EROFS},   {"EOPNOTSUPP", EOPNOTSUPP}};

struct Plan {
  bool active = false;
  int target = -1;
  long nth = 0;
  int error = 0;
  int always[kFunctionCount] = {};
  long calls[kFunctionCount] = {};
  const char* counts_path = nullptr;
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
}

template <typename Pointer>
Pointer next(const char* name) {
  return reinterpret_cast<Pointer>(dlsym(RTLD_NEXT, name));
}

// Counts a call of `function` and returns the errno it is to fail with, or 0.
int fault(Function function) {
  if (!plan.active) {
    return 0;
  }
  ++plan.calls[function];
  if (plan.always[function] != 0) {
    return plan.always[function];
  }
  if (function == plan.target && plan.calls[function] == plan.nth) {
    return plan.error;
  }
  return 0;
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
  close(fd);
}

}  // namespace

extern "C" {

FILE* fopen(const char* path, const char* mode) {
  static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
  if (const int error = fault(kFopen)) {
    errno = error;
    return nullptr;
  }
  return real(path, mode);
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

int open(const char* path, int flags, ...) {
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
    va_end(arguments);
  }
  if (const int error = fault(kOpen)) {
    errno = error;
    return -1;
  }
  return real(path, flags, mode);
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

int fstat(int file, struct stat* status) noexcept {
  static const auto real = next<int (*)(int, struct stat*)>("fstat");
  if (const int error = fault(kFstat)) {
    errno = error;
    return -1;
  }
  return real(file, status);
}

// Tells its failure by its result, not by errno.
int posix_fadvise(int file, off_t offset, off_t length, int advice) noexcept {
  static const auto real = next<int (*)(int, off_t, off_t, int)>("posix_fadvise");
  if (const int error = fault(kPosixFadvise)) {
    return error;
  }
  return real(file, offset, length, advice);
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
  return real(from, to);
}

int unlink(const char* path) noexcept {
  static const auto real = next<int (*)(const char*)>("unlink");
  if (const int error = fault(kUnlink)) {
    errno = error;
    return -1;
  }
  return real(path);
}

}  // extern "C"
