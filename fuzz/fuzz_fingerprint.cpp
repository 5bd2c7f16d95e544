// libFuzzer target: the input's bytes become one "*.gb" file, which fingerprint_file()
// reads in a scan run and then in a rename run. Before each call the whole work buffer is
// filled with a poison pattern, so that a hashed byte that was not read from this file
// changes the CRC-32. Checked: the scan log's line, or its absence, against a bitwise
// reference CRC-32 over exactly the bytes that must be hashed; the messages on the
// standard output stream; that the rename run moves the file exactly when that CRC-32 is
// a known dump's, under the row's name, and marks only that row. A disagreement traps.
//
// The program works in the current directory, so each input is run in a private temporary
// folder that is made the current directory for the calls and left again afterwards: the
// fuzzer's own relative paths keep working. A crash is met inside that folder, so give
// -artifact_prefix an absolute path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "actions/move_record.h"
#include "actions/sorting.h"
#include "console/run_state.h"
#include "identify/image_loader.h"
#include "identify/known_roms.h"
#include "run/directory_scan.h"

namespace {

constexpr const char* IMAGE_NAME = "fuzz.gb";
constexpr const char* IMAGE_PATH = "./fuzz.gb";  // as the listing joins it
constexpr const char* LOG_NAME = "gblog.txt";
constexpr const char* NOT_GB_MESSAGE = "NOT IN .GB FORMAT --> fuzz.gb\n";
// How far the poison pattern's starting point moves from call to call.
constexpr std::size_t POISON_SPREAD = 65536;
// The bytes of the work buffer that a read of a file within the size limit can reach.
constexpr std::size_t POISON_REACH = IMAGE_SIZE_LIMIT + COPIER_HEADER_SIZE;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_fingerprint: %s\n", what);
    __builtin_trap();
  }
}

// The checks below are left out of the coverage feedback: only the program's branches
// should steer the fuzzer.
#define CHECKER __attribute__((no_sanitize("coverage")))

// Bitwise CRC-32, reflected polynomial 0xEDB88320, apart from the program's table.
CHECKER std::uint32_t reference_crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    c ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
  }
  return ~c;
}

// What a run must make of a file holding exactly these bytes.
struct Expected {
  bool not_gb = false;  // "NOT IN .GB FORMAT" is said
  bool hashed = false;  // a CRC-32 is computed, logged and looked up
  std::uint32_t crc = 0;
};

CHECKER Expected expect(const std::uint8_t* data, std::size_t size) {
  Expected expected;
  if (size <= 16 || size >= 1049600) {
    return expected;  // skipped without a message
  }
  const std::size_t header = size % 1024 >= 512 ? 512 : 0;
  const std::size_t length = size - header;
  const std::uint8_t* image = data + header;
  if (length < 264 || std::memcmp(image + 260, "\xCE\xED\x66\x66", 4) != 0) {
    expected.not_gb = true;
    return expected;
  }
  expected.hashed = true;
  // The image's whole KiB, which are as many as the file's.
  expected.crc = reference_crc32(image, size - size % 1024);
  return expected;
}

// The first row of the table whose CRC text is `crc`'s, or -1.
CHECKER int known_row(std::uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc));
  for (int row = 0; row < KNOWN_ROM_COUNT; ++row) {
    if (std::strncmp(known_roms[row], text, 8) == 0) {
      return row;
    }
  }
  return -1;
}

bool exists(const char* path) {
  struct stat info {};
  return lstat(path, &info) == 0;
}

bool read_whole(const char* path, std::string& bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    return false;
  }
  bytes.clear();
  char chunk[65536];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.append(chunk, got);
  }
  std::fclose(file);
  return true;
}

void write_image(const std::uint8_t* data, std::size_t size) {
  const int fd = open(IMAGE_NAME, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  check(fd >= 0, "cannot create the image file");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = write(fd, data + done, size - done);
    check(wrote > 0, "cannot write the image file");
    done += static_cast<std::size_t>(wrote);
  }
  check(close(fd) == 0, "cannot close the image file");
}

std::filesystem::path work_dir;
int home_dir = -1;  // the fuzzer's own current directory
std::vector<std::uint8_t> poison_source;
std::size_t poison_calls = 0;

void remove_work_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(work_dir, ignored);
}

bool set_up() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cartwise-fuzz-XXXXXX").string();
  check(mkdtemp(pattern.data()) != nullptr, "cannot make the work folder");
  work_dir = pattern;
  std::atexit(remove_work_dir);
  home_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(home_dir >= 0, "cannot open the current directory");

  // The program's standard output goes to a file, to be compared after every call.
  const int out =
      open((work_dir / "stdout.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0644);
  check(out >= 0 && dup2(out, STDOUT_FILENO) == STDOUT_FILENO, "cannot capture stdout");
  close(out);

  // As the run sequence does before a scan.
  reset_have_marks();
  work_buffer = grow_work_buffer(work_capacity, WORK_BUFFER_INITIAL, work_buffer);
  check(work_buffer != nullptr, "no work buffer");
  scan_mode = rename_mode = move_mode = list_mode = 0;

  poison_source.resize(POISON_REACH + POISON_SPREAD);
  std::uint32_t state = 0x2545F491u;
  for (std::uint8_t& byte : poison_source) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state);
  }
  return true;
}

