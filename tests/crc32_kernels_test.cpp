// Every CRC-32 kernel that this build and this CPU can run gives the table kernel's result,
// whatever the length, the alignment, the split into calls and the data; on aarch64 Linux,
// the kernels offered are those whose instructions the CPU reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "identify/crc32.h"
#include "identify/crc32_kernels.h"

#if (defined(__aarch64__) || defined(__arm__)) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace {

std::vector<Crc32Kernel> offered_kernels() {
  std::vector<Crc32Kernel> kernels;
  for (int k = 0; k < CRC32_KERNEL_COUNT; ++k) {
    if (crc32_kernel_function(static_cast<Crc32Kernel>(k)) != nullptr) {
      kernels.push_back(static_cast<Crc32Kernel>(k));
    }
  }
  return kernels;
}

std::string kernel_test_name(const testing::TestParamInfo<Crc32Kernel>& info) {
  std::string name = crc32_kernel_name(info.param);
  for (char& c : name) {
    c = c == '-' ? '_' : c;
  }
  return name;
}

// Random bytes, with room for every offset from 0 to 63 before them.
std::vector<unsigned char> random_bytes(std::size_t length, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> data(length + 64);
  for (unsigned char& byte : data) {
    byte = static_cast<unsigned char>(random());
  }
  return data;
}

// The table kernel, the reference, over a length of the test's own type.
std::uint32_t table(std::uint32_t crc, const unsigned char* data, std::size_t length) {
  return crc32_by_table(crc, data, static_cast<std::uint32_t>(length));
}

class Crc32Kernels : public testing::TestWithParam<Crc32Kernel> {
 protected:
  std::uint32_t kernel(std::uint32_t crc, const unsigned char* data, std::size_t length) const {
    return crc32_kernel_function(GetParam())(crc, data, static_cast<std::uint32_t>(length));
  }
};

TEST_P(Crc32Kernels, EveryLengthUpTo4096AtEveryOffset) {
  const std::vector<unsigned char> data = random_bytes(4096, 17);
  for (std::size_t length = 0; length <= 4096; ++length) {
    ASSERT_EQ(kernel(0, data.data(), length), table(0, data.data(), length)) << "length " << length;
  }
  for (std::size_t offset = 0; offset < 64; ++offset) {
    for (const std::size_t length : {1u, 15u, 64u, 127u, 128u, 129u, 1000u, 4033u}) {
      ASSERT_EQ(kernel(0x9e3779b9u, data.data() + offset, length),
                table(0x9e3779b9u, data.data() + offset, length))
          << "offset " << offset << ", length " << length;
    }
  }
}

// Lengths around the kernels' blocks and steps (6 KiB, 64 bytes) up to the largest image
// behind a copier header, 1 MiB and 512 bytes.
TEST_P(Crc32Kernels, RandomLengthsUpTo1049600) {
  const std::vector<unsigned char> data = random_bytes(1049600, 23);
  std::mt19937 random(29);
  std::vector<std::size_t> lengths = {6143, 6144, 6145, 12288 + 63, 1048576, 1049600};
  for (int i = 0; i < 60; ++i) {
    lengths.push_back(std::uniform_int_distribution<std::size_t>(0, 1049600)(random));
  }
  for (const std::size_t length : lengths) {
    const std::size_t offset = length % 64 <= 1049600 - length ? length % 64 : 0;
    const std::uint32_t crc = static_cast<std::uint32_t>(random());
    ASSERT_EQ(kernel(crc, data.data() + offset, length), table(crc, data.data() + offset, length))
        << "offset " << offset << ", length " << length << ", from " << crc;
  }
}

TEST_P(Crc32Kernels, ChainedSplitsGiveTheCrcOfTheWhole) {
  const std::vector<unsigned char> data = random_bytes(40000, 31);
  const std::uint32_t whole = table(0, data.data(), 40000);
  for (const std::size_t split : {0u, 1u, 7u, 63u, 64u, 6144u, 6151u, 20000u, 39999u, 40000u}) {
    const std::uint32_t head = kernel(0, data.data(), split);
    EXPECT_EQ(kernel(head, data.data() + split, 40000 - split), whole) << "split at " << split;
  }
}

