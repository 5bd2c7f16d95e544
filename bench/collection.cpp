// The end-to-end benchmark's helper, with these commands:
//
//   cartwise_bench_collection make DIR LIST
//     fills the empty folder DIR with a collection like a real one: one image for each
//     distinct CRC text of the known-ROM table, forged to that CRC-32, in the sizes of Game
//     Boy cartridges from 32 KiB to 1 MiB, some behind a 512-byte copier header; images
//     that no row knows; and broken files (no logo, too short, too large). LIST receives,
//     NUL-separated, the names of the files that a run reads whole, the read floor's input.
//     Prints what it made.
//
//   cartwise_bench_collection saves DIR
//     adds a save file beside every third image of DIR (in the order of their names), as
//     emulators leave them: mostly "<stem>.sav", some "<stem>.srm", "<stem>.rtc" and
//     "<stem>.gb.sav", of 8 KiB to 128 KiB (an .rtc of 48 bytes). For the rename run with
//     saves, timed beside the same run without them. Prints what it added.
//
//   cartwise_bench_collection kernel DIR [REPETITIONS]
//     reads every image of DIR that a run would hash into memory, then times crc32_update
//     over exactly the bytes a run hashes, REPETITIONS times (default 21), and prints the
//     median, the smallest and the largest time in seconds: the kernel floor. Only the
//     hashing is timed, not the reading.
//
//   cartwise_bench_collection read FILE...
//     opens each FILE and reads it whole into one page-aligned buffer, as a run reads an
//     image, and hashes nothing: the read floor (by xargs over LIST), and, sixteen at once
//     after eviction, the cold floor.
//
//   cartwise_bench_collection hash FILE...
//     the same, and hashes what it read of each file with crc32_update, the program's own
//     kernel: read + hash, the floor a list run is held to (by xargs over LIST).
//
//   cartwise_bench_collection tiny DIR COUNT LIST
//     fills the empty folder DIR with COUNT images of 1 KiB, each with the logo and a CRC-32
//     that no row knows, and writes their names to LIST as make does: the collection where
//     the calls a file cost the most.
//
//   cartwise_bench_collection evict DIR
//     asks the kernel to drop every file of DIR from the page cache (written out first, so
//     that no page is kept for being dirty), then prints how many of their pages are still
//     in memory, counted by mincore(): 0 where eviction works. The cold runs' preparation.
//
// The same seed makes the same collection on every machine.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "forge/forge.h"
#include "identify/crc32.h"
#include "identify/image_loader.h"
#include "identify/known_roms.h"

