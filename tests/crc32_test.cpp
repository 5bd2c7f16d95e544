// The CRC-32: the table and the folding constants recomputed from the polynomial, the table
// kernel against a bitwise CRC written apart from it, crc32_update()'s contract, the choice
// of kernel, and every kernel against the table kernel, through crc32_update() with that
// kernel forced, whatever the length, the alignment, the start, the split into calls and
// the data. A kernel that this build or this CPU cannot run skips, and says so.
#include "identify/crc32.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "identify/crc32_kernels.h"

#include "support/test_support.h"

#if (defined(__aarch64__) || defined(__arm__)) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace {

const unsigned char* bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::uint32_t draw(std::mt19937& random) {
  return static_cast<std::uint32_t>(random());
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

// The table kernel, the reference of every other, against the bitwise CRC, around its
// block of 128 steps written out and from a start other than 0.
TEST(Crc32, TableKernelAgreesWithBitwiseReferenceAroundTheUnrolledBlock) {
  std::string data;
  for (int i = 0; i < 1000; ++i) {
    data += static_cast<char>((i * 131 + 7) & 0xff);
  }
  for (const std::uint32_t length : {1u, 2u, 127u, 128u, 129u, 255u, 256u, 257u, 383u, 1000u}) {
    const std::string piece = data.substr(0, length);
    EXPECT_EQ(crc32_by_table(0, bytes(piece), length), testing_support::reference_crc32(piece))
        << "length " << length;
    EXPECT_EQ(crc32_by_table(0x12345678u, bytes(piece), length),
              testing_support::reference_crc32(piece, 0x12345678u))
        << "length " << length << " from 0x12345678";
  }
}

TEST(Crc32, NoDataAndZeroLength) {
  EXPECT_EQ(crc32_update(0x12345678u, nullptr, 10), 0u);
  EXPECT_EQ(crc32_update(0, nullptr, 0), 0u);
  const unsigned char byte = 0;
  EXPECT_EQ(crc32_update(0x12345678u, &byte, 0), 0x12345678u);
  EXPECT_EQ(crc32_update(0, &byte, 0), 0u);
}

// x^e mod P for P = 0x104C11DB7, one multiplication by x at a time.
std::uint64_t x_to_the_mod_p(int e) {
  std::uint64_t v = 1;
  for (int i = 0; i < e; ++i) {
    v <<= 1;
    if ((v >> 32) != 0) {
      v ^= 0x104C11DB7u;
    }
  }
  return v;
}

// `v` with its lowest `bits` bits in reverse order.
std::uint64_t reversed(std::uint64_t v, int bits) {
  std::uint64_t r = 0;
  for (int i = 0; i < bits; ++i) {
    r |= ((v >> i) & 1u) << (bits - 1 - i);
  }
  return r;
}

// The 33-bit image of x^e mod P that the folding kernels multiply by.
std::uint64_t folding_image(int e) {
  return reversed(x_to_the_mod_p(e), 32) << 1;
}

// Every distance a kernel folds over, a register's width times 1 to 8, finds a row that
// holds that distance's constants (so two distances never share one), and every row is
// some distance's. The first four rows, which the 512-bit kernel loads together, are 128
// to 512.
TEST(Crc32Folding, ConstantsAreThePowersOfXModP) {
  std::set<int> rows;
  for (const int width : {128, 256, 512}) {
    for (int times = 1; times <= 8; ++times) {
      const int distance = width * times;
      const int row = crc32_fold_row(distance);
      ASSERT_GE(row, 0) << "D = " << distance;
      ASSERT_LT(row, CRC32_FOLD_ROWS) << "D = " << distance;
      EXPECT_EQ(crc32_fold_constants[row][0], folding_image(distance + 32)) << "D = " << distance;
      EXPECT_EQ(crc32_fold_constants[row][1], folding_image(distance - 32)) << "D = " << distance;
      rows.insert(row);
    }
  }
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(CRC32_FOLD_ROWS));
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(crc32_fold_row(128 * (row + 1)), row);
  }
  // mu = floor(x^96 / P) by long division, bringing down the dividend's bits from x^96:
  // where the running remainder reaches x^32, P is taken away and the quotient gains the
  // power of x that P was multiplied by. mu has 65 terms, x^64 to x^0: mu_high holds
  // x^64 to x^1, shifted down by one, and x^0 must be 0 for the image to hold mu.
  std::uint64_t remainder = 0;
  std::uint64_t mu_high = 0;
  bool mu_x0 = false;
  for (int degree = 96; degree >= 0; --degree) {
    remainder = (remainder << 1) | (degree == 96 ? 1u : 0u);
    if ((remainder >> 32) != 0) {
      remainder ^= 0x104C11DB7u;
      if (degree == 0) {
        mu_x0 = true;
      } else {
        mu_high |= std::uint64_t{1} << (degree - 1);
      }
    }
  }
  EXPECT_EQ(remainder, x_to_the_mod_p(96));
  EXPECT_FALSE(mu_x0);
  EXPECT_EQ(crc32_reduction_constants[0], reversed(mu_high, 64));
  EXPECT_EQ(crc32_reduction_constants[1], reversed(0x104C11DB7u, 33));
}

