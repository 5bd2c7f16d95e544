// The CRC-32 that fingerprints a ROM image.
#ifndef CARTWISE_IDENTIFY_CRC32_H_
#define CARTWISE_IDENTIFY_CRC32_H_

#include <cstdint>

/// The 256 words of the CRC-32 table for the reflected polynomial 0xEDB88320.
extern const std::uint32_t crc32_table[256];

/// Returns the CRC-32 of `length` bytes at `data`, continued from `crc` (0 for a fresh
/// computation), so that feeding a result back in gives the CRC-32 of the pieces joined.
/// Returns 0 when `data` is null, and `crc` unchanged when `length` is 0.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::uint32_t length);

#endif  // CARTWISE_IDENTIFY_CRC32_H_
