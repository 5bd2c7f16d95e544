// The image loader's functions called directly: the work buffer's growth, the logo test,
// and fingerprint_file on files that are not what their listed size promises.
#include "identify/image_loader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

const std::string LOGO = "\xCE\xED\x66\x66";

// Gives each test a work buffer of its own and puts the run's back afterwards.
class ImageLoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_buffer_ = work_buffer;
    saved_capacity_ = work_capacity;
    work_buffer = nullptr;
    work_capacity = 0;
  }

  void TearDown() override {
    release_work_buffer(work_buffer);
    work_buffer = saved_buffer_;
    work_capacity = saved_capacity_;
  }

  // Creates the work buffer as the run does before its scan.
  static void create_work_buffer() {
    work_buffer = grow_work_buffer(work_capacity, WORK_BUFFER_INITIAL, work_buffer);
    ASSERT_NE(work_buffer, nullptr);
  }

  struct Output {
    Fingerprint found;
    std::string out;
    std::string err;
  };

  // Fingerprints `name` in the images folder with the listed size `size`.
  Output fingerprint(const std::string& name, std::uint32_t size) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Output output;
    const std::string path = (images_.path() / name).string();
    output.found = fingerprint_file(path.c_str(), name.c_str(), size);
    output.out = testing::internal::GetCapturedStdout();
    output.err = testing::internal::GetCapturedStderr();
    return output;
  }

  TempDir images_;

 private:
  unsigned char* saved_buffer_ = nullptr;
  std::int32_t saved_capacity_ = 0;
};

TEST_F(ImageLoaderTest, GrowWorkBufferComparesSizesSigned) {
  unsigned char* block = grow_work_buffer(0, 64, nullptr);
  ASSERT_NE(block, nullptr);
  work_capacity = 7;  // only a replacement records a size

  EXPECT_EQ(grow_work_buffer(64, 63, block), block);
  EXPECT_EQ(grow_work_buffer(64, 0, block), block);
  // 2 GiB and 4 GiB - 1 handed over as unsigned counts are negative: never a replacement.
  EXPECT_EQ(grow_work_buffer(64, static_cast<std::int32_t>(0x80000000u), block), block);
  EXPECT_EQ(grow_work_buffer(64, static_cast<std::int32_t>(0xFFFFFFFFu), block), block);
  EXPECT_EQ(work_capacity, 7);

  // An equal size replaces the block (the old one is released: the leak check sees it).
  work_buffer = grow_work_buffer(64, 64, block);
  ASSERT_NE(work_buffer, nullptr);
  EXPECT_EQ(work_capacity, 64);
  work_buffer[63] = 1;  // the whole new block is there

  work_buffer = grow_work_buffer(work_capacity, 4096, work_buffer);
  ASSERT_NE(work_buffer, nullptr);
  EXPECT_EQ(work_capacity, 4096);
  work_buffer[4095] = 1;
}

// Every block starts on a page boundary, whatever its size, so that the reads into it and
// the CRC-32 kernel's loads from it are aligned; the images start at its first byte.
TEST_F(ImageLoaderTest, WorkBufferStartsOnAPageBoundary) {
  for (const std::int32_t size : {1, 64, 4095, 4097, 1049600, WORK_BUFFER_INITIAL}) {
    work_buffer = grow_work_buffer(work_capacity, size, work_buffer);
    ASSERT_NE(work_buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(work_buffer) % 4096, 0u) << "size " << size;
    work_buffer[size - 1] = 1;
  }
}

TEST(HasGbLogo, OnlyTheFourBytesAtOffset260) {
  std::array<unsigned char, 512> image{};
  EXPECT_EQ(has_gb_logo(image.data()), 0);

  image.fill(0xFF);
  for (std::size_t i = 0; i < 4; ++i) {
    image[260 + i] = static_cast<unsigned char>(LOGO[i]);
  }
  EXPECT_EQ(has_gb_logo(image.data()), 1);

  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("byte " + std::to_string(260 + i));
    std::array<unsigned char, 512> changed = image;
    changed[260 + i] ^= 0x01;
    EXPECT_EQ(has_gb_logo(changed.data()), 0);
  }
  for (const std::size_t at : {259u, 261u}) {
    SCOPED_TRACE("logo at " + std::to_string(at));
    std::array<unsigned char, 512> shifted{};
    for (std::size_t i = 0; i < 4; ++i) {
      shifted[at + i] = static_cast<unsigned char>(LOGO[i]);
    }
    EXPECT_EQ(has_gb_logo(shifted.data()), 0);
  }
}

