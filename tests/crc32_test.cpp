#include "identify/crc32.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using testing_support::reference_crc32;

const unsigned char* bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::uint32_t crc_of(const std::string& text, std::uint32_t crc = 0) {
  return crc32_update(crc, bytes(text), static_cast<std::uint32_t>(text.size()));
}

TEST(Crc32, TableIsTheReflectedPolynomialTable) {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int step = 0; step < 8; ++step) {
      c = (c & 1u) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    EXPECT_EQ(crc32_table[i], c) << "entry " << i;
  }
}

TEST(Crc32, KnownVectors) {
  EXPECT_EQ(crc_of("123456789"), 0xcbf43926u);
  EXPECT_EQ(crc_of("The quick brown fox jumps over the lazy dog"), 0x414fa339u);
  EXPECT_EQ(crc_of(std::string(32, '\0')), 0x190a55adu);
}

TEST(Crc32, AgreesWithBitwiseReferenceAroundTheUnrolledBlock) {
  std::string data;
  for (int i = 0; i < 1000; ++i) {
    data += static_cast<char>((i * 131 + 7) & 0xff);
  }
  for (const std::uint32_t length : {1u, 2u, 127u, 128u, 129u, 255u, 256u, 257u, 383u, 1000u}) {
    const std::string piece = data.substr(0, length);
    EXPECT_EQ(crc_of(piece), reference_crc32(piece)) << "length " << length;
  }
}

TEST(Crc32, ChainedCallsGiveTheCrcOfTheJoinedData) {
  const std::string data(700, 'x');
  for (const std::size_t split : {0u, 1u, 128u, 300u, 699u, 700u}) {
    const std::string head = data.substr(0, split);
    const std::string tail = data.substr(split);
    EXPECT_EQ(crc_of(tail, crc_of(head)), crc_of(data)) << "split at " << split;
  }
}

TEST(Crc32, NoDataAndZeroLength) {
  EXPECT_EQ(crc32_update(0x12345678u, nullptr, 10), 0u);
  EXPECT_EQ(crc32_update(0, nullptr, 0), 0u);
  const unsigned char byte = 0;
  EXPECT_EQ(crc32_update(0x12345678u, &byte, 0), 0x12345678u);
  EXPECT_EQ(crc32_update(0, &byte, 0), 0u);
}

}  // namespace
