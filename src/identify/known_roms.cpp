#include "identify/known_roms.h"

int have_marks[KNOWN_ROM_COUNT];

int find_known_rom(const char* crc_text, int start) {
  if (start < 0 || start >= KNOWN_ROM_COUNT) {
    return -1;
  }
  // A linear scan: rows 0 to 70 are not in CRC order, and of two rows with one CRC text
  // the earlier must win, so no bisection can stand in for it.
  for (int i = start; i < KNOWN_ROM_COUNT; ++i) {
    const char* row = known_roms[i];
    int same = 0;
    // A terminator in crc_text differs from the digit every row has there.
    while (same < 8 && row[same] == crc_text[same]) {
      ++same;
    }
    if (same == 8) {
      return i;
    }
  }
  return -1;
}

void reset_have_marks() {
  for (int& mark : have_marks) {
    mark = 0;
  }
}