#if defined(__x86_64__) || defined(_M_X64)
// On x86-64 each kernel is faster than the one before it in the enumeration and needs its
// instructions too: crc32_update() takes the last one this CPU runs.
TEST(Crc32KernelChoice, X86TheFastestOfferedIsChosen) {
  Crc32Kernel fastest = CRC32_KERNEL_TABLE;
  for (const Crc32Kernel kernel :
       {CRC32_KERNEL_PCLMUL, CRC32_KERNEL_VPCLMUL_AVX2, CRC32_KERNEL_VPCLMUL_AVX512}) {
    if (crc32_kernel_function(kernel) != nullptr) {
      fastest = kernel;
    }
  }
  EXPECT_EQ(crc32_current_kernel(), fastest) << crc32_kernel_name(crc32_current_kernel());
  EXPECT_FALSE(crc32_use_kernel(CRC32_KERNEL_COUNT));
  EXPECT_EQ(crc32_current_kernel(), fastest);
  EXPECT_EQ(crc32_kernel_function(CRC32_KERNEL_ARM_CRC), nullptr);
}
#endif

#if defined(__aarch64__) && defined(__linux__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The aarch64 kernel is offered exactly when the CPU reports its instructions, so that the
// tests below run it on a CPU that has it, and crc32_update() then takes it.
TEST(Crc32KernelChoice, Aarch64KernelFollowsTheCpusCapabilities) {
  const bool has_crc32 = (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
  EXPECT_EQ(crc32_kernel_function(CRC32_KERNEL_ARM_CRC) != nullptr, has_crc32);
  EXPECT_EQ(crc32_current_kernel(), has_crc32 ? CRC32_KERNEL_ARM_CRC : CRC32_KERNEL_TABLE)
      << crc32_kernel_name(crc32_current_kernel());
  for (const Crc32Kernel x86 :
       {CRC32_KERNEL_PCLMUL, CRC32_KERNEL_VPCLMUL_AVX2, CRC32_KERNEL_VPCLMUL_AVX512}) {
    EXPECT_EQ(crc32_kernel_function(x86), nullptr) << crc32_kernel_name(x86);
  }
}
#endif

#if defined(__arm__) && defined(__linux__)
// On 32-bit ARM the CRC32 instructions' kernel is offered exactly when the CPU reports
// them in 32-bit mode (AT_HWCAP2, bit 4), and then chosen. CI runs this under qemu-arm with
// a CPU that has them and one that has not, and reads the line printed.
TEST(Crc32KernelChoice, Arm32KernelFollowsTheCpusCapabilities) {
  const bool crc32 = (getauxval(AT_HWCAP2) & (1u << 4)) != 0;
  EXPECT_EQ(crc32_kernel_function(CRC32_KERNEL_ARM_CRC) != nullptr, crc32);
  EXPECT_EQ(crc32_current_kernel(), crc32 ? CRC32_KERNEL_ARM_CRC : CRC32_KERNEL_TABLE);
  std::printf("AT_HWCAP2: crc32 %d; crc32_update uses %s\n", crc32 ? 1 : 0,
              crc32_kernel_name(crc32_current_kernel()));
}
#endif

// Each kernel forced into crc32_update() for one test, as the program would have chosen
// it, and the kernel chosen before put back after.
class EachKernel : public testing::TestWithParam<Crc32Kernel> {
 protected:
  void SetUp() override {
    chosen_ = crc32_current_kernel();
    kernel_ = GetParam();
    if (crc32_kernel_function(kernel_) == nullptr) {
      GTEST_SKIP() << "this build or this CPU cannot run the " << crc32_kernel_name(kernel_)
                   << " kernel";
    }
    ASSERT_TRUE(crc32_use_kernel(kernel_));
    ASSERT_EQ(crc32_current_kernel(), kernel_);
  }
  void TearDown() override { crc32_use_kernel(chosen_); }

  static std::uint32_t crc(std::uint32_t start, const unsigned char* data, std::uint32_t length) {
    return crc32_update(start, data, length);
  }

  // `length` bytes at `offset` past a 64-byte boundary of aligned_random_bytes(), from
  // `start`.
  void expect_as_table(std::uint32_t start, std::uint32_t offset, std::uint32_t length) const {
    const unsigned char* data = aligned_random_bytes() + offset;
    ASSERT_EQ(crc(start, data, length), crc32_by_table(start, data, length))
        << crc32_kernel_name(kernel_) << ": length " << length << ", offset " << offset
        << ", start 0x" << std::hex << start;
  }

  // 1,049,600 bytes and 64 over from a fixed seed, starting at a 64-byte boundary.
  static const unsigned char* aligned_random_bytes() {
    static const std::vector<unsigned char> made = [] {
      std::vector<unsigned char> random_bytes(1049600 + 128);
      std::mt19937 random(16);
      for (unsigned char& byte : random_bytes) {
        byte = static_cast<unsigned char>(random());
      }
      return random_bytes;
    }();
    const auto address = reinterpret_cast<std::uintptr_t>(made.data());
    return made.data() + ((64 - address % 64) % 64);
  }

  Crc32Kernel chosen_ = CRC32_KERNEL_TABLE;
  Crc32Kernel kernel_ = CRC32_KERNEL_TABLE;
};

// The check value, a sentence, and 32 zero bytes: two of the 128-bit lanes folded.
TEST_P(EachKernel, KnownVectors) {
  const auto crc_of = [](const std::string& text) {
    return crc(0, bytes(text), static_cast<std::uint32_t>(text.size()));
  };
  EXPECT_EQ(crc_of("123456789"), 0xcbf43926u);
  EXPECT_EQ(crc_of("The quick brown fox jumps over the lazy dog"), 0x414fa339u);
  EXPECT_EQ(crc_of(std::string(32, '\0')), 0x190a55adu);
}

TEST_P(EachKernel, EveryLengthTo4096) {
  for (std::uint32_t length = 0; length <= 4096; ++length) {
    expect_as_table(length * 0x9e3779b9u, length % 64, length);
  }
}

// Lengths around each kernel's lanes, registers, loops and blocks, at every offset.
TEST_P(EachKernel, EveryStartOffset) {
  for (std::uint32_t offset = 0; offset < 64; ++offset) {
    for (const std::uint32_t length :
         {0u,    1u,    15u,   16u,   17u,   31u,   32u,   63u,   64u,         65u,
          127u,  128u,  129u,  255u,  256u,  257u,  511u,  512u,  513u,        1023u,
          1024u, 1025u, 2049u, 4033u, 4096u, 6143u, 6144u, 6145u, 65536u + 77u}) {
      expect_as_table(0xffffffffu - offset, offset, length);
    }
  }
}

// Random lengths up to the largest image behind a copier header, 1 MiB and 512 bytes, and
// lengths around the aarch64 kernel's block of 6 KiB.
TEST_P(EachKernel, RandomLengthsToTheLargestImage) {
  std::mt19937 random(1049600);
  for (int round = 0; round < 60; ++round) {
    const std::uint32_t length = draw(random) % 1049601;
    expect_as_table(draw(random), draw(random) % 64, length);
  }
  for (const std::uint32_t length : {12288u + 63u, 18431u, 1048576u, 1049600u}) {
    expect_as_table(draw(random), 0, length);
  }
}

// Two calls split at points around the kernels' blocks, then calls of random lengths,
// short and long.
TEST_P(EachKernel, CallsChainedAtSplits) {
  const unsigned char* data = aligned_random_bytes();
  const std::uint32_t whole = crc32_by_table(0, data, 40000);
  for (const std::uint32_t split :
       {0u, 1u, 7u, 63u, 64u, 128u, 512u, 6144u, 6151u, 20000u, 39999u, 40000u}) {
    EXPECT_EQ(crc(crc(0, data, split), data + split, 40000 - split), whole)
        << crc32_kernel_name(kernel_) << ": split at " << split;
  }
  std::mt19937 random(17);
  for (int round = 0; round < 40; ++round) {
    const std::uint32_t length = draw(random) % 70000;
    std::uint32_t chained = 0;
    std::uint32_t done = 0;
    while (done < length) {
      // A piece of up to 16, 512 or 8192 bytes.
      const std::uint32_t most = std::uint32_t{16} << (5 * (draw(random) % 3));
      const std::uint32_t piece = std::min(length - done, draw(random) % (most + 1));
      chained = crc(chained, data + done, piece);
      done += piece;
    }
    ASSERT_EQ(chained, crc32_by_table(0, data, length))
        << crc32_kernel_name(kernel_) << ": round " << round << ", length " << length;
  }
}

TEST_P(EachKernel, AllZeroAndAllOnesBytes) {
  for (const int value : {0x00, 0xff}) {
    const std::vector<unsigned char> filled(1049600, static_cast<unsigned char>(value));
    for (const std::uint32_t length :
         {0u, 1u, 16u, 64u, 128u, 256u, 512u, 4096u, 6144u, 18432u, 1049600u}) {
      for (const std::uint32_t start : {0u, 0xffffffffu}) {
        EXPECT_EQ(crc(start, filled.data(), length), crc32_by_table(start, filled.data(), length))
            << crc32_kernel_name(kernel_) << ": " << length << " bytes of " << value << " from "
            << start;
      }
    }
  }
}

std::vector<Crc32Kernel> every_kernel() {
  std::vector<Crc32Kernel> kernels;
  for (int k = 0; k < CRC32_KERNEL_COUNT; ++k) {
    kernels.push_back(static_cast<Crc32Kernel>(k));
  }
  return kernels;
}

std::string kernel_test_name(const testing::TestParamInfo<Crc32Kernel>& info) {
  std::string name = crc32_kernel_name(info.param);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Crc32, EachKernel, testing::ValuesIn(every_kernel()), kernel_test_name);

}  // namespace