namespace {

namespace fs = std::filesystem;

constexpr int UNKNOWN_IMAGES = 300;

// A xorshift generator: the same sequence everywhere, unlike the standard distributions.
struct Random {
  std::uint32_t state;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// The next CRC-32 that `random` draws and no row of the table knows.
std::uint32_t unknown_crc(Random& random) {
  std::uint32_t crc = 0;
  char crc_text[9];
  do {
    crc = random.next();
    std::snprintf(crc_text, sizeof crc_text, "%08lx", static_cast<unsigned long>(crc));
  } while (find_known_rom(crc_text, 0) >= 0);
  return crc;
}

// Cartridge sizes and how often each occurs in the collection, in percent: small early
// games are common, 1 MiB ones rare, about as in collections of the monochrome machine.
struct SizeShare {
  std::uint32_t size;
  std::uint32_t percent;
};
constexpr SizeShare SIZE_SHARES[] = {{32u << 10, 20},  {64u << 10, 15},  {128u << 10, 25},
                                     {256u << 10, 20}, {512u << 10, 15}, {1024u << 10, 5}};

std::uint32_t draw_size(Random& random) {
  std::uint32_t pick = random.next() % 100;
  for (const SizeShare& share : SIZE_SHARES) {
    if (pick < share.percent) {
      return share.size;
    }
    pick -= share.percent;
  }
  return SIZE_SHARES[0].size;
}

// A file of `size` bytes of the generator's filler, forged to the CRC-32 `crc` with the
// logo (tools/forge/forge.h).
std::string forge(std::uint32_t size, std::uint32_t crc, Random& random) {
  std::string file(size, '\0');
  for (char& byte : file) {
    byte = static_cast<char>(random.next() & 0xffu);
  }
  return forge::forge_bytes(std::move(file), crc);
}

bool write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string numbered(const char* prefix, int number, const char* suffix) {
  char text[128];
  std::snprintf(text, sizeof text, "%s%04d%s", prefix, number, suffix);
  return text;
}

int make_collection(const fs::path& dir, const fs::path& list_path) {
  if (!fs::is_directory(dir) || !fs::is_empty(dir)) {
    std::fprintf(stderr, "%s is not an empty folder\n", dir.string().c_str());
    return 1;
  }
  Random random{20261231u};
  std::string read_list;
  std::uint64_t bytes_read = 0;
  std::uint64_t bytes_hashed = 0;
  int known = 0;
  auto add = [&](const std::string& name, const std::string& bytes, bool read_whole) {
    if (!write_bytes(dir / name, bytes)) {
      std::fprintf(stderr, "cannot write %s\n", (dir / name).string().c_str());
      std::exit(1);
    }
    if (read_whole) {
      read_list += name;
      read_list += '\0';
      bytes_read += bytes.size();
    }
  };

  // One image per distinct CRC text, named as collected files are, not as the table does.
  std::set<std::string> seen;
  for (int row = 0; row < KNOWN_ROM_COUNT; ++row) {
    const std::string crc_text(known_roms[row], 8);
    if (!seen.insert(crc_text).second) {
      continue;
    }
    std::uint32_t size = draw_size(random);
    if (random.next() % 10 == 0) {
      size += COPIER_HEADER_SIZE;
    }
    const auto crc = static_cast<std::uint32_t>(std::strtoul(crc_text.c_str(), nullptr, 16));
    add(numbered("Collected cartridge dump ", row, " (from a friend).gb"), forge(size, crc, random),
        true);
    bytes_hashed += size / 1024 * 1024;
    ++known;
  }

  // Images that no row knows.
  for (int i = 0; i < UNKNOWN_IMAGES; ++i) {
    const std::uint32_t crc = unknown_crc(random);
    const std::uint32_t size = draw_size(random);
    add(numbered("Homebrew or hack ", i, ".gb"), forge(size, crc, random), true);
    bytes_hashed += size;
  }

  // Broken files: no logo (read up to the logo test, then skipped), too short to be looked
  // at, too large to be looked at.
  int broken = 0;
  for (int i = 0; i < 90; ++i, ++broken) {
    std::string bytes = forge(draw_size(random), random.next(), random);
    bytes[GB_LOGO_OFFSET] = 0;
    add(numbered("Bad dump ", i, ".gb"), bytes, false);
  }
  for (int i = 0; i < 8; ++i, ++broken) {
    add(numbered("Empty ", i, ".gb"), std::string(IMAGE_SIZE_FLOOR, '\0'), false);
  }
  for (int i = 0; i < 2; ++i, ++broken) {
    add(numbered("Oversized ", i, ".gb"), std::string(IMAGE_SIZE_LIMIT, '\0'), false);
  }

  std::ofstream list(list_path, std::ios::binary | std::ios::trunc);
  list << read_list;
  if (!list) {
    std::fprintf(stderr, "cannot write %s\n", list_path.string().c_str());
    return 1;
  }
  std::printf(
      "%d known images, %d unknown images, %d broken files; %.1f MiB read whole, "
      "%.1f MiB hashed\n",
      known, UNKNOWN_IMAGES, broken, static_cast<double>(bytes_read) / (1 << 20),
      static_cast<double>(bytes_hashed) / (1 << 20));
  return 0;
}

int add_saves(const fs::path& dir) {
  std::vector<std::string> images;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".gb") {
      images.push_back(entry.path().filename().string());
    }
  }
  std::sort(images.begin(), images.end());
  // Its own generator, so that the collection itself stays the same with or without saves.
  Random random{20270102u};
  constexpr const char* ENDINGS[] = {".sav", ".sav", ".sav", ".sav", ".srm", ".rtc", ".gb.sav"};
  constexpr std::uint32_t SAVE_SIZES[] = {8u << 10, 32u << 10, 128u << 10};
  int added = 0;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < images.size(); i += 3) {
    const std::string ending = ENDINGS[random.next() % std::size(ENDINGS)];
    const std::string stem = images[i].substr(0, images[i].size() - 3);
    const std::uint32_t size = ending == ".rtc" ? 48 : SAVE_SIZES[random.next() % 3];
    std::string save(size, '\0');
    for (char& byte : save) {
      byte = static_cast<char>(random.next() & 0xffu);
    }
    if (!write_bytes(dir / (stem + ending), save)) {
      std::fprintf(stderr, "cannot write %s\n", (dir / (stem + ending)).string().c_str());
      return 1;
    }
    ++added;
    bytes += size;
  }
  std::printf("%d saves beside %zu images, %.1f MiB\n", added, images.size(),
              static_cast<double>(bytes) / (1 << 20));
  return 0;
}