// Fills the whole work buffer with poison that differs from call to call: pseudo-random
// bytes over the part that any hash could cover (the header's bytes and the longest image
// the size limit lets through), one byte value over the rest.
void poison_work_buffer() {
  check(work_capacity == WORK_BUFFER_INITIAL, "the work buffer changed size");
  const std::size_t call = poison_calls++;
  std::memcpy(work_buffer, poison_source.data() + (call * 4099) % POISON_SPREAD, POISON_REACH);
  std::memset(work_buffer + POISON_REACH, static_cast<int>(0x5A ^ (call & 0xFF)),
              static_cast<std::size_t>(work_capacity) - POISON_REACH);
}

// What the program wrote to its standard output since the last call; then empties it.
std::string take_stdout() {
  std::fflush(stdout);
  std::string text;
  char chunk[4096];
  off_t at = 0;
  ssize_t got = 0;
  while ((got = pread(STDOUT_FILENO, chunk, sizeof chunk, at)) > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
  check(ftruncate(STDOUT_FILENO, 0) == 0, "cannot empty the captured stdout");
  return text;
}

CHECKER int marked_rows() {
  int count = 0;
  for (const int mark : have_marks) {
    count += mark != 0 ? 1 : 0;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFFFFFFu) {
    return -1;  // a listed size has 32 bits
  }
  static const bool ready = set_up();
  check(ready && chdir(work_dir.c_str()) == 0, "cannot enter the work folder");
  const auto listed_size = static_cast<std::uint32_t>(size);
  const Expected expected = expect(data, size);
  const std::string messages = expected.not_gb ? NOT_GB_MESSAGE : "";
  write_image(data, size);

  // Scan run: one log line when the file is hashed, none otherwise.
  scan_mode = 1;
  rename_mode = 0;
  poison_work_buffer();
  scan_file(IMAGE_PATH, IMAGE_NAME, listed_size);
  check(take_stdout() == messages, "scan run: wrong standard output");
  std::string log;
  if (expected.hashed) {
    char line[64];
    std::snprintf(line, sizeof line, "\"%08lx fuzz\",\n", static_cast<unsigned long>(expected.crc));
    check(read_whole(LOG_NAME, log), "scan run: no log line for a hashed file");
    check(log == line, "scan run: log line disagrees with the reference CRC-32");
    check(unlink(LOG_NAME) == 0, "cannot delete the log");
  } else {
    check(!exists(LOG_NAME), "scan run: log line for a skipped file");
  }
  check(exists(IMAGE_NAME), "scan run: the image file went away");
  check(marked_rows() == 0, "scan run: a row was marked");

  // Rename run: a known dump moves to "gbren/<row name>.gb" and marks its row.
  scan_mode = 0;
  rename_mode = 1;
  output_dir_attempted = 0;
  poison_work_buffer();
  scan_file(IMAGE_PATH, IMAGE_NAME, listed_size);
  end_move_record();  // as the run does at the end of its scan
  check(take_stdout() == messages, "rename run: wrong standard output");
  check(!exists(LOG_NAME), "rename run: wrote a scan log");
  const int row = expected.hashed ? known_row(expected.crc) : -1;
  if (row >= 0) {
    const std::string target =
        std::string(OUTPUT_DIR) + "/" + (known_roms[row] + ROM_NAME_OFFSET) + ".gb";
    std::string moved;
    check(!exists(IMAGE_NAME), "rename run: a known dump stayed in place");
    check(read_whole(target.c_str(), moved), "rename run: no file under the row's name");
    check(moved.size() == size && std::memcmp(moved.data(), data, size) == 0,
          "rename run: the moved file changed");
    check(have_marks[row] == 1 && marked_rows() == 1, "rename run: wrong rows marked");
    // The move is recorded beside it, in the record of moves.
    check(unlink(target.c_str()) == 0 && unlink(record_path()) == 0 && rmdir(OUTPUT_DIR) == 0,
          "cannot empty gbren of the file and its record");
    have_marks[row] = 0;
  } else {
    check(exists(IMAGE_NAME), "rename run: an unknown file was moved");
    check(!exists(OUTPUT_DIR), "rename run: gbren made for an unknown file");
    check(marked_rows() == 0, "rename run: a row was marked for an unknown file");
  }
  check(fchdir(home_dir) == 0, "cannot leave the work folder");
  return 0;
}