TEST_P(Crc32Kernels, AllZeroAndAllOnesData) {
  for (const unsigned fill : {0x00u, 0xffu}) {
    const std::vector<unsigned char> data(70000, static_cast<unsigned char>(fill));
    for (const std::size_t length : {0u, 64u, 128u, 6144u, 18432u, 70000u}) {
      for (const std::uint32_t crc : {0u, 0xffffffffu}) {
        EXPECT_EQ(kernel(crc, data.data(), length), table(crc, data.data(), length))
            << "fill " << fill << ", length " << length << ", from " << crc;
      }
    }
  }
}

// crc32_update() through the kernel, as the program calls it.
TEST_P(Crc32Kernels, ServesCrc32Update) {
  const Crc32Kernel before = crc32_current_kernel();
  ASSERT_TRUE(crc32_use_kernel(GetParam()));
  const std::string check = "123456789";
  EXPECT_EQ(crc32_update(0, reinterpret_cast<const unsigned char*>(check.data()), 9), 0xcbf43926u);
  EXPECT_EQ(crc32_current_kernel(), GetParam());
  ASSERT_TRUE(crc32_use_kernel(before));
}

INSTANTIATE_TEST_SUITE_P(Offered, Crc32Kernels, testing::ValuesIn(offered_kernels()),
                         kernel_test_name);

#if defined(__aarch64__) && defined(__linux__)
// The aarch64 kernels are offered exactly when the CPU reports their instructions, so that
// the tests above run each of them on a CPU that has it; and the one chosen is the
// preferred of those offered.
TEST(Crc32KernelChoice, Aarch64KernelsFollowTheCpusCapabilities) {
  const unsigned long capabilities = getauxval(AT_HWCAP);
  EXPECT_EQ(crc32_kernel_function(CRC32_KERNEL_ARM_CRC) != nullptr,
            (capabilities & HWCAP_CRC32) != 0);
  EXPECT_EQ(crc32_kernel_function(CRC32_KERNEL_ARM_PMULL) != nullptr,
            (capabilities & HWCAP_PMULL) != 0);
  for (const Crc32Kernel x86 :
       {CRC32_KERNEL_PCLMUL, CRC32_KERNEL_VPCLMUL_AVX2, CRC32_KERNEL_VPCLMUL_AVX512}) {
    EXPECT_EQ(crc32_kernel_function(x86), nullptr) << crc32_kernel_name(x86);
  }
  std::printf("AT_HWCAP: crc32 %d, pmull %d; crc32_update uses %s\n",
              (capabilities & HWCAP_CRC32) != 0, (capabilities & HWCAP_PMULL) != 0,
              crc32_kernel_name(crc32_current_kernel()));
}
#endif

#if defined(__arm__) && defined(__linux__)
// On 32-bit ARM the CRC32 instructions' kernel is offered exactly when the CPU reports
// them in 32-bit mode (AT_HWCAP2, bit 4), and then chosen; PMULL never (no such kernel
// there). CI runs this under qemu-arm with a CPU that has them and one that has not, and
// reads the line printed.
TEST(Crc32KernelChoice, Arm32KernelFollowsTheCpusCapabilities) {
  const bool crc32 = (getauxval(AT_HWCAP2) & (1u << 4)) != 0;
  EXPECT_EQ(crc32_kernel_function(CRC32_KERNEL_ARM_CRC) != nullptr, crc32);
  EXPECT_EQ(crc32_kernel_function(CRC32_KERNEL_ARM_PMULL), nullptr);
  EXPECT_EQ(crc32_current_kernel(), crc32 ? CRC32_KERNEL_ARM_CRC : CRC32_KERNEL_TABLE);
  std::printf("AT_HWCAP2: crc32 %d; crc32_update uses %s\n", crc32 ? 1 : 0,
              crc32_kernel_name(crc32_current_kernel()));
}
#endif

}  // namespace