// The bytes that a run hashes from one file, or none: the same rules as the loader's.
std::string hashed_bytes(const fs::path& path, std::uint64_t size) {
  if (size <= IMAGE_SIZE_FLOOR || size >= IMAGE_SIZE_LIMIT) {
    return {};
  }
  std::string bytes(size, '\0');
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) {
    return {};
  }
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  const std::size_t header = size % 1024 >= COPIER_HEADER_SIZE ? COPIER_HEADER_SIZE : 0;
  const std::size_t image_length = bytes.size() - header;
  if (bytes.size() != size || image_length < GB_LOGO_OFFSET + sizeof GB_LOGO_BYTES ||
      has_gb_logo(reinterpret_cast<const unsigned char*>(bytes.data()) + header) == 0) {
    return {};
  }
  return bytes.substr(header, image_length / 1024 * 1024);
}

int time_kernel(const fs::path& dir, int repetitions) {
  std::vector<std::string> images;
  std::uint64_t total = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".gb") {
      std::string bytes = hashed_bytes(entry.path(), entry.file_size());
      if (!bytes.empty()) {
        total += bytes.size();
        images.push_back(std::move(bytes));
      }
    }
  }
  std::vector<double> seconds;
  std::uint32_t sum = 0;
  for (int r = 0; r < repetitions; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& image : images) {
      sum ^= crc32_update(0, reinterpret_cast<const unsigned char*>(image.data()),
                          static_cast<std::uint32_t>(image.size()));
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    seconds.push_back(took.count());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf(
      "%zu images, %llu bytes hashed; seconds: median %.6f min %.6f max %.6f "
      "(check %08lx)\n",
      images.size(), static_cast<unsigned long long>(total), seconds[seconds.size() / 2],
      seconds.front(), seconds.back(), static_cast<unsigned long>(sum));
  return 0;
}

// Pages of the open file `file` of `size` bytes in the page cache, or -1 when mincore()
// cannot tell.
long resident_pages(int file, std::uint64_t size) {
  if (size == 0) {
    return 0;
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, file, 0);
  if (map == MAP_FAILED) {
    return -1;
  }
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((size + page - 1) / page);
  long resident = -1;
  if (mincore(map, size, pages.data()) == 0) {
    resident = 0;
    for (const unsigned char flags : pages) {
      resident += flags & 1;
    }
  }
  munmap(map, size);
  return resident;
}

int evict(const fs::path& dir) {
  long resident = 0;
  long total = 0;
  int files = 0;
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) {
      continue;
    }
    const int file = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
      std::fprintf(stderr, "cannot open %s\n", entry.path().c_str());
      return 1;
    }
    const std::uint64_t size = entry.file_size();
    fdatasync(file);
    posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
    const long left = resident_pages(file, size);
    close(file);
    if (left < 0) {
      std::fprintf(stderr, "cannot tell the pages of %s in memory\n", entry.path().c_str());
      return 1;
    }
    resident += left;
    total += static_cast<long>((size + page - 1) / page);
    ++files;
  }
  std::printf("%d files: %ld of %ld pages still in memory\n", files, resident, total);
  return 0;
}

