// The compiled-in table of known Game Boy ROM dumps, its lookup, and the presence marks
// that a run sets for the dumps it finds.
#ifndef CARTWISE_IDENTIFY_KNOWN_ROMS_H_
#define CARTWISE_IDENTIFY_KNOWN_ROMS_H_

/// Number of rows in known_roms.
constexpr int KNOWN_ROM_COUNT = 1552;
/// Offset of a row's name: 8 hex digits and one space precede it.
constexpr int ROM_NAME_OFFSET = 9;

/// Row i: the dump's CRC-32 as 8 lowercase hex digits, one space, its name of 8 to 66
/// bytes. The index is the dump's identity. Generated from data/known_roms.txt.
extern const char* const known_roms[KNOWN_ROM_COUNT];

/// The rows' indexes in the order of their CRC texts (as bytes), rows of one text in their
/// own order: what find_known_rom() searches. Generated with known_roms.
extern const short known_roms_by_crc[KNOWN_ROM_COUNT];

/// One mark per row: 1 when this run found a file of that dump, else 0.
extern int have_marks[KNOWN_ROM_COUNT];

/// Returns the lowest row index from `start` on whose first 8 bytes equal the first 8
/// characters of `crc_text` (case-sensitive; a shorter text never matches), or -1 when
/// there is none, when `start` is KNOWN_ROM_COUNT or more, or when it is negative.
int find_known_rom(const char* crc_text, int start);

/// Sets every presence mark to 0.
void reset_have_marks();

#endif  // CARTWISE_IDENTIFY_KNOWN_ROMS_H_
