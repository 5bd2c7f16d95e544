#include "identify/known_roms.h"

#include <cstring>

int have_marks[KNOWN_ROM_COUNT];

int find_known_rom(const char* crc_text, int start) {
  if (start < 0 || start >= KNOWN_ROM_COUNT) {
    return -1;
  }
  // The first entry of the CRC order not below (crc_text, start): the lowest row from
  // `start` on of that text, when there is one. A bisection, as every run looks up each
  // file it reads. strncmp() stops at a terminator in crc_text, which sorts before the digit
  // every row has there, so a shorter text never matches.
  int low = 0;
  int high = KNOWN_ROM_COUNT;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    const int row = known_roms_by_crc[middle];
    const int order = std::strncmp(known_roms[row], crc_text, 8);
    if (order < 0 || (order == 0 && row < start)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low < KNOWN_ROM_COUNT && std::strncmp(known_roms[known_roms_by_crc[low]], crc_text, 8) == 0) {
    return known_roms_by_crc[low];
  }
  return -1;
}

void reset_have_marks() {
  for (int& mark : have_marks) {
    mark = 0;
  }
}