// Reads each of `paths` whole into one page-aligned buffer and, with `hash`, hashes what
// it read with crc32_update (the sum of the CRCs goes to standard output, so that nothing
// is left out).
int read_files(int count, char** paths, bool hash) {
  constexpr std::size_t BUFFER = std::size_t{4} << 20;
  auto* buffer = static_cast<unsigned char*>(std::aligned_alloc(4096, BUFFER));
  if (buffer == nullptr) {
    return 1;
  }
  int status = 0;
  std::uint32_t sum = 0;
  for (int i = 0; i < count; ++i) {
    const int file = open(paths[i], O_RDONLY | O_CLOEXEC);
    if (file < 0) {
      std::fprintf(stderr, "cannot open %s\n", paths[i]);
      status = 1;
      continue;
    }
    std::size_t got = 0;
    for (ssize_t part = 0; (part = read(file, buffer + got, BUFFER - got)) > 0;) {
      got += static_cast<std::size_t>(part);
    }
    close(file);
    if (hash) {
      sum += crc32_update(0, buffer, static_cast<std::uint32_t>(got));
    }
  }
  std::free(buffer);
  if (hash) {
    std::printf("%08lx\n", static_cast<unsigned long>(sum));
  }
  return status;
}

// COUNT images of 1 KiB in the empty folder DIR, each with the logo and a CRC-32 that no
// row knows; LIST receives their names, NUL-separated.
int make_tiny(const fs::path& dir, int count, const fs::path& list_path) {
  if (!fs::is_directory(dir) || !fs::is_empty(dir)) {
    std::fprintf(stderr, "%s is not an empty folder\n", dir.string().c_str());
    return 1;
  }
  Random random{20270102u};
  std::string names;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t crc = unknown_crc(random);
    const std::string name = numbered("Tiny homebrew ", i, ".gb");
    if (!write_bytes(dir / name, forge(1024, crc, random))) {
      std::fprintf(stderr, "cannot write %s\n", (dir / name).string().c_str());
      return 1;
    }
    names += name;
    names += '\0';
  }
  std::ofstream list(list_path, std::ios::binary | std::ios::trunc);
  list << names;
  if (!list) {
    std::fprintf(stderr, "cannot write %s\n", list_path.string().c_str());
    return 1;
  }
  std::printf("%d images of 1 KiB\n", count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "make") == 0) {
    return make_collection(argv[2], argv[3]);
  }
  if (argc == 3 && std::strcmp(argv[1], "saves") == 0) {
    return add_saves(argv[2]);
  }
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "kernel") == 0) {
    const int repetitions = argc == 4 ? std::atoi(argv[3]) : 21;
    return time_kernel(argv[2], repetitions > 0 ? repetitions : 21);
  }
  if (argc == 5 && std::strcmp(argv[1], "tiny") == 0) {
    return make_tiny(argv[2], std::atoi(argv[3]), argv[4]);
  }
  if (argc >= 2 && (std::strcmp(argv[1], "read") == 0 || std::strcmp(argv[1], "hash") == 0)) {
    return read_files(argc - 2, argv + 2, std::strcmp(argv[1], "hash") == 0);
  }
  if (argc == 3 && std::strcmp(argv[1], "evict") == 0) {
    return evict(argv[2]);
  }
  std::fputs(
      "usage: cartwise_bench_collection make DIR LIST\n"
      "       cartwise_bench_collection saves DIR\n"
      "       cartwise_bench_collection kernel DIR [REPETITIONS]\n"
      "       cartwise_bench_collection tiny DIR COUNT LIST\n"
      "       cartwise_bench_collection read FILE...\n"
      "       cartwise_bench_collection hash FILE...\n"
      "       cartwise_bench_collection evict DIR\n",
      stderr);
  return 2;
}