// A file that yields fewer bytes than its listed size (it changed after the listing) is
// reported and skipped. Each truncated file is the start of an image that was just
// fingerprinted in full, so the buffer still holds what the missing bytes would have been:
// hashing it would give the full image's CRC-32 again.
TEST_F(ImageLoaderTest, ShorterThanListedIsNotHandedOn) {
  struct Case {
    std::uint32_t listed;
    std::uint32_t on_disk;
  };
  const Case cases[] = {
      {32768, 0},      // first read yields nothing
      {32768, 300},    // first read short, though the logo bytes were read
      {32768, 20000},  // the rest of the image short
      {33280, 600},    // the read over the copier header short
      {33280, 20000},  // the rest short, behind a header
      {400, 300},      // the one read of a small image short
  };
  create_work_buffer();
  for (const Case& c : cases) {
    SCOPED_TRACE("listed " + std::to_string(c.listed) + ", " + std::to_string(c.on_disk) +
                 " bytes on disk");
    const std::string full = forge_image(c.listed, 0x5a5a0000u + c.listed, true, c.on_disk);
    write_file(images_ / "full.gb", full);
    write_file(images_ / "short.gb", full.substr(0, c.on_disk));

    const Output whole = fingerprint("full.gb", c.listed);
    EXPECT_EQ(whole.out, "");
    EXPECT_EQ(whole.err, "");
    ASSERT_TRUE(whole.found.fingerprinted);  // the full file is fingerprinted: the set-up works

    const Output truncated = fingerprint("short.gb", c.listed);
    EXPECT_EQ(truncated.out, "");
    EXPECT_EQ(truncated.err, "Cannot read short.gb\n");
    EXPECT_FALSE(truncated.found.fingerprinted);
  }
}

// A file above the buffer's size replaces the buffer by a larger one, is skipped without
// a message, and the larger buffer serves the next file. Sizes of 2 GiB and more never
// replace it.
TEST_F(ImageLoaderTest, OversizedFilesAreSkippedSilently) {
  create_work_buffer();
  std::string big(5000000, '\0');
  big.replace(512 + 260, 4, LOGO);
  write_file(images_ / "big.gb", big);
  write_file(images_ / "next.gb", forge_image(1049599, 0x0e0e0e0eu));

  const Output skipped = fingerprint("big.gb", 5000000);
  EXPECT_EQ(skipped.out, "");
  EXPECT_EQ(skipped.err, "");
  EXPECT_FALSE(skipped.found.fingerprinted);
  EXPECT_EQ(work_capacity, 5000000);
  ASSERT_NE(work_buffer, nullptr);
  work_buffer[4999999] = 0;  // the whole larger block is there

  unsigned char* const block = work_buffer;
  for (const std::uint32_t size : {0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("listed size " + std::to_string(size));
    const Output huge = fingerprint("big.gb", size);
    EXPECT_EQ(huge.out, "");
    EXPECT_EQ(huge.err, "");
    EXPECT_EQ(work_buffer, block);
    EXPECT_EQ(work_capacity, 5000000);
    EXPECT_FALSE(huge.found.fingerprinted);
  }

  const Output next = fingerprint("next.gb", 1049599);
  EXPECT_EQ(next.out, "");
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(work_buffer, block);
  ASSERT_TRUE(next.found.fingerprinted);
  EXPECT_EQ(next.found.crc, 0x0e0e0e0eu);
  EXPECT_STREQ(next.found.crc_text, "0e0e0e0e");
}

}  // namespace
